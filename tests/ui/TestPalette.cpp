#include "ui/components/Palette.h"
#include "ui/components/SizeReporter.h"
#include "ui/components/Tones.h"

#include <QApplication>
#include <QPalette>
#include <QTest>
#include <QWidget>

#include <optional>

using namespace lumenvane;

namespace {

QColor rgba(int r, int g, int b, qreal a = 1.0) {
    QColor c(r, g, b);
    c.setAlphaF(float(a));
    return c;
}

// Components exact, opacity to QColor's 16-bit precision.
bool same(const QColor& actual, const QColor& expected) {
    return actual.red() == expected.red() && actual.green() == expected.green() && actual.blue() == expected.blue() &&
           qAbs(actual.alphaF() - expected.alphaF()) < 1e-4;
}

QString describe(const QColor& c) {
    return QStringLiteral("rgb(%1, %2, %3) at %4").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

#define COMPARE_COLOR(actual, expected)                                                                                \
    QVERIFY2(same(actual, expected), qPrintable(describe(actual) + " != " + describe(expected)))

QPalette windowPalette(const QColor& window) {
    QPalette p;
    p.setColor(QPalette::Window, window);
    return p;
}

} // namespace

class TestPalette : public QObject {
    Q_OBJECT
private slots:
    void members_data() {
        QTest::addColumn<QString>("member");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("muted dark") << "muted" << true << rgba(161, 165, 173);
        QTest::newRow("muted light") << "muted" << false << rgba(110, 115, 123);
        QTest::newRow("blue dark") << "blue" << true << rgba(76, 141, 255);
        QTest::newRow("blue light") << "blue" << false << rgba(47, 111, 222);
        QTest::newRow("red dark") << "red" << true << rgba(255, 105, 97);
        QTest::newRow("red light") << "red" << false << rgba(215, 38, 30);
        QTest::newRow("barStrip dark") << "barStrip" << true << rgba(31, 32, 36);
        QTest::newRow("barStrip light") << "barStrip" << false << rgba(238, 239, 241);
        // Translucent only in the dark appearance.
        QTest::newRow("selectedCard dark") << "selectedCard" << true << rgba(76, 141, 255, 0.16);
        QTest::newRow("selectedCard light") << "selectedCard" << false << rgba(238, 243, 252);
    }
    void members() {
        QFETCH(QString, member);
        QFETCH(bool, dark);
        QFETCH(QColor, expected);
        const Palette p(dark);
        const QColor actual = member == "muted"      ? p.muted()
                              : member == "blue"     ? p.blue()
                              : member == "red"      ? p.red()
                              : member == "barStrip" ? p.barStrip()
                                                     : p.selectedCard();
        COMPARE_COLOR(actual, expected);
    }

    void componentsAreExactFractions() {
        const QColor c = Palette(true).muted();
        QCOMPARE(c.redF(), float(161.0 / 255));
        QCOMPARE(c.greenF(), float(165.0 / 255));
        QCOMPARE(c.blueF(), float(173.0 / 255));
    }

    void low_data() {
        QTest::addColumn<LowColor>("color");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("orange dark") << LowColor::orange << true << rgba(255, 159, 10);
        QTest::newRow("orange light") << LowColor::orange << false << rgba(194, 87, 12);
        QTest::newRow("amber dark") << LowColor::amber << true << rgba(227, 179, 65);
        QTest::newRow("amber light") << LowColor::amber << false << rgba(161, 98, 7);
        QTest::newRow("red dark") << LowColor::red << true << rgba(255, 105, 97);
        QTest::newRow("red light") << LowColor::red << false << rgba(215, 38, 30);
    }
    void low() {
        QFETCH(LowColor, color);
        QFETCH(bool, dark);
        QFETCH(QColor, expected);
        COMPARE_COLOR(Palette(dark).low(color), expected);
        if (color == LowColor::red)
            COMPARE_COLOR(Palette(dark).low(color), Palette(dark).red());
    }

    void swatchIsTheLightLowColourWhateverTheAppearance() {
        const QPalette saved = QApplication::palette();
        for (const QColor& window : {QColor(Qt::black), QColor(Qt::white)}) {
            QApplication::setPalette(windowPalette(window));
            COMPARE_COLOR(Palette::swatch(LowColor::orange), rgba(194, 87, 12));
            COMPARE_COLOR(Palette::swatch(LowColor::amber), rgba(161, 98, 7));
            COMPARE_COLOR(Palette::swatch(LowColor::red), Palette(false).red());
        }
        QApplication::setPalette(saved);
    }

    void brandIsTheSameInBothAppearances() {
        COMPARE_COLOR(brand(Provider::claude), rgba(217, 105, 62));
        COMPARE_COLOR(brand(Provider::chatgpt), rgba(19, 147, 109));
    }

    void appearanceFollowsTheWindowColour_data() {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<bool>("dark");
        QTest::newRow("black") << QColor(Qt::black) << true;
        QTest::newRow("dark grey") << QColor(50, 50, 50) << true;
        QTest::newRow("light grey") << QColor(239, 239, 239) << false;
        QTest::newRow("white") << QColor(Qt::white) << false;
    }
    void appearanceFollowsTheWindowColour() {
        QFETCH(QColor, window);
        QFETCH(bool, dark);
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
        const std::optional<qint64> none;
        using P = std::optional<qint64>;
        QTest::newRow("no value dark") << none << true << true << LowColor::orange << rgba(255, 255, 255, 0.14);
        QTest::newRow("no value light") << none << false << true << LowColor::orange << rgba(230, 231, 234);
        QTest::newRow("0, low colours off") << P(0) << true << false << LowColor::amber << rgba(255, 105, 97, 0.45);
        QTest::newRow("0 light") << P(0) << false << true << LowColor::amber << rgba(215, 38, 30, 0.45);
        QTest::newRow("10, low colours off") << P(10) << true << false << LowColor::amber << rgba(76, 141, 255, 0.35);
        QTest::newRow("10 amber dark") << P(10) << true << true << LowColor::amber << rgba(227, 179, 65, 0.45);
        QTest::newRow("10 amber light") << P(10) << false << true << LowColor::amber << rgba(161, 98, 7, 0.45);
        QTest::newRow("20 at the threshold") << P(20) << false << true << LowColor::orange << rgba(194, 87, 12, 0.45);
        QTest::newRow("21 above it") << P(21) << false << true << LowColor::orange << rgba(47, 111, 222, 0.35);
        QTest::newRow("negative is never low") << P(-5) << true << true << LowColor::red << rgba(76, 141, 255, 0.35);
        QTest::newRow("above 100 unclamped") << P(150) << true << true << LowColor::red << rgba(76, 141, 255, 0.35);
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
        QCoreApplication::processEvents();
        QCOMPARE(seen.size(), 1);
        widget.resize(96, 20);
        QCOMPARE(seen, (QList<QSizeF>{{80, 20}, {96, 20}}));
    }

    void watcherGoesWithItsWidget() {
        int calls = 0;
        auto* widget = new QWidget;
        QPointer<QObject> watcher = onSizeChange(widget, [&calls](QSizeF) { ++calls; });
        QVERIFY(watcher);
        widget->show();
        delete widget;
        QVERIFY(watcher.isNull());
        QCOMPARE(calls, 1);
    }
};

QTEST_MAIN(TestPalette)
#include "TestPalette.moc"
