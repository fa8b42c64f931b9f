#include "platform/DesktopAppearance.h"

#include "tray/StandInPortal.h"
#include "tray/TrayModel.h"
#include "ui/components/AppearanceFollower.h"
#include "ui/components/AppearancePalette.h"
#include "ui/menu/MenuPanel.h"
#include "ui/menu/StatusItem.h"
#include "ui/menu/StatusItemController.h"

#include <QApplication>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <memory>

using namespace lumenvane;
using traytest::Model;
using traytest::StandInPortal;

namespace {

// The item on the test's bus with its controller, following `appearance` as the application does.
struct ShownItem {
    Model m;
    StatusItemController controller{m.store,
                                    m.settings,
                                    MenuActions{},
                                    [](const MenuActions&, QWidget* parent) {
                                        auto* w = new QWidget(parent);
                                        w->setFixedSize(300, 200);
                                        return w;
                                    },
                                    m.clock,
                                    [](int number) {
                                        return std::make_unique<StatusItem>(QDBusConnection::sessionBus(), number);
                                    }};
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

} // namespace

class TestDesktopAppearance : public QObject {
    Q_OBJECT

    QPalette m_platformPalette;

private slots:
    void initTestCase() { m_platformPalette = QApplication::palette(); }
    void cleanup() { QApplication::setPalette(m_platformPalette); }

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

    // Without a portal the windows keep the platform's palette and the icon is drawn for the dark
    // panel that most desktops ship.
    void noPortal() {
        DesktopAppearance appearance;
        AppearanceFollower follower(appearance);
        QSignalSpy changed(&appearance, &DesktopAppearance::schemeChanged);
        ShownItem shown(appearance);
        appearance.start();
        QTest::qWait(300);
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

        QSignalSpy icon(&shown.item.notifierItem(), &StatusNotifierItem::newIcon);
        portal.change(to);
        QTRY_VERIFY(shown.shown() == shown.icon(iconDark));
        QCOMPARE(icon.size(), 1);
        QCOMPARE(appearance.dark(), std::optional(dark));
        QCOMPARE(shown.controller.panel()->palette().color(QPalette::Window),
                 appearancePalette(dark).color(QPalette::Window));
    }
};

QTEST_MAIN(TestDesktopAppearance)
#include "TestDesktopAppearance.moc"
