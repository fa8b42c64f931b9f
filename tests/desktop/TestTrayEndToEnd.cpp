#include "e2e/AppHarness.h"
#include "desktop/TrayDesktop.h"
#include "tray/StandInPortal.h"

#include <QColor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

using e2e::exchange;
using namespace traydesktop;

namespace {

// The classes of Xfce's panel windows: its own and its plugins' (the status tray runs in a wrapper
// process), whose pop-up menus and tooltips the tests wait for.
const QString kXfceWindows = QStringLiteral("^(xfce4-panel|wrapper-2.0)$");

} // namespace

class TestTrayEndToEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<e2e::App> m_app;
    QTemporaryDir m_desktopHome;
    QProcessEnvironment m_env;
    Helper m_settingsDaemon;
    Helper m_tray;
    TrayCalls m_trayCalls;
    QString m_shots;
    QSize m_screen;

    QString shot(const QString& name) {
        const QString path = m_shots + '/' + name + ".png";
        run("import", {"-window", "root", path});
        return path;
    }

    // The item on screen: the bounding box of the low-warning orange of its ring in the top bar.
    std::optional<QRect> findItem() {
        const QString probe = shot("_probe");
        const std::optional<QRect> box = orangeIn(probe, QRect(0, 0, m_screen.width(), 40));
        QFile::remove(probe);
        return box;
    }

    void key(const QString& keys) { run("xdotool", {"key", keys}); }

    bool startXfcePanel() { return m_tray.start("xfce4-panel", {"--disable-wm-check"}, m_env); }

    QString itemService() const { return traydesktop::itemService(m_app->process()->processId()); }

    QVariant itemProperty(const QString& name) { return traydesktop::itemProperty(itemService(), name); }

    QString toolTipBody() { return toolTip(itemService()).second; }

    bool post(const QByteArray& body) { return postUsage(*m_app, body); }

    // `settings` adds to or overrides the defaults the application starts with.
    void launchApp(const QJsonObject& settings = {}) {
        m_app = std::make_unique<e2e::App>();
        // Set up as after onboarding, so no onboarding window opens.
        QVERIFY(prepareOnDesktop(*m_app, m_env, settings));
        QVERIFY(m_app->launch());
        // A low window: the ring turns the warning orange, which findItem looks for.
        QVERIFY(post(R"([{"provider":"claude","five_hour":{"remaining_percent":15}}])"));
    }

    // The application again, started with `settings`, both providers low; its items once they have
    // registered in the label's order and the tray lists each once (the earlier run's are gone).
    void relaunch(const QJsonObject& settings, qsizetype expected, QStringList& services) {
        if (m_app) {
            // The run before (its items in `services`, when known) registered nothing more after them.
            QVERIFY2(services.isEmpty() || m_trayCalls.inOrder(services),
                     qPrintable(m_trayCalls.registrations(services).join(' ')));
            m_app->kill();
        }
        services.clear();
        m_trayCalls.mark();
        launchApp(settings);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(post(R"([{"provider":"chatgpt","five_hour":{"remaining_percent":9}}])"));
        const qint64 pid = m_app->process()->processId();
        QTRY_VERIFY_WITH_TIMEOUT((services = itemServices(pid)).size() == expected && m_trayCalls.inOrder(services) &&
                                     listedOnce(services),
                                 10000);
    }

    // The items' orange rings in the top bar, left to right.
    QList<QRect> itemsOnScreen(const QString& name) {
        const QString path = shot(name);
        return orangeGroupsIn(path, QRect(0, 0, m_screen.width(), 40));
    }

    // Xfce's panel and its window manager (which keeps the panel's room out of the work area), the
    // application with both providers' items in the tray: the items' services and where they show, left to
    // right, and the top of the work area.
    struct TwoItems {
        QStringList services;
        QList<QRect> shown;
        int workTop = 0;
    };
    void twoItemsUnderWindowManager(Helper& windowManager, TwoItems& two) {
        QVERIFY(windowManager.start("xfwm4", {}, m_env));
        QVERIFY(startXfcePanel());
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher), 15000);
        launchApp();
        QVERIFY(post(R"([{"provider":"chatgpt","five_hour":{"remaining_percent":9}}])"));
        QTRY_VERIFY_WITH_TIMEOUT((two.shown = itemsOnScreen("_items")).size() == 2, 15000);
        QFile::remove(m_shots + "/_items.png");
        two.services = itemServices(m_app->process()->processId());
        QCOMPARE(two.services.size(), 2);
        // The work area starts under the panel.
        const QRect tray = two.shown.at(0).united(two.shown.at(1));
        const QList<QByteArray> area = run("xprop", {"-root", "_NET_WORKAREA"}).split('=').value(1).split(',');
        QVERIFY2(area.size() >= 4 && area.at(1).trimmed().toInt() > tray.center().y(),
                 "xfwm4 published no work area under the panel");
        two.workTop = area.at(1).trimmed().toInt();
    }

private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs the X server of with-desktop.sh");
        if (!e2e::haveNssWrapper())
            QSKIP("needs nss_wrapper to give the application a home of its own");
        for (const char* program : {"xfce4-panel", "trayer", "xdotool", "import", "xprop"})
            if (QStandardPaths::findExecutable(program).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(program)));
        m_shots = QDir(QCoreApplication::applicationDirPath() + "/..").absoluteFilePath("tray");
        QDir().mkpath(m_shots);

        m_env = desktopEnvironment(m_desktopHome.path());
        if (const QString daemon = xfconfDaemon(); !daemon.isEmpty())
            QVERIFY(m_settingsDaemon.start(daemon, {}, m_env));
        const QString dims = QString::fromLatin1(run("xdotool", {"getdisplaygeometry"}).trimmed());
        m_screen = QSize(dims.section(' ', 0, 0).toInt(), dims.section(' ', 1, 1).toInt());
        QVERIFY(m_screen.width() > 0);
        QVERIFY(m_trayCalls.start());
    }

    void cleanup() {
        m_tray.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher), 5000);
        if (m_app)
            m_app->kill();
        m_app.reset();
    }

    void statusNotifierHost() {
        QVERIFY(startXfcePanel());
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher), 15000);
        launchApp();
        QTRY_VERIFY_WITH_TIMEOUT(isListed(itemService()), 10000);
        // And it stays on the tray's list.
        QElapsedTimer listed;
        listed.start();
        while (listed.elapsed() < 5000) {
            QVERIFY2(isListed(itemService()), "the tray dropped the item");
            QTest::qWait(250);
        }

        std::optional<QRect> item;
        QTRY_VERIFY_WITH_TIMEOUT((item = findItem()).has_value(), 10000);
        const QPoint at = item->center();
        saveZoomed(shot("xfce-tray"), QRect(m_screen.width() - 160, 0, 160, 32), 4, m_shots + "/xfce-tray-zoomed.png");
        // No portal answers here: the icon is drawn for a dark panel, Xfce's default, so the letter
        // in the middle of the ring is light.
        const QImage tray(shot("xfce-tray"));
        int letter = 0;
        for (int y = at.y() - 4; y <= at.y() + 4; ++y)
            for (int x = at.x() - 4; x <= at.x() + 4; ++x)
                letter = std::max(letter, tray.pixelColor(x, y).lightness());
        QVERIFY2(letter > 180, qPrintable(QString::number(letter)));

        // A click opens the panel right-aligned under the click, inside the screen.
        click(at);
        QTRY_VERIFY_WITH_TIMEOUT(panelOpen(), 5000);
        const QRect panel = panelWindow()->geometry;
        shot("xfce-panel-open");
        QVERIFY2(std::abs(panel.right() + 1 - at.x()) <= 1 || panel.right() + 1 == m_screen.width() - 4,
                 qPrintable(QStringLiteral("panel %1,%2 %3x%4 for a click at %5,%6")
                                .arg(panel.x())
                                .arg(panel.y())
                                .arg(panel.width())
                                .arg(panel.height())
                                .arg(at.x())
                                .arg(at.y())));
        // No window manager publishes a work area here, so the available area is the whole screen.
        QCOMPARE(panel.top(), 1);
        QVERIFY(panel.left() >= 4 && panel.bottom() < m_screen.height());

        // No tray tooltip over the open panel: the item has none while it is open.
        QCOMPARE(toolTip(itemService()).first, QString());
        QCOMPARE(toolTipBody(), QString());

        // A click inside it leaves it open.
        click(panel.topLeft() + QPoint(20, 12));
        QTest::qWait(300);
        QVERIFY(panelOpen());

        // A second click on the item closes it, and it stays closed once the tray's report of that click
        // has been handled.
        m_trayCalls.mark();
        click(at);
        QTRY_VERIFY_WITH_TIMEOUT(!panelOpen(), 15000);
        QVERIFY(m_trayCalls.clicksHandled({itemService()}, 1));
        QVERIFY(!panelOpen());

        QTRY_VERIFY(!toolTip(itemService()).first.isEmpty());

        // A right click shows the item's menu (Show usage and the panel's footer rows), not the panel: the
        // tray pops up a window of its own and tells the item's menu it is shown.
        QTest::qWait(400);
        const QStringList panelWindows = visibleWindows(kXfceWindows);
        m_trayCalls.mark();
        run("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "3"});
        QTRY_VERIFY_WITH_TIMEOUT(!newWindows(kXfceWindows, panelWindows).isEmpty(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(m_trayCalls.menuShown(itemService()), 5000);
        shot("xfce-item-menu");
        QVERIFY(!panelOpen());
        key("Escape");
        QTRY_VERIFY_WITH_TIMEOUT(newWindows(kXfceWindows, panelWindows).isEmpty(), 5000);

        // Escape closes it.
        click(at);
        QTRY_VERIFY_WITH_TIMEOUT(panelOpen(), 5000);
        key("Escape");
        QTRY_VERIFY_WITH_TIMEOUT(!panelOpen(), 5000);

        // The hot key opens and closes it.
        key("ctrl+alt+u");
        QTRY_VERIFY_WITH_TIMEOUT(panelOpen(), 5000);
        key("ctrl+alt+u");
        QTRY_VERIFY_WITH_TIMEOUT(!panelOpen(), 5000);

        // A usage post reaches the item's text and tooltip within a second.
        QCOMPARE(itemProperty("XAyatanaLabel").toString(), QStringLiteral("C 15% "));
        QElapsedTimer sincePost;
        sincePost.start();
        QVERIFY(post(R"([{"provider":"claude","five_hour":{"remaining_percent":12}}])"));
        QTRY_COMPARE_WITH_TIMEOUT(itemProperty("XAyatanaLabel").toString(), QStringLiteral("C 12% "), 1000);
        QTRY_VERIFY_WITH_TIMEOUT(toolTipBody().contains(QStringLiteral("Claude\n5-hour  12%")), 1000);
        QVERIFY(sincePost.elapsed() < 1000);
        // The tray's own tooltip, for a person to look at, once the tray shows it.
        movePointer(at + QPoint(-40, 200));
        QTRY_VERIFY_WITH_TIMEOUT(windowsOfType(kXfceWindows, "_NET_WM_WINDOW_TYPE_TOOLTIP").isEmpty(), 5000);
        movePointer(at);
        movePointer(at + QPoint(1, 0));
        QTRY_VERIFY_WITH_TIMEOUT(!windowsOfType(kXfceWindows, "_NET_WM_WINDOW_TYPE_TOOLTIP").isEmpty(), 5000);
        shot("xfce-tooltip");

        // The tray restarts: the item is back within 2 s of the new watcher.
        m_tray.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher), 5000);
        QVERIFY(startXfcePanel());
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher), 15000);
        QElapsedTimer sinceWatcher;
        sinceWatcher.start();
        QTRY_VERIFY_WITH_TIMEOUT(isListed(itemService()), 2000);
        QVERIFY(sinceWatcher.elapsed() <= 2000);
        QTRY_VERIFY_WITH_TIMEOUT((item = findItem()).has_value(), 5000);
        // One item: the XEmbed stand-in that showed while no watcher ran has gone.
        QTest::qWait(500);
        item = findItem();
        QVERIFY(item && item->width() < 40);
        shot("xfce-tray-restarted");
    }

    // Ctrl+comma in the open panel closes it and shows the settings window.
    void ctrlCommaOpensSettings() {
        QVERIFY(startXfcePanel());
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher), 15000);
        launchApp();
        std::optional<QRect> item;
        QTRY_VERIFY_WITH_TIMEOUT((item = findItem()).has_value(), 10000);
        QVERIFY(!settingsShown());
        click(item->center());
        QTRY_VERIFY_WITH_TIMEOUT(panelOpen(), 5000);
        key("ctrl+comma");
        QTRY_VERIFY_WITH_TIMEOUT(settingsShown(), 5000);
        QVERIFY(!panelOpen());
        shot("settings-from-panel");
    }

    // A dark desktop: the item and the panel are drawn dark from the start.
    void darkDesktop() {
        traytest::StandInPortal portal(1, true);
        QVERIFY(portal.isValid());
        QVERIFY(startXfcePanel());
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher), 15000);
        launchApp();
        std::optional<QRect> item;
        QTRY_VERIFY_WITH_TIMEOUT((item = findItem()).has_value(), 10000);
        click(item->center());
        QTRY_VERIFY_WITH_TIMEOUT(panelOpen(), 5000);
        QTest::qWait(300);
        const QString path = shot("xfce-panel-open-dark");
        // The panel's background is the dark appearance's window colour.
        const QRect panel = panelWindow()->geometry;
        const QColor background = QImage(path).pixelColor(panel.center().x(), panel.bottom() - 3);
        QVERIFY2(background.lightness() < 80, qPrintable(background.name()));
        key("Escape");
        QTRY_VERIFY_WITH_TIMEOUT(!panelOpen(), 5000);
    }

    // MATE sends Activate with a point relative to its applet, (0, 25), while the pointer is on the
    // item: the panel opens under the pointer all the same. The call comes from the test, standing in
    // for mate-panel, with the item shown by xfce4-panel.
    void appletRelativePoint() {
        QVERIFY(startXfcePanel());
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher), 15000);
        launchApp();
        std::optional<QRect> item;
        QTRY_VERIFY_WITH_TIMEOUT((item = findItem()).has_value(), 10000);
        const QPoint at = item->center();
        movePointer(at);
        QDBusMessage activate = QDBusMessage::createMethodCall(itemService(), "/StatusNotifierItem",
                                                               "org.kde.StatusNotifierItem", "Activate");
        activate << 0 << 25;
        QCOMPARE(QDBusConnection::sessionBus().call(activate, QDBus::Block, 5000).type(), QDBusMessage::ReplyMessage);
        QTRY_VERIFY_WITH_TIMEOUT(panelOpen(), 5000);
        const QRect panel = panelWindow()->geometry;
        shot("mate-point-panel-open");
        QVERIFY2(std::abs(panel.right() + 1 - at.x()) <= 1 || panel.right() + 1 == m_screen.width() - 4,
                 qPrintable(QStringLiteral("panel right edge %1, pointer at %2").arg(panel.right() + 1).arg(at.x())));
        QVERIFY(panel.left() > 4 || panel.right() + 1 == m_screen.width() - 4);
        key("Escape");
        QTRY_VERIFY_WITH_TIMEOUT(!panelOpen(), 5000);
    }

    // One item per entry of the label, in its order, each with its own text, tooltip and icon; the
    // settings behind the entries (shown providers, style) decide how many; a restarted tray shows the
    // same items, none twice; a click on either opens the panel under that one.
    void oneItemPerEntry() {
        QVERIFY(startXfcePanel());
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher), 15000);

        // Both providers shown, default style: Claude's item, then ChatGPT's.
        QStringList items;
        relaunch({}, 2, items);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(traydesktop::itemProperty(items.at(0), "XAyatanaLabel").toString(), QStringLiteral("C 15% "));
        QTRY_COMPARE(traydesktop::itemProperty(items.at(1), "XAyatanaLabel").toString(), QStringLiteral("G 9% "));
        const auto [claudeTitle, claudeBody] = toolTip(items.at(0));
        const auto [chatTitle, chatBody] = toolTip(items.at(1));
        QVERIFY2(claudeBody.contains("Claude\n5-hour  15%") && !claudeBody.contains("ChatGPT"), qPrintable(claudeBody));
        QVERIFY2(chatBody.contains("ChatGPT\n5-hour  9%") && !chatBody.contains("Claude"), qPrintable(chatBody));
        QVERIFY2(claudeTitle.contains("15%") && !claudeTitle.contains("9%"), qPrintable(claudeTitle));
        QVERIFY2(chatTitle.contains("9%") && !chatTitle.contains("15%"), qPrintable(chatTitle));
        QList<QRect> shown;
        QTRY_VERIFY_WITH_TIMEOUT((shown = itemsOnScreen("_items")).size() == 2, 10000);
        QFile::remove(m_shots + "/_items.png");
        saveZoomed(shot("xfce-two-items"), QRect(m_screen.width() - 200, 0, 200, 32), 4,
                   m_shots + "/xfce-two-items-zoomed.png");
        const QByteArray classicIcons[] = {iconPixmaps(items.at(0)), iconPixmaps(items.at(1))};
        QVERIFY(!classicIcons[0].isEmpty() && classicIcons[0] != classicIcons[1]);

        // A click on either item opens the panel under that item. The panel (no work area here) reaches
        // up over the tray to the left of its right edge, so the item to the right is the one clicked
        // while it is open: the panel moves there in that one click.
        const auto opensUnder = [&](QPoint at, const QString& name) {
            click(at);
            // An open panel moves: waited for at its new place.
            QTRY_VERIFY_WITH_TIMEOUT(panelOpen() && std::abs(panelWindow()->geometry.right() + 1 - at.x()) <= 1, 5000);
            const QRect panel = panelWindow()->geometry;
            shot(name);
            QVERIFY2(
                std::abs(panel.right() + 1 - at.x()) <= 1 || panel.right() + 1 == m_screen.width() - 4,
                qPrintable(QStringLiteral("panel right edge %1 for a click at %2").arg(panel.right() + 1).arg(at.x())));
            QVERIFY(toolTip(items.at(0)).first.isEmpty() && toolTip(items.at(1)).first.isEmpty());
        };
        opensUnder(shown.at(0).center(), "xfce-panel-open-first-item");
        QTest::qWait(400);
        opensUnder(shown.at(1).center(), "xfce-panel-open-second-item");
        if (QTest::currentTestFailed())
            return;
        const QRect panel = panelWindow()->geometry;
        key("ctrl+alt+u");
        QTRY_VERIFY_WITH_TIMEOUT(!panelOpen(), 5000);
        // The hot key opens it where it last opened.
        key("ctrl+alt+u");
        QTRY_VERIFY_WITH_TIMEOUT(panelOpen(), 5000);
        QCOMPARE(panelWindow()->geometry.right(), panel.right());
        key("ctrl+alt+u");
        QTRY_VERIFY_WITH_TIMEOUT(!panelOpen(), 5000);

        // The tray restarts: the same items register again, in the same order, and it lists each once.
        m_tray.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher), 5000);
        m_trayCalls.mark();
        QVERIFY(startXfcePanel());
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(m_trayCalls.inOrder(items) && listedOnce(items), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(itemsOnScreen("_items").size(), 2, 10000);
        QFile::remove(m_shots + "/_items.png");
        shot("xfce-two-items-restarted");

        // Another style: every item's icon changes.
        relaunch({{"barStyle", "pie"}}, 2, items);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(!iconPixmaps(items.at(1)).isEmpty());
        QTest::qWait(300); // the items' coalesced first update
        QVERIFY(iconPixmaps(items.at(0)) != classicIcons[0]);
        QVERIFY(iconPixmaps(items.at(1)) != classicIcons[1]);
        // The pie's text names its provider too: MATE prints it instead of the icon.
        QTRY_COMPARE(traydesktop::itemProperty(items.at(1), "XAyatanaLabel").toString(), QStringLiteral("G 9% "));
        saveZoomed(shot("xfce-two-items-pie"), QRect(m_screen.width() - 200, 0, 200, 32), 4,
                   m_shots + "/xfce-two-items-pie-zoomed.png");

        // ChatGPT hidden from the tray: Claude's item alone.
        relaunch({{"showChatGPT", false}}, 1, items);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(traydesktop::itemProperty(items.at(0), "XAyatanaLabel").toString(), QStringLiteral("C 15% "));
        QVERIFY(!toolTip(items.at(0)).second.contains("ChatGPT"));

        // The tightest limit: one item, the lower of the two.
        relaunch({{"barStyle", "tight"}}, 1, items);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(traydesktop::itemProperty(items.at(0), "XAyatanaLabel").toString().contains("9%"));
        QVERIFY(!traydesktop::itemProperty(items.at(0), "XAyatanaLabel").toString().contains("15%"));

        // The glyph alone: one item without text, its tooltip covering both providers.
        relaunch({{"barStyle", "glyph"}}, 1, items);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(toolTip(items.at(0)).second.contains("ChatGPT"));
        QVERIFY(toolTip(items.at(0)).second.contains("Claude"));
        QCOMPARE(traydesktop::itemProperty(items.at(0), "XAyatanaLabel").toString(), QString());
        saveZoomed(shot("xfce-glyph"), QRect(m_screen.width() - 200, 0, 200, 32), 4,
                   m_shots + "/xfce-glyph-zoomed.png");
    }

    // Real clicks on a real tray, under a window manager that keeps the panel's room out of the work area:
    // before any click the hot key opens the panel at the right end of that room; with the panel open, a
    // click on the other item moves it there in one click, a click on the item it opened from closes it,
    // and a right click on the other item closes it and shows that item's menu. While it is open neither
    // item has anything the tray could show over it (Xfce shows the icon's description where title and
    // tooltip are empty).
    void clickOnAnotherItemMovesThePanel() {
        Helper windowManager;
        TwoItems two;
        twoItemsUnderWindowManager(windowManager, two);
        if (QTest::currentTestFailed())
            return;
        const QStringList& items = two.services;
        const int workTop = two.workTop;

        // Before any click: at the right end of the panel's side, under it.
        key("ctrl+alt+u");
        QTRY_VERIFY_WITH_TIMEOUT(panelOpen(), 15000);
        const QRect panel = panelWindow()->geometry;
        shot("xfce-panel-before-any-click");
        const int shadow = panel.right() + 1 - (m_screen.width() - 4);
        QVERIFY2(shadow == 0 || shadow == 12, qPrintable(QString::number(panel.right() + 1)));
        QCOMPARE(panel.top() + shadow, workTop + 1);
        key("Escape");
        QTRY_VERIFY_WITH_TIMEOUT(!panelOpen(), 15000);

        const auto hidden = [&] {
            for (const QString& item : items)
                if (!toolTip(item).first.isEmpty() || !traydesktop::itemProperty(item, "Title").toString().isEmpty() ||
                    !traydesktop::itemProperty(item, "IconAccessibleDesc").toString().isEmpty())
                    return false;
            return true;
        };
        const auto shownAgain = [&] {
            for (const QString& item : items)
                if (toolTip(item).first.isEmpty() ||
                    traydesktop::itemProperty(item, "IconAccessibleDesc").toString().isEmpty())
                    return false;
            return true;
        };
        // Right edge at the click, top under the panel; waited for at its new place when it moves.
        const auto under = [&](QPoint at, const QString& name) {
            QTRY_VERIFY_WITH_TIMEOUT(
                panelOpen() && std::abs(panelWindow()->geometry.right() + 1 - shadow - at.x()) <= 1, 15000);
            const QRect open = panelWindow()->geometry;
            shot(name);
            QCOMPARE(open.top() + shadow, workTop + 1);
        };
        const QPoint first = two.shown.at(0).center();
        const QPoint second = two.shown.at(1).center();
        // Right after Escape: a click is a click.
        click(first);
        under(first, "xfce-panel-first-item");
        QTRY_VERIFY(hidden());
        // Resting on the item shows nothing over the panel.
        movePointer(first + QPoint(1, 0));
        QTest::qWait(1500);
        shot("xfce-panel-open-hover");

        // One click on the other item: the panel moves there, open; and back.
        click(second);
        under(second, "xfce-panel-moved-to-second-item");
        if (QTest::currentTestFailed())
            return;
        QVERIFY(hidden());
        click(first);
        under(first, "xfce-panel-moved-back");
        if (QTest::currentTestFailed())
            return;

        // The item it opened from closes it, and it stays closed once the tray's report of that click
        // has been handled.
        m_trayCalls.mark();
        click(first);
        QTRY_VERIFY_WITH_TIMEOUT(!panelOpen(), 15000);
        QVERIFY(m_trayCalls.clicksHandled(items, 1));
        QVERIFY2(!panelOpen(), "the click that closed the panel opened it again");
        QTRY_VERIFY(shownAgain());

        // A right click on the other item: closed, and that item's menu shows.
        click(first);
        under(first, "xfce-panel-before-right-click");
        const QStringList panelWindows = visibleWindows(kXfceWindows);
        run("xdotool", {"mousemove", QString::number(second.x()), QString::number(second.y()), "click", "3"});
        QTRY_VERIFY_WITH_TIMEOUT(!panelOpen(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!newWindows(kXfceWindows, panelWindows).isEmpty(), 15000);
        shot("xfce-other-item-menu");
        key("Escape");
    }

    // A click goes where the user made it, and nowhere else: with the panel open, a click on another
    // application's window closes the panel and reaches that window, once; a press on the item dragged
    // onto that window (where the panel was, or beside it) closes the panel and gives the window nothing;
    // a click on an empty part of the desktop's panel closes it, and a click on the item right after
    // opens it again.
    void clicksGoOnlyWhereMade() {
        Helper windowManager;
        TwoItems two;
        twoItemsUnderWindowManager(windowManager, two);
        if (QTest::currentTestFailed())
            return;
        // Another application's window over the whole work area: the panel opens over it.
        const QRect area(0, two.workTop, m_screen.width(), m_screen.height() - two.workTop);
        QProcess recorder;
        recorder.start(CLICK_RECORDER, {QString::number(area.x()), QString::number(area.y()),
                                        QString::number(area.width()), QString::number(area.height())});
        QVERIFY(recorder.waitForStarted(10000));
        QByteArray received;
        const auto receivedLines = [&] {
            received += recorder.readAllStandardOutput();
            QList<QByteArray> lines = received.split('\n');
            lines.removeAll(QByteArray());
            return lines;
        };
        QTRY_VERIFY_WITH_TIMEOUT(receivedLines().contains("ready"), 15000);
        // What the window received since `from` lines, once the marker click at `marker` has arrived:
        // everything before the marker came from the clicks the test checks.
        const auto clicksUntil = [&](qsizetype from, QPoint marker) {
            click(marker);
            const QByteArray press = "press 1 " + QByteArray::number(marker.x() - area.x()) + ' ' +
                                     QByteArray::number(marker.y() - area.y());
            QStringList got;
            if (!QTest::qWaitFor([&] { return receivedLines().mid(from).contains(press); }, 15000))
                return QStringList{"no marker"};
            for (const QByteArray& line : receivedLines().mid(from)) {
                if (line == press)
                    break;
                got.append(QString::fromLatin1(line));
            }
            return got;
        };
        const QPoint item = two.shown.at(0).center();
        const auto openAtItem = [&] {
            click(item);
            QTRY_VERIFY_WITH_TIMEOUT(panelOpen(), 15000);
        };
        openAtItem();
        const QRect panel = panelWindow()->geometry;
        shot("xfce-panel-over-another-window");
        const QPoint beside(panel.left() - 100, panel.center().y());
        QVERIFY(area.contains(beside) && !panel.contains(beside));

        // A click on the other window: the panel closes and the window has the click, once.
        qsizetype from = receivedLines().size();
        click(beside);
        QTRY_VERIFY_WITH_TIMEOUT(!panelOpen(), 15000);
        const QByteArray at =
            QByteArray::number(beside.x() - area.x()) + ' ' + QByteArray::number(beside.y() - area.y());
        QTRY_COMPARE_WITH_TIMEOUT(receivedLines().mid(from), (QList<QByteArray>{"press 1 " + at, "release 1 " + at}),
                                  15000);

        // A press on the item dragged onto the window where the panel was, then beside it: the panel
        // closes on the press, and the window receives nothing of it.
        const auto drag = [&](QPoint to) {
            // A press on the item soon after the click that opened the panel is that click's second half
            // (a double click); a drag is a click of its own.
            QTest::qWait(600);
            run("xdotool", {"mousemove", QString::number(item.x()), QString::number(item.y()), "mousedown", "1"});
            QTRY_VERIFY_WITH_TIMEOUT(!panelOpen(), 15000);
            run("xdotool", {"mousemove", QString::number(to.x()), QString::number(to.y()), "mouseup", "1"});
        };
        for (const QPoint to : {panel.center(), beside}) {
            openAtItem();
            from = receivedLines().size();
            drag(to);
            shot("xfce-after-drag");
            QCOMPARE(clicksUntil(from, QPoint(area.left() + 40, area.bottom() - 40)), QStringList());
            QVERIFY(!panelOpen());
        }

        // A click on an empty part of Xfce's panel closes it; the item's click right after opens it.
        openAtItem();
        const QPoint emptyPanel(m_screen.width() / 2, item.y());
        click(emptyPanel);
        QTRY_VERIFY_WITH_TIMEOUT(!panelOpen(), 15000);
        openAtItem();
        shot("xfce-panel-reopened-after-empty-panel");
        key("Escape");
        QTRY_VERIFY_WITH_TIMEOUT(!panelOpen(), 15000);
        recorder.closeWriteChannel();
        QVERIFY(recorder.waitForFinished(10000));
    }

    // No watcher on the bus: the XEmbed icon in trayer opens and closes the panel the same way.
    void xembedHost() {
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher));
        QVERIFY(m_tray.start("trayer",
                             {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                              "--SetDockType", "true", "--transparent", "true", "--alpha", "0", "--tint", "0x444444"},
                             m_env));
        launchApp();
        QVERIFY(post(R"([{"provider":"chatgpt","five_hour":{"remaining_percent":9}}])"));
        QList<QRect> shown;
        QTRY_VERIFY_WITH_TIMEOUT((shown = itemsOnScreen("_items")).size() == 2, 15000);
        QFile::remove(m_shots + "/_items.png");
        shot("xembed-tray");
        const QPoint at = shown.at(0).center();

        click(at);
        QTRY_VERIFY_WITH_TIMEOUT(panelOpen(), 15000);
        const QRect panel = panelWindow()->geometry;
        shot("xembed-panel-open");
        QVERIFY(std::abs(panel.right() + 1 - at.x()) <= 1 || panel.right() + 1 == m_screen.width() - 4);
        QVERIFY(panel.left() >= 4 && panel.bottom() < m_screen.height());

        click(at);
        QTRY_VERIFY_WITH_TIMEOUT(!panelOpen(), 15000);
        // The icon is the application's own window: nothing outside tells when it has handled the click.
        QTest::qWait(500);
        QVERIFY(!panelOpen());

        // The other icon moves the open panel there in one click. (No work area here: the panel reaches
        // up over the tray left of its right edge, so the icon to the right is the one clicked.)
        click(at);
        QTRY_VERIFY_WITH_TIMEOUT(panelOpen(), 15000);
        const QPoint other = shown.at(1).center();
        click(other);
        QTRY_VERIFY_WITH_TIMEOUT(panelOpen() && std::abs(panelWindow()->geometry.right() + 1 - other.x()) <= 1, 15000);
        shot("xembed-panel-moved");

        // Ctrl+Q in the open panel quits, cleanly.
        key("ctrl+q");
        QVERIFY(m_app->process()->waitForFinished(10000));
        QCOMPARE(m_app->process()->exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app->process()->exitCode(), 0);
    }

    // tint2, a tray that knows only XEmbed: a right click on the icon opens the item's menu (and not the
    // panel), and its first row shows the panel.
    void tint2RightClick() {
        if (QStandardPaths::findExecutable("tint2").isEmpty())
            QSKIP("tint2 is not installed");
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher));
        // A bar of tray icons only, at the top right, where findItem looks.
        QTemporaryDir config;
        QFile rc(config.filePath("tint2rc"));
        QVERIFY(rc.open(QIODevice::WriteOnly));
        rc.write("panel_items = S\npanel_position = top right horizontal\npanel_size = 240 28\n"
                 "panel_layer = top\npanel_dock = 0\nstrut_policy = follow_size\nsystray_icon_size = 24\n");
        rc.close();
        QVERIFY(m_tray.start("tint2", {"-c", rc.fileName()}, m_env));
        launchApp();
        std::optional<QRect> item;
        QTRY_VERIFY_WITH_TIMEOUT((item = findItem()).has_value(), 15000);
        const QPoint at = item->center();
        run("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "3"});
        // The menu (a light box on the dark screen, beside the icon; Qt's pop-up is no window xdotool finds by
        // class), and no panel.
        const auto menuBox = [&] {
            const QString path = shot("_menu");
            const QImage screen(path);
            QFile::remove(path);
            QRect box;
            for (int y = 0; y < std::min(screen.height(), 400); ++y)
                for (int x = std::max(0, at.x() - 300); x < std::min(screen.width(), at.x() + 300); ++x) {
                    const QColor c = screen.pixelColor(x, y);
                    if (c.red() >= 235 && c.green() >= 235 && c.blue() >= 235)
                        box |= QRect(x, y, 1, 1);
                }
            return box.height() >= 80 && box.width() >= 100 ? box : QRect();
        };
        QRect menu;
        QTRY_VERIFY2_WITH_TIMEOUT(!(menu = menuBox()).isNull(), "a right click showed no menu", 10000);
        shot("tint2-menu");
        // The application's windows other than the menu (which is one of them too).
        const auto panelBesideMenu = [&] {
            const QStringList ids = visibleWindows("lumenvane");
            return std::any_of(ids.cbegin(), ids.cend(), [&](const QString& id) {
                const QRect r = windowGeometry(id);
                return r.width() > 100 && titledWindow(id).isEmpty() &&
                       (std::abs(r.width() - menu.width()) > 4 || std::abs(r.height() - menu.height()) > 4);
            });
        };
        QVERIFY2(!QTest::qWaitFor(panelBesideMenu, 1500), "a right click opened the panel");
        QVERIFY2(std::abs(menu.top() - at.y()) <= 40 && std::abs(menu.left() - at.x()) <= menu.width(),
                 qPrintable(QStringLiteral("menu at %1,%2").arg(menu.x()).arg(menu.y())));
        // Its rows: Show usage, Refresh now, Open usage page, Settings…, Quit; the first shows the panel.
        click(QPoint(menu.center().x(), menu.top() + menu.height() / 10));
        QTRY_VERIFY_WITH_TIMEOUT(panelOpen(), 10000);
        shot("tint2-panel-from-menu");
        key("Escape");
        QTRY_VERIFY_WITH_TIMEOUT(!panelOpen(), 5000);
    }
};

QTEST_MAIN(TestTrayEndToEnd)
#include "TestTrayEndToEnd.moc"
