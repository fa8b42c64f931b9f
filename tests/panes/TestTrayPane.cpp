/*
 * Checks the tray settings pane from both sides: clicks on cards and rows must reach the settings,
 * and changes in the settings or the store must reach the pane. The gallery tests render a card,
 * cut out its preview strip and compare pixels, either with an earlier picture of the same card or
 * with the icons built for the tray. Each test has a fresh SettingsFixture, whose settings, store,
 * clock and defaults it changes directly.
 */
#include "ui/settings/panes/TrayPane.h"

#include "panes/PaneHost.h"
#include "settings/SettingsFixture.h"
#include "ui/tray/StatusItemContent.h"
#include "ui/settings/SegmentRow.h"
#include "ui/settings/SegmentedControl.h"
#include "ui/settings/ToggleRow.h"
#include "ui/settings/ToggleSwitch.h"
#include "ui/settings/panes/StyleCard.h"
#include "ui/settings/panes/StyleGallery.h"

#include <QTest>

#include <functional>
#include <optional>

using namespace lumenvane;
using paneshost::PaneHost;

namespace {

// Only the five-hour value varies; the weekly one stays at 60, so the two differ for the values
// used here. Reset times count from the `now` passed in, which callers take from the fixture's
// clock.
UsageUpdate usageUpdate(const QDateTime& now, qint64 fiveHour, Provider provider = Provider::claude) {
    UsageUpdate u;
    u.provider = provider;
    u.windows[LimitKind::fiveHour] = LimitWindow{fiveHour, now.addSecs(2 * 3600 + 14 * 60), std::nullopt};
    u.windows[LimitKind::weekly] = LimitWindow{60, now.addDays(3), std::nullopt};
    u.observedAt = now;
    return u;
}

QImage preview(StyleCard* card) {
    const QRectF strip = card->previewRect();
    // The snapshot has two pixels per point, so the strip is doubled: one at (10, 8) sized 100 by
    // 24 is cut at (20, 16) sized 200 by 48. toAlignedRect() rounds outwards, so fractional edges
    // are not lost.
    return viewsnapshot::render(card).copy(QRectF(strip.topLeft() * 2, strip.size() * 2).toAlignedRect());
}

// Where the icon stands in the image: the leftmost place where every opaque pixel of the icon is
// found as it is.
std::optional<QPoint> find(const QImage& image, const QImage& icon) {
    // One common format makes the alpha and colour values of both images directly comparable.
    const QImage in = image.convertToFormat(QImage::Format_ARGB32);
    const QImage what = icon.convertToFormat(QImage::Format_ARGB32);
    // Columns form the outer loop, so the first match is the leftmost one, and the topmost within
    // its column.
    for (int x = 0; x + what.width() <= in.width(); ++x) {
        for (int y = 0; y + what.height() <= in.height(); ++y) {
            // Pixels that are not fully opaque are skipped, because on the card they are blended
            // with its background and no longer equal the icon's. The first opaque mismatch ends
            // both inner loops.
            bool same = true;
            for (int j = 0; same && j < what.height(); ++j)
                for (int i = 0; same && i < what.width(); ++i)
                    same = qAlpha(what.pixel(i, j)) != 255 || what.pixel(i, j) == in.pixel(x + i, y + j);
            if (same)
                return QPoint(x, y);
        }
    }
    // Also the result for an icon larger than the image, as the loops then never run.
    return std::nullopt;
}

using Change = std::function<void(SettingsFixture&)>;

// Counts the paint events a widget receives.
struct PaintCounter : QObject {
    int count = 0;
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++count;
        // Returning true would swallow the event and the widget would not paint.
        return false;
    }
};

} // namespace

class TestTrayPane : public QObject {
    Q_OBJECT
private slots:
    void galleryHoldsEveryStyleInOrder() {
        SettingsFixture f;
        TrayPane pane(f.settings, f.store);
        QStringList titles;
        QList<BarStyle> styles;
        for (StyleCard* card : pane.gallery()->cards()) {
            titles << card->accessibleName();
            styles << card->style();
        }
        QList<BarStyle> expected(allBarStyles().begin(), allBarStyles().end());
        QCOMPARE(styles, expected);
        QCOMPARE(titles.first(), title(BarStyle::classic));
        // A fixed count beside the comparison above: adding or removing a style means changing
        // this number too.
        QCOMPARE(titles.size(), 13);
    }

    void pickingACardWritesTheStyleAndSwitchesTheLabel() {
        SettingsFixture f;
        // Taken before any change, as the state the later label is compared with.
        const StatusItemContent classic = StatusItemContent::build(f.store, f.settings, true);
        auto* pane = new TrayPane(f.settings, f.store);
        PaneHost host(pane);
        QVERIFY(host.show());
        QVERIFY(pane->gallery()->card(BarStyle::classic)->isChecked());

        StyleCard* pie = pane->gallery()->card(BarStyle::pie);
        QTest::mouseClick(pie, Qt::LeftButton, {}, pie->rect().center());
        QCOMPARE(f.settings.barStyle(), BarStyle::pie);
        // Looks at the stored value too, so the key and its spelling are fixed; a renamed one
        // would lose the style a user had chosen.
        QCOMPARE(f.defaults.string(QStringLiteral("barStyle")), std::optional<QString>(QStringLiteral("pie")));
        for (StyleCard* card : pane->gallery()->cards())
            QCOMPARE(card->isChecked(), card->style() == BarStyle::pie);
        // The tray item needs no other nudge.
        f.settings.setEnabledClaude(true);
        // Two changes lie between this label and the first one: the pie style and Claude switched
        // on.
        QVERIFY(StatusItemContent::build(f.store, f.settings, true) != classic);

        // By keyboard too: focus a card and press Space.
        StyleCard* dots = pane->gallery()->card(BarStyle::dots);
        dots->setFocus();
        QTest::keyClick(dots, Qt::Key_Space);
        QCOMPARE(f.settings.barStyle(), BarStyle::dots);
        // The earlier card must let go on a keyboard choice as well, not just on a click.
        QVERIFY(!pie->isChecked());
    }

    // The previews follow the store and every display setting the label reads, without being rebuilt.
    void previewsRedraw_data() {
        QTest::addColumn<bool>("withData");
        QTest::addColumn<BarStyle>("style");
        // The change is stored as a function because the fixture does not exist yet when the rows
        // are made. It receives the fixture of the running test, so the lambdas capture nothing.
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("redraws");
        // The countdown counts from the store's clock.
        QTest::newRow("store ticks") << true << BarStyle::countdown << Change([](SettingsFixture& f) {
            f.clock.advance(600);
            f.store.tick();
        }) << true;
        QTest::newRow("first real data") << false << BarStyle::classic << Change([](SettingsFixture& f) {
            f.store.ingest({usageUpdate(f.clock.now(), 73)});
        }) << true;
        QTest::newRow("number") << false << BarStyle::classic
                                << Change([](SettingsFixture& f) { f.settings.setBarNumber(BarNumber::weekly); })
                                << true;
        QTest::newRow("account icon") << false << BarStyle::classic
                                      << Change([](SettingsFixture& f) { f.settings.setBarShowIcon(false); }) << true;
        // The sample stands at 18. With the threshold lowered to 10 it no longer counts as low, so
        // the picture must change.
        QTest::newRow("low threshold") << false << BarStyle::classic
                                       << Change([](SettingsFixture& f) { f.settings.setLowThreshold(10); }) << true;
        // Visible only because the sample's 18 counts as low under the default threshold.
        QTest::newRow("low colour") << false << BarStyle::classic
                                    << Change([](SettingsFixture& f) { f.settings.setLowColor(LowColor::red); })
                                    << true;
        QTest::newRow("claude hidden") << false << BarStyle::classic
                                       << Change([](SettingsFixture& f) { f.settings.setShowClaude(false); }) << true;
        // The counter-example: a setting the label does not read must cause neither a repaint nor
        // a different picture.
        QTest::newRow("panel setting") << false << BarStyle::classic
                                       << Change([](SettingsFixture& f) { f.settings.setMenuPlan(false); }) << false;
    }
    void previewsRedraw() {
        QFETCH(bool, withData);
        QFETCH(BarStyle, style);
        QFETCH(Change, change);
        QFETCH(bool, redraws);
        SettingsFixture f;
        f.settings.setEnabledClaude(true); // shown, without data: Claude's sample at 18 %, low
        if (withData)
            f.store.ingest({usageUpdate(f.clock.now(), 73)});
        auto* pane = new TrayPane(f.settings, f.store);
        PaneHost host(pane);
        QVERIFY(host.show());
        StyleCard* card = pane->gallery()->card(style);
        PaintCounter paints(card);
        // Delivers the paints still due from showing the window, which would otherwise be counted
        // as an effect of the change.
        QCoreApplication::processEvents();
        const QImage before = preview(card);
        // Read after the picture is taken, because rendering a widget can itself send it paint
        // events. For the same reason the count is compared below before the second picture.
        const int paintsBefore = paints.count;
        change(f);
        // A widget's update() only queues a repaint; this turn of the event loop carries it out.
        QCoreApplication::processEvents();
        // Repainted on its own, showing something else; or neither.
        QCOMPARE(paints.count > paintsBefore, redraws);
        QCOMPARE(preview(card) != before, redraws);
    }

    // Each card shows what the tray shows in its style: the very icons the tray hands its host, in
    // the tray's order, at the size of a usual panel.
    void cardsShowTheTrayIcons_data() {
        QTest::addColumn<BarStyle>("style");
        QTest::addColumn<bool>("dark");
        // Thirteen styles in two appearances give 26 rows, with names such as "pie, dark".
        for (BarStyle style : allBarStyles())
            for (bool dark : {false, true})
                QTest::addRow("%s, %s", qPrintable(rawValue(style)), dark ? "dark" : "light") << style << dark;
    }
    void cardsShowTheTrayIcons() {
        QFETCH(BarStyle, style);
        QFETCH(bool, dark);
        SettingsFixture f;
        f.settings.setEnabledClaude(true);
        f.settings.setEnabledChatGPT(true);
        f.settings.setBarStyle(style);
        f.store.ingest({usageUpdate(f.clock.now(), 15), usageUpdate(f.clock.now(), 64, Provider::chatgpt)});
        auto* pane = new TrayPane(f.settings, f.store);
        PaneHost host(pane);
        // Set before showing, and the same flag goes to buildAll() below; icons drawn for the
        // other appearance could have different colours and not be found.
        host.setDark(dark);
        QVERIFY(host.show());
        const QImage strip = preview(pane->gallery()->card(style));

        // The icons of 48 pixels: the card's 24 points at the snapshot's scale of 2.
        int left = -1;
        for (const StatusItemContent& item : StatusItemContent::buildAll(f.store, f.settings, dark)) {
            QCOMPARE(item.icons.last().width(), 48);
            const std::optional<QPoint> at = find(strip, item.icons.last());
            QVERIFY2(at, qPrintable(item.key));
            // Strictly increasing positions prove the order. find() gives the leftmost match, so
            // two identical icons would land on the same place and fail; the two providers have
            // different values, 15 and 64.
            QVERIFY2(at->x() > left, qPrintable(item.key));
            left = at->x();
        }
    }

    void providerSwitchesFollowTracking() {
        SettingsFixture f;
        TrayPane pane(f.settings, f.store);
        QVERIFY(!pane.claudeRow()->isEnabled());
        QVERIFY(!pane.chatgptRow()->isEnabled());
        f.settings.setEnabledClaude(true);
        // Checked without running the event loop, so the row must follow the setting directly.
        QVERIFY(pane.claudeRow()->isEnabled());
        pane.claudeRow()->toggle()->click();
        QVERIFY(!f.settings.showClaude());
        // Claude is now hidden as well as off; the row's being enabled depends on tracking, not on
        // its own switch.
        f.settings.setEnabledClaude(false);
        QVERIFY(!pane.claudeRow()->isEnabled());
        QVERIFY(!pane.chatgptRow()->isEnabled());
    }

    void rowsWriteTheirSettings() {
        SettingsFixture f;
        // Needed for the ChatGPT row below: click() does nothing on a disabled button, and that
        // row is disabled while the provider is off.
        f.settings.setEnabledChatGPT(true);
        TrayPane pane(f.settings, f.store);
        auto* number = paneshost::row<SegmentRow>(&pane, QStringLiteral("Number"));
        QVERIFY(number);
        // Segments are addressed by position, so reordering them breaks this check: index 2, the
        // third, must write BarNumber::lowest.
        number->control()->segments().at(2)->click();
        QCOMPARE(f.settings.barNumber(), BarNumber::lowest);
        paneshost::row<ToggleRow>(&pane, QStringLiteral("ChatGPT"))->toggle()->click();
        QVERIFY(!f.settings.showChatGPT());
        paneshost::row<ToggleRow>(&pane, QStringLiteral("Account icon"))->toggle()->click();
        QVERIFY(!f.settings.barShowIcon());
        // This setting starts off, unlike the two before it, so a single click turns it on.
        paneshost::row<ToggleRow>(&pane, QStringLiteral("Time until reset"))->toggle()->click();
        QVERIFY(f.settings.barShowUntil());
    }

    void snapshots() {
        SettingsFixture f;
        // With both providers on and nothing ingested, the pane is pictured with its provider rows
        // enabled.
        f.settings.setEnabledClaude(true);
        f.settings.setEnabledChatGPT(true);
        f.settings.setBarStyle(BarStyle::ring);
        PaneHost host(new TrayPane(f.settings, f.store));
        QVERIFY(host.show());
        QVERIFY(host.snapshots(QStringLiteral("menuBar-full")));
    }
};

// Widgets need a QApplication, which QTEST_MAIN creates in this program. The .moc file is included
// after the class because Q_OBJECT is used in a source file.
QTEST_MAIN(TestTrayPane)
#include "TestTrayPane.moc"
