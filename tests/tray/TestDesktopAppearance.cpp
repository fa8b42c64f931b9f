#include "platform/DesktopAppearance.h"

#include "common/Stranger.h"
#include "tray/StandInPortal.h"
#include "tray/TrayModel.h"
#include "ui/components/AppearanceFollower.h"
#include "ui/components/AppearancePalette.h"
#include "ui/menu/MenuPanel.h"
#include "ui/tray/StatusItem.h"
#include "ui/tray/StatusItemController.h"

#include <QApplication>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTest>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <unistd.h>

using namespace lumenvane;
using traytest::Model;
using traytest::StandInPortal;

namespace {

// The item on the test's bus with its controller, following `appearance` as the application does.
struct ShownItem {
    Model m;
    StatusItemController controller{
        m.store,
        m.settings,
        MenuActions{},
        [](const MenuActions&, QWidget* parent) {
            auto* w = new QWidget(parent);
            w->setFixedSize(300, 200);
            return w;
        },
        m.clock,
        [](int number) { return std::make_unique<StatusItem>(QDBusConnection::sessionBus(), number); }};
    StatusItem& item = *controller.items().constFirst();

    explicit ShownItem(const DesktopAppearance& appearance) {
        m.post(Provider::claude, 42);
        controller.followPanel(appearance);
    }
    SniPixmaps icon(bool dark) const {
        return StatusItem::pixmaps(StatusItemContent::build(m.store, m.settings, dark).icons);
    }
    SniPixmaps shown() { return item.notifierItem().iconPixmap(); }
};

// This test's binary started as `--portal <scheme>`: the stand-in portal in a process of its own. It
// says "ready" once it owns the portal's name and takes each line on its input as a new scheme.
int runPortal(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    StandInPortal portal(QByteArray(argv[2]).toUInt(), true);
    if (!portal.isValid())
        return 1;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, n);
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1))
            portal.change(pending.left(end).toUInt());
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

} // namespace

class TestDesktopAppearance : public QObject {
    Q_OBJECT

    QPalette m_platformPalette;

private slots:
    void initTestCase() { m_platformPalette = QApplication::palette(); }
    void cleanup() { QApplication::setPalette(m_platformPalette); }

    // As in the application, nothing has registered D-Bus types when the appearance starts following
    // the portal: the portal runs in another process, and this test runs first.
    void followsChangesWithNothingRegisteredBeforehand() {
        QVERIFY2(!QMetaType::fromName("QDBusVariant").isValid(), "something registered QDBusVariant already");
        QProcess portal;
        portal.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        portal.start(QCoreApplication::applicationFilePath(), {"--portal", "1"});
        QVERIFY(portal.waitForReadyRead(10000));
        QCOMPARE(portal.readLine(), QByteArray("ready\n"));

        DesktopAppearance appearance;
        QSignalSpy panel(&appearance, &DesktopAppearance::panelSchemeChanged);
        appearance.start();
        QTRY_VERIFY(appearance.scheme() == DesktopAppearance::ColorScheme::dark);
        portal.write("2\n");
        QTRY_VERIFY(appearance.scheme() == DesktopAppearance::ColorScheme::light);
        QCOMPARE(panel.size(), 1);
        QCOMPARE(panel.last().first().toBool(), false);
        portal.write("0\n");
        QTRY_VERIFY(appearance.scheme() == DesktopAppearance::ColorScheme::noPreference);
        QCOMPARE(panel.size(), 2);
        QCOMPARE(panel.last().first().toBool(), true);

        portal.closeWriteChannel();
        QVERIFY(portal.waitForFinished(10000));
    }

    // Windows take "no preference" as light; the panel, only an explicit light preference.
    void values_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<std::optional<bool>>("dark");
        QTest::addColumn<bool>("panelDark");
        QTest::newRow("prefer dark") << QVariant(uint(1)) << std::optional(true) << true;
        QTest::newRow("prefer light") << QVariant(uint(2)) << std::optional(false) << false;
        QTest::newRow("no preference") << QVariant(uint(0)) << std::optional(false) << true;
        QTest::newRow("nested variant") << QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(uint(2)))))
                                        << std::optional(false) << false;
        QTest::newRow("unknown number") << QVariant(uint(7)) << std::optional<bool>() << true;
        QTest::newRow("text") << QVariant(QStringLiteral("2")) << std::optional<bool>() << true;
        QTest::newRow("nothing") << QVariant() << std::optional<bool>() << true;
    }
    void values() {
        QFETCH(QVariant, value);
        QFETCH(std::optional<bool>, dark);
        QFETCH(bool, panelDark);
        QCOMPARE(DesktopAppearance::darkFromValue(value), dark);
        QCOMPARE(DesktopAppearance::panelDark(DesktopAppearance::schemeFromValue(value)), panelDark);
    }

    // The scheme is read at launch, from current and old portals alike: windows and the tray icon
    // each get their own reading of it.
    void readAtLaunch_data() {
        QTest::addColumn<uint>("scheme");
        QTest::addColumn<bool>("readOne");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("iconDark");
        QTest::newRow("dark") << 1u << true << true << true;
        QTest::newRow("light") << 2u << true << false << false;
        QTest::newRow("no preference: light windows on a dark panel") << 0u << true << false << true;
        QTest::newRow("dark, portal without ReadOne") << 1u << false << true << true;
        QTest::newRow("light, portal without ReadOne") << 2u << false << false << false;
    }
    void readAtLaunch() {
        QFETCH(uint, scheme);
        QFETCH(bool, readOne);
        QFETCH(bool, dark);
        QFETCH(bool, iconDark);
        StandInPortal portal(scheme, readOne);
        QVERIFY(portal.isValid());
        DesktopAppearance appearance;
        AppearanceFollower follower(appearance);
        ShownItem shown(appearance);
        appearance.start();
        QTRY_COMPARE(appearance.dark(), std::optional(dark));
        QCOMPARE(QApplication::palette().color(QPalette::Window), appearancePalette(dark).color(QPalette::Window));
        QCOMPARE(shown.controller.iconDark(), iconDark);
        QTRY_VERIFY(shown.shown() == shown.icon(iconDark));
    }

    // Only the portal's owner speaks for the desktop: the same signal from another connection changes
    // nothing. A portal that starts after the application is read when it appears and followed.
    void onlyThePortalIsHeard() {
        DesktopAppearance appearance;
        QSignalSpy changed(&appearance, &DesktopAppearance::schemeChanged);
        appearance.start();
        StandInPortal portal(2, true);
        QVERIFY(portal.isValid());
        QTRY_COMPARE(appearance.dark(), std::optional(false));

        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                                         "org.freedesktop.portal.Settings", "SettingChanged");
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(1u));
        QVERIFY(sendAsStranger({signal}));
        // Sent after the stranger's signal has arrived, so it is handed on after it.
        portal.change(0);
        QTRY_COMPARE(appearance.scheme(), std::optional(DesktopAppearance::ColorScheme::noPreference));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(appearance.dark(), std::optional(false));
    }

    // Without a portal the windows keep the platform's palette and the icon is drawn for the dark
    // panel that most desktops ship.
    void noPortal() {
        DesktopAppearance appearance;
        AppearanceFollower follower(appearance);
        QSignalSpy changed(&appearance, &DesktopAppearance::schemeChanged);
        ShownItem shown(appearance);
        appearance.start();
        // The bus has answered the read (and a second read of an older portal's method, were there one)
        // and the answers have been handed on.
        for (int round = 0; round < 2; ++round)
            QVERIFY(delivered(QDBusConnection::sessionBus(), QStringLiteral("org.freedesktop.DBus")));
        QCOMPARE(changed.size(), 0);
        QCOMPARE(appearance.dark(), std::optional<bool>());
        QCOMPARE(QApplication::palette(), m_platformPalette);
        QVERIFY(shown.icon(true) != shown.icon(false));
        QVERIFY(shown.shown() == shown.icon(true));
    }

    // The desktop's preference changes while the item is shown and the panel is open: the icon is
    // redrawn once and the panel follows the windows' reading, both at once.
    void settingChangedRecoloursTheIconAndThePanel_data() {
        QTest::addColumn<uint>("from");
        QTest::addColumn<uint>("to");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("iconDark");
        QTest::newRow("light to dark") << 2u << 1u << true << true;
        QTest::newRow("light to no preference: only the icon turns") << 2u << 0u << false << true;
        QTest::newRow("no preference to light: only the icon turns") << 0u << 2u << false << false;
        QTest::newRow("dark to light") << 1u << 2u << false << false;
    }
    void settingChangedRecoloursTheIconAndThePanel() {
        QFETCH(uint, from);
        QFETCH(uint, to);
        QFETCH(bool, dark);
        QFETCH(bool, iconDark);
        StandInPortal portal(from, true);
        QVERIFY(portal.isValid());
        DesktopAppearance appearance;
        AppearanceFollower follower(appearance);
        ShownItem shown(appearance);
        appearance.start();
        QTRY_VERIFY(appearance.scheme().has_value());
        QTRY_VERIFY(shown.shown() == shown.icon(DesktopAppearance::panelDark(appearance.scheme())));
        shown.controller.toggle();
        QVERIFY(shown.controller.isOpen());

        QSignalSpy icon(&shown.item.notifierItem(), &StatusNotifierItem::NewIcon);
        portal.change(to);
        QTRY_VERIFY(shown.shown() == shown.icon(iconDark));
        QCOMPARE(icon.size(), 1);
        QCOMPARE(appearance.dark(), std::optional(dark));
        QCOMPARE(shown.controller.panel()->palette().color(QPalette::Window),
                 appearancePalette(dark).color(QPalette::Window));
    }
};

int main(int argc, char** argv) {
    if (argc == 3 && qstrcmp(argv[1], "--portal") == 0)
        return runPortal(argc, argv);
    QApplication app(argc, argv);
    TestDesktopAppearance test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "TestDesktopAppearance.moc"
