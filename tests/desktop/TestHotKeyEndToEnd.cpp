#include "desktop/TrayDesktop.h"
#include "e2e/AppHarness.h"
#include "tray/StandInPortal.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <memory>
#include <optional>
#include <xcb/xcb.h>

// The real binary under a real window manager (under-wm.sh) beside a real tray host (xfce4-panel):
// the hot key typed with xdotool, and the desktop's colour scheme changed by a stand-in portal in
// this process (the binary is another process, so nothing here registers types on its behalf).

namespace {

using traydesktop::Helper;
using traydesktop::iconPixmaps;
using traydesktop::kWatcher;
using traydesktop::postUsage;
using traydesktop::prepareOnDesktop;
using traydesktop::run;
using traydesktop::xfconfDaemon;

QString itemLabel(const QString& service) {
    return traydesktop::itemProperty(service, "XAyatanaLabel").toString();
}

} // namespace

class TestHotKeyEndToEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<e2e::App> m_app;
    QTemporaryDir m_desktopHome;
    QProcessEnvironment m_env;
    Helper m_settingsDaemon;
    Helper m_tray;
    QString m_shots;
    xcb_connection_t* m_x = nullptr;

    void shot(const QString& name) { run("import", {"-window", "root", m_shots + '/' + name + ".png"}); }

    QString itemService() const { return traydesktop::itemService(m_app->process()->processId()); }

    // The panel: the application's one visible window wider than a tray icon (no other window is open).
    bool panelOpen() {
        const QList<QByteArray> ids = run("xdotool", {"search", "--onlyvisible", "--class", "lumenvane"}).split('\n');
        for (const QByteArray& id : ids) {
            if (id.trimmed().isEmpty())
                continue;
            const QByteArray shell =
                run("xdotool", {"getwindowgeometry", "--shell", QString::fromLatin1(id.trimmed())});
            for (const QByteArray& line : shell.split('\n'))
                if (line.startsWith("WIDTH=") && line.mid(6).toInt() > 100)
                    return true;
        }
        return false;
    }

    // Whether some client holds the keyboard: a grab of our own is refused then (and let go at once
    // when it is not).
    bool keyboardHeldElsewhere() {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data->root;
        xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(
            m_x, xcb_grab_keyboard(m_x, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
        const bool held = reply && reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
        if (reply && reply->status == XCB_GRAB_STATUS_SUCCESS) {
            xcb_ungrab_keyboard(m_x, XCB_CURRENT_TIME);
            xcb_flush(m_x);
        }
        std::free(reply);
        return held;
    }

    void launchApp() {
        QVERIFY(m_tray.start("xfce4-panel", {"--disable-wm-check"}, m_env));
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher), 15000);
        m_app = std::make_unique<e2e::App>();
        // Set up as after onboarding, so no onboarding window opens.
        QVERIFY(prepareOnDesktop(*m_app, m_env));
        QVERIFY(m_app->launch());
        QVERIFY(postUsage(*m_app, R"([{"provider":"claude","five_hour":{"remaining_percent":42}}])"));
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(itemService()), 10000);
    }

private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs the X server of with-desktop.sh");
        if (!e2e::haveNssWrapper())
            QSKIP("needs nss_wrapper to give the application a home of its own");
        for (const char* program : {"xfce4-panel", "xdotool", "import"})
            if (QStandardPaths::findExecutable(program).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(program)));
        m_x = xcb_connect(nullptr, nullptr);
        QVERIFY(!xcb_connection_has_error(m_x));
        m_shots = QDir(QCoreApplication::applicationDirPath() + "/..").absoluteFilePath("tray");
        QDir().mkpath(m_shots);

        m_env = traydesktop::desktopEnvironment(m_desktopHome.path());
        if (const QString daemon = xfconfDaemon(); !daemon.isEmpty())
            QVERIFY(m_settingsDaemon.start(daemon, {}, m_env));
    }

    void cleanupTestCase() {
        if (m_x)
            xcb_disconnect(m_x);
    }

    void cleanup() {
        m_tray.stop();
        if (m_app)
            m_app->kill();
        m_app.reset();
    }

    // Each press toggles the panel, twelve in a row. The key is held until the panel has reacted, as
    // a person's press lasts: the press that closes the panel reaches the application through the
    // panel's hold on the keyboard, and the key comes up after that hold has ended, so its release
    // goes to another window.
    void hotKeyTogglesThePanelOnEveryPress() {
        launchApp();
        QVERIFY(!panelOpen());
        for (int press = 1; press <= 12; ++press) {
            const bool opens = press % 2 == 1;
            QVERIFY(QProcess::execute("xdotool", {"keydown", "ctrl+alt+u"}) == 0);
            QTRY_VERIFY2_WITH_TIMEOUT(panelOpen() == opens, qPrintable(QStringLiteral("press %1").arg(press)), 5000);
            if (opens) {
                if (press == 1)
                    shot("hotkey-panel-open");
                QVERIFY2(keyboardHeldElsewhere(), qPrintable(QStringLiteral("press %1").arg(press)));
            }
            QVERIFY(QProcess::execute("xdotool", {"keyup", "ctrl+alt+u"}) == 0);
        }
        // And it stays closed.
        QTest::qWait(300);
        QVERIFY(!panelOpen());
        QVERIFY(m_app->running());
    }

    // Where KDE's shortcut service runs on X11 (Plasma's X11 session), the hot key is its: listed under
    // Lumenvane in KDE's shortcut settings, where the user can see and rebind it, and typed it opens and
    // closes the panel.
    void hotKeyThroughKdeShortcutServiceOnX11() {
        QString service;
        for (const char* candidate : {"/usr/bin/kglobalaccel5", "/usr/lib/x86_64-linux-gnu/libexec/kglobalacceld"})
            if (QFileInfo(QString::fromLatin1(candidate)).isExecutable())
                service = QString::fromLatin1(candidate);
        QVERIFY2(!service.isEmpty(), "KDE's shortcut service (kglobalaccel5 or kglobalacceld) is not installed");
        Helper kglobalaccel;
        QProcessEnvironment env = m_env;
        env.insert("XDG_CURRENT_DESKTOP", "KDE");
        env.insert("QT_QPA_PLATFORM", "xcb");
        QVERIFY(kglobalaccel.start(service, {}, env, m_shots + "/kglobalaccel.log"));
        const QString kService = QStringLiteral("org.kde.kglobalaccel");
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(kService), 15000);

        launchApp();
        const auto registered = [&] {
            const QDBusMessage names = QDBusConnection::sessionBus().call(
                QDBusMessage::createMethodCall(kService, QStringLiteral("/component/lumenvane"),
                                               QStringLiteral("org.kde.kglobalaccel.Component"),
                                               QStringLiteral("shortcutNames")),
                QDBus::Block, 2000);
            return names.type() == QDBusMessage::ReplyMessage && !names.arguments().isEmpty() &&
                   names.arguments().first().toStringList().contains(QStringLiteral("toggle-panel"));
        };
        QTRY_VERIFY2_WITH_TIMEOUT(registered(), "Lumenvane's shortcut is not in KDE's shortcut service", 10000);

        for (const bool opens : {true, false}) {
            QVERIFY(QProcess::execute("xdotool", {"key", "ctrl+alt+u"}) == 0);
            QTRY_VERIFY2_WITH_TIMEOUT(panelOpen() == opens, opens ? "not opened" : "not closed", 5000);
        }
        kglobalaccel.stop();
    }

    // The desktop turns light and back to dark while the application runs: the tray icon follows each
    // time. It starts dark, which is also how it is drawn before the portal's first answer.
    void colourSchemeFollowedLive() {
        traytest::StandInPortal portal(1, true);
        QVERIFY(portal.isValid());
        launchApp();
        // The posted number has reached the item (its icon goes out with its text), so the icons compared
        // below differ only by the scheme.
        QTRY_VERIFY_WITH_TIMEOUT(itemLabel(itemService()).contains("42%"), 5000);
        QByteArray dark;
        QTRY_VERIFY_WITH_TIMEOUT(!(dark = iconPixmaps(itemService())).isEmpty(), 5000);
        shot("scheme-dark");

        portal.change(2);
        QTRY_VERIFY_WITH_TIMEOUT(iconPixmaps(itemService()) != dark, 5000);
        const QByteArray light = iconPixmaps(itemService());
        QVERIFY(!light.isEmpty());
        shot("scheme-light");

        portal.change(1);
        QTRY_COMPARE_WITH_TIMEOUT(iconPixmaps(itemService()), dark, 5000);
        portal.change(2);
        QTRY_COMPARE_WITH_TIMEOUT(iconPixmaps(itemService()), light, 5000);
        QVERIFY2(!m_app->output().contains("colour scheme"), m_app->output().constData());
    }
};

QTEST_GUILESS_MAIN(TestHotKeyEndToEnd)
#include "TestHotKeyEndToEnd.moc"
