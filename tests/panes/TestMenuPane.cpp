/*
 * Checks that the menu pane and the settings stay in step in both directions. A data-driven test
 * clicks each listed switch and reads the result from the settings and the stored defaults, then
 * changes the setting from outside and reads the switch. A second test covers the rows that depend
 * on low colouring, and the last one takes pictures. Only the pictures need a shown window.
 */
#include "ui/settings/panes/MenuPane.h"

#include "panes/PaneHost.h"
#include "settings/SettingsFixture.h"
#include "ui/settings/PopupRow.h"
#include "ui/settings/SwatchRow.h"
#include "ui/settings/ToggleRow.h"
#include "ui/settings/ToggleSwitch.h"
#include "ui/settings/ValueRow.h"

#include <QComboBox>
#include <QTest>

using namespace lumenvane;
using paneshost::PaneHost;

class TestMenuPane : public QObject {
    Q_OBJECT
private slots:
    void switchesWriteTheirSettings_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("sub");
        QTest::addColumn<QString>("key");
        QTest::newRow("percent") << "Percent left"
                                 << "72% left"
                                 << "menuPercent";
        QTest::newRow("bar") << "Progress bar"
                             << ""
                             << "menuBar";
        QTest::newRow("until") << "Time until reset"
                               << "Resets in 2h 14m"
                               << "menuUntil";
        QTest::newRow("at") << "Reset time"
                            << "7:51 PM · Thu 9:00 AM"
                            << "menuAt";
        QTest::newRow("weekly") << "Weekly limit"
                                << ""
                                << "menuWeekly";
        QTest::newRow("plan") << "Plan name"
                              << "Max · Plus"
                              << "menuPlan";
        QTest::newRow("low colour on") << "Color when low"
                                       << "Number and bar change color"
                                       << "lowColorOn";
    }
    void switchesWriteTheirSettings() {
        QFETCH(QString, label);
        QFETCH(QString, sub);
        QFETCH(QString, key);
        SettingsFixture f;
        MenuPane pane(f.settings);
        ToggleRow* row = paneshost::row<ToggleRow>(&pane, label);
        QVERIFY(row);
        QCOMPARE(row->sub(), sub);
        // The key serves twice: as the name of a property on the settings object and as the key in
        // the stored defaults.
        const bool before = f.settings.property(qPrintable(key)).toBool();
        QCOMPARE(row->isOn(), before);
        row->toggle()->click();
        QCOMPARE(f.settings.property(qPrintable(key)).toBool(), !before);
        // Expected values are worked out from the starting one, so the test holds whatever the
        // default is. A switch that starts on must leave false in both places. Comparing with an
        // optional also fails if nothing was stored.
        QCOMPARE(f.defaults.boolValue(key), std::optional<bool>(!before));
        // And the other way: a change made elsewhere shows at once.
        f.settings.setProperty(qPrintable(key), before);
        QCOMPARE(row->isOn(), before);
    }

    void lowRowsFadeWhileColouringIsOff() {
        SettingsFixture f;
        MenuPane pane(f.settings);
        QVERIFY(!pane.lowBelowRow()->isFaded());
        QCOMPARE(pane.lowBelowRow()->picker()->count(), 3);
        QCOMPARE(pane.lowBelowRow()->currentTitle(), QStringLiteral("20%"));
        // The choices are 10%, 20% and 30%, so one step down from 20% gives 30.
        QTest::keyClick(pane.lowBelowRow()->picker(), Qt::Key_Down);
        QCOMPARE(f.settings.lowThreshold(), 30);
        // The cast is not checked at run time, so it relies on lowColorRow() returning a
        // SwatchRow.
        auto* swatches = static_cast<SwatchRow*>(pane.lowColorRow());
        swatches->swatches().at(2)->click();
        QCOMPARE(f.settings.lowColor(), LowColor::red);

        // Set on the settings, not through the pane, so the rows have to follow the change signal.
        // Fading and disabling are checked apart because a row could look faded and still take
        // input.
        f.settings.setLowColorOn(false);
        QVERIFY(pane.lowBelowRow()->isFaded());
        QVERIFY(pane.lowColorRow()->isFaded());
        QVERIFY(!pane.lowBelowRow()->isEnabled());
        QVERIFY(!pane.lowColorRow()->isEnabled());
        // This row describes what happens at zero and does not depend on the colouring switch, so
        // it must stay unfaded.
        auto* atZero = paneshost::row<ValueRow>(&pane, QStringLiteral("At 0%"));
        QVERIFY(atZero && !atZero->isFaded());
        QCOMPARE(atZero->value(), QStringLiteral("Red, shows time until reset"));

        f.settings.setLowColorOn(true);
        QVERIFY(!pane.lowBelowRow()->isFaded());
        QVERIFY(pane.lowColorRow()->isEnabled());
    }

    void snapshots() {
        SettingsFixture f;
        // Off before the pane is built, so the pictures show the dependent rows faded.
        f.settings.setLowColorOn(false);
        PaneHost host(new MenuPane(f.settings));
        QVERIFY(host.show());
        QVERIFY(host.snapshots(QStringLiteral("menu-full")));
    }
};

QTEST_MAIN(TestMenuPane)
#include "TestMenuPane.moc"
