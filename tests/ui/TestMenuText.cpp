/*
 * Checks the wording, colours and layout that MenuText picks for the menu, without showing a
 * window. Each test has a table of rows that pairs inputs with the expected result. The helpers
 * build limit windows and usage updates relative to one fixed time, so expected clock times and
 * countdowns can be worked out by hand. Tests that depend on options or stored usage first change
 * the settings or ingest data in a UsageFixture, then ask MenuText; the fixture is built anew for
 * every row, so rows do not affect each other.
 */
#include "ui/menu/MenuText.h"

#include "common/UsageFixture.h"
#include "model/AppSettings.h"
#include "model/UsageNotifications.h"
#include "model/UsageStore.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace lumenvane;

namespace {

// A Monday noon, UTC (the tests run with TZ=UTC).
const QDateTime t0 = QDateTime(QDate(2026, 5, 4), QTime(12, 0), QTimeZone::utc());

using Window = std::optional<LimitWindow>;
using Secs = std::optional<qint64>;
using Tone = QColor (*)(const Palette&);

// A remaining value of 100 means full. resetsIn counts seconds from t0 and is negative for a reset
// already past; without it resetsAt keeps its default, which the rows use for a window with no
// known reset. An empty scope is not the same as none: "" gives an optional that is set but holds
// an empty string.
Window win(qint64 remaining, Secs resetsIn = std::nullopt, std::optional<QString> scope = std::nullopt) {
    LimitWindow w;
    w.remaining = remaining;
    if (resetsIn)
        w.resetsAt = t0.addSecs(*resetsIn);
    w.scope = scope;
    return w;
}

// An absent number leaves its key out of the map instead of storing a window with 0 left. noWeekly
// is passed separately, because a missing weekly window alone does not say that the plan has no
// such limit.
UsageUpdate update(Provider p, std::optional<qint64> fiveHour, std::optional<qint64> weekly, bool noWeekly = false) {
    UsageUpdate u;
    u.provider = p;
    if (fiveHour)
        u.windows[LimitKind::fiveHour] = LimitWindow{*fiveHour, t0.addSecs(3600), std::nullopt};
    if (weekly)
        u.windows[LimitKind::weekly] = LimitWindow{*weekly, t0.addSecs(3 * 86400), std::nullopt};
    u.noWeeklyLimit = noWeekly;
    u.observedAt = t0;
    return u;
}

} // namespace

// Test columns need their types known to Qt's meta-type system. The macro specialises a Qt
// template, so it has to stand at global scope, after the unnamed namespace has closed.
Q_DECLARE_METATYPE(Window)
Q_DECLARE_METATYPE(Secs)
Q_DECLARE_METATYPE(Tone)

class TestMenuText : public QObject {
    Q_OBJECT

    std::unique_ptr<UsageFixture> m_usage;

private slots:
    // Qt Test calls init() and cleanup() around every data row, not just once per test method.
    // Settings changed or usage ingested by one row are therefore gone before the next, and the
    // rows without data really start with nothing ingested by the test.
    void init() { m_usage = std::make_unique<UsageFixture>(t0); }
    void cleanup() { m_usage.reset(); }

    // The long reset text of the classic list and the ring cards; "Resets" only at the start.
    void resetText_data() {
        QTest::addColumn<Window>("window");
        QTest::addColumn<bool>("until");
        QTest::addColumn<bool>("at");
        QTest::addColumn<QString>("expected");
        // 2 * 3600 + 5 * 60 = 7500 seconds after noon is 14:05. The countdown pads its minutes to
        // two digits, giving 2h 05m.
        const Window soon = win(40, 2 * 3600 + 5 * 60);
        QTest::newRow("until") << soon << true << false << "Resets in 2h 05m";
        QTest::newRow("at") << soon << false << true << "Resets 14:05";
        QTest::newRow("both") << soon << true << true << "Resets in 2h 05m · 14:05";
        // Once the reset falls on another day the clock gains a weekday: Monday noon plus 86400
        // seconds is Tue 12:00.
        QTest::newRow("both, another day") << win(40, 86400) << true << true << "Resets in 1d 0h · Tue 12:00";
        QTest::newRow("neither") << soon << false << false << "";
        // With both options off the text is empty even for a full window, so the options are
        // decisive before the "Full" wording.
        QTest::newRow("neither, full") << win(100) << false << false << "";
        QTest::newRow("full, until") << win(100) << true << false << "Full · starts with your next message";
        QTest::newRow("full, at") << win(100) << false << true << "Full · starts with your next message";
        // The "Full" wording starts at exactly 100. A window at 99 with no reset time has nothing
        // to tell, so it gets an empty text.
        QTest::newRow("99 without reset") << win(99) << true << true << "";
        QTest::newRow("no window") << Window() << true << true << "";
        // A reset 300 seconds in the past counts down to 0m, not to a negative time.
        QTest::newRow("past, until") << win(10, -300) << true << false << "Resets in 0m";
    }
    void resetText() {
        QFETCH(Window, window);
        QFETCH(bool, until);
        QFETCH(bool, at);
        QFETCH(QString, expected);
        QCOMPARE(MenuText::resetText(window, until, at, t0), expected);
        // The settings' overload reads the same options and the store's clock.
        m_usage->settings.setMenuUntil(until);
        m_usage->settings.setMenuAt(at);
        // The fixture was built with t0, so the store's clock has to lead to the same text as
        // passing t0 by hand.
        QCOMPARE(MenuText::resetText(window, m_usage->settings, m_usage->store), expected);
    }

    // The short reset text: a countdown below one day with both options, the clock from exactly one day.
    void compactReset_data() {
        QTest::addColumn<Window>("window");
        QTest::addColumn<bool>("until");
        QTest::addColumn<bool>("at");
        QTest::addColumn<QString>("expected");
        // 86399 seconds is 23h 59m 59s, yet the text reads 1d 0h: the leftover seconds are
        // rounded, not cut off. The choice between countdown and clock still uses the exact
        // seconds, so this row keeps the countdown and the next, one second later, switches to the
        // clock.
        QTest::newRow("86399 s, both") << win(40, 86399) << true << true << "in 1d 0h";
        QTest::newRow("86400 s, both") << win(40, 86400) << true << true << "Tue 12:00";
        // The switch at one day applies only when both options are on; with the countdown alone,
        // two days still count down.
        QTest::newRow("two days, until only") << win(40, 2 * 86400) << true << false << "in 2d 0h";
        QTest::newRow("2h 05m, at only") << win(40, 7500) << false << true << "14:05";
        QTest::newRow("2h 05m, until only") << win(40, 7500) << true << false << "in 2h 05m";
        QTest::newRow("past, until") << win(40, -60) << true << true << "in 0m";
        // Unlike the countdown, the clock is not held at the present: a reset one hour before noon
        // shows as 11:00.
        QTest::newRow("past, at only") << win(40, -3600) << false << true << "11:00";
        QTest::newRow("full") << win(100) << true << true << "Full";
        // As in the long text, switching both options off also silences "Full".
        QTest::newRow("full, neither") << win(100) << false << false << "";
        QTest::newRow("not full, no reset") << win(40) << true << true << "";
        QTest::newRow("no window") << Window() << true << true << "";
    }
    void compactReset() {
        QFETCH(Window, window);
        QFETCH(bool, until);
        QFETCH(bool, at);
        QFETCH(QString, expected);
        QCOMPARE(MenuText::compactReset(window, until, at, t0), expected);
    }

    // A scope, also an empty one, takes the place of "Resets"; an empty caption keeps its line.
    void tileCaption_data() {
        QTest::addColumn<Window>("window");
        QTest::addColumn<QString>("reset");
        QTest::addColumn<QString>("expected");
        // The reset text is handed in ready-made, so these rows fix only how it is joined to the
        // scope. The window's own 60 seconds do not have to produce it.
        QTest::newRow("scope alone") << win(40, 60, "Opus") << ""
                                     << "Opus";
        QTest::newRow("scope and reset") << win(40, 60, "Opus") << "in 1m"
                                         << "Opus · in 1m";
        // A scope that is set but empty still counts as a scope here: the separator stays and
        // "Resets" is left out.
        QTest::newRow("empty scope and reset") << win(40, 60, "") << "in 1m"
                                               << " · in 1m";
        // An empty scope gives an empty caption, whereas no scope at all gives a single space in
        // the next row. Testing the scope for emptiness instead of presence would mix up the two.
        QTest::newRow("empty scope alone") << win(40, 60, "") << ""
                                           << "";
        // The single space is deliberate content: a label with it keeps the height of a line of
        // text, so the tile does not shrink.
        QTest::newRow("nothing") << win(40) << ""
                                 << " ";
        QTest::newRow("no window") << Window() << ""
                                   << " ";
        // "Full" is no point in time, so it stands without the "Resets" that a countdown or clock
        // gets.
        QTest::newRow("full") << win(100) << "Full"
                              << "Full";
        QTest::newRow("countdown") << win(40, 7500) << "in 2h 05m"
                                   << "Resets in 2h 05m";
        QTest::newRow("clock") << win(40, 7500) << "14:05"
                               << "Resets 14:05";
    }
    void tileCaption() {
        QFETCH(Window, window);
        QFETCH(QString, reset);
        QFETCH(QString, expected);
        QCOMPARE(MenuText::tileCaption(window, reset), expected);
    }

    // The table cell leaves out what is absent or empty and never starts with the separator.
    void tableCellCaption_data() {
        QTest::addColumn<Window>("window");
        QTest::addColumn<QString>("reset");
        QTest::addColumn<QString>("expected");
        QTest::newRow("scope, no reset") << win(40, 60, "Opus") << ""
                                         << "Opus";
        // Here an empty scope is treated like an absent one, the opposite of the tile caption
        // above, so no separator leads the text.
        QTest::newRow("empty scope, reset") << win(40, 60, "") << "in 1m"
                                            << "in 1m";
        QTest::newRow("both") << win(40, 60, "Opus") << "in 1m"
                              << "Opus · in 1m";
        QTest::newRow("neither") << Window() << ""
                                 << "";
    }
    void tableCellCaption() {
        QFETCH(Window, window);
        QFETCH(QString, reset);
        QFETCH(QString, expected);
        QCOMPARE(MenuText::tableCellCaption(window, reset), expected);
    }

    // Numbers, bars and batteries: red at 0, the chosen low colour when low and low colours are on.
    void tones_data() {
        QTest::addColumn<Window>("window");
        QTest::addColumn<bool>("lowOn");
        QTest::addColumn<int>("lowColor");
        QTest::addColumn<Tone>("text");
        QTest::addColumn<Tone>("bar");
        QTest::addColumn<Tone>("battery");
        // A null tone marks results that must equal the primary colour passed to MenuText. The
        // other tones are functions, since their colour depends on the palette, which differs
        // between light and dark; lambdas without captures convert to the plain function pointer
        // that Tone is.
        const Tone primary = nullptr; // the primary label colour handed in
        const Tone muted = [](const Palette& p) { return p.muted(); };
        const Tone blue = [](const Palette& p) { return p.blue(); };
        const Tone red = [](const Palette& p) { return p.red(); };
        const Tone amber = [](const Palette& p) { return p.low(LowColor::amber); };
        const Tone orange = [](const Palette& p) { return p.low(LowColor::orange); };
        // Without a window the three parts differ: the number is muted, the bar keeps its normal
        // blue and the battery its primary colour.
        QTest::newRow("no window") << Window() << true << int(LowColor::amber) << muted << blue << primary;
        QTest::newRow("0") << win(0) << true << int(LowColor::amber) << red << red << red;
        // Red at 0 depends neither on the switch for low colours nor on the colour chosen for
        // them.
        QTest::newRow("0, low colours off") << win(0) << false << int(LowColor::amber) << red << red << red;
        QTest::newRow("15 low, amber") << win(15) << true << int(LowColor::amber) << amber << amber << amber;
        // The threshold itself counts as low: with the limit at 20, a value of 20 takes the low
        // colour and 21 does not.
        QTest::newRow("20 at threshold") << win(20) << true << int(LowColor::orange) << orange << orange << orange;
        QTest::newRow("15, low colours off") << win(15) << false << int(LowColor::amber) << primary << blue << primary;
        QTest::newRow("21 normal") << win(21) << true << int(LowColor::amber) << primary << blue << primary;
        QTest::newRow("100") << win(100) << true << int(LowColor::red) << primary << blue << primary;
    }
    void tones() {
        QFETCH(Window, window);
        QFETCH(bool, lowOn);
        QFETCH(int, lowColor);
        QFETCH(Tone, text);
        QFETCH(Tone, bar);
        QFETCH(Tone, battery);
        m_usage->settings.setLowColorOn(lowOn);
        // The rows around 20 are written against this value, so it is set here instead of relying
        // on the default.
        m_usage->settings.setLowThreshold(20);
        m_usage->settings.setLowColor(LowColor(lowColor));
        const QColor primary(1, 2, 3);
        for (bool dark : {false, true}) {
            const Palette palette(dark);
            // Resolves the expected tone against the palette of the current pass, falling back to
            // the primary colour for null.
            const auto expect = [&](Tone t) { return t ? t(palette) : primary; };
            QCOMPARE(MenuText::textTone(window, m_usage->settings, palette, primary), expect(text));
            QCOMPARE(MenuText::barTone(window, m_usage->settings, palette), expect(bar));
            QCOMPARE(MenuText::batteryTone(window, m_usage->settings, palette, primary), expect(battery));
        }
    }

    // The windows a section lists: weekly only when asked for and not ruled out by the plan.
    void kinds_data() {
        QTest::addColumn<bool>("menuWeekly");
        QTest::addColumn<int>("data"); // 0 none, 1 with weekly limit, 2 without
        QTest::addColumn<QList<LimitKind>>("expected");
        const QList<LimitKind> both{LimitKind::fiveHour, LimitKind::weekly};
        const QList<LimitKind> five{LimitKind::fiveHour};
        QTest::newRow("weekly off") << false << 1 << five;
        QTest::newRow("weekly off, no data") << false << 0 << five;
        QTest::newRow("weekly on") << true << 1 << both;
        QTest::newRow("weekly on, no weekly limit") << true << 2 << five;
        // Before any data has arrived the weekly window is still listed. Only an update that says
        // there is no weekly limit takes it off, as in the row above.
        QTest::newRow("weekly on, no data") << true << 0 << both;
    }
    void kinds() {
        QFETCH(bool, menuWeekly);
        QFETCH(int, data);
        QFETCH(QList<LimitKind>, expected);
        m_usage->settings.setMenuWeekly(menuWeekly);
        // For 0 nothing is ingested. For 2 the update both lacks the weekly window and sets the
        // flag that rules it out.
        if (data > 0)
            m_usage->store.ingest(
                {update(Provider::claude, 50, data == 1 ? std::optional<qint64>(60) : std::nullopt, data == 2)});
        QCOMPARE(MenuText::kinds(Provider::claude, m_usage->store, m_usage->settings), expected);
    }

    // The table's caption names the tightest window among the providers in the tray, or among
    // the enabled ones when none is in the tray.
    void tableCaption_data() {
        QTest::addColumn<bool>("showClaude");
        QTest::addColumn<bool>("showChatGPT");
        QTest::addColumn<bool>("data");
        QTest::addColumn<QString>("expected");
        const QString claudeFive = "Tray shows Claude 5-hour, the limit that runs out first.";
        const QString chatgptWeekly = "Tray shows ChatGPT weekly, the limit that runs out first.";
        // Claude has 30 left of five hours and 80 of the week, ChatGPT 70 and 30. The two lowest
        // values tie at 30, and the caption names Claude's.
        QTest::newRow("both shown") << true << true << true << claudeFive;
        QTest::newRow("none shown: the enabled ones") << false << false << true << claudeFive;
        // With Claude out of the tray its 30 no longer counts, so ChatGPT's weekly 30 wins over
        // its own five-hour 70.
        QTest::newRow("only ChatGPT shown") << false << true << true << chatgptWeekly;
        QTest::newRow("no window") << true << true << false << "";
    }
    void tableCaption() {
        QFETCH(bool, showClaude);
        QFETCH(bool, showChatGPT);
        QFETCH(bool, data);
        QFETCH(QString, expected);
        m_usage->settings.setShowClaude(showClaude);
        m_usage->settings.setShowChatGPT(showChatGPT);
        if (data)
            m_usage->store.ingest({update(Provider::claude, 30, 80), update(Provider::chatgpt, 70, 30)});
        QCOMPARE(MenuText::tableCaption(m_usage->store, m_usage->settings), expected);
    }

    // Width and layout per bar style.
    void widthAndLayout_data() {
        QTest::addColumn<BarStyle>("style");
        QTest::addColumn<int>("width");
        QTest::addColumn<PanelLayout>("layout");
        // Names each row after the style's raw value, so a failure shows which style broke.
        const auto row = [](BarStyle s, int w, PanelLayout l) {
            QTest::newRow(qPrintable(rawValue(s))) << s << w << l;
        };
        // Several styles share a layout, and in these rows a layout goes with one width: 300 for
        // the classic list, 360 for the table, 340 for the rest. The list is written by hand, so a
        // new style is not covered until it gets a row.
        row(BarStyle::classic, 300, PanelLayout::classicList);
        row(BarStyle::ring, 340, PanelLayout::ringCards);
        row(BarStyle::tight, 360, PanelLayout::table);
        row(BarStyle::battery, 340, PanelLayout::batteryList);
        row(BarStyle::stacked, 340, PanelLayout::tiles);
        row(BarStyle::text, 300, PanelLayout::classicList);
        row(BarStyle::dots, 300, PanelLayout::classicList);
        row(BarStyle::twinBars, 340, PanelLayout::batteryList);
        row(BarStyle::countdown, 300, PanelLayout::classicList);
        row(BarStyle::pie, 340, PanelLayout::ringCards);
        row(BarStyle::capsule, 300, PanelLayout::classicList);
        row(BarStyle::underline, 300, PanelLayout::classicList);
        row(BarStyle::glyph, 300, PanelLayout::classicList);
    }
    void widthAndLayout() {
        QFETCH(BarStyle, style);
        QFETCH(int, width);
        QFETCH(PanelLayout, layout);
        QCOMPARE(MenuText::width(style), width);
        QCOMPARE(MenuText::layout(style), layout);
    }
};

// No GUI application is created, which is enough for strings and QColor values; a test that needs
// widgets or pixmaps could not run under this macro.
QTEST_GUILESS_MAIN(TestMenuText)
#include "TestMenuText.moc"
