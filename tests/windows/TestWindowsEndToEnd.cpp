#include "e2e/AppHarness.h"

#include "common/ViewSnapshot.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace {

struct Run {
    int exitCode = -1;
    QByteArray out;
};

Run run(const QString& program, const QStringList& args, const QProcessEnvironment& env = {}, int timeoutMs = 15000) {
    QProcess process;
    if (!env.isEmpty())
        process.setProcessEnvironment(env);
    process.start(program, args);
    Run result;
    if (process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput() + process.readAllStandardError();
    return result;
}

QStringList lines(const QByteArray& out) {
    QStringList list;
    for (const QByteArray& line : out.split('\n'))
        if (!line.trimmed().isEmpty())
            list.append(QString::fromUtf8(line.trimmed()));
    return list;
}

// The shown windows of a process, by title.
QMap<QString, QString> shownWindows(qint64 pid) {
    QMap<QString, QString> windows;
    for (const QString& id : lines(run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)}).out))
        windows.insert(QString::fromUtf8(run("xdotool", {"getwindowname", id}).out.trimmed()), id);
    return windows;
}

QString windowProperty(const QString& window, const char* name) {
    return QString::fromUtf8(run("xprop", {"-id", window, name}).out.trimmed());
}

QPoint position(const QString& window) {
    const QString out = QString::fromUtf8(run("xdotool", {"getwindowgeometry", window}).out);
    const QRegularExpressionMatch m = QRegularExpression(R"(Position: (-?\d+),(-?\d+))").match(out);
    return m.hasMatch() ? QPoint(m.captured(1).toInt(), m.captured(2).toInt()) : QPoint(-1, -1);
}

// The whole X screen, for a person to look at: build/tests/windows/<name>.png.
void screenshot(const QString& name) {
    run("import", {"-window", "root", viewsnapshot::folder("windows") + u'/' + name + ".png"});
}

// Keys typed into a window the way a user types them (through the X server, focus from the manager).
bool typeInto(const QString& window, const QString& keys) {
    return run("xdotool", {"windowactivate", "--sync", window}).exitCode == 0 &&
           run("xdotool", {"key", "--clearmodifiers", keys}).exitCode == 0;
}

// Closes the window as its title bar's close button does: the window manager sends it WM_DELETE_WINDOW.
bool closeWindow(const QString& window) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    const auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window.toULong());
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // Checked: the round trip makes sure the server has the request before the connection goes.
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_send_event_checked(c, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event)));
    const bool sent = !error;
    std::free(error);
    xcb_disconnect(c);
    return sent;
}

} // namespace

class TestWindowsEndToEnd : public QObject {
    Q_OBJECT

    e2e::App m_app;

    // The application on this test's X server and session bus.
    void useDesktop() {
        m_app.setEnvironment([](QProcessEnvironment& env) {
            const QProcessEnvironment mine = QProcessEnvironment::systemEnvironment();
            env.insert("DISPLAY", mine.value("DISPLAY"));
            env.insert("DBUS_SESSION_BUS_ADDRESS", mine.value("DBUS_SESSION_BUS_ADDRESS"));
            env.insert("QT_QPA_PLATFORM", "xcb");
        });
    }

    // A later launch, as a user starts it again; its own config folder stays empty when it reads nothing.
    Run launchAgain(const QStringList& args, const QString& configHome) {
        QProcessEnvironment env = m_app.process()->processEnvironment();
        env.insert("XDG_CONFIG_HOME", configHome);
        return run(QStringLiteral(LUMENVANE_BINARY), args, env);
    }

    void grantHome() {
        QJsonObject values = m_app.defaults();
        values.insert("homeBookmark", QJsonObject{{"$data", QString::fromLatin1(m_app.home().toUtf8().toBase64())}});
        QVERIFY(e2e::writeFile(m_app.defaultsPath(), QJsonDocument(values).toJson()));
    }

private slots:
    void initTestCase() {
        QVERIFY2(qEnvironmentVariableIsSet("LUMENVANE_TEST_WM"), "run under with-desktop.sh");
        if (!e2e::haveNssWrapper())
            QSKIP("needs nss_wrapper to give the application a home of its own");
        QVERIFY(m_app.prepare(QJsonObject{{"enabledClaude", true}}));
        QVERIFY(m_app.useUserDatabaseHome());
        useDesktop();
    }
    void cleanup() {
        if (QTest::currentTestFailed())
            qWarning("application output:\n%s", m_app.output().constData());
    }
    void cleanupTestCase() { m_app.kill(); }

    // First launch: the onboarding window, kept out of the taskbar (the default), grouped under the
    // desktop entry; Continue closes it and records onboarding as done.
    void firstLaunchShowsOnboarding() {
        QVERIFY(m_app.launch());
        const qint64 pid = m_app.process()->processId();
        QTRY_VERIFY_WITH_TIMEOUT(shownWindows(pid).contains("Welcome to Lumenvane"), 15000);
        const QString window = shownWindows(pid).value("Welcome to Lumenvane");
        QCOMPARE(shownWindows(pid).size(), 1);
        QCOMPARE(windowProperty(window, "WM_CLASS"), QStringLiteral(R"(WM_CLASS(STRING) = "lumenvane", "Lumenvane")"));
        QVERIFY2(windowProperty(window, "_NET_WM_STATE").contains("_NET_WM_STATE_SKIP_TASKBAR"),
                 qPrintable(windowProperty(window, "_NET_WM_STATE")));
        QVERIFY(windowProperty(window, "_NET_WM_STATE").contains("_NET_WM_STATE_SKIP_PAGER"));
        QVERIFY(!m_app.defaults().value("onboardingDone").toBool());
        screenshot("onboarding-at-first-launch");

        // Return presses Continue (Claude is on).
        QVERIFY(typeInto(window, "Return"));
        QTRY_VERIFY_WITH_TIMEOUT(!shownWindows(pid).contains("Welcome to Lumenvane"), 10000);
        QTRY_VERIFY(m_app.defaults().value("onboardingDone").toBool());
        QVERIFY(m_app.terminate());
    }

    // With onboarding done and the home folder granted, a launch opens no window: the only window shown
    // after a later launch asked it to activate is the settings window. The later launch ends at once
    // with status 0, reads no defaults, and the first keeps serving its webhook.
    void laterLaunchHandsOverToTheRunningOne() {
        grantHome();
        QVERIFY(m_app.launch());
        const qint64 pid = m_app.process()->processId();
        QTemporaryDir otherConfig;
        const Run second = launchAgain({}, otherConfig.path());
        QCOMPARE(second.exitCode, 0);
        QVERIFY2(QDir(otherConfig.path()).isEmpty(), "the later launch touched its defaults");
        QTRY_VERIFY_WITH_TIMEOUT(shownWindows(pid).contains("Settings"), 15000);
        QCOMPARE(shownWindows(pid).keys(), QStringList{"Settings"});
        screenshot("settings-after-second-launch");
        QVERIFY(m_app.running());
        QCOMPARE(e2e::rawExchange(m_app.port(), m_app.healthRequest()).status, 200);

        // Asked again while it is open, the same single window stays.
        QCOMPARE(launchAgain({"--settings"}, otherConfig.path()).exitCode, 0);
        QCOMPARE(launchAgain({}, otherConfig.path()).exitCode, 0);
        QCOMPARE(lines(run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)}).out).size(), 1);
        QCOMPARE(shownWindows(pid).keys(), QStringList{"Settings"});
    }

    // Closing the settings window and opening it again (the desktop entry's action) shows it where it was.
    void settingsWindowKeepsItsPosition() {
        const qint64 pid = m_app.process()->processId();
        const QString window = shownWindows(pid).value("Settings");
        QVERIFY(!window.isEmpty());
        const QPoint centred = position(window);
        QCOMPARE(run("xdotool", {"windowmove", "--sync", window, "60", "40"}).exitCode, 0);
        QTRY_VERIFY(position(window) != centred);
        const QPoint placed = position(window);
        QVERIFY2(qAbs(placed.x() - 60) < 40 && qAbs(placed.y() - 40) < 80, qPrintable(QString::number(placed.y())));
        QVERIFY(closeWindow(window));
        QTRY_VERIFY(!shownWindows(pid).contains("Settings"));
        QVERIFY(m_app.running());

        QTemporaryDir otherConfig;
        QCOMPARE(launchAgain({"--settings"}, otherConfig.path()).exitCode, 0);
        QTRY_VERIFY(shownWindows(pid).contains("Settings"));
        // Qt gives a window closed by the manager a new X window when it shows again.
        QTRY_COMPARE(position(shownWindows(pid).value("Settings")), placed);

        // And across launches, from the defaults.
        QVERIFY(m_app.terminate());
        const QJsonObject saved = m_app.defaults().value("LumenvaneSettings").toObject();
        QVERIFY2(!saved.isEmpty(), "no saved position");
        QVERIFY(m_app.launch());
        const qint64 next = m_app.process()->processId();
        QCOMPARE(launchAgain({"--settings"}, otherConfig.path()).exitCode, 0);
        QTRY_VERIFY_WITH_TIMEOUT(shownWindows(next).contains("Settings"), 15000);
        QTRY_COMPARE(position(shownWindows(next).value("Settings")), placed);
    }

    // "Show in taskbar" switched in the open settings window lists the window at once, and switched off
    // again keeps it out of the taskbar and pager.
    void taskbarHintFollowsTheSetting() {
        const qint64 pid = m_app.process()->processId();
        const QString window = shownWindows(pid).value("Settings");
        QVERIFY(!window.isEmpty());
        QVERIFY(windowProperty(window, "_NET_WM_STATE").contains("_NET_WM_STATE_SKIP_TASKBAR"));
        // The switch of the General pane's "Show in taskbar" row, in the window's own coordinates.
        const auto clickSwitch = [&] {
            return run("xdotool", {"mousemove", "--window", window, "666", "136", "click", "1"}).exitCode == 0;
        };
        for (const bool listed : {true, false}) {
            QVERIFY(clickSwitch());
            QTRY_VERIFY2(m_app.defaults().value("showInDock").toBool() == listed, "the click missed the switch");
            QTRY_VERIFY2(windowProperty(window, "_NET_WM_STATE").contains("_NET_WM_STATE_SKIP_TASKBAR") != listed,
                         qPrintable(windowProperty(window, "_NET_WM_STATE")));
            QCOMPARE(windowProperty(window, "_NET_WM_STATE").contains("_NET_WM_STATE_SKIP_PAGER"), !listed);
        }
        QVERIFY(m_app.terminate());
    }
};

QTEST_GUILESS_MAIN(TestWindowsEndToEnd)
#include "TestWindowsEndToEnd.moc"
