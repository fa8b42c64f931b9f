// The real binary on the Wayland sessions of Plasma and GNOME, through XWayland, as a user meets it: one
// CTest test per desktop, each inside the session its wrapper starts (see CMakeLists.txt). Input comes
// through the compositor, as a person's would: an X tool would reach only X windows, and XWayland knows
// the pointer only over them. On each: a click on an item opens the panel at that item (under the top
// bar, over the bottom panel); Escape, a click outside and a second click close it; a click on the other
// item moves it there; the hot key works with a native Wayland window in front (Plasma, through KDE's
// shortcut service), or the command named in the settings does (GNOME 43, which offers applications no
// shortcut); before any click the hot key or command opens the panel at the right end of the desktop's
// bar; a second launch brings the settings forward. Plasma keeps the panel and the settings out of its
// window switcher; on GNOME the item's menu and the overview close the panel. Screenshots go to the build
// folder.
#include "desktop/TrayDesktop.h"
#include "e2e/AppHarness.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTest>

#include <optional>

using namespace traydesktop;

// A step that checks: the rest of the test is void once it failed.
#define STEP(step)                                                                                                     \
    do {                                                                                                               \
        step;                                                                                                          \
        if (QTest::currentTestFailed())                                                                                \
            return;                                                                                                    \
    } while (false)

namespace {

const QString kRigs = QStringLiteral(LUMENVANE_WAYLAND_RIGS);
const QString kFakeInput = QStringLiteral(LUMENVANE_KWIN_FAKE_INPUT);

// evdev key codes, for KWin's fake input.
const QStringList kEscape = {"1"};
const QStringList kCtrlAltU = {"29", "56", "22"};
// The width of GNOME's system menu at the right end of its top bar (padlock and power icons).
constexpr int kGnomeSystemMenu = 70;

} // namespace

class TestWaylandSessions : public QObject {
    Q_OBJECT

    bool m_plasma = false;
    std::unique_ptr<e2e::App> m_app;
    QProcessEnvironment m_env;
    Helper m_native;
    QString m_shots;
    QRect m_screen{0, 0, 1280, 800};

    // ---- input and pictures through the compositor ----

    void clickAt(QPoint at) {
        if (m_plasma)
            run(kFakeInput,
                {"move", QString::number(at.x()), QString::number(at.y()), "sleep", "150", "click", "left"});
        else
            run(kRigs + "/gnome-shell-input", {"click", QString::number(at.x()), QString::number(at.y())});
    }

    // What opens the panel from an item: a click; on GNOME, whose AppIndicator extension shows the item's
    // menu on a single click, a double click.
    void activateItem(QPoint at) {
        if (m_plasma)
            clickAt(at);
        else
            run(kRigs + "/gnome-shell-input", {"dclick", QString::number(at.x()), QString::number(at.y())});
    }

    void pressEscape() {
        if (m_plasma)
            run(kFakeInput, QStringList{"key"} + kEscape);
        else
            run(kRigs + "/gnome-shell-input", {"key", "Escape"});
    }

    void pressHotKey() {
        if (m_plasma)
            run(kFakeInput, QStringList{"key"} + kCtrlAltU);
        else
            run(kRigs + "/gnome-shell-input", {"key", "u", "Control_L", "Alt_L"});
    }

    QString shot(const QString& name) {
        const QString path = m_shots + '/' + name + ".png";
        if (m_plasma)
            run("/usr/bin/python3", {kRigs + "/kwin-screenshot.py", path}, 20000);
        else
            run(kRigs + "/gnome-shell-input", {"shot", path}, 20000);
        return path;
    }

    // ---- what the X server shows ----

    // The panel's own frame: its window without the shadow it declares as frame extents.
    std::optional<QRect> panelFrame() {
        const std::optional<Window> window = panelWindow();
        if (!window)
            return std::nullopt;
        const QByteArray props = run("xprop", {"-id", window->id, "_GTK_FRAME_EXTENTS", "WM_NORMAL_HINTS"});
        QRect geometry = window->geometry;
        // KWin 6 shows a moved window with frame extents where it was asked to, but tells X clients another
        // place, off by about the extents: the place asked for is the one on the screen.
        const qsizetype asked = props.indexOf("user specified location:");
        if (m_plasma && asked >= 0) {
            const QList<QByteArray> at = props.mid(asked + 24, props.indexOf('\n', asked) - asked - 24).split(',');
            if (at.size() == 2)
                geometry.moveTopLeft(QPoint(at.at(0).trimmed().toInt(), at.at(1).trimmed().toInt()));
        }
        const qsizetype start = props.indexOf("_GTK_FRAME_EXTENTS(CARDINAL) =");
        const QList<QByteArray> values =
            start < 0 ? QList<QByteArray>() : props.mid(start + 30, props.indexOf('\n', start) - start - 30).split(',');
        if (values.size() != 4)
            return geometry;
        return geometry.adjusted(values.at(0).trimmed().toInt(), values.at(2).trimmed().toInt(),
                                 -values.at(1).trimmed().toInt(), -values.at(3).trimmed().toInt());
    }

    QRect bar() const {
        // GNOME's top bar without its system menu at the right, which shows an orange padlock in unsafe mode.
        // Plasma's panel, floating or not, lies in the bottom 60 rows; the wallpaper there is plain.
        return m_plasma ? QRect(0, m_screen.height() - 60, m_screen.width(), 60)
                        : QRect(0, 0, m_screen.width() - kGnomeSystemMenu, 32);
    }

    // Plasma's bottom panel as the screen shows it, against the rig's plain wallpaper: along the screen's
    // middle column, the rows up from the bottom that are not the wallpaper. Plasma 5's panel lies on the
    // screen's edge; Plasma 6's floats a few pixels above it.
    QRect findPlasmaBar() {
        const QString path = shot("_bar");
        const QImage screen(path);
        QFile::remove(path);
        if (screen.isNull())
            return {};
        const QColor wallpaper(29, 42, 56);
        const auto isWallpaper = [&](int y) {
            const QColor c = screen.pixelColor(screen.width() / 2, y);
            return std::abs(c.red() - wallpaper.red()) + std::abs(c.green() - wallpaper.green()) +
                       std::abs(c.blue() - wallpaper.blue()) <=
                   24;
        };
        int bottom = screen.height() - 1;
        while (bottom > screen.height() / 2 && isWallpaper(bottom))
            --bottom;
        int top = bottom;
        while (top > screen.height() / 2 && !isWallpaper(top - 1))
            --top;
        return QRect(0, top, screen.width(), bottom - top + 1);
    }

    // The items in the desktop's bar, left to right, by the orange of their low numbers.
    QList<QRect> items() {
        const QString path = shot("_items");
        const QList<QRect> found = orangeGroupsIn(path, bar());
        QFile::remove(path);
        return found;
    }

    // The X window that has the keyboard, as the window manager says.
    static QString activeWindow() {
        const QByteArray line = run("xprop", {"-root", "_NET_ACTIVE_WINDOW"});
        return QString::fromLatin1(line.mid(line.lastIndexOf(' ') + 1).trimmed());
    }

    static bool panelHasKeyboard() {
        const std::optional<Window> window = panelWindow();
        return window && activeWindow().toULongLong(nullptr, 16) == window->id.toULongLong();
    }

    // Opened by a click at `at`, with the keyboard: its right edge at the point, its top one pixel under the
    // top bar or its bottom one pixel over the bottom panel.
    void verifyPlacedAt(QPoint at, const QString& name, bool withKeyboard = true) {
        std::optional<QRect> frame;
        // An open panel that moves here stands where it was for a moment: waited for at its new place.
        const auto atThePoint = [&] {
            frame = panelFrame();
            return frame && std::abs(frame->right() + 1 - at.x()) <= 2;
        };
        if (!QTest::qWaitFor(atThePoint, 10000) && !frame) {
            shot(name + "-missing");
            QFAIL(qPrintable("no panel after activating the item, for " + name + "; the application said:\n" +
                             QString::fromUtf8(m_app->output()).right(3000)));
        }
        if (withKeyboard)
            QTRY_VERIFY2_WITH_TIMEOUT(panelHasKeyboard(),
                                      qPrintable("the panel did not get the keyboard: " + activeWindow()), 5000);
        QTest::qWait(300); // drawn
        shot(name);
        // Plasma 6's panel floats while no window touches it: where it is now.
        const QRect panel = m_plasma ? findPlasmaBar() : bar();
        const QString where = QStringLiteral("panel %1,%2 %3x%4 for a click at %5,%6, the desktop's panel from row %7")
                                  .arg(frame->x())
                                  .arg(frame->y())
                                  .arg(frame->width())
                                  .arg(frame->height())
                                  .arg(at.x())
                                  .arg(at.y())
                                  .arg(panel.top());
        QVERIFY2(std::abs(frame->right() + 1 - at.x()) <= 2, qPrintable(where));
        if (m_plasma)
            QVERIFY2(frame->bottom() + 1 == panel.top() - 1, qPrintable(where));
        else
            QVERIFY2(frame->top() == panel.bottom() + 2, qPrintable(where));
    }

    void verifyCloses(const QString& how) {
        QTRY_VERIFY2_WITH_TIMEOUT(!panelOpen(), qPrintable(how + " did not close the panel"), 5000);
        QTest::qWait(400); // past the reopen guard
    }

    void launch() {
        m_app = std::make_unique<e2e::App>();
        QVERIFY(prepareOnDesktop(
            *m_app, m_env, {},
            {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "XDG_RUNTIME_DIR", "KDE_SESSION_VERSION"}));
        QVERIFY(m_app->launch());
        QVERIFY(postUsage(*m_app, "[{\"provider\":\"claude\",\"five_hour\":{\"remaining_percent\":15}},"
                                  "{\"provider\":\"chatgpt\",\"five_hour\":{\"remaining_percent\":9}}]"));
    }

    // The application run again with `arguments`, as a person would start it; it hands over and ends.
    bool runAgain(const QStringList& arguments) {
        QProcess again;
        again.setProcessEnvironment(m_app->process()->processEnvironment());
        again.start(QStringLiteral(LUMENVANE_BINARY), arguments);
        return again.waitForFinished(15000) && again.exitCode() == 0;
    }

    // Everything both desktops must do; the hot key is each desktop's own.
    void clicksAndKeys() {
        STEP(launch());
        QList<QRect> found;
        QTRY_VERIFY2_WITH_TIMEOUT((found = items()).size() == 2,
                                  qPrintable(QStringLiteral("%1 items in the bar").arg(found.size())), 20000);
        shot(m_plasma ? "plasma-tray" : "gnome-tray");
        const QPoint first = found.at(0).center();
        const QPoint second = found.at(1).center();

        // Before any click the command opens the panel at the right end of GNOME's top bar, under it (Plasma:
        // see plasma()).
        if (!m_plasma) {
            QVERIFY(runAgain({"--toggle"}));
            STEP(verifyPlacedAt(QPoint(m_screen.width() - 4, 0), "gnome-panel-before-any-click"));
            // Closed the same way (GNOME's first notice may hold the keyboard for Escape now).
            QVERIFY(runAgain({"--toggle"}));
            STEP(verifyCloses("the command run again"));
        }

        // Escape.
        activateItem(first);
        STEP(verifyPlacedAt(first, m_plasma ? "plasma-panel-open" : "gnome-panel-open"));
        pressEscape();
        STEP(verifyCloses("Escape"));

        // A click outside: on the desktop's background, where no window takes the focus.
        activateItem(first);
        STEP(verifyPlacedAt(first, "_open"));
        clickAt(QPoint(300, 400));
        STEP(verifyCloses("a click on the desktop"));

        // The other item moves the panel in one click (GNOME: one double click); the item it is under closes it.
        activateItem(first);
        STEP(verifyPlacedAt(first, "_open"));
        activateItem(second);
        STEP(verifyPlacedAt(second, m_plasma ? "plasma-panel-moved" : "gnome-panel-moved"));
        QTest::qWait(400);
        activateItem(second);
        STEP(verifyCloses("activating the item again"));
        // GNOME's extension shows the item's menu on the first of the two clicks: away with it.
        if (!m_plasma)
            pressEscape();
        QFile::remove(m_shots + "/_open.png");

        // A second launch brings the settings forward, with the keyboard.
        QVERIFY(runAgain({}));
        QTRY_VERIFY_WITH_TIMEOUT(settingsShown(), 10000);
        shot(m_plasma ? "plasma-settings" : "gnome-settings");
    }

    // The application's visible window titled `title`; empty when none.
    static QString titledWindowId(const QString& title) {
        const QList<QByteArray> ids = run("xdotool", {"search", "--onlyvisible", "--class", "lumenvane"}).split('\n');
        for (const QByteArray& id : ids)
            if (!id.trimmed().isEmpty() && titledWindow(QString::fromLatin1(id.trimmed())) == title)
                return QString::fromLatin1(id.trimmed());
        return {};
    }

    // Whether the window manager keeps `id` out of its window switcher (KWin's Alt+Tab): KWin writes the
    // states it holds back into the property.
    static bool skipsSwitcher(const QString& id) {
        return !id.isEmpty() && run("xprop", {"-id", id, "_NET_WM_STATE"}).contains("_KDE_NET_WM_STATE_SKIP_SWITCHER");
    }

    // A window of a native Wayland application in front: an X grab would not see the keys.
    void nativeWindowInFront() {
        QProcessEnvironment env = m_env;
        env.insert("QT_QPA_PLATFORM", "wayland");
        QVERIFY(m_native.start("plasmawindowed", {"org.kde.plasma.digitalclock"}, env, m_shots + "/native.log"));
        // No X window active: the native one has the keyboard.
        QTRY_VERIFY_WITH_TIMEOUT(run("xprop", {"-root", "_NET_ACTIVE_WINDOW"}).contains("0x0"), 15000);
        QTest::qWait(1000);
    }

private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs the Wayland session of with-plasma-wayland.sh or with-gnome-wayland.sh");
        if (!e2e::haveNssWrapper())
            QSKIP("needs nss_wrapper to give the application a home of its own");
        for (const char* program : {"xdotool", "xprop", "convert"})
            QVERIFY2(!QStandardPaths::findExecutable(program).isEmpty(), program);
        m_shots = QDir(QCoreApplication::applicationDirPath() + "/..").absoluteFilePath("wayland");
        QDir().mkpath(m_shots);
        m_env = desktopEnvironment();
    }

    void cleanup() {
        m_native.stop();
        if (m_app)
            m_app->kill();
        m_app.reset();
    }

    void plasma() {
        if (kFakeInput.isEmpty())
            QSKIP("kwin-fake-input was not built: wayland-scanner, libwayland-dev or plasma-wayland-protocols is "
                  "missing");
        m_plasma = true;
        // The wallpaper changes a moment after the session starts; a panel is tens of pixels high.
        QRect found;
        QVERIFY2(
            QTest::qWaitFor(
                [&] {
                    found = findPlasmaBar();
                    return found.height() >= 30 && found.height() <= 60;
                },
                20000),
            qPrintable(
                QStringLiteral("no panel found at the bottom: rows %1 to %2").arg(found.top()).arg(found.bottom())));
        // Before any click the hot key, through KDE's shortcut service, opens the panel at the right end of
        // the bottom panel, over it. "Show in taskbar" is off: neither the panel nor the settings is in
        // KWin's window switcher.
        STEP(launch());
        QTRY_VERIFY_WITH_TIMEOUT(items().size() == 2, 20000);
        STEP(nativeWindowInFront());
        // KDE's shortcut service takes the shortcut a moment after the items show.
        // A press that opens the panel late must not meet the next one, which would close it again.
        for (int attempt = 0; attempt < 10 && !panelOpen(); ++attempt) {
            pressHotKey();
            (void)QTest::qWaitFor([] { return panelOpen(); }, 3000);
        }
        // Without a click's activation token KWin may keep the keyboard where it is; the keyboard after a
        // click is checked below.
        STEP(verifyPlacedAt(QPoint(m_screen.width() - 4, 0), "plasma-panel-before-any-click", false));
        QTRY_VERIFY2_WITH_TIMEOUT(
            panelWindow() && skipsSwitcher(panelWindow()->id),
            qPrintable(run("xprop", {"-id", panelWindow() ? panelWindow()->id : "0", "_NET_WM_STATE", "WM_CLASS"})),
            5000);
        pressHotKey();
        STEP(verifyCloses("the hot key's second press"));
        QVERIFY(runAgain({}));
        QTRY_VERIFY_WITH_TIMEOUT(settingsShown(), 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(skipsSwitcher(titledWindowId("Settings")),
                                  qPrintable(run("xprop", {"-id", titledWindowId("Settings"), "_NET_WM_STATE"})), 5000);
        m_native.stop();
        m_app->kill();

        STEP(clicksAndKeys());
        // The hot key with a native window in front: it opens the panel with the keyboard (Escape closes
        // it) and closes it again.
        STEP(nativeWindowInFront());
        shot("plasma-native-window");
        pressHotKey();
        QTRY_VERIFY2_WITH_TIMEOUT(panelOpen(), "the hot key did not open the panel over a native window", 10000);
        shot("plasma-hotkey-open");
        pressEscape();
        STEP(verifyCloses("Escape after the hot key"));
        pressHotKey();
        QTRY_VERIFY_WITH_TIMEOUT(panelOpen(), 10000);
        pressHotKey();
        verifyCloses("the hot key's second press");
    }

    void gnome() {
        m_plasma = false;
        STEP(clicksAndKeys());
        // GNOME 43 gives applications no global shortcut on Wayland; the settings name a command to bind
        // in its keyboard settings, which toggles the panel of the running application.
        QVERIFY(runAgain({"--toggle"}));
        QTRY_VERIFY2_WITH_TIMEOUT(panelOpen(), "lumenvane --toggle did not open the panel", 10000);
        shot("gnome-toggle-open");
        pressEscape();
        STEP(verifyCloses("Escape after the command"));
        QVERIFY(runAgain({"--toggle"}));
        QTRY_VERIFY_WITH_TIMEOUT(panelOpen(), 10000);
        QVERIFY(runAgain({"--toggle"}));
        STEP(verifyCloses("the command run again"));

        // The shell's item menu and its overview close the panel: the item's menu (a single click on the
        // other item), the overview (the Super key).
        const QList<QRect> found = items();
        QCOMPARE(found.size(), 2);
        const auto openByCommand = [&] {
            QVERIFY(runAgain({"--toggle"}));
            QTRY_VERIFY_WITH_TIMEOUT(panelOpen() && panelHasKeyboard(), 10000);
        };
        STEP(openByCommand());
        clickAt(found.at(1).center());
        QTest::qWait(300);
        shot("gnome-item-menu-over-panel");
        STEP(verifyCloses("the item's menu"));
        pressEscape();
        STEP(openByCommand());
        run(kRigs + "/gnome-shell-input", {"key", "Super_L"});
        QTest::qWait(500);
        shot("gnome-overview-over-panel");
        STEP(verifyCloses("the overview"));
        pressEscape();
    }
};

QTEST_MAIN(TestWaylandSessions)
#include "TestWaylandSessions.moc"
