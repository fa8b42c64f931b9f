/*
 * Draws the small gauges, badges and chips of the UI into off-screen images and checks single
 * pixels against the colour and opacity expected there. Most tests come in pairs: a data slot
 * lists inputs with expected results, and the test slot first checks the pure calculation (a
 * fraction, a width, a count of lit dots) and then paints and samples the picture, mostly at one
 * and two device pixels per logical unit. Sample points are given in logical units and were picked
 * to lie well inside or outside a shape, so that antialiased edges do not decide the result. The
 * last test paints the glyphs in dark and light, checks that they stay inside their cells, and
 * saves sheets to look at.
 */
#include "ui/components/AccountBadge.h"
#include "ui/components/AppGlyph.h"
#include "ui/components/BatteryGlyph.h"
#include "ui/components/BigBattery.h"
#include "ui/components/DotsGauge.h"
#include "ui/components/MiniBars.h"
#include "ui/components/Palette.h"
#include "ui/components/PieGauge.h"
#include "ui/components/PlanChip.h"
#include "ui/components/ProgressBar.h"
#include "ui/components/RingGauge.h"
#include "ui/components/Shapes.h"
#include "ui/components/VerticalBar.h"
#include "common/ViewSnapshot.h"

#include <QDir>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <cmath>
#include <functional>
#include <optional>

using namespace lumenvane;

namespace {

using Draw = std::function<void(QPainter&, const QRectF&)>;
using Pct = std::optional<qint64>;

// Ink, fill and tone are opaque black, red and blue, so one sampled pixel tells which of the
// colours handed to a glyph ended up there.
const QColor kInk(0, 0, 0);    // the foreground the tests draw with
const QColor kFill(255, 0, 0); // a meaningful colour passed in by a caller
const QColor kTone(0, 0, 255);

// Paints into a fresh image of logical size times dpr, rounded up so that a fractional size loses
// no edge: an 18 by 18 glyph at dpr 2 gets 36 by 36 pixels. The drawing is handed the whole
// logical area as its rectangle. The default background is transparent, so a pixel's alpha tells
// how much was painted there.
QImage render(const QSizeF& logical, qreal dpr, const Draw& draw, const QColor& background = Qt::transparent) {
    QImage image(int(std::ceil(logical.width() * dpr)), int(std::ceil(logical.height() * dpr)),
                 QImage::Format_ARGB32_Premultiplied);
    // Must come before the painter is opened: the ratio is what lets the drawing work in logical
    // units at any dpr.
    image.setDevicePixelRatio(dpr);
    image.fill(background);
    QPainter painter(&image);
    draw(painter, QRectF(QPointF(0, 0), logical));
    return image;
}

// The device pixel under a logical point.
QColor at(const QImage& image, const QPointF& logical) {
    // Truncation picks the pixel that contains the point: logical 2.5 is pixel 2 at dpr 1 and
    // pixel 5 at dpr 2. The point has to lie inside the image.
    const qreal dpr = image.devicePixelRatio();
    return image.pixelColor(int(logical.x() * dpr), int(logical.y() * dpr));
}

// Used in failure messages, to show what was really sampled.
QString describe(const QColor& c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// Same colour within a little antialiasing slack, at the given opacity.
bool looksLike(const QColor& actual, const QColor& expected, qreal opacity = 1.0) {
    // The expected alpha combines the colour's own alpha with the opacity, so translucent palette
    // colours work too. Opaque ink at 0.25 gives 64, and 52 to 76 is accepted.
    const int alpha = int(std::lround(expected.alphaF() * opacity * 255));
    // pixelColor undoes the premultiplication, so a faint red still reads as about 255 red and can
    // be compared with the full colour.
    const bool rgbOk = qAbs(actual.red() - expected.red()) <= 12 && qAbs(actual.green() - expected.green()) <= 12 &&
                       qAbs(actual.blue() - expected.blue()) <= 12;
    // Where nothing should be visible the colour channels carry no meaning, so alpha alone
    // decides.
    return qAbs(actual.alpha() - alpha) <= 12 && (alpha == 0 || rgbOk);
}

// A macro and not a function, because QVERIFY2 returns from the function it stands in: a failure
// has to end the test slot and be reported at the line of the check.
#define VERIFY_LOOKS(actual, expected, opacity)                                                                        \
    QVERIFY2(looksLike(actual, expected, opacity),                                                                     \
             qPrintable(describe(actual) + " is not " + describe(expected) + " at " + QString::number(opacity)))
// Tighter than the slack of 12 in looksLike: an alpha of up to 8 passes as empty.
#define VERIFY_CLEAR(actual) QVERIFY2((actual).alpha() <= 8, qPrintable(describe(actual) + " is not transparent"))

} // namespace

// Qt Test runs the private slots, pairing a slot named x_data with x and calling x once for each
// row. The class has no fields, so the tests share nothing and can run alone or in any order.
class TestGlyphs : public QObject {
    Q_OBJECT
private slots:
    // The expected count is pct / 20 rounded to the nearest, halves up, and held within 0 to 5: 29
    // gives 1.45 and one dot, 30 gives 1.5 and two, 250 stays at five.
    void dots_data() {
        QTest::addColumn<Pct>("pct");
        QTest::addColumn<int>("lit");
        QTest::newRow("absent") << Pct() << 0;
        QTest::newRow("negative") << Pct(-20) << 0;
        QTest::newRow("0") << Pct(0) << 0;
        // The exception to the rounding: 1 / 20 is 0.05 and would give no dot, but a little left
        // must not look like nothing left.
        QTest::newRow("1") << Pct(1) << 1;
        QTest::newRow("10, a half rounds up") << Pct(10) << 1;
        QTest::newRow("29") << Pct(29) << 1;
        QTest::newRow("30") << Pct(30) << 2;
        QTest::newRow("50") << Pct(50) << 3;
        QTest::newRow("89") << Pct(89) << 4;
        QTest::newRow("90") << Pct(90) << 5;
        QTest::newRow("100") << Pct(100) << 5;
        QTest::newRow("250") << Pct(250) << 5;
    }
    void dots() {
        QFETCH(Pct, pct);
        QFETCH(int, lit);
        // The count is checked apart from the painting, so a failure shows whether the arithmetic
        // or the drawing is off.
        QCOMPARE(DotsGauge::lit(pct), lit);
        for (qreal dpr : {1.0, 2.0}) {
            const QImage image = render(DotsGauge::naturalSize(), dpr, [&](QPainter& p, const QRectF& r) {
                DotsGauge{pct, kFill}.paint(p, r);
            });
            // Dot centres are 7.5 apart starting at 2.5, so the samples fall at x 2.5, 10, 17.5
            // and so on. Unlit dots keep the fill colour at a quarter of its opacity instead of
            // vanishing.
            for (int i = 0; i < DotsGauge::kCount; ++i)
                VERIFY_LOOKS(at(image, QPointF(2.5 + i * 7.5, 2.5)), kFill, i < lit ? 1.0 : 0.25);
            VERIFY_CLEAR(at(image, QPointF(6.2, 2.5))); // between the first two dots
        }
    }

    // The two flags tell whether the arc covers 3 o'clock and 9 o'clock. It starts at 12 o'clock
    // and runs clockwise, so the right side is reached first.
    void ring_data() {
        QTest::addColumn<qint64>("pct");
        QTest::addColumn<qreal>("fraction");
        QTest::addColumn<bool>("rightLit");
        QTest::addColumn<bool>("leftLit");
        QTest::newRow("negative: track only") << qint64(-3) << 0.0 << false << false;
        QTest::newRow("0: track only") << qint64(0) << 0.0 << false << false;
        // One percent is an arc of 3.6 degrees, which ends long before 3 o'clock, so both samples
        // still show the track.
        QTest::newRow("1") << qint64(1) << 0.01 << false << false;
        QTest::newRow("50: the right half") << qint64(50) << 0.5 << true << false;
        QTest::newRow("100: full circle") << qint64(100) << 1.0 << true << true;
        QTest::newRow("150: still full") << qint64(150) << 1.0 << true << true;
    }
    void ring() {
        QFETCH(qint64, pct);
        QFETCH(qreal, fraction);
        QFETCH(bool, rightLit);
        QFETCH(bool, leftLit);
        QCOMPARE(RingGauge::fraction(pct), fraction);
        for (qreal dpr : {1.0, 2.0}) {
            const RingGauge ring{pct, kFill, std::nullopt, 18, 7.2, 1.6, {}};
            const QImage image =
                render(ring.naturalSize(), dpr, [&](QPainter& p, const QRectF& r) { ring.paint(p, r, kInk); });
            // 3 and 9 o'clock on the circle; the track elsewhere is the foreground at 0.25.
            VERIFY_LOOKS(at(image, QPointF(16.2, 9)), rightLit ? kFill : kInk, rightLit ? 1.0 : 0.25);
            VERIFY_LOOKS(at(image, QPointF(1.8, 9)), leftLit ? kFill : kInk, leftLit ? 1.0 : 0.25);
            // The middle and the corner must stay clear: the gauge is a line and neither a disc
            // nor a filled box. The corner point is 12.3 from the centre, far beyond the circle.
            VERIFY_CLEAR(at(image, QPointF(9, 9)));
            VERIFY_CLEAR(at(image, QPointF(0.3, 0.3)));
        }
    }

    // The two optional parts of a ring: a track colour of the caller's own, used as given without
    // the 0.25 fading, and a callback that paints into the middle.
    void ringTrackColourAndCentre() {
        QRectF centreBox;
        const RingGauge ring{30, kFill, QColor(Qt::green), 84, 36, 7, [&centreBox](QPainter& p, const QRectF& box) {
                                 centreBox = box;
                                 Shapes::drawCentredText(p, box, "30%", Shapes::systemFont(20, QFont::Bold), kTone);
                             }};
        const QImage image = render(QSizeF(100, 100), 2, [&](QPainter& p, const QRectF& r) { ring.paint(p, r, kInk); });
        // The box of 84 in an area of 100 leaves (100 - 84) / 2 = 8 on each side.
        QCOMPARE(centreBox, QRectF(8, 8, 84, 84)); // the box, centred in what it was given
        // At 30 percent the arc spans 108 degrees clockwise from the top, so it has passed 3
        // o'clock (90) but not reached 9 o'clock (270): track on the left, fill on the right.
        VERIFY_LOOKS(at(image, QPointF(50 - 36, 50)), QColor(Qt::green), 1.0);
        VERIFY_LOOKS(at(image, QPointF(50 + 36, 50)), kFill, 1.0);
        // Counts nearly opaque blue pixels around the middle to show that the text was painted.
        // The loops run over device pixels: x 60 to 139 at dpr 2 is logical 30 to 70, and y 80 to
        // 119 is 40 to 60. The threshold is low because the number of pixels depends on the font.
        int toned = 0;
        for (int y = 80; y < 120; ++y)
            for (int x = 60; x < 140; ++x)
                toned += image.pixelColor(x, y).blue() > 200 && image.pixelColor(x, y).alpha() > 200;
        QVERIFY(toned > 20);
    }

    // The wedge grows clockwise from 12 o'clock. In the string an x marks a filled quadrant, in
    // the order the wedge reaches them: 25 fills the upper right, 50 adds the lower right. The
    // upper left is not sampled.
    void pie_data() {
        QTest::addColumn<Pct>("pct");
        QTest::addColumn<qreal>("fraction");
        QTest::addColumn<QString>("filledQuadrants"); // upper right, lower right, lower left
        QTest::newRow("absent") << Pct() << 0.0 << "---";
        QTest::newRow("negative") << Pct(-1) << 0.0 << "---";
        QTest::newRow("0: disc and rim only") << Pct(0) << 0.0 << "---";
        QTest::newRow("25") << Pct(25) << 0.25 << "x--";
        QTest::newRow("50") << Pct(50) << 0.5 << "xx-";
        QTest::newRow("100: full disc") << Pct(100) << 1.0 << "xxx";
        QTest::newRow("150") << Pct(150) << 1.0 << "xxx";
    }
    void pie() {
        QFETCH(Pct, pct);
        QFETCH(qreal, fraction);
        QFETCH(QString, filledQuadrants);
        QCOMPARE(PieGauge::fraction(pct), fraction);
        for (qreal dpr : {1.0, 2.0}) {
            const PieGauge pie{pct, kFill, 14};
            const QImage image =
                render(pie.naturalSize(), dpr, [&](QPainter& p, const QRectF& r) { pie.paint(p, r, kInk); });
            // With the disc 14 wide its centre is (7, 7); these points lie about 4.3 from it, one
            // in each of three quadrants, away from the wedge's straight sides and from the rim.
            const QPointF points[] = {{10.2, 4.2}, {10.2, 10.2}, {4.2, 10.2}};
            for (int i = 0; i < 3; ++i) {
                // Where the wedge does not reach, the disc beneath shows as the foreground at
                // 0.18.
                if (filledQuadrants[i] == 'x')
                    VERIFY_LOOKS(at(image, points[i]), kFill, 1.0);
                else
                    VERIFY_LOOKS(at(image, points[i]), kInk, 0.18);
            }
            // The rim, 1 wide inside the edge, darkens the wedge or the disc beneath it.
            const QColor rim = at(image, QPointF(7.2, 0.5));
            // The bounds fit a black rim of about a third opacity. Over the opaque red wedge, red
            // drops from 255 to about 170. Over the 0.18 disc the two layers add up to about 1 -
            // 0.82 * 0.67 = 0.45, an alpha near 115. The sample is just right of 12 o'clock, so
            // the wedge lies under it in the rows with a charge.
            if (fraction > 0)
                QVERIFY2(rim.alpha() > 240 && rim.red() > 150 && rim.red() < 190, qPrintable(describe(rim)));
            else
                QVERIFY2(rim.alpha() > 100 && rim.alpha() < 135 && rim.red() < 10, qPrintable(describe(rim)));
        }
    }

    // Tests the shape itself without painting, where exact geometry can be asked for.
    void wedgePath() {
        const QRectF r(0, 0, 14, 14);
        // Nothing to show has to give an empty path, not a sliver or a line from the centre to the
        // rim.
        QVERIFY(PieGauge::Wedge{0}.path(r).isEmpty());
        QVERIFY(PieGauge::Wedge{-0.5}.path(r).isEmpty());
        const QPainterPath quarter = PieGauge::Wedge{0.25}.path(r);
        QCOMPARE(quarter.currentPosition(), QPointF(7, 7)); // closed back to the centre
        // The upper right is in, the upper left and the lower right are out: together these fix
        // both the start at 12 o'clock and the clockwise direction.
        QVERIFY(quarter.contains(QPointF(10, 4)));
        QVERIFY(!quarter.contains(QPointF(4, 4)));
        QVERIFY(!quarter.contains(QPointF(10, 10)));
        // A full turn starts and ends at the same angle, so it could easily collapse to nothing;
        // its bounds must span the whole 14. The tolerance allows for floating point rounding.
        const QRectF full = PieGauge::Wedge{1}.path(r).boundingRect();
        QVERIFY(qAbs(full.width() - 14) < 1e-6 && qAbs(full.height() - 14) < 1e-6);
    }

    // The bar fills from the bottom, so at 50 the lower sample is lit and the upper one shows the
    // track.
    void verticalBar_data() {
        QTest::addColumn<Pct>("pct");
        QTest::addColumn<qreal>("fraction");
        QTest::addColumn<bool>("lowerLit");
        QTest::addColumn<bool>("upperLit");
        QTest::newRow("absent: empty track") << Pct() << 0.0 << false << false;
        QTest::newRow("negative") << Pct(-5) << 0.0 << false << false;
        QTest::newRow("0") << Pct(0) << 0.0 << false << false;
        QTest::newRow("50") << Pct(50) << 0.5 << true << false;
        QTest::newRow("100") << Pct(100) << 1.0 << true << true;
        QTest::newRow("200") << Pct(200) << 1.0 << true << true;
    }
    void verticalBar() {
        QFETCH(Pct, pct);
        QFETCH(qreal, fraction);
        QFETCH(bool, lowerLit);
        QFETCH(bool, upperLit);
        QCOMPARE(VerticalBar::fraction(pct), fraction);
        for (qreal dpr : {1.0, 2.0}) {
            const VerticalBar bar{pct, kFill, 4, 14};
            const QImage image =
                render(bar.naturalSize(), dpr, [&](QPainter& p, const QRectF& r) { bar.paint(p, r, kInk); });
            // The bar is 14 high and half of it ends at y 7; 10.5 and 3.5 are the middles of the
            // two halves, as far from that boundary as possible.
            VERIFY_LOOKS(at(image, QPointF(2, 10.5)), lowerLit ? kFill : kInk, lowerLit ? 1.0 : 0.25);
            VERIFY_LOOKS(at(image, QPointF(2, 3.5)), upperLit ? kFill : kInk, upperLit ? 1.0 : 0.25);
            // At dpr 1 the corner pixel covers a whole logical unit and the rounded end, of radius
            // 2, cuts through it. At dpr 2 it covers half a unit and lies fully outside the curve.
            if (dpr == 2.0)
                VERIFY_CLEAR(at(image, QPointF(0.1, 0.1))); // the capsule's rounded end
        }
    }

    // The width is in logical units and a full charge is 18 wide, so 50 gives 9. Values outside 0
    // to 100 are held at the ends.
    void battery_data() {
        QTest::addColumn<qint64>("pct");
        QTest::addColumn<qreal>("charge");
        QTest::newRow("negative") << qint64(-5) << 0.0;
        QTest::newRow("0: none") << qint64(0) << 0.0;
        QTest::newRow("50") << qint64(50) << 9.0;
        QTest::newRow("100") << qint64(100) << 18.0;
        QTest::newRow("150") << qint64(150) << 18.0;
    }
    void battery() {
        QFETCH(qint64, pct);
        QFETCH(qreal, charge);
        QCOMPARE(BatteryGlyph::chargeWidth(pct), charge);
        for (qreal dpr : {1.0, 2.0}) {
            const QImage image = render(BatteryGlyph::naturalSize(), dpr, [&](QPainter& p, const QRectF& r) {
                BatteryGlyph{pct, kFill}.paint(p, r, kInk);
            });
            // The charge starts 2 in from the body's left edge, 7 high and centred.
            if (charge > 0)
                VERIFY_LOOKS(at(image, QPointF(2 + charge - 1.5, 5.5)), kFill, 1.0);
            // At 50 the charge runs from x 2 to 11: the check above samples 9.5, and this one a
            // device pixel past the end, 12 at dpr 1 and 11.5 at dpr 2. A full charge ends at 20,
            // where the next pixel would touch the outline.
            if (charge < 18) // the outline is 1.2 inside the body's edge, at 20.8
                VERIFY_CLEAR(at(image, QPointF(2 + charge + 1 / dpr, 5.5)));
            // At dpr 1 the pixel row from y 1 to 2 also catches the lower edge of the 1.2 wide
            // outline. At dpr 2 the row from 1.5 to 2 lies between the outline and the charge,
            // which starts at y 2.
            if (dpr == 2.0)
                VERIFY_CLEAR(at(image, QPointF(4, 1.6)));           // above the charge, inside the outline
            VERIFY_LOOKS(at(image, QPointF(11, 0.3)), kInk, 1.0);   // outline inside the top edge
            VERIFY_LOOKS(at(image, QPointF(23.5, 5.5)), kInk, 0.6); // the nub
            VERIFY_CLEAR(at(image, QPointF(22.3, 5.5)));            // the gap
        }
    }

    // The drawn charge is held within 0 to 100 percent while the number is printed as it came, so
    // the two are listed separately.
    void bigBattery_data() {
        QTest::addColumn<qint64>("pct");
        QTest::addColumn<qreal>("charge");
        QTest::addColumn<QString>("text");
        // Body 106 wide, so the full charge is 100.
        QTest::newRow("negative") << qint64(-5) << 0.0 << "-5%";
        QTest::newRow("0: no charge") << qint64(0) << 0.0 << "0%";
        QTest::newRow("1") << qint64(1) << 1.0 << "1%";
        QTest::newRow("50") << qint64(50) << 50.0 << "50%";
        QTest::newRow("120: full, number unclamped") << qint64(120) << 100.0 << "120%";
    }
    void bigBattery() {
        QFETCH(qint64, pct);
        QFETCH(qreal, charge);
        QFETCH(QString, text);
        QCOMPARE(BigBattery::chargeWidth(pct, 106), charge);
        QCOMPARE(BigBattery::text(pct), text);
        // The insets take 3 on each side, which is how 106 becomes 100. For a body 4 wide that
        // would leave -2, and the result must be 0 and not a negative width.
        QCOMPARE(BigBattery::chargeWidth(100, 4), 0.0); // narrower than its insets
        for (qreal dpr : {1.0, 2.0}) {
            const BigBattery battery{pct, kFill, kTone, kInk};
            // The 106 wide body and the nub after it share the width of 111, so the percentage
            // equals the charge's width in logical units.
            const QImage image =
                render(QSizeF(111, 30), dpr, [&](QPainter& p, const QRectF& r) { battery.paint(p, r); });
            // Body y 2..28, charge inset 3 (y 5..25); sample above the centred number.
            if (charge >= 2)
                VERIFY_LOOKS(at(image, QPointF(3 + charge - 1.5, 7)), kFill, 1.0);
            // At 50 the charge ends at x 53, sampled at 51.5 and 54. The limits leave out rows
            // where a point would miss: at 1 the first point is 2.5, before the charge begins at
            // 3, and at 100 this one would be 104, up against the rim.
            if (charge < 99)
                VERIFY_CLEAR(at(image, QPointF(3 + charge + 1, 7)));
            VERIFY_LOOKS(at(image, QPointF(50, 2.5)), kInk, 1.0);   // the rim inside the top edge
            VERIFY_LOOKS(at(image, QPointF(109.5, 15)), kInk, 1.0); // the nub
            int toned = 0;
            // The window is centred on the body's middle, (53, 15): x 35 to 71 and y 9 to 21,
            // converted to device pixels. Blue pixels here can come from the number, since the
            // charge is red and the rim black.
            for (int y = int(9 * dpr); y < int(21 * dpr); ++y)
                for (int x = int(35 * dpr); x < int(71 * dpr); ++x)
                    toned += looksLike(image.pixelColor(x, y), kTone);
            // The number of pixels grows with the square of dpr, and so does the threshold: 4 at
            // dpr 1 and 16 at dpr 2.
            QVERIFY2(toned >= 4 * dpr * dpr, "the number is drawn in its tone");
        }
    }

    void progress_data() {
        QTest::addColumn<qint64>("pct");
        QTest::addColumn<qreal>("fraction");
        QTest::newRow("negative: track") << qint64(-1) << 0.0;
        QTest::newRow("0: track") << qint64(0) << 0.0;
        QTest::newRow("1: a sliver") << qint64(1) << 0.01;
        QTest::newRow("50") << qint64(50) << 0.5;
        QTest::newRow("100") << qint64(100) << 1.0;
        QTest::newRow("250: full") << qint64(250) << 1.0;
    }
    void progress() {
        QFETCH(qint64, pct);
        QFETCH(qreal, fraction);
        QCOMPARE(ProgressBar::fraction(pct), fraction);
        const QColor track(0, 255, 0);
        for (qreal dpr : {1.0, 2.0}) {
            // A width of 100 makes x and percent the same number.
            const QImage image = render(QSizeF(100, 10), dpr, [&](QPainter& p, const QRectF& r) {
                ProgressBar{pct, 6, track, kFill}.paint(p, r);
            });
            // The bar covers y 2 to 8, so the pixel row from 1 to 2 has to be empty: the height is
            // the given 6, not that of the rectangle.
            VERIFY_CLEAR(at(image, QPointF(50, 1.5))); // 6 high, centred in 10
            // 45 and 55 lie on either side of a half-full bar's end; 10 and 90 keep away from the
            // rounded ends.
            for (qreal x : {10.0, 45.0, 55.0, 90.0}) {
                // At 50 the points 10 and 45 are lit, 55 and 90 show the track. The sliver at 1
                // percent ends at x 1, before the first sample, so that row checks that the track
                // is not flooded.
                const bool lit = x < 100 * fraction;
                VERIFY_LOOKS(at(image, QPointF(x, 5)), lit ? kFill : track, 1.0);
            }
        }
    }

    // In the string F is the top bar's fill, B the bottom bar's fill, t the track and a dot stands
    // for clear. Two bars leave a gap at the middle height; a single bar sits exactly there, with
    // clear space above and below.
    void miniBars_data() {
        QTest::addColumn<bool>("showsBottom");
        QTest::addColumn<Pct>("top");
        QTest::addColumn<Pct>("bottom");
        QTest::addColumn<QString>("rows"); // at y 1.5, 4.25 and 7: fill, track or clear
        QTest::newRow("two bars") << true << Pct(100) << Pct(100) << "F.B";
        QTest::newRow("absent counts as 0") << true << Pct() << Pct() << "t.t";
        QTest::newRow("one thicker bar, bottom ignored") << false << Pct(100) << Pct(100) << ".F.";
        QTest::newRow("one bar, absent") << false << Pct() << Pct(100) << ".t.";
    }
    void miniBars() {
        QFETCH(bool, showsBottom);
        QFETCH(Pct, top);
        QFETCH(Pct, bottom);
        QFETCH(QString, rows);
        // Differs from the top fill so that swapped bars or colours would be noticed.
        const QColor bottomFill(0, 0, 255);
        for (qreal dpr : {1.0, 2.0}) {
            const MiniBars bars{top, bottom, kFill, bottomFill, showsBottom};
            const QImage image =
                render(MiniBars::naturalSize(), dpr, [&](QPainter& p, const QRectF& r) { bars.paint(p, r, kInk); });
            const qreal ys[] = {1.5, 4.25, 7};
            for (int i = 0; i < 3; ++i) {
                const QColor c = at(image, QPointF(7, ys[i]));
                switch (rows[i].toLatin1()) {
                case 'F':
                    VERIFY_LOOKS(c, kFill, 1.0);
                    break;
                case 'B':
                    VERIFY_LOOKS(c, bottomFill, 1.0);
                    break;
                case 't':
                    // These bars have a slightly stronger track than the ring, 0.28 of the
                    // foreground instead of 0.25.
                    VERIFY_LOOKS(c, kInk, 0.28);
                    break;
                default:
                    VERIFY_CLEAR(c);
                }
            }
        }
    }

    // Monochrome badges are a square of the foreground with the letter cut out, so the background
    // shows through. Brand badges have the provider's colour with a white letter, and the
    // foreground must make no difference to them.
    void badge_data() {
        QTest::addColumn<Provider>("provider");
        QTest::addColumn<bool>("monochrome");
        QTest::addColumn<QColor>("foreground");
        QTest::addColumn<qreal>("size");
        QTest::addColumn<qreal>("radius");
        QTest::addColumn<qreal>("fontSize");
        QTest::addColumn<qreal>("dpr");
        const QColor white(Qt::white), black(Qt::black);
        QTest::newRow("label C on dark @2x") << Provider::claude << true << white << 15.0 << 4.0 << 9.0 << 2.0;
        QTest::newRow("label G on light @2x") << Provider::chatgpt << true << black << 15.0 << 4.0 << 9.0 << 2.0;
        QTest::newRow("label G on dark @3x") << Provider::chatgpt << true << white << 15.0 << 4.0 << 9.0 << 3.0;
        QTest::newRow("large C on light @1x") << Provider::claude << true << black << 40.0 << 10.0 << 24.0 << 1.0;
        QTest::newRow("panel brand C @2x") << Provider::claude << false << black << 16.0 << 4.0 << 9.0 << 2.0;
        QTest::newRow("settings brand G @2x") << Provider::chatgpt << false << white << 20.0 << 5.0 << 10.0 << 2.0;
        QTest::newRow("large brand G @1x") << Provider::chatgpt << false << white << 40.0 << 10.0 << 24.0 << 1.0;
    }
    void badge() {
        QFETCH(Provider, provider);
        QFETCH(bool, monochrome);
        QFETCH(QColor, foreground);
        QFETCH(qreal, size);
        QFETCH(qreal, radius);
        QFETCH(qreal, fontSize);
        QFETCH(qreal, dpr);
        const AccountBadge badge{provider, size, radius, fontSize, monochrome};
        const QImage image =
            render(badge.naturalSize(), dpr, [&](QPainter& p, const QRectF& r) { badge.paint(p, r, foreground); });
        // The colour expected everywhere in the square outside the letter.
        const QColor body = monochrome ? foreground : brand(provider);
        VERIFY_CLEAR(at(image, QPointF(0.2, 0.2)));                 // a rounded corner
        VERIFY_LOOKS(at(image, QPointF(0.5, size / 2)), body, 1.0); // the square's edge
        // Every device pixel well inside the letter shows the letter; well outside it, the body. The
        // margin allows for the curves being flattened when the letter is cut out.
        const QPainterPath letter = Shapes::centredTextPath(QRectF(0, 0, size, size), AccountBadge::letter(provider),
                                                            Shapes::systemFont(fontSize, QFont::Bold));
        // Guards the comparison below: a font that yields an empty or tiny outline would leave
        // next to nothing to compare. For a size of 15 the letter must be wider than 3.
        QVERIFY(letter.boundingRect().width() > size / 5);
        int inside = 0;
        const QPainterPath square = Shapes::roundedRect(QRectF(0, 0, size, size), radius);
        const qreal m = 0.2;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Turns a device pixel back into its logical square: at dpr 2, pixel (7, 8) covers
                // x 3.5 to 4 and y 4 to 4.5. Grown by the margin it must fit wholly inside the
                // letter to count.
                const QRectF pixel(x / dpr, y / dpr, 1 / dpr, 1 / dpr);
                const QColor c = image.pixelColor(x, y);
                if (letter.contains(pixel.adjusted(-m, -m, m, m))) {
                    ++inside;
                    // A cut-out letter is transparent whatever the foreground is; painting it in a
                    // contrasting colour would fail here.
                    if (monochrome)
                        VERIFY_CLEAR(c);
                    else
                        VERIFY_LOOKS(c, QColor(Qt::white), 1.0);
                } else if (square.contains(pixel.adjusted(-1, -1, 1, 1)) &&
                           !letter.intersects(pixel.adjusted(-m, -m, m, m))) {
                    // Pixels reaching this check are clear of the letter and a whole unit inside
                    // the square. Those on the letter's edge or near the rounded border fall into
                    // neither branch, as their antialiased mix has no fixed value.
                    VERIFY_LOOKS(c, body, 1.0);
                }
            }
        }
        // Without this the loop could pass with no pixel of the letter ever compared.
        QVERIFY2(inside >= 3, "the letter covers some whole pixels");
    }

    // Unlike the fixed-size glyphs, this one scales with the rectangle it is given, so a doubled
    // side at dpr 1 is tested as well.
    void appGlyph_data() {
        QTest::addColumn<qreal>("side");
        QTest::addColumn<qreal>("dpr");
        QTest::newRow("18 @1x") << 18.0 << 1.0;
        QTest::newRow("18 @2x") << 18.0 << 2.0;
        QTest::newRow("36 @1x scales") << 36.0 << 1.0;
    }
    void appGlyph() {
        QFETCH(qreal, side);
        QFETCH(qreal, dpr);
        // The sample points are written on the glyph's 18 unit grid and scaled from there: with a
        // side of 36, s is 2 and the point (10, 6) is read at (20, 12).
        const qreal s = side / 18;
        const QImage image =
            render(QSizeF(side, side), dpr, [](QPainter& p, const QRectF& r) { AppGlyph::paint(p, r, kInk); });
        const auto ink = [&](qreal x, qreal y) { return at(image, QPointF(x * s, y * s)); };
        VERIFY_LOOKS(ink(10, 6), kInk, 1.0); // upper level, up to 11.75
        VERIFY_CLEAR(ink(13.5, 6));          // inside the upper outline, past its level
        VERIFY_LOOKS(ink(6, 12), kInk, 1.0); // lower level, up to 7.75
        VERIFY_CLEAR(ink(11, 12));           // inside the lower outline, past its level
        // These two use loose limits in place of exact colours, because at dpr 1 a pixel near a
        // thin outline may be partly covered.
        QVERIFY(ink(9, 4.25).alpha() > 200); // the upper outline's top edge
        QVERIFY(ink(9, 9).alpha() < 128);    // between the bars
        VERIFY_CLEAR(ink(1, 9));
    }

    // The outline is white at 0.12 in dark mode and a near-black at 0.1 in light mode.
    void planChip_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("outline");
        QTest::addColumn<qreal>("opacity");
        QTest::newRow("dark") << true << QColor(Qt::white) << 0.12;
        QTest::newRow("light") << false << QColor(31, 33, 37) << 0.1;
    }
    void planChip() {
        QFETCH(bool, dark);
        QFETCH(QColor, outline);
        QFETCH(qreal, opacity);
        const PlanChip chip{"Max 20x", Palette(dark)};
        const QFontMetricsF fm(PlanChip::font());
        // The size follows the text: 6 of padding on the left and right and 1 above and below. It
        // is computed from the chip's own font, so the test holds for whichever font the system
        // supplies.
        QCOMPARE(chip.naturalSize(), QSizeF(fm.horizontalAdvance("Max 20x") + 12, fm.height() + 2));
        for (qreal dpr : {1.0, 2.0}) {
            const QImage image =
                render(chip.naturalSize(), dpr, [&](QPainter& p, const QRectF& r) { chip.paint(p, r); });
            VERIFY_LOOKS(at(image, QPointF(0.5, chip.naturalSize().height() / 2)), outline, opacity);
            // x 3 is halfway through the left padding, past the outline and before the text: the
            // chip has no background of its own.
            VERIFY_CLEAR(at(image, QPointF(3, chip.naturalSize().height() / 2))); // inside the padding
            int muted = 0;
            // The exact position of the strokes depends on the font, so the whole image is
            // searched for a few pixels of the muted colour.
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    muted += looksLike(image.pixelColor(x, y), chip.palette.muted());
            QVERIFY2(muted >= 5, "the text is in the muted colour");
        }
    }

    void centredInALargerRect() {
        // Fixed-size glyphs keep their size and sit in the middle of what they are given.
        const QImage image = render(QSizeF(30, 30), 2, [](QPainter& p, const QRectF& r) {
            PieGauge{100, kFill, 14}.paint(p, r, kInk);
        });
        // A 14 wide disc in the middle of 30 spans 8 to 22: 7.5 is just outside it and 9.6 just
        // inside, past the 1 wide rim. Had the disc been stretched to the rectangle, 7.5 would be
        // covered.
        VERIFY_LOOKS(at(image, QPointF(15, 15)), kFill, 1.0);
        VERIFY_CLEAR(at(image, QPointF(7.5, 15)));
        VERIFY_LOOKS(at(image, QPointF(9.6, 15)), kFill, 1.0);
    }

    // Sheets of every glyph in both appearances, for a person to look at (build/tests/glyphs/). Every cell
    // draws something and stays inside its cell: a glyph that spills out would cover its neighbour.
    void writeSheets() {
        // For each appearance the rows of cells are described first, then each cell is checked
        // alone, and last the same drawings are painted side by side and saved.
        for (bool dark : {true, false}) {
            const Palette palette(dark);
            const QColor primary = dark ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217);
            const QColor low = palette.low(LowColor::orange);
            // Red at zero, the low colour from 1 to 20, the primary colour otherwise. Of the
            // values used here 0 is red, 1 and 15 are low, and -5, 50, 100 and 150 are primary.
            const auto tone = [&](qint64 v) { return v == 0 ? palette.red() : v > 0 && v <= 20 ? low : primary; };
            const auto blue = [&](qint64 v) {
                return v == 0 ? palette.red() : v > 0 && v <= 20 ? low : palette.blue();
            };
            // Covers below the range, empty, nearly empty, low, half, full and above the range, so
            // clamping is visible on the sheets too.
            const QList<qint64> pcts{-5, 0, 1, 15, 50, 100, 150};
            // One line of the sheet. The name also names the saved picture, and the cell is the
            // logical size reserved for each drawing. The drawings refer to locals of this loop
            // pass such as the palette, so a row must not outlive it.
            struct Row {
                QString name;
                QSizeF cell;
                QList<Draw> cells;
            };
            QList<Row> rows;
            // Builds one drawing per percentage by calling the given factory with each value in
            // turn.
            const auto each = [&](auto make) {
                QList<Draw> cells;
                for (qint64 v : pcts)
                    cells << make(v);
                return cells;
            };
            const auto fg = primary;
            rows << Row{"AccountBadge",
                        {24, 24},
                        {[&](QPainter& p, const QRectF& r) {
                             AccountBadge{Provider::claude, 15, 4, 9, true}.paint(p, r, fg);
                         },
                         [&](QPainter& p, const QRectF& r) {
                             AccountBadge{Provider::chatgpt, 15, 4, 9, true}.paint(p, r, fg);
                         },
                         [&](QPainter& p, const QRectF& r) {
                             AccountBadge{Provider::claude, 16, 4, 9, false}.paint(p, r, fg);
                         },
                         [&](QPainter& p, const QRectF& r) {
                             AccountBadge{Provider::chatgpt, 16, 4, 9, false}.paint(p, r, fg);
                         },
                         [&](QPainter& p, const QRectF& r) {
                             AccountBadge{Provider::claude, 20, 5, 10, false}.paint(p, r, fg);
                         },
                         [&](QPainter& p, const QRectF& r) {
                             AccountBadge{Provider::chatgpt, 20, 5, 10, false}.paint(p, r, fg);
                         }}};
            rows << Row{"MiniBars", {22, 14}, each([&](qint64 v) -> Draw {
                            // The value is captured by copy because it is a parameter of the
                            // factory, which has returned long before the drawing runs; a
                            // reference to it would dangle. The colour helpers live as long as the
                            // rows and can be captured by reference.
                            return [&, v](QPainter& p, const QRectF& r) {
                                // The bottom bar gets the complement, so 15 is paired with 85 and
                                // 150 with -50. The cell for 50 shows the single thicker bar
                                // instead.
                                MiniBars{v, 100 - v, tone(v), tone(100 - v), v != 50}.paint(p, r, fg);
                            };
                        })};
            rows << Row{"DotsGauge", {42, 10}, each([&](qint64 v) -> Draw {
                            return [&, v](QPainter& p, const QRectF& r) { DotsGauge{v, tone(v)}.paint(p, r); };
                        })};
            rows << Row{"VerticalBar", {12, 20}, each([&](qint64 v) -> Draw {
                            return [&, v](QPainter& p, const QRectF& r) {
                                VerticalBar{v, tone(v), 4, 14}.paint(p, r, fg);
                            };
                        })};
            rows << Row{"PieGauge", {20, 20}, each([&](qint64 v) -> Draw {
                            return [&, v](QPainter& p, const QRectF& r) { PieGauge{v, tone(v), 14}.paint(p, r, fg); };
                        })};
            rows << Row{"RingGauge", {24, 24}, each([&](qint64 v) -> Draw {
                            return [&, v](QPainter& p, const QRectF& r) {
                                RingGauge{v,
                                          tone(v),
                                          std::nullopt,
                                          18,
                                          7.2,
                                          1.6,
                                          [&](QPainter& q, const QRectF& box) {
                                              Shapes::drawCentredText(q, box, "C", Shapes::systemFont(8, QFont::Bold),
                                                                      fg);
                                          }}
                                    .paint(p, r, fg);
                            };
                        })};
            rows << Row{"RingGaugeCard", {92, 92}, each([&](qint64 v) -> Draw {
                            return [&, v](QPainter& p, const QRectF& r) {
                                RingGauge{v,
                                          blue(v),
                                          Shapes::withOpacity(fg, 0.12),
                                          84,
                                          36,
                                          7,
                                          [&, v](QPainter& q, const QRectF& box) {
                                              Shapes::drawCentredText(q, box, QString::number(v) + "%",
                                                                      Shapes::systemFont(18, QFont::Bold), fg);
                                          }}
                                    .paint(p, r, fg);
                            };
                        })};
            rows << Row{"BatteryGlyph", {30, 16}, each([&](qint64 v) -> Draw {
                            return [&, v](QPainter& p, const QRectF& r) { BatteryGlyph{v, tone(v)}.paint(p, r, fg); };
                        })};
            rows << Row{
                "BigBattery", {130, 32}, each([&](qint64 v) -> Draw {
                    return [&, v](QPainter& p, const QRectF& r) {
                        const std::function<bool(qint64)> isLow = [](qint64 x) { return x > 0 && x <= 20; };
                        // The charge is a softened version of the state's colour: the low colour
                        // at 0.45 for 15, blue at 0.35 for 50. The number keeps the full tone so
                        // that it stays readable on top.
                        const QColor soft = Shapes::withOpacity(v == 0     ? palette.red()
                                                                : isLow(v) ? low
                                                                           : palette.blue(),
                                                                v == 0 || isLow(v) ? 0.45 : 0.35);
                        // This glyph fills the width it is given, so 4 is kept free on both sides
                        // to separate neighbours: 122 of the cell's 130.
                        BigBattery{v, soft, tone(v), Shapes::withOpacity(fg, 0.35)}.paint(p, r.adjusted(4, 0, -4, 0));
                    };
                })};
            rows << Row{
                "ProgressBar", {70, 10}, each([&](qint64 v) -> Draw {
                    return [&, v](QPainter& p, const QRectF& r) {
                        ProgressBar{v, 6, Shapes::withOpacity(fg, 0.12), blue(v)}.paint(p, r.adjusted(4, 0, -4, 0));
                    };
                })};
            rows << Row{"AppGlyph", {24, 24}, {[&](QPainter& p, const QRectF& r) {
                            // The glyph scales to its rectangle, so it is given a centred 18 by 18
                            // one; with the whole cell it would be drawn at 24.
                            AppGlyph::paint(p, Shapes::centred({18, 18}, r), fg);
                        }}};
            rows << Row{"PlanChip",
                        {70, 20},
                        {[&](QPainter& p, const QRectF& r) {
                             PlanChip{"Pro", palette}.paint(p, r);
                         },
                         [&](QPainter& p, const QRectF& r) {
                             PlanChip{"Max 20x", palette}.paint(p, r);
                         }}};

            for (const Row& row : rows) {
                constexpr qreal margin = 4;
                constexpr qreal dpr = 2;
                for (int i = 0; i < row.cells.size(); ++i) {
                    // Each cell is painted with 4 free units around it. Without them a drawing
                    // that spills over would be cut off by the image's edge and go unnoticed.
                    const QImage alone =
                        render(row.cell + QSizeF(2 * margin, 2 * margin), dpr, [&](QPainter& p, const QRectF&) {
                            row.cells[i](p, QRectF(QPointF(margin, margin), row.cell));
                        });
                    // In device pixels, like the cell rectangle it is compared with: a 24 by 24
                    // cell at dpr 2 starts at 8 and is 48 wide, and with the allowance starts at 7
                    // and is 50 wide.
                    const QRect drawn = viewsnapshot::drawnArea(alone);
                    // One device pixel of antialiasing may fall on the cell's edge.
                    const QRect cell =
                        QRectF(QPointF(margin, margin) * dpr, row.cell * dpr).toAlignedRect().adjusted(-1, -1, 1, 1);
                    const QString where =
                        QStringLiteral("%1 cell %2 (%3)").arg(row.name).arg(i).arg(dark ? "dark" : "light");
                    QVERIFY2(!drawn.isEmpty(), qPrintable(where + " draws nothing"));
                    QVERIFY2(cell.contains(drawn), qPrintable(where + " draws outside its cell"));
                }
            }

            // The strips are painted twice: at 2 they are saved one by one, at 4 they are
            // collected into a single large sheet.
            for (qreal dpr : {2.0, 4.0}) {
                QList<QImage> strips;
                for (const Row& row : rows) {
                    // For the dots this is 7 cells of 42, so 294 by 10 logical units, or 588 by 20
                    // pixels at dpr 2.
                    const QSizeF size(row.cell.width() * row.cells.size(), row.cell.height());
                    const QImage strip = render(
                        size, dpr,
                        [&](QPainter& p, const QRectF&) {
                            for (int i = 0; i < row.cells.size(); ++i)
                                row.cells[i](p, QRectF(QPointF(i * row.cell.width(), 0), row.cell));
                        },
                        palette.barStrip());
                    if (dpr == 2.0)
                        QVERIFY(viewsnapshot::save(strip, "glyphs", row.name, dark));
                    strips << strip;
                }
                if (dpr == 4.0) {
                    // Measured in device pixels: the widest strip sets the width, and the heights
                    // add up with a gap of 8 pixels after each strip.
                    int w = 0, h = 0;
                    for (const QImage& s : strips) {
                        w = std::max(w, s.width());
                        h += s.height() + 8;
                    }
                    QImage sheet(w, h, QImage::Format_ARGB32_Premultiplied);
                    sheet.fill(palette.barStrip());
                    QPainter p(&sheet);
                    int y = 0;
                    for (const QImage& s : strips) {
                        QImage copy = s;
                        // With its ratio of 4 the strip would be drawn at a quarter of its size.
                        // Set to 1, its pixels land one to one on the sheet, which still has a
                        // ratio of 1 itself.
                        copy.setDevicePixelRatio(1);
                        p.drawImage(0, y, copy);
                        y += s.height() + 8;
                    }
                    // Painting has to be finished before the sheet's ratio is changed and the
                    // image is saved.
                    p.end();
                    sheet.setDevicePixelRatio(dpr);
                    QVERIFY(viewsnapshot::save(sheet, "glyphs", "sheet", dark));
                }
            }
        }
        qInfo("glyph sheets written to %s", qPrintable(viewsnapshot::folder("glyphs")));
    }
};

// Supplies main() with the Qt application object that fonts and text drawing need. The moc output
// is included below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestGlyphs)
#include "TestGlyphs.moc"
