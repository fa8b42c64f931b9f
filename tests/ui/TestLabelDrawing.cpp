/*
 * Checks the drawing of the usage label at two levels: the layout it computes (sizes, item frames,
 * texts with colour and opacity) and the pixels it paints. The helpers build usages around one
 * fixed moment, wrap them in a LabelDrawing, and render that onto a transparent image with a
 * margin, where single points are compared with an expected colour and opacity. Most tests are
 * tables whose rows supply style, settings and expected result. The last one also saves images of
 * all styles for viewing.
 */
#include "ui/label/LabelDrawing.h"

#include "model/SettingsTypes.h"
#include "ui/components/Palette.h"
#include "ui/components/Shapes.h"
#include "common/ViewSnapshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTest>

#include <cmath>
#include <optional>

using namespace lumenvane;

namespace {

// Reset times are offsets from this moment and it is also the drawing's own now, so a countdown
// such as "10m" does not depend on when the test runs.
const QDateTime kNow = QDateTime(QDate(2026, 5, 4), QTime(12, 0), QTimeZone::utc());
const QString kDash = QStringLiteral("\u2014");

using Window = std::optional<LimitWindow>;
using Usage = std::optional<ProviderUsage>;

// Without resetsInSeconds the window has no reset time at all, which is not the same as one that
// has passed: -60 gives a reset at 11:59, a minute before kNow.
LimitWindow win(qint64 remaining, std::optional<qint64> resetsInSeconds = std::nullopt) {
    LimitWindow w;
    w.remaining = remaining;
    if (resetsInSeconds)
        w.resetsAt = kNow.addSecs(*resetsInSeconds);
    return w;
}

// Either window may be absent. noWeekly has three states: absent and true differ in the stacked
// style, where a lone 5-hour window of 55 gives "55%" and a dash for the first, but only "55%" for
// the second.
ProviderUsage usage(Window five, Window week, std::optional<bool> noWeekly = std::nullopt) {
    ProviderUsage u(kNow);
    u.fiveHour = five;
    u.weekly = week;
    u.noWeeklyLimit = noWeekly;
    return u;
}

// Settings and hover keep their defaults here, so a test that depends on one sets it on the result
// before asking for a layout or painting.
LabelDrawing content(BarStyle style, QList<LabelEntry> entries, bool dark = false) {
    LabelDrawing c;
    c.entries = std::move(entries);
    c.style = style;
    c.now = kNow;
    c.scheme = LabelScheme::of(dark);
    return c;
}

// Expected widths are measured with the same font the label uses, so the sums in the tables hold
// whatever font the machine supplies.
qreal width(const QString& text, const QFont& font = LabelDrawing::font()) {
    return QFontMetricsF(font).horizontalAdvance(text);
}
qreal lineHeight(const QFont& font = LabelDrawing::font()) {
    return QFontMetricsF(font).height();
}

// The content drawn at (margin, margin) on a transparent image, so that what lies outside the
// items (the hover highlight) is visible too.
constexpr qreal kMargin = 8;
// Sizes are rounded up so that a fractional text width does not lose its last column. The 18 by 18
// glyph, for example, gives 34 by 34 pixels at 1x and 68 by 68 at 2x. The pixel ratio has to be
// set before the painter is opened, because from then on the painter works in points and scales by
// itself.
QImage render(const LabelDrawing& c, qreal dpr = 1) {
    const QSizeF size = c.idealSize() + QSizeF(2 * kMargin, 2 * kMargin);
    QImage image(int(std::ceil(size.width() * dpr)), int(std::ceil(size.height() * dpr)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    c.paint(painter, QPointF(kMargin, kMargin));
    return image;
}

// Gives "14,14 40x40" for a rectangle at (14, 14), 40 wide and 40 high; used in failure messages.
QString rectText(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The pixel under a point of the content.
QColor at(const QImage& image, const QPointF& p) {
    // The margin is added before scaling, so points as far out as -8 can be read. At 2x the point
    // (17.5, 3) becomes pixel (51, 22); fractions are cut off, which picks the pixel containing
    // the point.
    const qreal dpr = image.devicePixelRatio();
    return image.pixelColor(int((p.x() + kMargin) * dpr), int((p.y() + kMargin) * dpr));
}

// The most opaque pixel in a rectangle of the content: the ink of a text.
QColor ink(const QImage& image, const QRectF& r) {
    const qreal dpr = image.devicePixelRatio();
    QColor best(0, 0, 0, 0);
    // The rectangle is scaled to device pixels first and then moved by the margin in device pixels
    // as well. QRect's bottom() and right() name the last row and column inside it, hence the <=
    // in the loops.
    const QRect px = QRectF(r.topLeft() * dpr, r.size() * dpr).translated(kMargin * dpr, kMargin * dpr).toRect();
    for (int y = px.top(); y <= px.bottom(); ++y)
        for (int x = px.left(); x <= px.right(); ++x)
            if (image.pixelColor(x, y).alpha() > best.alpha())
                best = image.pixelColor(x, y);
    return best;
}

QString describe(const QColor& c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// Compares a pixel with a colour painted at an opacity. pixelColor undoes the premultiplication,
// so red, green and blue are held against the full colour and only alpha against the faded one.
// For an opaque colour at 0.25 * 0.45 the expected alpha is 29, and 19 to 39 pass. With an
// expected alpha of 0 the colour is ignored, since a transparent pixel has none.
bool looksLike(const QColor& actual, const QColor& expected, qreal opacity = 1.0, int slack = 10) {
    const int alpha = int(std::lround(expected.alphaF() * opacity * 255));
    const bool rgbOk = qAbs(actual.red() - expected.red()) <= slack &&
                       qAbs(actual.green() - expected.green()) <= slack &&
                       qAbs(actual.blue() - expected.blue()) <= slack;
    return qAbs(actual.alpha() - alpha) <= slack && (alpha == 0 || rgbOk);
}

// These are macros and not functions so that a failure returns from the test slot itself and is
// reported at the line that made the check.
#define VERIFY_LOOKS(actual, expected, opacity)                                                                        \
    QVERIFY2(looksLike(actual, expected, opacity),                                                                     \
             qPrintable(describe(actual) + " is not " + describe(expected) + " at " + QString::number(opacity)))
// An alpha of up to 8 out of 255 still counts as transparent.
#define VERIFY_CLEAR(actual) QVERIFY2((actual).alpha() <= 8, qPrintable(describe(actual) + " is not transparent"))

// Collects the texts in layout order. Letters painted as part of a badge or gauge are not among
// them: the classic style yields only "42%", while the text style yields "C" and "42".
QStringList textsOf(const LabelDrawing& c) {
    QStringList out;
    for (const LabelText& t : c.layout().texts())
        out << t.text;
    return out;
}

} // namespace

// These types travel through addColumn and QFETCH. The macro specialises a Qt template, so it has
// to stand at global scope, after the unnamed namespace is closed.
Q_DECLARE_METATYPE(BarStyle)
Q_DECLARE_METATYPE(BarNumber)
Q_DECLARE_METATYPE(Usage)

class TestLabelDrawing : public QObject {
    Q_OBJECT
private slots:
    // Ideal sizes from the parts' geometry, one provider with 5-hour 42 and weekly 80, icons on.
    void idealSize_data() {
        QTest::addColumn<BarStyle>("style");
        QTest::addColumn<QSizeF>("size");
        const QFont f = LabelDrawing::font();
        const QFont small = Shapes::systemFont(9, QFont::Bold);
        const qreal w = width("42%");
        const qreal h = lineHeight();
        // Widths add up from left to right: badge 15, gap 5, bars 14, gap 5, then the number. The
        // height is that of the tallest part, so a line of text higher than the badge decides it.
        QTest::newRow("classic") << BarStyle::classic << QSizeF(15 + 5 + 14 + 5 + w, std::max(15.0, h));
        QTest::newRow("ring") << BarStyle::ring << QSizeF(18 + 4 + w, std::max(18.0, h));
        QTest::newRow("battery") << BarStyle::battery << QSizeF(15 + 4 + 24.5 + 4 + w, std::max(15.0, h));
        // Two lines in the small font: the wider one sets the width, while the heights add up with
        // 0.5 between them.
        QTest::newRow("stacked") << BarStyle::stacked
                                 << QSizeF(15 + 4 + std::max(width("42%", small), width("80%", small)),
                                           std::max(15.0, 2 * lineHeight(small) + 0.5));
        QTest::newRow("text") << BarStyle::text
                              << QSizeF(width("C", LabelDrawing::letterFont()) + 4 + width("42"),
                                        std::max(lineHeight(LabelDrawing::letterFont()), h));
        QTest::newRow("dots") << BarStyle::dots << QSizeF(15 + 5 + 35, 15);
        // Two bars, each 4 wide, with 2 between them.
        QTest::newRow("twinBars") << BarStyle::twinBars << QSizeF(15 + 5 + 4 + 2 + 4, 15);
        // The windows in this table have no reset time, so the countdown has nothing to count and
        // the dash is what gets measured.
        QTest::newRow("countdown") << BarStyle::countdown << QSizeF(15 + 5 + width(kDash), std::max(15.0, h));
        QTest::newRow("pie") << BarStyle::pie << QSizeF(14 + 5 + w, std::max(14.0, h));
        // The underline takes 4 below the text, which counts only when text and line together are
        // higher than the badge.
        QTest::newRow("underline") << BarStyle::underline << QSizeF(15 + 5 + w, std::max(15.0, h + 4));
        QTest::newRow("tight") << BarStyle::tight << QSizeF(18 + 5 + w, std::max(18.0, h));
        // The letter and the number sit between paddings of 8 on the left and right, and the
        // height grows by 3, which is 1.5 above and 1.5 below.
        QTest::newRow("capsule") << BarStyle::capsule
                                 << QSizeF(8 + width("C", LabelDrawing::letterFont()) + 4 + width("42") + 8,
                                           std::max(lineHeight(LabelDrawing::letterFont()), h) + 3);
        QTest::newRow("glyph") << BarStyle::glyph << QSizeF(18, 18);
        Q_UNUSED(f);
    }
    void idealSize() {
        QFETCH(BarStyle, style);
        QFETCH(QSizeF, size);
        const LabelDrawing c = content(style, {{Provider::claude, usage(win(42), win(80))}});
        // QSizeF compares with a tolerance, so a sum of fractional text widths need not match to
        // the last bit.
        QCOMPARE(c.idealSize(), size);
        const auto frames = c.layout().itemFrames();
        // The glyph stands for all providers together and has no frame to look up, so it is
        // handled first. The capsule's frame leaves out the padding: it starts at (8, 1.5) and is
        // 16 narrower and 3 lower than the whole. In the other styles a single item fills the
        // ideal size.
        if (style == BarStyle::glyph) {
            QVERIFY(frames.empty());
        } else if (style == BarStyle::capsule) {
            QCOMPARE(frames.at(Provider::claude), QRectF(QPointF(8, 1.5), size - QSizeF(16, 3)));
        } else {
            QCOMPARE(frames.at(Provider::claude), QRectF(QPointF(0, 0), size));
        }
    }

    // Two providers: items 12 apart (7 with a rule between them in the capsule), one item for tight,
    // none for glyph.
    void twoProviders_data() {
        QTest::addColumn<BarStyle>("style");
        // The rows come from the list of styles itself, so a style added there is tested too and
        // lands in the default branch below unless it gets a case of its own.
        for (BarStyle s : allBarStyles())
            QTest::newRow(qPrintable(rawValue(s))) << s;
    }
    void twoProviders() {
        QFETCH(BarStyle, style);
        // Both providers get the same numbers, so any difference in width between one and two
        // items comes from gaps and letters, not from the values.
        const LabelDrawing one = content(style, {{Provider::claude, usage(win(42), win(80))}});
        const LabelDrawing two =
            content(style, {{Provider::claude, usage(win(42), win(80))}, {Provider::chatgpt, usage(win(42), win(80))}});
        const QSizeF size = two.idealSize();
        const auto frames = two.layout().itemFrames();
        switch (style) {
        case BarStyle::glyph:
            QCOMPARE(size, QSizeF(18, 18));
            QVERIFY(frames.empty());
            return;
        case BarStyle::tight:
            // Claude wins the tie and is the only item.
            QCOMPARE(size, one.idealSize());
            QCOMPARE(frames.size(), size_t(1));
            QVERIFY(frames.contains(Provider::claude));
            return;
        // A rule 1 wide with 7 on either side puts 15 between the frames. The padding of 8 at each
        // end lies outside the frames and is therefore added separately to the total.
        case BarStyle::capsule: {
            const QRectF c = frames.at(Provider::claude);
            const QRectF g = frames.at(Provider::chatgpt);
            QCOMPARE(g.left() - c.right(), 7.0 + 1 + 7);
            QCOMPARE(size.width(), 8 + c.width() + 15 + g.width() + 8);
            return;
        }
        // The remaining styles simply set their items side by side and share the checks after the
        // switch; the cases above return before reaching them.
        default:
            break;
        }
        const QRectF c = frames.at(Provider::claude);
        const QRectF g = frames.at(Provider::chatgpt);
        QCOMPARE(c.left(), 0.0);
        QCOMPARE(g.left() - c.right(), 12.0);
        QCOMPARE(g.right(), size.width());
        QCOMPARE(size.height(), std::max(c.height(), g.height()));
        // Items are centred vertically: the space left over in the common height is split evenly
        // above and below.
        QCOMPARE(c.top(), (size.height() - c.height()) / 2);
        if (style != BarStyle::text) // the letters differ in width
            QCOMPARE(size.width(), 2 * one.idealSize().width() + 12);
    }

    // What each per-provider style shows, and whether the item is dimmed.
    void texts_data() {
        QTest::addColumn<BarStyle>("style");
        QTest::addColumn<BarNumber>("number");
        QTest::addColumn<Usage>("data");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<bool>("dimmed");
        // none is no usage at all, empty is a usage whose two windows are both missing. They need
        // separate rows because stacked and twinBars dim for the first but not for the second.
        const Usage none;
        const Usage empty = usage(std::nullopt, std::nullopt);
        // Values must be streamed in the order in which the columns were added: style, number,
        // data, texts, dimmed. The number setting comes last in the parameters so that only rows
        // about the choice of window have to name it.
        const auto row = [](const char* name, BarStyle s, const Usage& u, const QStringList& t, bool dim,
                            BarNumber n = BarNumber::fiveHour) { QTest::newRow(name) << s << n << u << t << dim; };
        // No usage: "—" wherever a number would be, everything dimmed.
        row("classic, no usage", BarStyle::classic, none, {kDash}, true);
        row("ring, no usage", BarStyle::ring, none, {kDash}, true);
        row("battery, no usage", BarStyle::battery, none, {kDash}, true);
        row("stacked, no usage", BarStyle::stacked, none, {kDash, kDash}, true);
        row("text, no usage", BarStyle::text, none, {"C", kDash}, true);
        row("dots, no usage", BarStyle::dots, none, {}, true);
        row("twinBars, no usage", BarStyle::twinBars, none, {}, true);
        row("countdown, no usage", BarStyle::countdown, none, {kDash}, true);
        row("pie, no usage", BarStyle::pie, none, {kDash}, true);
        row("underline, no usage", BarStyle::underline, none, {kDash}, true);
        // A usage without windows: only the styles that test the usage stay undimmed.
        row("classic, no windows", BarStyle::classic, empty, {kDash}, true);
        row("stacked, no windows", BarStyle::stacked, empty, {kDash, kDash}, false);
        row("twinBars, no windows", BarStyle::twinBars, empty, {}, false);
        row("text, no windows", BarStyle::text, empty, {"C", kDash}, true);
        // The window barNumber picks, with its fallback.
        row("weekly falls back to 5-hour", BarStyle::classic, usage(win(30), std::nullopt), {"30%"}, false,
            BarNumber::weekly);
        row("5-hour falls back to weekly", BarStyle::ring, usage(std::nullopt, win(64)), {"64%"}, false);
        // Both windows are at 30, so the remaining share cannot tell which one was picked, but the
        // reset can: 600 seconds gives "10m", while the weekly window's 7200 would give two hours.
        row("lowest, tie goes to 5-hour", BarStyle::countdown, usage(win(30, 600), win(30, 7200)), {"10m"}, false,
            BarNumber::lowest);
        row("lowest picks the weekly", BarStyle::classic, usage(win(40), win(25)), {"25%"}, false, BarNumber::lowest);
        // noWeeklyLimit.
        row("stacked, no weekly limit", BarStyle::stacked, usage(win(55), std::nullopt, true), {"55%"}, false);
        // With the flag absent the weekly line stays and shows a dash; only an explicit true
        // removes it.
        row("stacked, absent flag counts as false", BarStyle::stacked, usage(win(55), std::nullopt), {"55%", kDash},
            false);
        // A window at 0.
        row("classic, 0 with reset", BarStyle::classic, usage(win(0, 3600 + 300), win(50)), {"1h 05m"}, false);
        row("classic, 0 without reset", BarStyle::classic, usage(win(0), win(50)), {"0%"}, false);
        // 59 * 60 seconds is just under an hour, so the countdown has minutes only; the classic
        // row above, at 3900 seconds, shows hours with two-digit minutes, "1h 05m".
        row("text, 0 with reset", BarStyle::text, usage(win(0, 59 * 60), win(50)), {"C", "59m"}, false);
        // The text style leaves out the percent sign, at 0 as well as at 42.
        row("text, 0 without reset", BarStyle::text, usage(win(0), win(50)), {"C", "0"}, false);
        row("text, bare number", BarStyle::text, usage(win(42), win(50)), {"C", "42"}, false);
        row("countdown, 0 without reset", BarStyle::countdown, usage(win(0), win(50)), {kDash}, false);
        row("underline, 0 with reset", BarStyle::underline, usage(win(0, 120), win(50)), {"2m"}, false);
        // Countdown style: "Full" only at exactly 100 without a future reset.
        row("countdown, 100 without reset", BarStyle::countdown, usage(win(100), std::nullopt), {"Full"}, false);
        row("countdown, 99 without reset", BarStyle::countdown, usage(win(99), std::nullopt), {kDash}, false);
        // A reset that has already passed is treated like a missing one here, so 100 still reads
        // "Full" and 80 in the next row falls back to the dash.
        row("countdown, 100 with a past reset", BarStyle::countdown, usage(win(100, -60), std::nullopt), {"Full"},
            false);
        row("countdown, 80 with a past reset", BarStyle::countdown, usage(win(80, -60), std::nullopt), {kDash}, false);
        // A future reset takes precedence over "Full" even at 100. From one day on the countdown
        // is given in days and hours: 313200 seconds is 3 days and 15 hours.
        row("countdown, future reset", BarStyle::countdown, usage(win(100, 3 * 86400 + 15 * 3600), std::nullopt),
            {"3d 15h"}, false);
    }
    void texts() {
        QFETCH(BarStyle, style);
        QFETCH(BarNumber, number);
        QFETCH(Usage, data);
        QFETCH(QStringList, texts);
        QFETCH(bool, dimmed);
        LabelDrawing c = content(style, {{Provider::claude, data}});
        c.settings.barNumber = number;
        QCOMPARE(textsOf(c), texts);
        // Dimming applies to the whole item, so each of its texts must carry the same opacity.
        for (const LabelText& t : c.layout().texts())
            QCOMPARE(t.opacity, dimmed ? LabelDrawing::kDimmed : 1.0);
        // The dimming is visible on the badge, which every one of these styles but ring and pie shows.
        if (style != BarStyle::ring && style != BarStyle::pie && style != BarStyle::text) {
            // The sampled point lies 2 in from the badge's left edge, beside the letter, so it
            // shows the badge's own colour and not the cut-out.
            const QImage image = render(c);
            VERIFY_LOOKS(at(image, QPointF(2, 7.5)), c.scheme.primary, dimmed ? LabelDrawing::kDimmed : 1.0);
        }
    }

    void classicCountdown_data() {
        QTest::addColumn<bool>("showUntil");
        QTest::addColumn<LimitWindow>("window");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("off") << false << win(40, 600) << QStringList{"40%"};
        QTest::newRow("on") << true << win(40, 600) << QStringList{"40%", "10m"};
        QTest::newRow("on, no reset time") << true << win(40) << QStringList{"40%"};
        // At 0 the value itself turns into the countdown, and a second "10m" beside it must not
        // appear.
        QTest::newRow("on, at 0: the value is the countdown") << true << win(0, 600) << QStringList{"10m"};
    }
    void classicCountdown() {
        QFETCH(bool, showUntil);
        QFETCH(LimitWindow, window);
        QFETCH(QStringList, texts);
        // The weekly window is at 90 in each row, so a text taken from the wrong window would show
        // up as a wrong number.
        LabelDrawing c = content(BarStyle::classic, {{Provider::claude, usage(window, win(90))}});
        c.settings.barShowUntil = showUntil;
        QCOMPARE(textsOf(c), texts);
        const auto all = c.layout().texts();
        // The comparison above has already fixed how many texts there are; a second one is the
        // extra countdown, which is smaller and in the secondary colour.
        if (all.size() == 2) {
            QCOMPARE(all[1].color, c.scheme.secondary);
            QCOMPARE(all[1].font.pixelSize(), 12);
        }
    }

    void tight_data() {
        QTest::addColumn<Usage>("claude");
        QTest::addColumn<Usage>("chatgpt");
        QTest::addColumn<std::optional<Provider>>("shown");
        QTest::addColumn<QStringList>("texts");
        // Each provider counts with its lower window: Claude min(20, 50) = 20, ChatGPT min(60, 20)
        // = 20. In the next row ChatGPT's 19 breaks the tie, and its reset in 900 seconds gives
        // "15m".
        QTest::newRow("tie: Claude") << Usage(usage(win(20), win(50))) << Usage(usage(win(60), win(20)))
                                     << std::optional(Provider::claude) << QStringList{"C", "20%"};
        QTest::newRow("ChatGPT lower") << Usage(usage(win(20), win(50))) << Usage(usage(win(60), win(19, 900)))
                                       << std::optional(Provider::chatgpt) << QStringList{"G", "19%", "15m"};
        // The classic style would replace 0 by the countdown; here both are shown. ChatGPT has no
        // usage and so cannot be the lower one.
        QTest::newRow("at 0 still a percentage") << Usage(usage(win(0, 3600), win(50))) << Usage()
                                                 << std::optional(Provider::claude) << QStringList{"C", "0%", "1h 00m"};
        // A reset 30 seconds in the past is held at "0m" and not shown as a negative time or left
        // out.
        QTest::newRow("past reset still counts down")
            << Usage(usage(win(10, -30), std::nullopt)) << Usage() << std::optional(Provider::claude)
            << QStringList{"C", "10%", "0m"};
        // With no window on either side no provider is chosen: one dimmed dash is left, and there
        // is no frame to hover.
        QTest::newRow("no data") << Usage() << Usage(usage(std::nullopt, std::nullopt)) << std::optional<Provider>()
                                 << QStringList{kDash};
    }
    void tight() {
        QFETCH(Usage, claude);
        QFETCH(Usage, chatgpt);
        QFETCH(std::optional<Provider>, shown);
        QFETCH(QStringList, texts);
        LabelDrawing c = content(BarStyle::tight, {{Provider::claude, claude}, {Provider::chatgpt, chatgpt}});
        c.settings.barShowUntil = false;          // the tight style counts down regardless
        c.settings.barNumber = BarNumber::weekly; // and ignores the number setting
        // ChatGPT is hovered in each row, but a highlight may appear only in the row where ChatGPT
        // is the provider shown.
        c.hovered = Provider::chatgpt;
        const LabelNode layout = c.layout();
        QStringList seen;
        for (const LabelText& t : layout.texts())
            seen << t.text;
        // The ring's letter is drawn inside the gauge, not as a text of the layout.
        if (shown)
            texts.removeFirst();
        QCOMPARE(seen, texts);
        const auto frames = layout.itemFrames();
        if (!shown) {
            QVERIFY(frames.empty());
            QCOMPARE(layout.texts().first().opacity, LabelDrawing::kDimmed);
            return;
        }
        QCOMPARE(frames.size(), size_t(1));
        QVERIFY(frames.contains(*shown));
        QCOMPARE(layout.texts().first().opacity, 1.0);
        // Only the shown provider can be highlighted.
        const QImage image = render(c);
        // The item starts at 0 and its highlight reaches 6 beyond it, so a point 3 to the left is
        // painted only when the item is lit.
        const bool lit = at(image, QPointF(-3, layout.size().height() / 2)).alpha() > 0;
        QCOMPARE(lit, *shown == Provider::chatgpt);
    }

    void tones_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("lowOn");
        QTest::addColumn<LowColor>("lowColor");
        QTest::addColumn<qint64>("remaining");
        QTest::addColumn<QString>("expected"); // red, low, primary
        // Each case runs in both appearances; the prefix keeps the row names distinct.
        for (bool dark : {false, true}) {
            const char* a = dark ? "dark" : "light";
            QTest::addRow("%s: 0 is red with low colours off", a)
                << dark << false << LowColor::orange << qint64(0) << "red";
            QTest::addRow("%s: 15 orange", a) << dark << true << LowColor::orange << qint64(15) << "low";
            QTest::addRow("%s: 15 amber", a) << dark << true << LowColor::amber << qint64(15) << "low";
            // The threshold is inclusive: 20 still takes the low colour, 21 no longer does.
            QTest::addRow("%s: 20 at the threshold", a) << dark << true << LowColor::amber << qint64(20) << "low";
            QTest::addRow("%s: 21 above", a) << dark << true << LowColor::amber << qint64(21) << "primary";
            QTest::addRow("%s: 15 with low colours off", a)
                << dark << false << LowColor::orange << qint64(15) << "primary";
        }
    }
    void tones() {
        QFETCH(bool, dark);
        QFETCH(bool, lowOn);
        QFETCH(LowColor, lowColor);
        QFETCH(qint64, remaining);
        QFETCH(QString, expected);
        LabelDrawing c = content(BarStyle::battery, {{Provider::claude, usage(win(remaining), win(90))}}, dark);
        c.settings.lowColorOn = lowOn;
        c.settings.lowColor = lowColor;
        // The expected colours are taken from the palette and the scheme, so the test checks which
        // colour is chosen, not its exact value.
        const Palette palette(dark);
        const QColor colour = expected == "red"   ? palette.red()
                              : expected == "low" ? palette.low(lowColor)
                                                  : c.scheme.primary;
        // The tone follows from the window and the settings alone. Without a window there is
        // nothing to warn about, and primary is used.
        QCOMPARE(c.textTone(win(remaining)), colour);
        QCOMPARE(c.textTone(std::nullopt), c.scheme.primary);
        // The number is drawn in it, and so is the battery's charge.
        const LabelText number = c.layout().texts().first();
        QCOMPARE(number.color, colour);
        for (qreal dpr : {1.0, 2.0}) {
            const QImage image = render(c, dpr);
            // Most pixels at the edge of a letter are only partly covered. The most opaque one in
            // the frame comes closest to the full text colour, which is why it is the one
            // compared.
            VERIFY_LOOKS(ink(image, number.frame), colour, 1.0);
            // At 0 there is no charge to sample. Otherwise the charge starts at 15 + 4 + 2 = 21,
            // and the point at 21.6 falls at 1x into the pixel from 21 to 22, just inside it, so
            // even the short charge at 15 is hit.
            if (remaining > 0) // the charge starts 2 inside the body, which starts after the badge and 4
                VERIFY_LOOKS(at(image, QPointF(15 + 4 + 2.6, number.frame.center().y())), colour, 1.0);
        }
    }

    // Pixels at known points: the dimmed gauge, the low colour in the dots, the badge's cut-out letter.
    void pixels() {
        for (bool dark : {false, true}) {
            for (qreal dpr : {1.0, 2.0}) {
                // Dots: one lit dot in the low colour at 15.
                LabelDrawing dots = content(BarStyle::dots, {{Provider::claude, usage(win(15), win(90))}}, dark);
                dots.settings.lowColor = LowColor::amber;
                QImage image = render(dots, dpr);
                const qreal cy = dots.idealSize().height() / 2;
                // The dots begin at 20, after the badge of 15 and the gap of 5. At 15 remaining
                // the first dot is lit; the point at 20 + 10 lies on one that is not, which keeps
                // the low colour but at a quarter of its opacity.
                VERIFY_LOOKS(at(image, QPointF(20 + 2.5, cy)), Palette(dark).low(LowColor::amber), 1.0);
                VERIFY_LOOKS(at(image, QPointF(20 + 10, cy)), Palette(dark).low(LowColor::amber), 0.25);
                // The same without data: the unlit dots at 0.25 of primary, the whole at 0.45.
                dots.entries = {{Provider::claude, std::nullopt}};
                image = render(dots, dpr);
                // The two opacities multiply: 0.25 * 0.45 is about 0.11, an alpha of 29.
                VERIFY_LOOKS(at(image, QPointF(20 + 2.5, cy)), dots.scheme.primary, 0.25 * 0.45);
                // Overlapping parts of a dimmed item are composed once: where the ring's arc lies over
                // its track the pixel is the arc at 0.45, not arc and track each at 0.45.
                LabelDrawing ring = content(BarStyle::ring, {{Provider::claude, usage(win(100), win(90))}}, dark);
                ring.settings.barNumber = BarNumber::fiveHour;
                ring.entries = {{Provider::claude, usage(std::nullopt, std::nullopt)}};
                image = render(ring, dpr);
                VERIFY_LOOKS(at(image, QPointF(9, 9 - 7.2 + (ring.idealSize().height() - 18) / 2)), ring.scheme.primary,
                             0.25 * 0.45);

                // The monochrome badge: primary around the letter, transparent inside its strokes.
                LabelDrawing badge = content(BarStyle::dots, {{Provider::claude, usage(win(50), win(90))}}, dark);
                image = render(badge, dpr);
                const QRectF square(0, (badge.idealSize().height() - 15) / 2, 15, 15);
                VERIFY_LOOKS(at(image, square.topLeft() + QPointF(2, 7.5)), badge.scheme.primary, 1.0);
                // The letter is rebuilt as a path in the badge's square, so the test knows which
                // pixels its strokes cover without reading them from the image.
                const QPainterPath letter = Shapes::centredTextPath(square, "C", Shapes::systemFont(9, QFont::Bold));
                // Device pixels lying wholly inside the letter's strokes (at 1x the strokes are
                // thinner than a pixel plus its antialiasing, so only the finer ratio is checked).
                int inside = 0;
                const QRectF px =
                    QRectF(square.topLeft() * dpr, square.size() * dpr).translated(kMargin * dpr, kMargin * dpr);
                // The dpr condition is part of the loop's own test, so at 1x the body never runs.
                for (int y = int(px.top()); y < int(px.bottom()) && dpr > 1; ++y) {
                    for (int x = int(px.left()); x < int(px.right()); ++x) {
                        // This goes back from a device pixel to content points, the reverse of
                        // at(): at 2x, pixel column 30 starts at 30 / 2 - 8 = 7 and is 0.5 wide.
                        const QRectF pixel = QRectF(x / dpr - kMargin, y / dpr - kMargin, 1 / dpr, 1 / dpr);
                        // The pixel is widened by 0.1 on each side, and contains() accepts a
                        // rectangle only when it lies wholly within the path. Pixels touching the
                        // edge of a stroke, which are partly painted, are skipped this way.
                        const QRectF grown = pixel.adjusted(-0.1, -0.1, 0.1, 0.1);
                        if (!letter.contains(grown))
                            continue;
                        ++inside;
                        VERIFY_CLEAR(image.pixelColor(x, y));
                    }
                }
                // Without this count the loop could pass by finding no pixel to check.
                QVERIFY(inside > 0 || dpr == 1);
            }
        }
    }

    void glyphDot_data() {
        QTest::addColumn<Usage>("claude");
        QTest::addColumn<Usage>("chatgpt");
        QTest::addColumn<bool>("lowOn");
        QTest::addColumn<QString>("dot");
        // The dot column names the expected colour, and an empty string means no dot. Here the
        // lowest 5-hour value is 30, above the threshold of 20.
        QTest::newRow("both above the threshold")
            << Usage(usage(win(50), win(80))) << Usage(usage(win(30), win(40))) << true << "";
        QTest::newRow("one at 0") << Usage(usage(win(50), win(80))) << Usage(usage(win(0), win(40))) << true << "red";
        // Turning the low colours off silences the dot for a low value, as in the row at 5, but
        // not for a window at 0.
        QTest::newRow("one at 0, low colours off") << Usage(usage(win(0), win(80))) << Usage() << false << "red";
        QTest::newRow("one low") << Usage(usage(win(5), win(80))) << Usage(usage(win(50), win(40))) << true << "low";
        QTest::newRow("one at 5, low colours off") << Usage(usage(win(5), win(80))) << Usage() << false << "";
        QTest::newRow("no data") << Usage() << Usage(usage(std::nullopt, std::nullopt)) << true << "";
    }
    void glyphDot() {
        QFETCH(Usage, claude);
        QFETCH(Usage, chatgpt);
        QFETCH(bool, lowOn);
        QFETCH(QString, dot);
        for (bool dark : {false, true}) {
            LabelDrawing c = content(BarStyle::glyph, {{Provider::claude, claude}, {Provider::chatgpt, chatgpt}}, dark);
            // lowColor stays at its default, which is why the low dot is expected in orange below.
            c.settings.lowColorOn = lowOn;
            c.hovered = Provider::claude; // never highlighted
            QCOMPARE(c.idealSize(), QSizeF(18, 18));
            for (qreal dpr : {1.0, 2.0}) {
                const QImage image = render(c, dpr);
                // At 1x this is the last pixel column inside the 18-point width, from 17 to 18.
                const QColor pixel = at(image, QPointF(17.5, 3)); // in the dot, clear of the glyph's bars
                if (dot.isEmpty())
                    VERIFY_CLEAR(pixel);
                else
                    VERIFY_LOOKS(pixel, dot == "red" ? Palette(dark).red() : Palette(dark).low(LowColor::orange), 1.0);
                // A highlight would cover this point to the left, so it must stay clear although
                // Claude is hovered.
                VERIFY_CLEAR(at(image, QPointF(-3, 9)));
                // The glyph itself in primary: the upper bar's level.
                VERIFY_LOOKS(at(image, QPointF(5, 6)), c.scheme.primary, 1.0);
            }
        }
    }

    // The highlight: behind the hovered item only, 6 beyond its sides and 3 beyond its top and bottom,
    // not dimmed with it; neighbouring highlights meet in the 12-point gap.
    void hoverHighlight() {
        for (bool dark : {false, true}) {
            // Claude has no usage and is dimmed, so a highlight found at its full opacity behind
            // Claude shows that the dimming does not reach it.
            LabelDrawing c =
                content(BarStyle::classic,
                        {{Provider::claude, std::nullopt}, {Provider::chatgpt, usage(win(10), win(60))}}, dark);
            // For an opaque primary these come to alphas of 51 and 31, far enough from 0 that a
            // missing highlight fails despite the slack of 10.
            const qreal opacity = dark ? 0.2 : 0.12;
            // The frames are read once, before any hover, and used for all images below; hovering
            // must not move the items.
            const auto frames = c.layout().itemFrames();
            const QRectF claude = frames.at(Provider::claude);
            const QRectF chatgpt = frames.at(Provider::chatgpt);
            QImage image = render(c);
            VERIFY_CLEAR(at(image, QPointF(claude.left() - 3, claude.center().y())));

            c.hovered = Provider::claude;
            image = render(c);
            VERIFY_LOOKS(at(image, QPointF(claude.left() - 3, claude.center().y())), c.scheme.primary, opacity);
            // The highlight ends 6 beyond the frame. The points at 5.5 and 6.5 lie on either side
            // of that edge, as 2.5 and 3.5 do for the 3 points above the top.
            VERIFY_LOOKS(at(image, QPointF(claude.right() + 5.5, claude.center().y())), c.scheme.primary, opacity);
            VERIFY_CLEAR(at(image, QPointF(claude.right() + 6.5, claude.center().y())));
            VERIFY_LOOKS(at(image, QPointF(claude.center().x(), claude.top() - 2.5)), c.scheme.primary, opacity);
            VERIFY_CLEAR(at(image, QPointF(claude.center().x(), claude.top() - 3.5)));
            VERIFY_CLEAR(at(image, QPointF(chatgpt.right() + 3, chatgpt.center().y())));

            c.hovered = Provider::chatgpt;
            image = render(c);
            // This point was lit while Claude was hovered. It belongs to Claude's half of the gap,
            // so it has to be clear again now that ChatGPT is the hovered one.
            VERIFY_CLEAR(at(image, QPointF(claude.right() + 5.5, claude.center().y())));
            VERIFY_LOOKS(at(image, QPointF(chatgpt.left() - 5.5, chatgpt.center().y())), c.scheme.primary, opacity);
        }
    }

    void capsule() {
        const LabelDrawing one = content(BarStyle::capsule, {{Provider::claude, usage(win(42), win(90))}});
        const LabelDrawing two = content(
            BarStyle::capsule, {{Provider::claude, usage(win(42), win(90))}, {Provider::chatgpt, std::nullopt}});
        // The extra parentheses keep the commas inside the braces from being read as separators of
        // macro arguments.
        QCOMPARE(textsOf(one), (QStringList{"C", "42"}));
        QCOMPARE(textsOf(two), (QStringList{"C", "42", "G", kDash}));
        // The second entry keeps its own dimming.
        const auto texts = two.layout().texts();
        // The texts alternate between letter and value, so index 1 is Claude's number and index 3
        // ChatGPT's dash.
        QCOMPARE(texts[1].opacity, 1.0);
        QCOMPARE(texts[3].opacity, LabelDrawing::kDimmed);
        const auto frames = two.layout().itemFrames();
        // The rule starts 7 after Claude's frame and is 1 wide, so its middle is at 7.5.
        const qreal ruleX = frames.at(Provider::claude).right() + 7.5;
        const qreal midY = two.idealSize().height() / 2;
        // At 4x the rule is four pixels wide, and offsets of half a point fall into pixels of
        // their own.
        const QImage image = render(two, 4);
        VERIFY_LOOKS(at(image, QPointF(ruleX, midY)), two.scheme.primary, 0.3);
        // The rule is shorter than the capsule: 6.5 above the middle it has already ended.
        VERIFY_CLEAR(at(image, QPointF(ruleX, midY - 6.5)));
        // With one entry there is nothing between the item and the right padding.
        QCOMPARE(one.idealSize().width(), 8 + one.layout().itemFrames().at(Provider::claude).width() + 8);
        // The outline, inside the edge.
        VERIFY_LOOKS(at(image, QPointF(two.idealSize().width() / 2, 0.6)), two.scheme.primary, 0.5);
    }

    void noWeeklyLimitBars() {
        // Twin bars: one bar; classic: a single 4-high bar.
        LabelDrawing twin = content(BarStyle::twinBars, {{Provider::claude, usage(win(100), std::nullopt, true)}});
        QCOMPARE(twin.idealSize(), QSizeF(15 + 5 + 4, 15));
        LabelDrawing classic = content(BarStyle::classic, {{Provider::claude, usage(win(100), std::nullopt, true)}});
        // The point used below is halfway along the 14-wide bar, 0.5 under the middle. A single
        // bar 4 high covers 2 on either side and includes it; two bars leave a gap reaching 1.25
        // either way, so it falls between them. Both windows are at 100, so the level is full at
        // that point.
        const qreal mid = classic.idealSize().height() / 2;
        // One bar 4 high across the middle, where two 3-high bars leave their 2.5 gap.
        VERIFY_LOOKS(at(render(classic, 4), QPointF(20 + 7, mid + 0.5)), classic.scheme.primary, 1.0);
        classic.entries = {{Provider::claude, usage(win(100), win(100))}};
        VERIFY_CLEAR(at(render(classic, 4), QPointF(20 + 7, mid + 0.5)));
    }

    // Every style in both appearances, for a person to look at: build/tests/label/. Every content draws
    // something and, without a hover highlight, stays inside its ideal size: the tray item is that size and
    // cuts off the rest.
    void writeSheets() {
        // The names become part of the file names and of the failure messages; "two" is also
        // compared below to decide which case gets a highlight.
        const QList<QPair<QString, QList<LabelEntry>>> cases = {
            {"two",
             {{Provider::claude, usage(win(42, 2 * 3600 + 300), win(80, 3 * 86400))},
              {Provider::chatgpt, usage(win(12, 1800), win(64))}}},
            {"zero", {{Provider::claude, usage(win(0, 1500), win(30))}, {Provider::chatgpt, usage(win(100), win(0))}}},
            {"nodata", {{Provider::claude, std::nullopt}, {Provider::chatgpt, usage(std::nullopt, std::nullopt)}}},
            {"noweekly", {{Provider::chatgpt, usage(win(73, 600), std::nullopt, true)}}},
        };
        for (bool dark : {false, true}) {
            const QString appearance = dark ? "dark" : "light";
            const qreal dpr = 3;
            const qreal rowH = 30;
            QImage sheet(int(470 * dpr), int(rowH * allBarStyles().size() * dpr), QImage::Format_ARGB32_Premultiplied);
            sheet.setDevicePixelRatio(dpr);
            // The sheet gets the bar's own background for the appearance, so the colours are seen
            // against it and not against transparency.
            sheet.fill(Palette(dark).barStrip());
            QPainter painter(&sheet);
            int r = 0;
            for (BarStyle style : allBarStyles()) {
                qreal x = 8;
                for (const auto& [name, entries] : cases) {
                    LabelDrawing c = content(style, entries, dark);
                    // The countdown is switched on so that the classic style is also measured with
                    // its additional text.
                    c.settings.barShowUntil = true;
                    const QString where = QStringLiteral("%1 %2 (%3)").arg(rawValue(style), name, appearance);
                    // This image is made before a hover is set, because a highlight is meant to go
                    // beyond the ideal size and would fail the check.
                    const QImage plain = render(c, 2);
                    // The allowed area is in pixels at 2x, so widening it by 2 allows one point.
                    // For the 18-point glyph it grows from 36 by 36 at (16, 16) to 40 by 40 at
                    // (14, 14).
                    const QRect drawn = viewsnapshot::drawnArea(plain);
                    // Up to one point past the edge: the glyph style's warning dot sits one point beyond the corner.
                    const QRect inside =
                        QRectF(QPointF(kMargin, kMargin) * 2, c.idealSize() * 2).toAlignedRect().adjusted(-2, -2, 2, 2);
                    QVERIFY2(!drawn.isEmpty(), qPrintable(where + " draws nothing"));
                    QVERIFY2(inside.contains(drawn), qPrintable(where + " draws outside its ideal size: " +
                                                                rectText(drawn) + " beyond " + rectText(inside)));

                    c.hovered = name == "two" ? std::optional(Provider::chatgpt) : std::nullopt;
                    const QSizeF size = c.idealSize();
                    // Each style has a row 30 high and is centred in it: an item 18 high starts 6
                    // below the row's top. x then moves on by the item's width and 16.
                    c.paint(painter, QPointF(x, r * rowH + (rowH - size.height()) / 2));
                    x += size.width() + 16;
                    // Unlike render(), this image has no margin, so whatever lies outside the
                    // ideal size is cut off, the hover highlight included.
                    QImage one(int(std::ceil(size.width() * 2)), int(std::ceil(size.height() * 2)),
                               QImage::Format_ARGB32_Premultiplied);
                    one.setDevicePixelRatio(2);
                    one.fill(Qt::transparent);
                    QPainter p(&one);
                    c.paint(p);
                    // The painter is ended before the image is saved, so that it is finished and
                    // no longer holds the image; the sheet's painter is ended for the same reason.
                    p.end();
                    QVERIFY(viewsnapshot::save(one, "label", rawValue(style) + "-" + name, dark));
                }
                ++r;
            }
            painter.end();
            QVERIFY(viewsnapshot::save(sheet, "label", "sheet", dark));
        }
    }
};

// Font metrics and text drawing need a GUI application object, which this macro creates before
// running the slots.
QTEST_MAIN(TestLabelDrawing)
#include "TestLabelDrawing.moc"
