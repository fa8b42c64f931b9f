// The real binary in the trays of other desktops, each run as its own test on its own X server and
// session bus (see CMakeLists.txt): GNOME Shell with its AppIndicator extension, Cinnamon with
// xapp-sn-watcher, and LXQt's panel.
// On each: the item is listed and stays listed, its icon shows, a click opens the panel under it,
// a second click closes it, and while the panel is open the item has no tooltip to show over it.
#include "desktop/TrayDesktop.h"
#include "e2e/AppHarness.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

using e2e::exchange;
using namespace traydesktop;

namespace {

// A system bus of the test's own: gnome-shell will not start without one.
const char kSystemBusConfig[] = "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig>\n"
                                "  <type>system</type>\n"
                                "  <listen>unix:tmpdir=/tmp</listen>\n"
                                "  <auth>EXTERNAL</auth>\n"
                                "  <policy context=\"default\">\n"
                                "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                "    <allow eavesdrop=\"true\"/>\n"
                                "    <allow own=\"*\"/>\n"
                                "    <allow user=\"*\"/>\n"
                                "  </policy>\n"
                                "</busconfig>\n";

// Another program's item, registered by its bus name with every watcher that appears.
const char kStandInItem[] = R"(import os
import dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
NAME = 'org.kde.StatusNotifierItem-%d-1' % os.getpid()
WATCHER = 'org.kde.StatusNotifierWatcher'
PROPS = {'Id': 'stand-in', 'Title': 'Stand-in', 'Status': 'Active', 'Category': 'ApplicationStatus',
         'IconName': 'dialog-information'}

class Item(dbus.service.Object):
    @dbus.service.method('org.freedesktop.DBus.Properties', in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        if name not in PROPS:
            raise dbus.exceptions.DBusException('no such property', name='org.freedesktop.DBus.Error.InvalidArgs')
        return PROPS[name]

    @dbus.service.method('org.freedesktop.DBus.Properties', in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return PROPS

item = Item(bus, '/StatusNotifierItem')
name = dbus.service.BusName(NAME, bus)

def register():
    bus.call_async(WATCHER, '/StatusNotifierWatcher', WATCHER, 'RegisterStatusNotifierItem', 's', (NAME,),
                   lambda *a: None, lambda e: print(e, flush=True))

def owner_changed(changed, old, new):
    if changed == WATCHER and new:
        register()

bus.add_signal_receiver(owner_changed, 'NameOwnerChanged', 'org.freedesktop.DBus', 'org.freedesktop.DBus',
                        '/org/freedesktop/DBus')
if bus.name_has_owner(WATCHER):
    register()
GLib.MainLoop().run()
)";

} // namespace

class TestTrayHosts : public QObject {
    Q_OBJECT

    std::unique_ptr<e2e::App> m_app;
    QTemporaryDir m_desktopHome;
    QProcessEnvironment m_env;
    Helper m_windowManager;
    Helper m_tray;
    TrayCalls m_trayCalls;
    QString m_shots;
    QSize m_screen;
    qint64 m_systemBusPid = 0;

    QString shot(const QString& name) {
        const QString path = m_shots + '/' + name + ".png";
        run("import", {"-window", "root", path});
        return path;
    }

    QString itemService() const { return traydesktop::itemService(m_app->process()->processId()); }

    bool post(const QByteArray& body) { return postUsage(*m_app, body); }

    // `settings` adds to or overrides the defaults the application starts with.
    // ChatGPT at `chatgpt` percent (low enough, its item's ring is orange too).
    void launchApp(const QJsonObject& settings = {}, int chatgpt = 64) {
        m_app = std::make_unique<e2e::App>();
        m_trayCalls.mark();
        QVERIFY(prepareOnDesktop(*m_app, m_env, settings, {"XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE"}));
        QVERIFY(m_app->launch());
        // A low window: the ring turns the warning orange, which the search for the items looks for.
        QVERIFY(post("[{\"provider\":\"claude\",\"five_hour\":{\"remaining_percent\":15}},"
                     "{\"provider\":\"chatgpt\",\"five_hour\":{\"remaining_percent\":" +
                     QByteArray::number(chatgpt) + "}}]"));
    }

    // The application again, started with `settings`; its items once they have registered in the
    // label's order and the tray lists each once, and no others (the earlier run's are gone).
    void relaunch(const QJsonObject& settings, qsizetype expected, QStringList& services) {
        if (m_app) {
            // The run before (its items in `services`, when known) registered nothing more after them.
            QVERIFY2(services.isEmpty() || m_trayCalls.inOrder(services),
                     qPrintable(m_trayCalls.registrations(services).join(' ')));
            m_app->kill();
        }
        services.clear();
        launchApp(settings, 9);
        if (QTest::currentTestFailed())
            return;
        const qint64 pid = m_app->process()->processId();
        QTRY_VERIFY_WITH_TIMEOUT((services = itemServices(pid)).size() == expected && m_trayCalls.inOrder(services) &&
                                     listedOnce(services),
                                 10000);
    }

    bool watcherUp() { return QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher); }

    // Listed now and for the next five seconds.
    void staysListed() {
        QTRY_VERIFY_WITH_TIMEOUT(isListed(itemService()), 10000);
        QElapsedTimer listed;
        listed.start();
        while (listed.elapsed() < 5000) {
            QVERIFY2(isListed(itemService()), qPrintable("the tray dropped the item: " + registeredItems().join(' ')));
            QTest::qWait(250);
        }
    }

    // The item in `band`: the orange of its ring.
    std::optional<QRect> findItem(const QRect& band) {
        const QString probe = shot("_probe");
        const std::optional<QRect> box = orangeIn(probe, band);
        QFile::remove(probe);
        return box;
    }

    // Out of GNOME's overview: its dark grey gives way to the (blue) background at the screen's left
    // edge. Asks it to leave with Escape when not.
    bool onDesktop() {
        const QString path = shot("_overview");
        const QColor c = QImage(path).pixelColor(3, m_screen.height() / 2);
        QFile::remove(path);
        if (c.blue() > c.red() + 40)
            return true;
        run("xdotool", {"key", "Escape"});
        QTest::qWait(500); // the shell's animation
        return false;
    }

    // The rows of the item's menu in the shell: Show usage, Refresh now, Open usage page, Settings…, Quit.
    static constexpr int kMenuRows = 5;
    static constexpr int kShowUsageRow = 0;
    static constexpr int kSettingsRow = 3;

    // The shell's menu for the item, open under `at`: the centre of its row `row` (from 0), found by the
    // menu's background; none while no menu shows. The screen is saved as `name`.
    QPoint shellMenuRow(QPoint at, const QString& name, int row = kSettingsRow) {
        const QString path = shot(name);
        const QImage screen(path);
        QRect box;
        for (int y = 34; y < std::min(screen.height(), 300); ++y)
            for (int x = std::max(0, at.x() - 250); x < std::min(screen.width(), at.x() + 250); ++x) {
                const QColor c = screen.pixelColor(x, y);
                if (std::abs(c.red() - 53) <= 6 && std::abs(c.green() - 53) <= 6 && std::abs(c.blue() - 53) <= 6)
                    box |= QRect(x, y, 1, 1);
            }
        if (name.startsWith('_'))
            QFile::remove(path);
        if (box.height() < 80 || box.width() < 100)
            return {};
        return QPoint(box.center().x(), box.top() + box.height() * (2 * row + 1) / (2 * kMenuRows));
    }

    // One click opens the panel beside the item, a second one closes it; no tooltip while open.
    // `slack`: how far from the click the panel's right edge may lie (Cinnamon reports the item's corner).
    void clickOpensAndCloses(QPoint at, bool topPanel, const QString& name, int slack = 1) {
        // LXQt's panel takes a press only once the pointer has entered the item.
        const auto hoverAndClick = [at] {
            movePointer(at);
            QTest::qWait(500);
            click(at);
        };
        hoverAndClick();
        QTRY_VERIFY2_WITH_TIMEOUT(panelOpen(), "no panel after a click on the item", 10000);
        const QRect panel = panelWindow()->geometry;
        shot(name + "-panel-open");
        // Under a compositor the window carries the panel's shadow: 12 pixels beyond the panel's edge.
        const int edge = panel.right() + 1;
        QVERIFY2(std::abs(edge - at.x()) <= slack || std::abs(edge - 12 - at.x()) <= slack ||
                     edge == m_screen.width() - 4,
                 qPrintable(QStringLiteral("panel %1,%2 %3x%4 for a click at %5,%6")
                                .arg(panel.x())
                                .arg(panel.y())
                                .arg(panel.width())
                                .arg(panel.height())
                                .arg(at.x())
                                .arg(at.y())));
        if (topPanel)
            QVERIFY2(panel.top() > at.y(), "the panel is not under the item");
        else
            QVERIFY2(panel.bottom() < at.y(), "the panel is not above the item");
        QCOMPARE(toolTip(itemService()).first, QString());
        QCOMPARE(toolTip(itemService()).second, QString());

        m_trayCalls.mark();
        hoverAndClick();
        QTRY_VERIFY_WITH_TIMEOUT(!panelOpen(), 15000);
        QTRY_VERIFY(!toolTip(itemService()).first.isEmpty());
        QVERIFY(m_trayCalls.clicksHandled(itemServices(m_app->process()->processId()), 1));
        QVERIFY2(!panelOpen(), "the second click reopened the panel");
    }

    // A system bus of the test's own for the desktop's shell (GNOME's, Cinnamon's), in m_env.
    void startSystemBus() {
        const QString config = m_desktopHome.filePath("system-bus.conf");
        QVERIFY(e2e::writeFile(config, kSystemBusConfig));
        QProcess bus;
        bus.start("dbus-daemon", {"--config-file=" + config, "--fork", "--print-address=1", "--print-pid=1"});
        QVERIFY(bus.waitForFinished(10000));
        const QList<QByteArray> lines = bus.readAllStandardOutput().split('\n');
        QVERIFY2(lines.size() >= 2, "the system bus did not start");
        m_env.insert("DBUS_SYSTEM_BUS_ADDRESS", QString::fromLatin1(lines.at(0).trimmed()));
        m_systemBusPid = lines.at(1).trimmed().toLongLong();
    }

    // Cinnamon on this X server with its status applet's monitor up (the watcher serves only while one is).
    void startCinnamon(const QString& log) {
        QVERIFY(m_tray.start("cinnamon", {"--replace"}, m_env, log));
        QTRY_VERIFY2_WITH_TIMEOUT(
            QDBusConnection::sessionBus().interface()->isServiceRegistered("org.x.StatusIconMonitor.cinnamon_0"),
            "Cinnamon's status applet did not start", 60000);
    }

    // gnome-shell on this X server, out of its overview, with its AppIndicator watcher up.
    void startShell(const QString& log) {
        QVERIFY(m_tray.start("gnome-shell", {"--x11", "--replace"}, m_env, log));
        QTRY_VERIFY2_WITH_TIMEOUT(watcherUp(), "gnome-shell's AppIndicator watcher did not start", 60000);
        // GNOME starts in the overview, which hides the windows (and the panel) behind it.
        QTRY_VERIFY2_WITH_TIMEOUT(onDesktop(), "GNOME stayed in its overview", 60000);
    }

private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs the X server of with-desktop.sh");
        if (!e2e::haveNssWrapper())
            QSKIP("needs nss_wrapper to give the application a home of its own");
        m_shots = QDir(QCoreApplication::applicationDirPath() + "/..").absoluteFilePath("tray");
        QDir().mkpath(m_shots);
        const QString home = m_desktopHome.path();
        m_env = shellEnvironment(home);
        QDir().mkpath(home + "/.config");
        QDir().mkpath(home + "/run");
        QFile::setPermissions(home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString dims = QString::fromLatin1(run("xdotool", {"getdisplaygeometry"}).trimmed());
        m_screen = QSize(dims.section(' ', 0, 0).toInt(), dims.section(' ', 1, 1).toInt());
        QVERIFY(m_screen.width() > 0);
        QVERIFY(m_trayCalls.start());
    }

    void cleanup() {
        if (m_app)
            m_app->kill();
        m_app.reset();
        m_tray.stop();
        m_windowManager.stop();
        if (m_systemBusPid > 0)
            ::kill(pid_t(m_systemBusPid), SIGTERM);
        m_systemBusPid = 0;
    }

    void gnomeShell() {
        for (const char* program : {"gnome-shell", "dbus-daemon", "xdotool", "import"})
            QVERIFY2(!QStandardPaths::findExecutable(program).isEmpty(), program);
        QVERIFY2(QFile::exists("/usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com/metadata.json"),
                 "gnome-shell-extension-appindicator is not installed");
        m_env.insert("XDG_CURRENT_DESKTOP", "GNOME");
        // The extension switched on in the run's own settings, read from a key file instead of dconf
        // (which this bus would not start).
        m_env.insert("GSETTINGS_BACKEND", "keyfile");
        const QString keyfile = m_desktopHome.filePath(".config/glib-2.0/settings/keyfile");
        QVERIFY(e2e::writeFile(keyfile, "[org/gnome/shell]\n"
                                        "enabled-extensions=['ubuntu-appindicators@ubuntu.com']\n"
                                        "welcome-dialog-last-shown-version='999'\n"));
        startSystemBus();
        if (QTest::currentTestFailed())
            return;
        const QString log = m_shots + "/gnome-shell.log";
        startShell(log);
        if (QTest::currentTestFailed())
            return;

        launchApp({}, 9);
        staysListed();
        if (QTest::currentTestFailed())
            return;
        // One item per shown provider, in order, each with its own text and tooltip; the top bar
        // shows both, each icon with its text beside it.
        const QStringList items = itemServices(m_app->process()->processId());
        QCOMPARE(items.size(), 2);
        QTRY_VERIFY(m_trayCalls.inOrder(items) && listedOnce(items));
        QTRY_COMPARE(itemProperty(items.at(0), "XAyatanaLabel").toString(), QStringLiteral("C 15% "));
        QTRY_COMPARE(itemProperty(items.at(1), "XAyatanaLabel").toString(), QStringLiteral("G 9% "));
        QVERIFY(toolTip(items.at(0)).second.contains("Claude") && !toolTip(items.at(0)).second.contains("ChatGPT"));
        QVERIFY(toolTip(items.at(1)).second.contains("ChatGPT") && !toolTip(items.at(1)).second.contains("Claude"));
        const QRect topBar(0, 0, m_screen.width(), 32);
        const auto itemsShown = [&] {
            const QString path = shot("_items");
            const qsizetype n = orangeGroupsIn(path, topBar).size();
            QFile::remove(path);
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(itemsShown(), 2, 15000);
        std::optional<QRect> item;
        QTRY_VERIFY2_WITH_TIMEOUT((item = findItem(topBar)).has_value(),
                                  qPrintable("no item in GNOME's top bar; gnome-shell said:\n" +
                                             QString::fromUtf8(e2e::readFile(log)).right(2000)),
                                  15000);
        const QString tray = shot("gnome-tray");
        saveZoomed(tray, QRect(m_screen.width() - 360, 0, 360, 32), 3, m_shots + "/gnome-tray-zoomed.png");
        QVERIFY(!itemProperty(itemService(), "XAyatanaLabel").toString().isEmpty());
        const QPoint at = item->center();

        // GNOME's extension (version 46) calls Activate only on a double click; a single click, as a
        // right click, shows the item's menu: "Show usage", then the panel's footer rows, which act as
        // they do there.
        click(at);
        QTRY_VERIFY_WITH_TIMEOUT(!shellMenuRow(at, "_menu-probe").isNull(), 10000);
        const QPoint settingsRow = shellMenuRow(at, "gnome-item-menu");
        QVERIFY(!panelOpen());
        click(settingsRow);
        QTRY_VERIFY_WITH_TIMEOUT(settingsShown(), 10000);

        // The open panel under the item at `at` (saved as `name`): its right edge within the item's
        // button (the point the extension reports lies a few pixels off the pointer, within the icon and
        // text), short of the next item's icon, and its top under the top bar.
        const auto underTheItem = [&](const QString& name) {
            const QRect panel = panelWindow()->geometry;
            const QList<QRect> icons = orangeGroupsIn(shot(name), topBar);
            QVERIFY(icons.size() == 2 && icons.at(0).contains(at));
            QVERIFY2(panel.right() + 1 >= at.x() - 2 && panel.right() + 1 < icons.at(1).left(),
                     qPrintable(QStringLiteral("panel right edge %1, click at %2, next item at %3")
                                    .arg(panel.right() + 1)
                                    .arg(at.x())
                                    .arg(icons.at(1).left())));
            QVERIFY(panel.top() > at.y());
        };

        // The menu's first row leads to the numbers: the panel opens under the item clicked.
        QTest::qWait(600);
        click(at);
        QTRY_VERIFY_WITH_TIMEOUT(!shellMenuRow(at, "_menu-probe").isNull(), 10000);
        click(shellMenuRow(at, "_menu-show", kShowUsageRow));
        QTRY_VERIFY_WITH_TIMEOUT(panelOpen(), 10000);
        underTheItem("gnome-panel-from-menu");
        if (QTest::currentTestFailed())
            return;
        run("xdotool", {"key", "Escape"});
        QTRY_VERIFY_WITH_TIMEOUT(!panelOpen(), 5000);

        // A double click opens the panel under the item; a click on the item closes it, and the shell
        // shows no menu for that click; a double click on it closes it as well, for good.
        const auto doubleClick = [at] {
            run("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "--repeat", "2",
                            "--delay", "80", "1"});
        };
        QTest::qWait(600);
        doubleClick();
        QTRY_VERIFY_WITH_TIMEOUT(panelOpen(), 10000);
        underTheItem("gnome-panel-open");
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(toolTip(itemService()).first, QString());
        // A click of its own, not a third press of the double click: past the double-click time.
        QTest::qWait(600);
        click(at);
        QTRY_VERIFY_WITH_TIMEOUT(!panelOpen(), 15000);
        // The shell shows the menu of a single click once its double-click time (400 ms) has passed: an
        // absence, looked for a while longer than that.
        QVERIFY2(!QTest::qWaitFor([&] { return !shellMenuRow(at, "_menu-probe").isNull(); }, 3000),
                 "the click that closed the panel opened the item's menu");
        shot("gnome-closed-by-a-click");
        QTRY_VERIFY(!toolTip(itemService()).first.isEmpty());
        doubleClick();
        QTRY_VERIFY_WITH_TIMEOUT(panelOpen(), 10000);
        QTest::qWait(600);
        m_trayCalls.mark();
        doubleClick();
        QTRY_VERIFY_WITH_TIMEOUT(!panelOpen(), 15000);
        QVERIFY(m_trayCalls.clicksHandled(items, 1));
        QVERIFY2(!panelOpen(), "the double click that closed the panel opened it again");
        QVERIFY(shellMenuRow(at, "_menu-probe").isNull());
        QTRY_VERIFY(!toolTip(itemService()).first.isEmpty());

        // The other item (a double click, the shell's click) moves the open panel there.
        QTest::qWait(600);
        doubleClick();
        QTRY_VERIFY_WITH_TIMEOUT(panelOpen(), 10000);
        QTest::qWait(600);
        const QList<QRect> icons = orangeGroupsIn(shot("gnome-panel-before-move"), topBar);
        QCOMPARE(icons.size(), 2);
        const QPoint other = icons.at(1).center();
        run("xdotool", {"mousemove", QString::number(other.x()), QString::number(other.y()), "click", "--repeat", "2",
                        "--delay", "80", "1"});
        QTRY_VERIFY2_WITH_TIMEOUT(panelOpen() && panelWindow()->geometry.right() + 1 >= other.x() - 2,
                                  "the panel did not move to the other item", 15000);
        shot("gnome-panel-moved");
        run("xdotool", {"key", "Escape"});
        QTRY_VERIFY_WITH_TIMEOUT(!panelOpen(), 5000);

        // The shell restarts: the same items register again, in the same order, and it lists each once.
        m_tray.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!watcherUp(), 10000);
        m_trayCalls.mark();
        startShell(log);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY2_WITH_TIMEOUT(
            m_trayCalls.inOrder(items) && listedOnce(items),
            qPrintable(m_trayCalls.registrations(items).join(' ') + " listed as " + registeredItems().join(' ')),
            15000);
        QTRY_VERIFY_WITH_TIMEOUT(itemsShown() >= 2, 15000);
        saveZoomed(shot("gnome-tray-restarted"), QRect(m_screen.width() - 360, 0, 360, 32), 3,
                   m_shots + "/gnome-tray-restarted-zoomed.png");

        // The settings behind the entries, each with the application started again: another style
        // changes every item's icon; ChatGPT hidden leaves Claude's item; the tightest limit and the
        // glyph give one item each.
        const QByteArray classicIcons[] = {iconPixmaps(items.at(0)), iconPixmaps(items.at(1))};
        QStringList now;
        relaunch({{"barStyle", "pie"}}, 2, now);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(itemProperty(now.at(1), "XAyatanaLabel").toString(), QStringLiteral("G 9% "));
        QVERIFY(iconPixmaps(now.at(0)) != classicIcons[0]);
        QVERIFY(iconPixmaps(now.at(1)) != classicIcons[1]);
        QTest::qWait(500);
        saveZoomed(shot("gnome-tray-pie"), QRect(m_screen.width() - 360, 0, 360, 32), 3,
                   m_shots + "/gnome-tray-pie-zoomed.png");
        relaunch({{"showChatGPT", false}}, 1, now);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(itemProperty(now.at(0), "XAyatanaLabel").toString(), QStringLiteral("C 15% "));
        relaunch({{"barStyle", "tight"}}, 1, now);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(itemProperty(now.at(0), "XAyatanaLabel").toString().contains("9%"));
        relaunch({{"barStyle", "glyph"}}, 1, now);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(toolTip(now.at(0)).second.contains("ChatGPT"));
        QVERIFY(toolTip(now.at(0)).second.contains("Claude"));
        QCOMPARE(itemProperty(now.at(0), "XAyatanaLabel").toString(), QString());
        QTest::qWait(500);
        saveZoomed(shot("gnome-tray-glyph"), QRect(m_screen.width() - 360, 0, 360, 32), 3,
                   m_shots + "/gnome-tray-glyph-zoomed.png");
    }

    // Cinnamon with xapp-sn-watcher: the items show in its panel at the bottom; before any click the hot
    // key opens the panel at the bottom right, above the panel; a click opens it above the item and a
    // second closes it; Cinnamon restarts, twice, and every item is back. The items register by their own
    // bus names: the watcher drops, when a name leaves, every item whose key merely begins with that name,
    // which a key made of a connection's unique name can (":1.2" leaving took ":1.21"'s item).
    void cinnamon() {
        // Debian 12 and Debian 13 install it in different places.
        QString watcher;
        for (const char* candidate :
             {"/usr/libexec/xapps/sn-watcher/xapp-sn-watcher", "/usr/lib/x86_64-linux-gnu/xapps/xapp-sn-watcher"})
            if (QFileInfo(QString::fromLatin1(candidate)).isExecutable())
                watcher = QString::fromLatin1(candidate);
        for (const char* program : {"cinnamon", "dbus-daemon", "xdotool", "import"})
            QVERIFY2(!QStandardPaths::findExecutable(program).isEmpty(), program);
        QVERIFY2(!watcher.isEmpty(), "xapp-sn-watcher is not installed");
        m_env.insert("XDG_CURRENT_DESKTOP", "X-Cinnamon");
        m_env.insert("GSETTINGS_BACKEND", "keyfile");
        startSystemBus();
        if (QTest::currentTestFailed())
            return;
        const QString log = m_shots + "/cinnamon.log";
        startCinnamon(log);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(m_windowManager.start(watcher, {}, m_env, m_shots + "/xapp-sn-watcher.log"));
        QTRY_VERIFY2_WITH_TIMEOUT(watcherUp(), "xapp-sn-watcher did not start", 30000);

        launchApp({}, 9);
        staysListed();
        if (QTest::currentTestFailed())
            return;
        const qint64 pid = m_app->process()->processId();
        const QStringList items = itemServices(pid);
        QCOMPARE(items.size(), 2);
        // Listed by their own names, nothing else of theirs.
        const auto byName = [&] {
            const QStringList listed = registeredItems();
            return listed.size() == 2 && std::all_of(listed.cbegin(), listed.cend(), [&](const QString& entry) {
                       return entry == items.at(0) + "/StatusNotifierItem" ||
                              entry == items.at(1) + "/StatusNotifierItem";
                   });
        };
        QTRY_VERIFY2(byName(), qPrintable(registeredItems().join(' ')));
        const QRect bottom(0, m_screen.height() - 48, m_screen.width(), 48);
        const auto itemsShown = [&](const QString& name) {
            const QString path = shot(name);
            const QList<QRect> found = orangeGroupsIn(path, bottom);
            if (name.startsWith('_'))
                QFile::remove(path);
            return found;
        };
        QList<QRect> shown;
        QTRY_VERIFY2_WITH_TIMEOUT((shown = itemsShown("_items")).size() == 2, "not both items in Cinnamon's panel",
                                  15000);
        saveZoomed(shot("cinnamon-tray"), QRect(m_screen.width() - 300, m_screen.height() - 40, 300, 40), 3,
                   m_shots + "/cinnamon-tray-zoomed.png");

        // Before any click: the panel's room is at the bottom, and the panel opens at its right end.
        run("xdotool", {"key", "ctrl+alt+u"});
        QTRY_VERIFY_WITH_TIMEOUT(panelOpen(), 5000);
        const QRect first = panelWindow()->geometry;
        shot("cinnamon-panel-before-any-click");
        // Under Cinnamon's compositor the window carries the panel's shadow, 12 pixels around it.
        const int shadow = first.right() + 1 - (m_screen.width() - 4);
        const QString where =
            QStringLiteral("panel %1,%2 %3x%4").arg(first.x()).arg(first.y()).arg(first.width()).arg(first.height());
        QVERIFY2(shadow == 0 || shadow == 12, qPrintable(where));
        // Its bottom edge just above Cinnamon's panel, 40 pixels high.
        QVERIFY2(std::abs(first.bottom() - shadow - (m_screen.height() - 40 - 2)) <= 2, qPrintable(where));
        run("xdotool", {"key", "Escape"});
        QTRY_VERIFY_WITH_TIMEOUT(!panelOpen(), 5000);

        const int slack = shown.at(0).width() / 2 + 8;
        clickOpensAndCloses(shown.at(0).center(), false, "cinnamon", slack);
        if (QTest::currentTestFailed())
            return;
        // The other item moves the open panel there in one click (Cinnamon reports the item's corner).
        click(shown.at(0).center());
        QTRY_VERIFY_WITH_TIMEOUT(panelOpen(), 15000);
        const QPoint other = shown.at(1).center();
        click(other);
        QTRY_VERIFY2_WITH_TIMEOUT(panelOpen() &&
                                      std::abs(panelWindow()->geometry.right() + 1 - shadow - other.x()) <= slack,
                                  "the panel did not move to the other item", 15000);
        shot("cinnamon-panel-moved");
        run("xdotool", {"key", "Escape"});
        QTRY_VERIFY_WITH_TIMEOUT(!panelOpen(), 15000);

        // Cinnamon restarts, twice: every item is back, in its panel and on the watcher's list.
        for (int restart = 1; restart <= 2; ++restart) {
            m_tray.stop();
            QTRY_VERIFY_WITH_TIMEOUT(
                !QDBusConnection::sessionBus().interface()->isServiceRegistered("org.x.StatusIconMonitor.cinnamon_0"),
                10000);
            startCinnamon(log);
            if (QTest::currentTestFailed())
                return;
            QTRY_VERIFY2_WITH_TIMEOUT(byName(), qPrintable(registeredItems().join(' ')), 15000);
            QTRY_VERIFY2_WITH_TIMEOUT(itemsShown("_items").size() == 2,
                                      qPrintable(QStringLiteral("an item is missing after restart %1").arg(restart)),
                                      20000);
        }
        saveZoomed(shot("cinnamon-tray-restarted"), QRect(m_screen.width() - 300, m_screen.height() - 40, 300, 40), 3,
                   m_shots + "/cinnamon-tray-restarted-zoomed.png");
    }

    void lxqtPanel() {
        for (const char* program : {"lxqt-panel", "xfwm4", "xdotool", "import"})
            QVERIFY2(!QStandardPaths::findExecutable(program).isEmpty(), program);
        m_env.insert("XDG_CURRENT_DESKTOP", "LXQt");
        // Where an LXQt session finds the panel's default layout (with its Status Notifier plugin).
        m_env.insert("XDG_CONFIG_DIRS", "/etc/xdg:/usr/share");
        m_env.insert("QT_QPA_PLATFORM", "xcb"); // the test itself runs offscreen
        QVERIFY(m_windowManager.start("xfwm4", {}, m_env));
        QVERIFY(m_tray.start("lxqt-panel", {}, m_env, m_shots + "/lxqt-panel.log"));
        QTRY_VERIFY2_WITH_TIMEOUT(watcherUp(), "lxqt-panel's watcher did not start", 30000);
        launchApp();
        staysListed();
        if (QTest::currentTestFailed())
            return;
        // LXQt's panel is at the bottom.
        const QRect bottom(0, m_screen.height() - 48, m_screen.width(), 48);
        std::optional<QRect> item;
        QTRY_VERIFY2_WITH_TIMEOUT((item = findItem(bottom)).has_value(), "no item in LXQt's panel", 15000);
        const QString tray = shot("lxqt-tray");
        saveZoomed(tray, QRect(m_screen.width() - 300, m_screen.height() - 40, 300, 40), 3,
                   m_shots + "/lxqt-tray-zoomed.png");
        clickOpensAndCloses(item->center(), false, "lxqt");
    }

    // LXQt's panel restarts while another program's item registers as soon as the new watcher shows, as
    // ours do: the panel keeps the order of registration, and ours stay side by side, in their order. The
    // first time, the application is too busy to hear of the restart before the new panel is up: it then
    // hears that the watcher went and that another came, one right after the other, and registers nothing
    // but its items (a tray icon of Qt's, made for the moment the watcher seemed gone, would go to the new
    // watcher as one more item, listed by its connection's unique name).
    void lxqtPanelRestart() {
        for (const char* program : {"lxqt-panel", "xfwm4"})
            QVERIFY2(!QStandardPaths::findExecutable(program).isEmpty(), program);
        // Debian's, which has python3-dbus (a python3 of another install earlier on the path may not).
        const QString python = QStringLiteral("/usr/bin/python3");
        m_env.insert("XDG_CURRENT_DESKTOP", "LXQt");
        m_env.insert("XDG_CONFIG_DIRS", "/etc/xdg:/usr/share");
        m_env.insert("QT_QPA_PLATFORM", "xcb");
        QVERIFY(m_windowManager.start("xfwm4", {}, m_env));
        QVERIFY(m_tray.start("lxqt-panel", {}, m_env, m_shots + "/lxqt-panel-restart.log"));
        QTRY_VERIFY2_WITH_TIMEOUT(watcherUp(), "lxqt-panel's watcher did not start", 30000);
        QTemporaryDir scripts;
        const QString standIn = scripts.filePath("stand-in-item.py");
        QFile script(standIn);
        QVERIFY(script.open(QIODevice::WriteOnly) && script.write(kStandInItem) > 0);
        script.close();
        Helper other;
        QVERIFY(other.start(python, {standIn}, m_env, m_shots + "/stand-in-item.log"));
        QTRY_VERIFY_WITH_TIMEOUT(registeredItems().size() == 1, 10000);
        const QString otherEntry = registeredItems().constFirst();
        launchApp();
        if (QTest::currentTestFailed())
            return;
        const qint64 pid = m_app->process()->processId();
        QStringList ours;
        QTRY_VERIFY_WITH_TIMEOUT((ours = itemServices(pid)).size() == 2 && registeredItems().size() == 3, 15000);
        for (QString& service : ours)
            service += "/StatusNotifierItem";
        for (int restart = 1; restart <= 8; ++restart) {
            const bool busy = restart == 1;
            if (busy)
                ::kill(pid_t(pid), SIGSTOP);
            m_tray.stop();
            QTRY_VERIFY_WITH_TIMEOUT(!watcherUp(), 10000);
            QVERIFY(m_tray.start("lxqt-panel", {}, m_env, m_shots + "/lxqt-panel-restart.log"));
            if (busy) {
                QTRY_VERIFY_WITH_TIMEOUT(registeredItems().contains(otherEntry), 30000);
                ::kill(pid_t(pid), SIGCONT);
            }
            QStringList listed;
            QTRY_VERIFY2_WITH_TIMEOUT((listed = registeredItems()).contains(otherEntry) &&
                                          listed.contains(ours.at(0)) && listed.contains(ours.at(1)),
                                      qPrintable(listed.join(' ') + '\n' + QString::fromUtf8(m_app->output())), 30000);
            const qsizetype first = listed.indexOf(ours.at(0));
            QVERIFY2(listed.indexOf(ours.at(1)) == first + 1,
                     qPrintable(QStringLiteral("after restart %1: %2").arg(restart).arg(listed.join(' '))));
        }
        // Only the items themselves registered, all by their names: none by a connection's unique name.
        const QStringList registered = m_trayCalls.registrations(itemServices(pid));
        QVERIFY2(std::none_of(registered.cbegin(), registered.cend(),
                              [](const QString& entry) { return entry.startsWith(':'); }),
                 qPrintable(registered.join(' ')));
    }
};

QTEST_MAIN(TestTrayHosts)
#include "TestTrayHosts.moc"
