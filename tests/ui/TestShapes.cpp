/*
 * Tests the paths that Shapes builds by probing points: those just inside the expected edge must
 * be contained and those just outside must not, with no rendering involved. One table-driven test
 * instead measures the distance between a fine and a coarse outline of the same rectangle. The
 * remaining tests cover empty rectangles, opacity and the placing of a letter. No test leaves
 * state for another.
 */
#include "ui/components/Shapes.h"

#include <QGuiApplication>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace lumenvane;

class TestShapes : public QObject {
    Q_OBJECT
private slots:
    void continuousCorner() {
        // With r = 4 the curve ends about 6.1 from the corner, so the probe at 6.3 already lies
        // along the straight edge.
        const qreal r = 4;
        const QPainterPath path = Shapes::roundedRect(QRectF(0, 0, 30, 20), r);
        QCOMPARE(path.boundingRect(), QRectF(0, 0, 30, 20));
        // The curve leaves the straight edge about 1.53 radii from the corner, so 3.5 along it is still
        // 0.12 in, where a circular corner would be only 0.03 in...
        QVERIFY(path.contains(QPointF(6.3, 0.05)));
        // A circular corner would contain this point, its edge being only 0.03 in. The probe with
        // the coordinates swapped checks that the corner is symmetric about its diagonal.
        QVERIFY(!path.contains(QPointF(3.5, 0.08)));
        QVERIFY(!path.contains(QPointF(0.08, 3.5)));
        QVERIFY(path.contains(QPointF(3.5, 0.16)));
        // ...and crosses the diagonal where a circular corner would, r(1 - 1/sqrt 2) in.
        const qreal d = r * (1 - M_SQRT1_2);
        // d is about 1.17 here, and the margin of 0.02 on either side pins the crossing to within
        // 0.04 in each coordinate.
        QVERIFY(path.contains(QPointF(d + 0.02, d + 0.02)));
        QVERIFY(!path.contains(QPointF(d - 0.02, d - 0.02)));
        // The same at every corner.
        QVERIFY(!path.contains(QPointF(30 - d + 0.02, 20 - d + 0.02)));
        QVERIFY(path.contains(QPointF(30 - d - 0.02, 20 - d - 0.02)));
        QVERIFY(!path.contains(QPointF(30 - d + 0.02, d - 0.02)));
        QVERIFY(!path.contains(QPointF(d - 0.02, 20 - d + 0.02)));
    }

    void capsuleHasRoundEnds() {
        const QPainterPath path = Shapes::capsule(QRectF(0, 0, 20, 6));
        QCOMPARE(path.boundingRect(), QRectF(0, 0, 20, 6));
        // Points just inside and outside the semicircle of radius 3 about (3, 3).
        for (int deg = 100; deg <= 260; deg += 20) {
            // 100 to 260 degrees sweeps the left end only, with 180 its leftmost point: there
            // (0.1, 3) must be inside and (-0.1, 3) outside.
            const qreal a = qDegreesToRadians(qreal(deg));
            QVERIFY2(path.contains(QPointF(3 + 2.9 * std::cos(a), 3 + 2.9 * std::sin(a))),
                     qPrintable(QString::number(deg)));
            QVERIFY2(!path.contains(QPointF(3 + 3.1 * std::cos(a), 3 + 3.1 * std::sin(a))),
                     qPrintable(QString::number(deg)));
        }
        QVERIFY(path.contains(QPointF(10, 0.05)));
    }

    void squareAndUnevenCorners() {
        const QPainterPath square = Shapes::roundedRect(QRectF(0, 0, 10, 10), 0);
        QVERIFY(square.contains(QPointF(0.01, 0.01)));
        QVERIFY(square.contains(QPointF(9.99, 9.99)));
        // Only the trailing corners rounded, as on a battery's nub.
        const QPainterPath nub = Shapes::roundedRect(QRectF(0, 0, 3, 9), Shapes::CornerRadii{0, 2, 2, 0});
        QVERIFY(nub.contains(QPointF(0.01, 0.01)));
        QVERIFY(nub.contains(QPointF(0.01, 8.99)));
        // The arc of radius 2 is centred at (1, 2); this point is about 2.76 from it and so cut
        // off.
        QVERIFY(!nub.contains(QPointF(2.95, 0.05)));
        QVERIFY(!nub.contains(QPointF(2.95, 8.95)));
    }

    // With a device scale the corners get fewer segments, yet every point of the finest outline stays
    // within 1/32 of a device pixel of the coarser one.
    void flatteningFollowsTheDeviceScale_data() {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<qreal>("radius");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<bool>("fewer");
        QTest::newRow("badge @2x") << QRectF(0, 0, 15, 15) << 4.0 << 2.0 << true;
        QTest::newRow("highlight @1x") << QRectF(0, 0, 60, 24) << 5.0 << 1.0 << true;
        QTest::newRow("capsule @3x") << QRectF(0, 0, 70, 22) << 11.0 << 3.0 << true;
        QTest::newRow("battery charge @2x") << QRectF(0, 0, 9, 7) << 1.0 << 2.0 << true;
        // A large radius at a high scale already needs the finest division, so both paths have
        // equally many elements.
        QTest::newRow("big corner @8x: the most") << QRectF(0, 0, 200, 100) << 40.0 << 8.0 << false;
    }
    void flatteningFollowsTheDeviceScale() {
        QFETCH(QRectF, rect);
        QFETCH(qreal, radius);
        QFETCH(qreal, scale);
        QFETCH(bool, fewer);
        const QPainterPath fine = Shapes::roundedRect(rect, radius);
        const QPainterPath coarse = Shapes::roundedRect(rect, radius, scale);
        // Coarser corners must not shrink the shape: it still touches all four sides.
        QCOMPARE(coarse.boundingRect(), rect);
        QCOMPARE(coarse.elementCount() < fine.elementCount(), fewer);
        const QPolygonF outline = coarse.toFillPolygon();
        qreal worst = 0;
        for (int i = 0; i < fine.elementCount(); ++i) {
            // Elements are taken as points on the outline, which holds for a path made of straight
            // segments.
            const QPointF p = fine.elementAt(i);
            qreal nearest = 1e9;
            for (int j = 0; j + 1 < outline.size(); ++j) {
                const QPointF a = outline[j];
                const QPointF d = outline[j + 1] - a;
                const qreal len2 = QPointF::dotProduct(d, d);
                // `t` is the place on the segment nearest to p, clamped to its ends. For a segment
                // from (0, 0) to (10, 0) and p = (12, 3), 1.2 becomes 1 and the distance is about
                // 3.6. Repeated points give len2 = 0, where the division must be skipped.
                const qreal t = len2 > 0 ? std::clamp(QPointF::dotProduct(p - a, d) / len2, 0.0, 1.0) : 0;
                const QPointF q = a + t * d - p;
                nearest = std::min(nearest, std::hypot(q.x(), q.y()));
            }
            worst = std::max(worst, nearest);
        }
        // Distances are in path units, so the scale turns them into device pixels; at 2x the limit
        // is about 0.016 units.
        QVERIFY2(worst * scale <= 1.0 / 32, qPrintable(QString::number(worst * scale)));
    }

    void emptyOrNegativeRectanglesDrawNothing() {
        QVERIFY(Shapes::roundedRect(QRectF(0, 0, 0, 10), 2).isEmpty());
        QVERIFY(Shapes::roundedRect(QRectF(5, 5, -3, 4), 2).isEmpty());
        QVERIFY(Shapes::capsule(QRectF(0, 0, 10, 0)).isEmpty());
    }

    void opacityMultiplies() {
        QColor half(10, 20, 30);
        half.setAlphaF(0.5f);
        const QColor c = Shapes::withOpacity(half, 0.5);
        QCOMPARE(c.red(), 10);
        // Replacing the opacity instead of multiplying it would leave 0.5 here.
        QVERIFY(qAbs(c.alphaF() - 0.25) < 1e-4);
    }

    void textIsCentredByCapHeight() {
        const QFont font = Shapes::systemFont(24, QFont::Bold);
        QCOMPARE(font.pixelSize(), 24);
        const QRectF box(0, 0, 40, 40);
        // An H stands on the baseline and reaches the cap height, so the centre of its bounds
        // shows where the cap height was centred. Its ink need not sit in the middle of its
        // advance width, and the horizontal limit is wider.
        const QRectF letter = Shapes::centredTextPath(box, "H", font).boundingRect();
        QVERIFY2(qAbs(letter.center().y() - 20) < 0.75, qPrintable(QString::number(letter.center().y())));
        QVERIFY2(qAbs(letter.center().x() - 20) < 1.5, qPrintable(QString::number(letter.center().x())));
    }
};

QTEST_MAIN(TestShapes)
#include "TestShapes.moc"
