/*
 * Checks the drop-down panel: which layout, width, texts and colours it draws for given settings
 * and usage, and what its row widgets do. Each test fills a fresh fixture, builds a view on its
 * store and settings, and reads the drawing back as text runs with frames and colours, or renders
 * it to an image and samples pixels. Later changes go through the same store and settings, and the
 * view must have followed by the time the setter returns. The short-lived "Refreshed" state is
 * timed by a replaceable scheduler, so that most tests of it need no real waiting.
 */
#include "ui/menu/MenuContentView.h"

#include "common/ViewSnapshot.h"
#include "common/UsageFixture.h"
#include "model/AppSettings.h"
#include "model/Fmt.h"
#include "model/UsageNotifications.h"
#include "model/UsageStore.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "ui/components/AppearancePalette.h"
#include "ui/components/SizeReporter.h"
#include "ui/label/LabelScheme.h"
#include "ui/menu/MenuRow.h"
#include "ui/menu/MenuColors.h"

#include <QApplication>
#include <QEnterEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <vector>

using namespace lumenvane;

namespace {

// A Monday noon, UTC (the tests run with TZ=UTC).
const QDateTime t0 = QDateTime(QDate(2026, 5, 4), QTime(12, 0), QTimeZone::utc());

// resetsIn is in seconds after t0: win(42, 2 * 3600 + 300) resets at 14:05, shown as "Resets in 2h
// 05m · 14:05". Without it the window has no reset time at all.
LimitWindow win(qint64 remaining, std::optional<qint64> resetsIn = std::nullopt,
                std::optional<QString> scope = std::nullopt) {
    return LimitWindow{remaining, resetsIn ? std::optional(t0.addSecs(*resetsIn)) : std::nullopt, scope};
}

// Shared by all calls of update() and set back to 0 by init(), so that each new store sees
// observation times counted from the start again.
int observations = 0;

// A window that isn't given stays out of the map instead of being stored empty, and noWeekly is a
// separate flag that says the plan has no such limit. Observations are dated 150 seconds before t0
// plus a millisecond per call, which is what makes the header read "Updated 2 min ago".
UsageUpdate update(Provider p, std::optional<LimitWindow> fiveHour, std::optional<LimitWindow> weekly,
                   std::optional<QString> plan = std::nullopt, bool noWeekly = false) {
    UsageUpdate u;
    u.provider = p;
    if (fiveHour)
        u.windows[LimitKind::fiveHour] = *fiveHour;
    if (weekly)
        u.windows[LimitKind::weekly] = *weekly;
    u.plan = plan;
    u.noWeeklyLimit = noWeekly;
    // Each observation is newer than the one before, or the store would drop it.
    u.observedAt = t0.addSecs(-150).addMSecs(++observations);
    return u;
}

// One-shot tasks on a clock of the test's own: run() moves it on and runs what fell due, in order.
class FakeTimers {
public:
    // The returned function keeps a pointer to this object, so the FakeTimers must outlive every
    // view that may still schedule through it. Declaring it before the view does that.
    MenuContentView::Scheduler scheduler() {
        // The delay counts from the fake present: 2000 asked for at 1000 falls due at 3000.
        return [this](int msec, std::function<void()> fn) { m_due.push_back({m_now + msec, m_seq++, std::move(fn)}); };
    }
    // Takes a point in time, not a step: advanceTo(1000) and then advanceTo(1999) moves on by 999.
    void advanceTo(qint64 msec) {
        // A stable sort keeps tasks with the same due time in the order in which they were
        // scheduled.
        std::stable_sort(m_due.begin(), m_due.end(), [](const Task& a, const Task& b) { return a.at < b.at; });
        // The bound is inclusive, so a task due at 2000 waits through advanceTo(1999) and runs in
        // advanceTo(2000).
        while (!m_due.empty() && m_due.front().at <= msec) {
            // The task is moved out and erased before it runs, because its function may schedule
            // another one, and growing the vector would invalidate a reference to the front.
            Task task = std::move(m_due.front());
            m_due.erase(m_due.begin());
            // While a task runs, the present is its own due time, so a delay it asks for counts
            // from there and not from the end of the whole advance.
            m_now = task.at;
            task.fn();
        }
        // The clock ends at the requested time even if nothing was due.
        m_now = msec;
    }
    qsizetype pending() const { return qsizetype(m_due.size()); }

private:
    struct Task {
        qint64 at;
        int seq;
        std::function<void()> fn;
    };
    std::vector<Task> m_due;
    qint64 m_now = 0;
    int m_seq = 0;
};

// The panel as a person sees it: the content over the window colour of its appearance.
QImage picture(MenuContentView& view, bool dark) {
    // Comes before the rendering, since the view takes its colours from its palette.
    viewsnapshot::setAppearance(&view, dark);
    QImage image(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    // DrawChildren leaves out the window background, so the image is filled with it first;
    // otherwise the panel would stand on uninitialised pixels.
    image.fill(appearancePalette(dark).color(QPalette::Window));
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Only for images made at a ratio of 2, as the factor is fixed. Fractions are cut off: (0.5, 0.5)
// reads pixel (1, 1).
QColor at(const QImage& image, const QPointF& logical) {
    return image.pixelColor(int(logical.x() * 2), int(logical.y() * 2));
}

// Matches the whole text and returns the first hit, so a test must look for a text that occurs
// once or accept the first. Callers use value(), which throws when the text is missing and so
// fails the test.
std::optional<PanelTextRun> findText(const MenuContentView& view, const QString& text) {
    for (const PanelTextRun& run : view.content().drawing.texts())
        if (run.text == text)
            return run;
    return std::nullopt;
}

using Change = std::function<void(AppSettings&, UsageStore&)>;

} // namespace

Q_DECLARE_METATYPE(Change)

class TestMenuContent : public QObject {
    Q_OBJECT

    std::unique_ptr<UsageFixture> m_usage;
    // Tests compare the whole map, so an action that runs unasked fails them just as a missing one
    // does.
    std::map<QString, int> m_calls;

    // The actions are filled in by position, so the names must stay in the order of the
    // MenuActions members. Only pointers to the names are captured, which is fine for string
    // literals.
    MenuActions countingActions() {
        const auto count = [this](const char* name) { return [this, name] { ++m_calls[name]; }; };
        return MenuActions{count("refresh"), count("openUsage"), count("openSettings"), count("connect"),
                           count("quit")};
    }

    // The usual data: Claude 42 until 14:05 and 80 until Thursday noon, ChatGPT 64 until 12:30 and
    // 35 until Saturday noon. The four percentages differ, so a number found in the drawing
    // identifies its window.
    void fill() {
        m_usage->store.ingest({update(Provider::claude, win(42, 2 * 3600 + 300), win(80, 3 * 86400), "Max"),
                               update(Provider::chatgpt, win(64, 1800), win(35, 5 * 86400), "Plus")});
    }

private slots:
    // Also called by hand in snapshots(), which needs a new fixture for each picture.
    void init() {
        m_usage = std::make_unique<UsageFixture>(t0);
        m_calls.clear();
        observations = 0;
    }
    void cleanup() { m_usage.reset(); }

    // The view is as wide as its style asks, as high as its content, and the row widgets span it.
    void widthPerStyle_data() {
        QTest::addColumn<BarStyle>("style");
        QTest::addColumn<int>("width");
        QTest::newRow("classic") << BarStyle::classic << 300;
        QTest::newRow("ring") << BarStyle::ring << 340;
        QTest::newRow("tight") << BarStyle::tight << 360;
        QTest::newRow("twinBars") << BarStyle::twinBars << 340;
        QTest::newRow("stacked") << BarStyle::stacked << 340;
        QTest::newRow("glyph") << BarStyle::glyph << 300;
    }
    void widthPerStyle() {
        QFETCH(BarStyle, style);
        QFETCH(int, width);
        fill();
        m_usage->settings.setBarStyle(style);
        // The braces pass no actions, which is enough where no row is clicked.
        MenuContentView view(m_usage->store, m_usage->settings, {});
        QCOMPARE(view.width(), width);
        // The view takes its hinted size on construction, without being shown.
        QCOMPARE(view.size(), view.sizeHint());
        // Rows are 10 narrower than the panel, so the classic width of 300 gives rows of 290.
        for (MenuRow* row : view.footerRows())
            QCOMPARE(row->geometry().width(), width - 10);
        // QRect::bottom() is the last row of pixels inside the rectangle, so 1 is added to get the
        // edge; 6 more is the margin under the last row.
        QCOMPARE(view.footerRows()[3]->geometry().bottom() + 1 + 6, view.height());
    }

    // No provider on: header, the "No accounts connected" block with its connect row, the footer.
    void emptyState_data() {
        QTest::addColumn<BarStyle>("style");
        QTest::newRow("classic") << BarStyle::classic;
        QTest::newRow("tight") << BarStyle::tight;
    }
    void emptyState() {
        QFETCH(BarStyle, style);
        // Both providers have data, so the empty block must come from their being switched off.
        // The header still says "No data yet".
        fill();
        m_usage->settings.setBarStyle(style);
        m_usage->settings.setEnabled(Provider::claude, false);
        m_usage->settings.setEnabled(Provider::chatgpt, false);
        MenuContentView view(m_usage->store, m_usage->settings, countingActions());
        // A child widget only counts as visible once its window is shown, so the isVisible()
        // checks need this.
        view.show();
        QVERIFY(view.content().empty);
        QCOMPARE(view.width(), MenuText::width(style));
        // The whole list is compared, so no provider name or number may be left over. The connect
        // row's title isn't in it, because that row is a widget with a text of its own.
        QCOMPARE(view.content().drawing.strings(),
                 QStringList({"Remaining", "No data yet", "No accounts connected",
                              "Turn on Claude or ChatGPT to see how much of each limit is left."}));
        QVERIFY(view.connectRow()->isVisible());
        QCOMPARE(view.connectRow()->title(), "Connect accounts…");
        QCOMPARE(view.connectRow()->accessibleName(), "Connect accounts…");
        QVERIFY(view.connectRow()->shortcut().isEmpty());
        QVERIFY(view.connectRow()->geometry().bottom() < view.footerRows()[0]->geometry().top());
        QTest::mouseClick(view.connectRow(), Qt::LeftButton);
        QCOMPARE(m_calls, (std::map<QString, int>{{"connect", 1}}));

        // A provider switched on brings the layout back at once.
        m_usage->settings.setEnabled(Provider::chatgpt, true);
        // No event loop runs between the setter and these checks, so a rebuild put off until later
        // would fail here.
        QVERIFY(!view.content().empty);
        QVERIFY(!view.connectRow()->isVisible());
        QVERIFY(view.content().drawing.strings().contains("ChatGPT"));
    }

    // A style change switches layout and width at once, and the size follows through onSizeChange.
    void layoutSwitch() {
        fill();
        MenuContentView view(m_usage->store, m_usage->settings, {});
        QList<QSizeF> sizes;
        // Registered before show(), and the first report is the size that the view already has.
        onSizeChange(&view, [&](QSizeF s) { sizes.append(s); });
        view.show();
        QCOMPARE(sizes, QList<QSizeF>{QSizeF(view.size())});
        QCOMPARE(view.content().layout, PanelLayout::classicList);
        const struct {
            BarStyle style;
            PanelLayout layout;
        } steps[] = {{BarStyle::tight, PanelLayout::table},
                     {BarStyle::ring, PanelLayout::ringCards},
                     {BarStyle::battery, PanelLayout::batteryList},
                     {BarStyle::stacked, PanelLayout::tiles},
                     {BarStyle::countdown, PanelLayout::classicList}};
        // The last step goes back to classicList, which checks that the first layout can be
        // reached from another one and not just at the start.
        for (const auto& step : steps) {
            m_usage->settings.setBarStyle(step.style);
            QCOMPARE(view.content().layout, step.layout);
            QCOMPARE(view.width(), MenuText::width(step.style));
            // Only the latest report is compared, not the number of them, since ring, battery and
            // stacked share a width and a step between them need not change the size.
            QCOMPARE(sizes.last(), QSizeF(view.size()));
        }
        // Nothing changes size: nothing is reported.
        const qsizetype reported = sizes.size();
        // The countdown style is in force here. Dropping the percentages changes texts but neither
        // width nor height.
        m_usage->settings.setMenuPercent(false);
        QCOMPARE(sizes.size(), reported);
        // A change of height is.
        m_usage->settings.setMenuWeekly(false);
        QCOMPARE(sizes.size(), reported + 1);
        // Index reported - 1 is the last size from before the weekly lines went.
        QVERIFY(sizes.last().height() < sizes[reported - 1].height());
    }

    // Each row runs its own action once per click (or Space) and nothing else.
    void rowClicks_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shortcut");
        QTest::addColumn<QString>("action");
        // The first value is the index in footerRows(), and the last is the key under which
        // countingActions() counts the call.
        QTest::newRow("refresh") << 0 << "Refresh now"
                                 << "Ctrl+R"
                                 << "refresh";
        QTest::newRow("usage") << 1 << "Open usage page"
                               << ""
                               << "openUsage";
        QTest::newRow("settings") << 2 << "Settings…"
                                  << "Ctrl+,"
                                  << "openSettings";
        QTest::newRow("quit") << 3 << "Quit"
                              << "Ctrl+Q"
                              << "quit";
    }
    void rowClicks() {
        QFETCH(int, row);
        QFETCH(QString, title);
        QFETCH(QString, shortcut);
        QFETCH(QString, action);
        // Nothing is ingested: the rows must work on an empty store too.
        MenuContentView view(m_usage->store, m_usage->settings, countingActions());
        view.show();
        MenuRow* r = view.footerRows()[std::size_t(row)];
        QCOMPARE(r->title(), title);
        QCOMPARE(r->accessibleName(), title);
        QCOMPARE(r->shortcut(), shortcut);
        // Anywhere in the row, not only on its text.
        QTest::mouseClick(r, Qt::LeftButton, {}, QPoint(r->width() - 2, r->height() / 2));
        QCOMPARE(m_calls, (std::map<QString, int>{{action, 1}}));
        // The key press adds to the count of the click before it, hence 2 below.
        r->setFocus(Qt::TabFocusReason);
        QTest::keyClick(r, Qt::Key_Space);
        QCOMPARE(m_calls, (std::map<QString, int>{{action, 2}}));
        // Actions left empty do nothing.
        MenuContentView bare(m_usage->store, m_usage->settings, {});
        bare.show();
        // There is nothing to compare afterwards. The test is that the click returns, since
        // calling an empty std::function throws.
        QTest::mouseClick(bare.footerRows()[std::size_t(row)], Qt::LeftButton);
    }

    // A refresh shows "Checked just now" and "Refreshed" for two seconds; each refresh schedules its
    // own end, so two refreshes one second apart end two seconds after the first.
    void justChecked() {
        fill();
        FakeTimers timers;
        MenuContentView view(m_usage->store, m_usage->settings, {});
        // Has to be set before the first setLastCheck(), or that refresh would start a real timer
        // that advanceTo() can't reach.
        view.setScheduler(timers.scheduler());
        const QString age = Fmt::updated(m_usage->store.lastUpdated(), m_usage->store.now());
        // The observations are just under 150 seconds old, which is given as two full minutes.
        QCOMPARE(age, "Updated 2 min ago");
        // Flag, header text and row title are tested together, and the other header text must be
        // gone, so the three can't drift apart unnoticed.
        const auto shows = [&](bool checked) {
            const QStringList texts = view.content().drawing.strings();
            return view.justChecked() == checked && texts.contains(checked ? "Checked just now" : age) &&
                   !texts.contains(checked ? age : "Checked just now") &&
                   view.footerRows()[0]->title() == (checked ? "Refreshed" : "Refresh now");
        };
        QVERIFY(shows(false));
        // A new check time alone counts as a refresh; no usage has to arrive with it.
        m_usage->store.setLastCheck(t0);
        QVERIFY(shows(true));
        timers.advanceTo(1000);
        // The second refresh schedules an end at 3000 but leaves the first one's, at 2000, in
        // place.
        m_usage->store.setLastCheck(t0.addSecs(1));
        QVERIFY(shows(true));
        timers.advanceTo(1999);
        QVERIFY(shows(true));
        timers.advanceTo(2000);
        QVERIFY(shows(false));
        // The second task is still waiting although the flag is already down. Running it at 3000
        // must change nothing.
        QCOMPARE(timers.pending(), 1);
        timers.advanceTo(3000);
        QVERIFY(shows(false));
    }

    // The view's own timers: one single-shot two-second timer per refresh, the first ending the flag.
    void justCheckedOwnTimers() {
        // No scheduler is set, so the view falls back on QTimer objects that are its children and
        // can be found there.
        MenuContentView view(m_usage->store, m_usage->settings, {});
        m_usage->store.setLastCheck(t0);
        m_usage->store.setLastCheck(t0.addSecs(1));
        const QList<QTimer*> timers = view.findChildren<QTimer*>();
        QCOMPARE(timers.size(), 2);
        for (QTimer* timer : timers) {
            QVERIFY(timer->isActive());
            QVERIFY(timer->isSingleShot());
            QCOMPARE(timer->interval(), 2000);
        }
        QVERIFY(view.justChecked());
        // Emits the timer's signal by name, which spares the test the two seconds of waiting.
        QVERIFY(QMetaObject::invokeMethod(timers.first(), "timeout"));
        // The second timer is still running, so the first is enough to end the state.
        QVERIFY(!view.justChecked());
        QCOMPARE(view.footerRows()[0]->title(), "Refresh now");
    }

    // Hover: the rounded highlight in the selection colour and white text while the pointer is over it.
    void rowHover() {
        MenuContentView view(m_usage->store, m_usage->settings, {});
        // Fixes the light appearance so that the expected highlight can be taken from the same
        // palette.
        viewsnapshot::setAppearance(&view, false);
        view.show();
        MenuRow* row = view.footerRows()[3];
        const QColor highlight = appearancePalette(false).color(QPalette::Highlight);
        // The image starts transparent and the background isn't drawn, so an alpha of 0 means that
        // the row painted nothing at that point.
        const auto render = [&] {
            QImage image(row->size() * 2, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(2);
            image.fill(Qt::transparent);
            row->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            return image;
        };
        QCOMPARE(at(render(), QPointF(row->width() / 2, 12)).alpha(), 0);
        // The event is built and sent by hand, so the result doesn't depend on where the real
        // pointer is.
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QApplication::sendEvent(row, &enter);
        QVERIFY(row->hover());
        const QImage lit = render();
        QCOMPARE(at(lit, QPointF(row->width() / 2, 12)), highlight);
        // This reads pixel (1, 1). A square highlight would be fully opaque there.
        QCOMPARE(at(lit, QPointF(0.5, 0.5)).alpha() < 255, true); // rounded corner
        // Some pixel of the title is white.
        bool white = false;
        // Unlike at(), this loop counts device pixels: x from 18 to 59 is 9 to 29.5 in the row's
        // own units. It searches an area because the exact place of the strokes depends on the
        // font.
        for (int x = 18; x < 60 && !white; ++x)
            for (int y = 10; y < 38 && !white; ++y)
                white = lit.pixelColor(x, y) == QColor(Qt::white);
        QVERIFY(white);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(row, &leave);
        QVERIFY(!row->hover());
        QCOMPARE(at(render(), QPointF(row->width() / 2, 12)).alpha(), 0);
    }

    // What each layout lists, for the cases where the layouts differ.
    void layoutTexts_data() {
        QTest::addColumn<BarStyle>("style");
        QTest::addColumn<Change>("change");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        // Runs after fill() and so carries a later observation time. It replaces ChatGPT's weekly
        // 35, which must then be gone from the drawing.
        const Change noWeekly = [](AppSettings&, UsageStore& store) {
            store.ingest({update(Provider::chatgpt, win(64, 1800), std::nullopt, "Free", true)});
        };
        // Wraps a change that needs only the settings. f is captured by value because the rows run
        // long after this function has returned.
        const auto set = [](std::function<void(AppSettings&)> f) {
            return Change([f](AppSettings& s, UsageStore&) { f(s); });
        };
        // An empty Change stands for the defaults; layoutTexts() tests for it before calling.
        QTest::newRow("classic") << BarStyle::classic << Change()
                                 << QStringList{"Claude", "5-hour", "42% left", "Weekly", "Resets in 2h 05m · 14:05"}
                                 << QStringList{};
        QTest::newRow("classic, percent off")
            << BarStyle::classic << set([](AppSettings& s) { s.setMenuPercent(false); }) << QStringList{"5-hour"}
            << QStringList{"42% left", "80% left"};
        QTest::newRow("classic, no reset texts")
            << BarStyle::classic << set([](AppSettings& s) {
                   s.setMenuUntil(false);
                   s.setMenuAt(false);
               })
            << QStringList{"42% left"}
            << QStringList{"Resets in 2h 05m · 14:05", "Full · starts with your next message"};
        QTest::newRow("classic, no weekly limit")
            << BarStyle::classic << noWeekly << QStringList{"64% left"} << QStringList{"35% left"};
        QTest::newRow("classic, weekly off") << BarStyle::classic << set([](AppSettings& s) { s.setMenuWeekly(false); })
                                             << QStringList{"42% left"} << QStringList{"Weekly", "80% left"};
        // The ring prints the bare number, "42%", where the classic list prints "42% left". Both
        // forms are checked so that one layout can't borrow the other's wording.
        QTest::newRow("ring") << BarStyle::ring << Change()
                              << QStringList{"42%", "5-hour", "Weekly", "80%", "Max", "Resets in 30m · 12:30"}
                              << QStringList{"42% left"};
        QTest::newRow("ring, no weekly limit")
            << BarStyle::pie << noWeekly << QStringList{"64%", "80%"} << QStringList{"35%"};
        // Of 42, 80, 64 and 35 the lowest is ChatGPT's weekly, and the sentence at the bottom has
        // to name it. "Thu 12:00" is three days after Monday noon.
        QTest::newRow("table") << BarStyle::tight << Change()
                               << QStringList{"5-hour",    "Weekly",
                                              "42%",       "in 2h 05m",
                                              "Thu 12:00", "Tray shows ChatGPT weekly, the limit that runs out first."}
                               << QStringList{"None"};
        QTest::newRow("table, weekly off") << BarStyle::tight << set([](AppSettings& s) { s.setMenuWeekly(false); })
                                           << QStringList{"5-hour", "42%", "64%"} << QStringList{"Weekly", "80%"};
        // Claude's 80% must stay: a plan without a weekly limit changes its own cells and not the
        // whole column.
        QTest::newRow("table, no weekly limit")
            << BarStyle::tight << noWeekly << QStringList{"None", "Not on this plan", "80%"} << QStringList{"35%"};
        // The battery shows the level as a drawing, so "42%" must not appear as text.
        QTest::newRow("battery") << BarStyle::battery << Change()
                                 << QStringList{"5-hour", "Weekly", "Resets in 2h 05m", "Resets Thu 12:00", "Max"}
                                 << QStringList{"42%"};
        QTest::newRow("tiles") << BarStyle::stacked << Change()
                               << QStringList{"42%", "80%", "64%", "35%", "Resets in 2h 05m", "Resets in 30m"}
                               << QStringList{"None"};
        QTest::newRow("tiles, no weekly limit")
            << BarStyle::stacked << noWeekly << QStringList{"None", "Not on this plan"} << QStringList{"35%"};
        // The plan names come from the usage data, so this shows that the setting hides them
        // although they are known.
        QTest::newRow("plans hidden") << BarStyle::classic << set([](AppSettings& s) { s.setMenuPlan(false); })
                                      << QStringList{"Claude"} << QStringList{"Max", "Plus"};
    }
    void layoutTexts() {
        QFETCH(BarStyle, style);
        QFETCH(Change, change);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        fill();
        m_usage->settings.setBarStyle(style);
        // Applied before the view is built, so these rows test the first layout and not the
        // reaction to a change.
        if (change)
            change(m_usage->settings, m_usage->store);
        MenuContentView view(m_usage->store, m_usage->settings, {});
        const QStringList texts = view.content().drawing.strings();
        for (const QString& t : present)
            QVERIFY2(texts.contains(t), qPrintable(t + " missing from " + texts.join(" | ")));
        // The failure message lists every text drawn, as the name of the row alone wouldn't show
        // what took the missing one's place.
        for (const QString& t : absent)
            QVERIFY2(!texts.contains(t), qPrintable(t + " shown in " + texts.join(" | ")));
    }

    // Tiles fill two columns, Claude's row first: 5-hour on the left, weekly on the right.
    void tileOrder() {
        fill();
        m_usage->settings.setBarStyle(BarStyle::stacked);
        MenuContentView view(m_usage->store, m_usage->settings, {});
        // The numbers differ between the four tiles, so each one can stand for its tile's
        // position.
        const QRectF claudeFive = findText(view, "42%").value().frame;
        const QRectF claudeWeekly = findText(view, "80%").value().frame;
        const QRectF chatgptFive = findText(view, "64%").value().frame;
        QCOMPARE(claudeFive.top(), claudeWeekly.top());
        QVERIFY(claudeWeekly.left() > view.width() / 2);
        QVERIFY(chatgptFive.top() > claudeFive.bottom());
        QCOMPARE(chatgptFive.left(), claudeFive.left());
    }

    // One provider's ring card spans the content; two stand side by side.
    void ringColumns() {
        fill();
        m_usage->settings.setBarStyle(BarStyle::ring);
        m_usage->settings.setEnabled(Provider::chatgpt, false);
        MenuContentView view(m_usage->store, m_usage->settings, {});
        // With one card the number sits on the middle line of the panel, at 170 of 340.
        QCOMPARE(findText(view, "42%").value().frame.center().x(), view.width() / 2.0);
        m_usage->settings.setEnabled(Provider::chatgpt, true);
        const QRectF left = findText(view, "42%").value().frame;
        const QRectF right = findText(view, "64%").value().frame;
        QCOMPARE(left.top(), right.top());
        // Of the 340, 28 are margins and gap. A quarter of the remaining 312 is 78, half a card,
        // so the first centre is at 88 and the second, mirrored, at 252.
        QCOMPARE(left.center().x(), 10 + (340 - 28) / 4.0);
        QCOMPARE(right.center().x(), 340 - 10 - (340 - 28) / 4.0);
    }

    // A provider without data: "—" muted in the ring; numbers red at 0 and in the low colour when low.
    void numberColours() {
        m_usage->settings.setBarStyle(BarStyle::ring);
        m_usage->settings.setLowThreshold(20);
        m_usage->settings.setLowColor(LowColor::amber);
        // ChatGPT gets no data, which is what puts the "—" in its ring.
        m_usage->store.ingest({update(Provider::claude, win(0, 600), win(15, 86400 * 2))});
        MenuContentView view(m_usage->store, m_usage->settings, {});
        viewsnapshot::setAppearance(&view, true);
        const Palette dark(true);
        // 0 is also under the threshold of 20, so red has to take precedence over the low colour.
        QCOMPARE(findText(view, "0%").value().color, dark.red());
        QCOMPARE(findText(view, "15%").value().color, dark.low(LowColor::amber));
        QCOMPARE(findText(view, "—").value().color, dark.muted());
        m_usage->settings.setLowColorOn(false);
        // 15 is still under the threshold, but with the colouring off it goes back to the ordinary
        // text colour.
        QCOMPARE(findText(view, "15%").value().color, LabelScheme::of(true).primary);
    }

    // The battery of a plan without a weekly limit takes half the row; with weekly off, the whole row.
    void batteryShares() {
        m_usage->settings.setBarStyle(BarStyle::battery);
        // With one provider left, "5-hour" occurs once and findText() can't hit another row.
        m_usage->settings.setEnabled(Provider::claude, false);
        m_usage->store.ingest({update(Provider::chatgpt, win(64, 1800), std::nullopt, std::nullopt, true)});
        MenuContentView view(m_usage->store, m_usage->settings, {});
        const QColor rim = MenuColors::of(false).batteryRim;
        // Measured from the label's text: 5 below it the battery begins, and 13 further down is
        // its middle.
        const qreal y = findText(view, "5-hour").value().frame.bottom() + 5 + 13; // the battery's middle
        // The content is 312 wide from x = 14. Less the gap of 12, each half gets 150, so the
        // first one ends at 164 and its last pixel is sampled at 163.
        const qreal half = 14 + (340 - 28 - 12) / 2.0;
        QImage image = picture(view, false);
        QCOMPARE(at(image, QPointF(half - 1, y)), rim);  // the nub at the end of its share
        // x = 324 lies just inside the right end of the second half, where a battery filling the
        // whole row would have its nub.
        QVERIFY(at(image, QPointF(340 - 16, y)) != rim); // nothing in the other half
        m_usage->settings.setMenuWeekly(false);
        // An image doesn't follow the view, so a new one is taken. The nub must now be at x = 325.
        image = picture(view, false);
        QCOMPARE(at(image, QPointF(340 - 14 - 1, y)), rim);
        // A full window without a reset time reads "Full"; with both reset options off, a blank line.
        m_usage->store.ingest({update(Provider::chatgpt, win(100), std::nullopt, std::nullopt, true)});
        // 100 left and no reset time: there is no countdown to show, so a word stands in its
        // place.
        QVERIFY(findText(view, "Full"));
        m_usage->settings.setMenuUntil(false);
        m_usage->settings.setMenuAt(false);
        QVERIFY(!findText(view, "Full"));
        // The line is kept as a single space and not dropped.
        QVERIFY(findText(view, " "));
    }

    // Appearance comes from the view's own palette: a palette change redraws with the other colours.
    void appearance() {
        fill();
        MenuContentView view(m_usage->store, m_usage->settings, {});
        viewsnapshot::setAppearance(&view, false);
        QCOMPARE(findText(view, "Remaining").value().color, LabelScheme::of(false).primary);
        viewsnapshot::setAppearance(&view, true);
        // The same view is used again, so colours stored at construction would fail here.
        QCOMPARE(findText(view, "Remaining").value().color, LabelScheme::of(true).primary);
        QCOMPARE(findText(view, "Updated 2 min ago").value().color, Palette(true).muted());
    }

    // Pictures of every layout in both appearances for a person to compare with the design.
    void snapshots() {
        // setUp gets the settings and the store of a fresh fixture and runs before the view is
        // built; name becomes part of the picture's file name.
        struct Case {
            const char* name;
            std::function<void(AppSettings&, UsageStore&)> setUp;
        };
        const Case cases[] = {
            {"full",
             [](AppSettings&, UsageStore& store) {
                 store.ingest({update(Provider::claude, win(42, 2 * 3600 + 300), win(80, 3 * 86400), "Max"),
                               update(Provider::chatgpt, win(64, 1800), win(35, 5 * 86400), "Plus")});
             }},
            {"nodata",
             [](AppSettings&, UsageStore& store) {
                 // ChatGPT stays switched on without usage, unlike in "one", where it is off.
                 store.ingest({update(Provider::claude, win(42, 2 * 3600 + 300), win(80, 3 * 86400), "Max")});
             }},
            {"noweekly",
             [](AppSettings&, UsageStore& store) {
                 // ChatGPT combines two special cases, a full window without a reset time and a
                 // plan without a weekly limit.
                 store.ingest({update(Provider::claude, win(42, 2 * 3600 + 300), win(80, 3 * 86400), "Max"),
                               update(Provider::chatgpt, win(100), std::nullopt, "Free", true)});
             }},
            {"zero-low",
             [](AppSettings&, UsageStore& store) {
                 // Has one number at 0, one at 12 and a scope on a weekly window, so the picture
                 // shows the alarm colours and the scope together.
                 store.ingest({update(Provider::claude, win(0, 47 * 60), win(55, 2 * 86400, "Opus"), "Max"),
                               update(Provider::chatgpt, win(12, 3600), win(70, 6 * 86400), "Plus")});
             }},
            {"noplans",
             [](AppSettings& settings, UsageStore& store) {
                 settings.setMenuPlan(false);
                 store.ingest({update(Provider::claude, win(42, 2 * 3600 + 300), win(80, 3 * 86400), "Max"),
                               update(Provider::chatgpt, win(64, 1800), win(35, 5 * 86400), "Plus")});
             }},
            {"one",
             [](AppSettings& settings, UsageStore& store) {
                 settings.setEnabled(Provider::chatgpt, false);
                 store.ingest({update(Provider::claude, win(42, 2 * 3600 + 300), win(80, 3 * 86400), "Max")});
             }},
        };
        const auto& c0 = cases[0].setUp;
        // One style stands for each of the five layouts. With six cases and two appearances that
        // makes 60 pictures.
        const std::pair<const char*, BarStyle> layouts[] = {{"classic", BarStyle::classic},
                                                            {"ring", BarStyle::ring},
                                                            {"table", BarStyle::tight},
                                                            {"battery", BarStyle::battery},
                                                            {"tiles", BarStyle::stacked}};
        for (const auto& [layout, style] : layouts) {
            for (const Case& c : cases) {
                // QTest calls init() once for the whole function, so each round makes its own
                // fixture; settings such as a hidden plan would otherwise carry over.
                init();
                m_usage->settings.setBarStyle(style);
                c.setUp(m_usage->settings, m_usage->store);
                // The ellipsis check below covers the panel's own texts only. "Settings…" and
                // "Connect accounts…" end in one on purpose, but they are row titles and not part
                // of the drawing.
                MenuContentView view(m_usage->store, m_usage->settings, {});
                // Every text shows whole with this font: none of the panel's own texts ends in an ellipsis.
                for (const PanelTextRun& run : view.content().drawing.texts())
                    QVERIFY2(
                        !run.text.contains(u'…'),
                        qPrintable(QStringLiteral("%1-%2: %3 is cut").arg(QLatin1String(layout), c.name, run.text)));
                for (bool dark : {false, true})
                    QVERIFY(picture(view, dark)
                                .save(viewsnapshot::path("panel", QStringLiteral("%1-%2").arg(layout, c.name), dark)));
                cleanup();
            }
        }
        // The pointer over "Settings…" right after a refresh.
        for (bool dark : {false, true}) {
            init();
            c0(m_usage->settings, m_usage->store);
            MenuContentView view(m_usage->store, m_usage->settings, {});
            // Drops the callback, so the refreshed state never ends and the picture can't depend
            // on timing. It must be set before setLastCheck() for that.
            view.setScheduler([](int, std::function<void()>) {});
            m_usage->store.setLastCheck(t0);
            view.show();
            // The hover is set by an event to the row itself, so the picture needs no real
            // pointer.
            QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
            QApplication::sendEvent(view.footerRows()[2], &enter);
            QVERIFY(picture(view, dark).save(viewsnapshot::path("panel", "classic-hover-refreshed", dark)));
            cleanup();
        }
        // The empty panel is drawn for each layout too, as its width depends on the style even
        // without providers.
        for (const auto& [layout, style] : layouts) {
            init();
            m_usage->settings.setBarStyle(style);
            m_usage->settings.setEnabled(Provider::claude, false);
            m_usage->settings.setEnabled(Provider::chatgpt, false);
            MenuContentView view(m_usage->store, m_usage->settings, {});
            for (bool dark : {false, true})
                QVERIFY(picture(view, dark)
                            .save(viewsnapshot::path("panel", QStringLiteral("empty-%1").arg(layout), dark)));
            cleanup();
        }
        // The last cleanup() left no fixture, so one is put back and the function ends as QTest's
        // own init() started it.
        init();
    }
};

// As the class is defined in this .cpp, its moc output is included after it.
QTEST_MAIN(TestMenuContent)
#include "TestMenuContent.moc"
