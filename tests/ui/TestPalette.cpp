/*
 * Checks colours by arithmetic for both the dark and the light appearance: contrast ratios,
 * channel differences and exact values. The helpers at the top feed the tests; `over` flattens a
 * translucent colour onto an opaque one, so that `apart` compares what reaches the screen. Further
 * tests drive Tones with stand-alone callbacks and count the size reports of SizeReporter and
 * onSizeChange. Tests that replace the application-wide palette save it first and put it back at
 * the end, because all tests share one process.
 */
#include "ui/components/AppearancePalette.h"
#include "ui/components/Palette.h"
#include "ui/components/SizeReporter.h"
#include "ui/components/Tones.h"

#include <QApplication>
#include <QPalette>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <optional>

using namespace lumenvane;

namespace {

// A palette colour at an opacity.
QColor at(QColor c, qreal opacity) {
    // Replaces the colour's own opacity instead of multiplying it. `c` is a copy, so the caller's
    // colour stays as it was.
    c.setAlphaF(float(opacity));
    return c;
}

// Channels run from 0 to 255 but opacity from 0 to 1: rgba(255, 255, 255, 0.14) is white at 14
// percent.
QColor rgba(int r, int g, int b, qreal a = 1.0) {
    QColor c(r, g, b);
    c.setAlphaF(float(a));
    return c;
}

// Components exact, opacity to QColor's 16-bit precision.
bool same(const QColor& actual, const QColor& expected) {
    // One 16-bit opacity step is 1/65535, about 0.000015, so 1e-4 absorbs rounding and still
    // separates 0.35 from 0.45.
    return actual.red() == expected.red() && actual.green() == expected.green() && actual.blue() == expected.blue() &&
           qAbs(actual.alphaF() - expected.alphaF()) < 1e-4;
}

QString describe(const QColor& c) {
    return QStringLiteral("rgb(%1, %2, %3) at %4").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

// A macro, not a function, so that a failure names the calling line and returns from the test
// itself. Each argument is pasted twice and must have no side effects.
#define COMPARE_COLOR(actual, expected)                                                                                \
    QVERIFY2(same(actual, expected), qPrintable(describe(actual) + " != " + describe(expected)))

// WCAG's contrast ratio of two opaque colours, 1 to 21.
double contrast(const QColor& a, const QColor& b) {
    // Relative luminance: each channel's sRGB curve is undone first, then the channels are
    // weighted. The weights add up to 1, so white gives 1 and black 0.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // Lighter over darker, so the order of the arguments does not matter. White with black gives
    // 1.05 / 0.05 = 21; two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `top` painted over the opaque `bottom`.
QColor over(const QColor& top, const QColor& bottom) {
    // The opacity of `bottom` is ignored and the result is opaque. White at 0.14 over black gives
    // 0.14 in each channel, about 36 of 255.
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
                            float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

// Two colours a person tells apart: some channel differs by at least `by` of 255.
bool apart(const QColor& a, const QColor& b, int by = 24) {
    // Differences are not added up: 20 more red and 20 less blue is still not apart at the default
    // of 24.
    return qAbs(a.red() - b.red()) >= by || qAbs(a.green() - b.green()) >= by || qAbs(a.blue() - b.blue()) >= by;
}

QPalette windowPalette(const QColor& window) {
    // setColor without a colour group sets the role for the active, inactive and disabled groups
    // alike, so the answer does not depend on the group a reader asks for.
    QPalette p;
    p.setColor(QPalette::Window, window);
    return p;
}

} // namespace

class TestPalette : public QObject {
    Q_OBJECT
private slots:
    // Text and glyph colours against the window and the tray's strip they are drawn on: at least the 3:1 that
    // large text and symbols need to be read.
    void readableWhereTheyAreDrawn_data() {
        QTest::addColumn<QString>("member");
        QTest::addColumn<bool>("dark");
        // Ten rows, five colours in two appearances. The row name, such as "muted dark", tells
        // which combination failed.
        for (const char* member : {"muted", "blue", "red", "orange", "amber"})
            for (bool dark : {true, false})
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(member, dark ? "dark" : "light")))
                    << QString(member) << dark;
    }
    void readableWhereTheyAreDrawn() {
        QFETCH(QString, member);
        QFETCH(bool, dark);
        const Palette p(dark);
        // The last branch takes every name not matched above, so a name added to the data slot
        // needs its own branch here, or amber is measured in its place.
        const QColor colour = member == "muted"    ? p.muted()
                              : member == "blue"   ? p.blue()
                              : member == "red"    ? p.red()
                              : member == "orange" ? p.low(LowColor::orange)
                                                   : p.low(LowColor::amber);
        // The window colour comes from appearancePalette and the text colour from Palette, so
        // changing either one can break this test.
        const QColor window = appearancePalette(dark).color(QPalette::Window);
        QVERIFY2(contrast(colour, window) >= 3.0, qPrintable(QString::number(contrast(colour, window))));
        QVERIFY2(contrast(colour, p.barStrip()) >= 3.0, qPrintable(QString::number(contrast(colour, p.barStrip()))));
    }

    // The low warning must read as a warning: each choice differs from the others and from the normal blue.
    void lowColoursStandApart() {
        for (bool dark : {true, false}) {
            const Palette p(dark);
            // The loops below start `j` at i + 1, so the four colours are compared as six distinct
            // pairs and none with itself.
            const QList<QColor> colours{p.low(LowColor::orange), p.low(LowColor::amber), p.low(LowColor::red),
                                        p.blue()};
            for (int i = 0; i < colours.size(); ++i)
                for (int j = i + 1; j < colours.size(); ++j)
                    QVERIFY2(apart(colours[i], colours[j]),
                             qPrintable(describe(colours[i]) + " ~ " + describe(colours[j])));
            COMPARE_COLOR(p.low(LowColor::red), p.red());
            // Lighter in the dark appearance, darker in the light one.
            QCOMPARE(p.low(LowColor::orange).lightnessF() > Palette(!dark).low(LowColor::orange).lightnessF(), dark);
        }
    }

    // Cards and outlines must show on the window: a selected card, a card's face and the outline on that face.
    void surfacesStandOut() {
        for (bool dark : {true, false}) {
            const Palette p(dark);
            const QColor window = appearancePalette(dark).color(QPalette::Window);
            // The outline is drawn on the card, so the card is flattened onto the window first and
            // then serves as the opaque base for the outline. The limit here is 10 of 255 instead
            // of the default 24.
            const QColor face = over(p.card(), window);
            QVERIFY2(apart(over(p.selectedCard(), window), window, 10), dark ? "dark" : "light");
            QVERIFY2(apart(face, window, 10), dark ? "dark" : "light");
            QVERIFY2(apart(over(p.outline(), face), face, 10), dark ? "dark" : "light");
        }
    }

    void componentsAreExactFractions() {
        const QColor c = Palette(true).muted();
        // QColor keeps 16 bits a channel and 65535 is 255 * 257, so 161/255 is held exactly, as
        // 41377. A rounded decimal such as 0.63 would be off by 0.0014 and fail.
        QCOMPARE(c.redF(), float(161.0 / 255));
        QCOMPARE(c.greenF(), float(165.0 / 255));
        QCOMPARE(c.blueF(), float(173.0 / 255));
    }

    void swatchIsTheLightLowColourWhateverTheAppearance() {
        const QPalette saved = QApplication::palette();
        for (const QColor& window : {QColor(Qt::black), QColor(Qt::white)}) {
            // With the window black in one round and white in the next, a swatch that followed the
            // application's palette would differ from the light colour in one of them.
            QApplication::setPalette(windowPalette(window));
            for (LowColor c : allLowColors())
                COMPARE_COLOR(Palette::swatch(c), Palette(false).low(c));
        }
        QApplication::setPalette(saved);
    }

    // The account badge writes a white letter on the brand colour; the two brands must not be confused.
    void brandColoursCarryAWhiteLetter() {
        for (Provider provider : allProviders())
            QVERIFY2(contrast(Qt::white, brand(provider)) >= 3.0, qPrintable(rawValue(provider)));
        // Uses the default limit: some channel must differ by at least 24.
        QVERIFY(apart(brand(Provider::claude), brand(Provider::chatgpt)));
    }

    void appearanceFollowsTheWindowColour_data() {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<bool>("dark");
        // The rows fix the answer at 50 and below and at 239 and above only for these greys; where
        // the switch lies between them is left open.
        QTest::newRow("black") << QColor(Qt::black) << true;
        QTest::newRow("dark grey") << QColor(50, 50, 50) << true;
        QTest::newRow("light grey") << QColor(239, 239, 239) << false;
        QTest::newRow("white") << QColor(Qt::white) << false;
    }
    void appearanceFollowsTheWindowColour() {
        QFETCH(QColor, window);
        QFETCH(bool, dark);
        // The same colour is tried twice: handed over directly, then through the application's
        // palette, which current() has to pick up.
        QCOMPARE(Palette::fromPalette(windowPalette(window)).dark, dark);
        const QPalette saved = QApplication::palette();
        QApplication::setPalette(windowPalette(window));
        QCOMPARE(Palette::current().dark, dark);
        QApplication::setPalette(saved);
    }

    void softFill_data() {
        QTest::addColumn<std::optional<qint64>>("pct");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("lowOn");
        QTest::addColumn<LowColor>("lowColor");
        QTest::addColumn<QColor>("expected");
        // QTest wants the exact type declared for a column, hence `none` and P(0) instead of
        // std::nullopt and 0.
        const std::optional<qint64> none;
        using P = std::optional<qint64>;
        QTest::newRow("no value dark") << none << true << true << LowColor::orange << rgba(255, 255, 255, 0.14);
        QTest::newRow("no value light") << none << false << true << LowColor::orange << rgba(230, 231, 234);
        // Zero is red at 0.45 even with the low colours off, and whichever low colour is chosen.
        QTest::newRow("0, low colours off")
            << P(0) << true << false << LowColor::amber << at(Palette(true).red(), 0.45);
        QTest::newRow("0 light") << P(0) << false << true << LowColor::amber << at(Palette(false).red(), 0.45);
        QTest::newRow("10, low colours off")
            << P(10) << true << false << LowColor::amber << at(Palette(true).blue(), 0.35);
        QTest::newRow("10 amber dark") << P(10) << true << true << LowColor::amber
                                       << at(Palette(true).low(LowColor::amber), 0.45);
        QTest::newRow("10 amber light") << P(10) << false << true << LowColor::amber
                                        << at(Palette(false).low(LowColor::amber), 0.45);
        // The threshold belongs to the low side: 20 takes the low colour at 0.45, while 21 in the
        // next row is blue at 0.35.
        QTest::newRow("20 at the threshold")
            << P(20) << false << true << LowColor::orange << at(Palette(false).low(LowColor::orange), 0.45);
        QTest::newRow("21 above it") << P(21) << false << true << LowColor::orange << at(Palette(false).blue(), 0.35);
        // -5 fails v > 0 in the rule below and is not zero either, so it falls through to blue.
        QTest::newRow("negative is never low")
            << P(-5) << true << true << LowColor::red << at(Palette(true).blue(), 0.35);
        QTest::newRow("above 100 unclamped")
            << P(150) << true << true << LowColor::red << at(Palette(true).blue(), 0.35);
    }
    void softFill() {
        QFETCH(std::optional<qint64>, pct);
        QFETCH(bool, dark);
        QFETCH(bool, lowOn);
        QFETCH(LowColor, lowColor);
        QFETCH(QColor, expected);
        // The settings' rule with threshold 20.
        const Tones tones(
            Palette(dark), [lowOn](qint64 v) { return lowOn && v > 0 && v <= 20; }, [lowColor] { return lowColor; });
        COMPARE_COLOR(tones.softFill(pct), expected);
    }

    void softFillWithoutValueReadsNoSettings() {
        bool read = false;
        // Both callbacks raise the flag, so one check at the end shows whether either was
        // consulted.
        const Tones tones(
            Palette(true),
            [&read](qint64) {
                read = true;
                return true;
            },
            [&read] {
                read = true;
                return LowColor::red;
            });
        COMPARE_COLOR(tones.softFill(std::nullopt), rgba(255, 255, 255, 0.14));
        QVERIFY(!read);
    }

    void reporterCallsOnFirstAndChangedSizesOnly() {
        QList<QSizeF> seen;
        SizeReporter reporter([&seen](QSizeF s) { seen << s; });
        reporter.report(QSizeF(40, 22));
        reporter.report(QSizeF(40, 22));
        reporter.report(QSizeF(52.5, 22));
        reporter.report(QSizeF(52.5, 22));
        // Reported again although 40 by 22 was seen before: the comparison is with the last size,
        // not with all earlier ones. Five reports give three calls.
        reporter.report(QSizeF(40, 22));
        QCOMPARE(seen, (QList<QSizeF>{{40, 22}, {52.5, 22}, {40, 22}}));
    }

    void widgetReportsFirstLayoutAndRealChanges() {
        QWidget widget;
        QList<QSizeF> seen;
        onSizeChange(&widget, [&seen](QSizeF s) { seen << s; });
        widget.resize(80, 20);
        QVERIFY(seen.isEmpty()); // not laid out until shown
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        QCOMPARE(seen, QList<QSizeF>{QSizeF(80, 20)});
        widget.resize(80, 20);
        widget.setGeometry(widget.geometry().translated(5, 5)); // a move is not a size change
        // Lets pending events arrive before counting, so that a late extra report would be
        // noticed.
        QCoreApplication::processEvents();
        QCOMPARE(seen.size(), 1);
        widget.resize(96, 20);
        // No event loop runs after the resize, so a visible widget's report has to come from
        // within resize().
        QCOMPARE(seen, (QList<QSizeF>{{80, 20}, {96, 20}}));
    }

    void watcherGoesWithItsWidget() {
        int calls = 0;
        auto* widget = new QWidget;
        // QPointer clears itself when its object is destroyed, which makes the watcher's end
        // visible after the widget is deleted.
        QPointer<QObject> watcher = onSizeChange(widget, [&calls](QSizeF) { ++calls; });
        QVERIFY(watcher);
        widget->show();
        delete widget;
        QVERIFY(watcher.isNull());
        // The single call comes from show(); deleting the widget must not add another.
        QCOMPARE(calls, 1);
    }
};

QTEST_MAIN(TestPalette)
#include "TestPalette.moc"
