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

class TestDesktopAppearance : public QObject {
    Q_OBJECT

    QPalette m_platformPalette;

private slots:
    void initTestCase() { m_platformPalette = QApplication::palette(); }
    void cleanup() { QApplication::setPalette(m_platformPalette); }

    void values_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<std::optional<bool>>("dark");
        QTest::newRow("prefer dark") << QVariant(uint(1)) << std::optional(true);
        QTest::newRow("prefer light") << QVariant(uint(2)) << std::optional(false);
        QTest::newRow("no preference") << QVariant(uint(0)) << std::optional(false);
        QTest::newRow("nested variant") << QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(uint(1)))))
                                        << std::optional(true);
        QTest::newRow("unknown number") << QVariant(uint(7)) << std::optional<bool>();
        QTest::newRow("text") << QVariant(QStringLiteral("1")) << std::optional<bool>();
        QTest::newRow("nothing") << QVariant() << std::optional<bool>();
    }
    void values() {
        QFETCH(QVariant, value);
        QFETCH(std::optional<bool>, dark);
        QCOMPARE(DesktopAppearance::darkFromValue(value), dark);
    }

    // The scheme is read at launch, from current and old portals alike.
    void readAtLaunch_data() {
        QTest::addColumn<uint>("scheme");
        QTest::addColumn<bool>("readOne");
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << 1u << true << true;
        QTest::newRow("light") << 2u << true << false;
        QTest::newRow("dark, portal without ReadOne") << 1u << false << true;
    }
    void readAtLaunch() {
        QFETCH(uint, scheme);
        QFETCH(bool, readOne);
        QFETCH(bool, dark);
        StandInPortal portal(scheme, readOne);
        QVERIFY(portal.isValid());
        DesktopAppearance appearance;
        AppearanceFollower follower(appearance);
        appearance.start();
        QTRY_COMPARE(appearance.dark(), std::optional(dark));
        QCOMPARE(QApplication::palette().color(QPalette::Window), appearancePalette(dark).color(QPalette::Window));
    }

    void noPortalLeavesThePlatformPalette() {
        DesktopAppearance appearance;
        AppearanceFollower follower(appearance);
        QSignalSpy changed(&appearance, &DesktopAppearance::schemeChanged);
        appearance.start();
        QTest::qWait(300);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(appearance.dark(), std::optional<bool>());
        QCOMPARE(QApplication::palette(), m_platformPalette);
    }

    // The desktop turns dark while the item is shown and the panel is open: both follow at once.
    void settingChangedRecoloursTheIconAndThePanel() {
        StandInPortal portal(2, true);
        QVERIFY(portal.isValid());
        DesktopAppearance appearance;
        AppearanceFollower follower(appearance);
        appearance.start();
        QTRY_COMPARE(appearance.dark(), std::optional(false));

        Model m;
        m.post(Provider::claude, 42);
        StatusItem item(QDBusConnection::sessionBus());
        StatusItemController controller(
            m.store, m.settings, MenuActions{},
            [](const MenuActions&, QWidget* parent) {
                auto* w = new QWidget(parent);
                w->setFixedSize(300, 200);
                return w;
            },
            m.clock, &item);
        const SniPixmaps light = StatusItem::pixmaps(StatusItemContent::build(m.store, m.settings, false).icons);
        const SniPixmaps dark = StatusItem::pixmaps(StatusItemContent::build(m.store, m.settings, true).icons);
        QVERIFY(light != dark);
        QTRY_VERIFY(item.notifierItem().iconPixmap() == light);
        controller.toggle();
        QVERIFY(controller.isOpen());

        QSignalSpy icon(&item.notifierItem(), &StatusNotifierItem::newIcon);
        portal.change(1);
        QTRY_VERIFY(item.notifierItem().iconPixmap() == dark);
        QCOMPARE(icon.size(), 1);
        QCOMPARE(controller.panel()->palette().color(QPalette::Window),
                 appearancePalette(true).color(QPalette::Window));
    }
};

QTEST_MAIN(TestDesktopAppearance)
#include "TestDesktopAppearance.moc"
