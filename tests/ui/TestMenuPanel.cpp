/*
 * Tests where the menu panel ends up and how its edge is drawn. Two table-driven tests need no
 * window: one works out from desktop name, version and settings text how wide the gap beside a
 * floating panel is, the next takes such a gap off a work area. The others build a real MenuPanel:
 * one renders it and reads single pixels, the last opens it on the primary screen, grows it and
 * clicks on it. Qt Test runs a _data method first, then its test once per row.
 */
#include "ui/menu/MenuPanel.h"
#include "ui/platform/WorkArea.h"

#include "common/ViewSnapshot.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

using namespace lumenvane;
using Edge = MenuPanel::Edge;

namespace {

constexpr QSize kContent(200, 120);

// The widget comes back without a parent; both callers pass it straight to a MenuPanel and do not
// delete it themselves. Its fixed size is what makes the expected geometry exact.
QWidget* fixedContent() {
    auto* content = new QWidget;
    content->setFixedSize(kContent);
    return content;
}

} // namespace

// The panel's edge: a shadow where a compositor runs, a border where none does, and either way the
// panel itself placed and grown as if it had no edge.
class TestMenuPanel : public QObject {
    Q_OBJECT

private slots:
    // Plasma 6 floats its panels off the screen's edge but reserves only their thickness: the work area
    // gives up the gap at each reserved edge, only where a panel floats.
    void floatingPanelsGap_data() {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QByteArray>("plasmashellrc");
        QTest::addColumn<int>("gap");
        const QByteArray floating =
            "[PlasmaViews][Panel 2]\nfloating=1\n\n[PlasmaViews][Panel 2][Defaults]\nthickness=44\n";
        // Panel 2 turns floating off in its own group and on in its Defaults subgroup. The
        // fixed-panel row expects 0, so the value in Defaults must not win over the panel's own.
        const QByteArray fixed = "[PlasmaViews][Panel 2]\nfloating=0\n[PlasmaViews][Panel 2][Defaults]\nfloating=1\n";
        QTest::newRow("Plasma 6, floating") << "KDE"
                                            << "6" << floating << WorkArea::kPlasmaFloatingGap;
        QTest::newRow("Plasma 6, no settings yet (floats by default)") << "KDE"
                                                                       << "6" << QByteArray() << 8;
        QTest::newRow("Plasma 6, a panel without the key floats")
            << "KDE"
            << "6" << QByteArray("[PlasmaViews][Panel 7]\nalignment=132\n") << 8;
        QTest::newRow("Plasma 6, fixed panel") << "KDE"
                                               << "6" << fixed << 0;
        // One floating panel among several is enough: panel 2 is fixed, panel 3 floats, and the
        // gap is the full 8.
        QTest::newRow("Plasma 6, one fixed, one floating") << "KDE"
                                                           << "6" << fixed + "[PlasmaViews][Panel 3]\nfloating=1\n"
                                                           << 8;
        QTest::newRow("Plasma 5 never floats") << "KDE"
                                               << "5" << floating << 0;
        QTest::newRow("not Plasma") << "XFCE"
                                    << "6" << floating << 0;
        // An empty version must not pass for Plasma 6, even though the settings say floating=1.
        QTest::newRow("Plasma without a version") << "KDE"
                                                  << "" << floating << 0;
    }
    void floatingPanelsGap() {
        // QFETCH finds a column by its name and type at run time, so these must match the
        // addColumn calls; the compiler does not notice a mismatch.
        QFETCH(QString, desktop);
        QFETCH(QString, version);
        QFETCH(QByteArray, plasmashellrc);
        QFETCH(int, gap);
        QCOMPARE(WorkArea::floatingGap(desktop, version, plasmashellrc), gap);
    }

    void workAreaWithoutTheGap_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");
        const QRect screen(0, 0, 1280, 800);
        // The gap comes off where the work area already stops short of the screen. At the bottom
        // 800 - 756 = 44 is reserved, so the height drops by 8 to 748 and the other three edges
        // stay.
        QTest::newRow("bottom panel") << QRect(0, 0, 1280, 756) << QRect(0, 0, 1280, 748);
        // At the top the origin moves as well: y goes from 32 to 40 and the height from 768 to
        // 760, which leaves the bottom edge at 800.
        QTest::newRow("top panel") << QRect(0, 32, 1280, 768) << QRect(0, 40, 1280, 760);
        QTest::newRow("left and bottom") << QRect(50, 0, 1230, 756) << QRect(58, 0, 1222, 748);
        QTest::newRow("no reservation") << screen << screen;
    }
    void workAreaWithoutTheGap() {
        QFETCH(QRect, available);
        QFETCH(QRect, expected);
        QCOMPARE(WorkArea::withoutGap(QRect(0, 0, 1280, 800), available, 8), expected);
        // A gap of 0 must hand the work area back unchanged, whichever edges are reserved.
        QCOMPARE(WorkArea::withoutGap(QRect(0, 0, 1280, 800), available, 0), available);
    }

    void edgeSetsThePanelApart_data() {
        QTest::addColumn<Edge>("edge");
        QTest::addColumn<bool>("dark");
        QTest::newRow("shadow, light") << Edge::shadow << false;
        QTest::newRow("shadow, dark") << Edge::shadow << true;
        QTest::newRow("border, light") << Edge::border << false;
        QTest::newRow("border, dark") << Edge::border << true;
    }
    void edgeSetsThePanelApart() {
        QFETCH(Edge, edge);
        QFETCH(bool, dark);
        QWidget* content = fixedContent();
        MenuPanel panel(content, edge);
        viewsnapshot::setAppearance(&panel, dark);
        const int m = edge == Edge::shadow ? MenuPanel::kShadowMargin : 0;
        // With a margin of 12 the window is 224 by 144 for content of 200 by 120, and the content
        // starts at 12,12. With a border m is 0, so the line lies within the content's area and
        // adds no size.
        QCOMPARE(panel.size(), kContent.grownBy(QMargins(m, m, m, m)));
        QCOMPARE(content->geometry(), QRect(QPoint(m, m), kContent));

        const QImage image = viewsnapshot::render(&panel);
        const QString name = edge == Edge::shadow ? QStringLiteral("panel-shadow") : QStringLiteral("panel-border");
        QVERIFY(image.save(viewsnapshot::path(QStringLiteral("menu"), name, dark)));
        // In device pixels (scale 2).
        const auto at = [&](int x, int y) { return image.pixelColor(2 * x, 2 * y); };
        const QColor fill = panel.palette().color(QPalette::Window);
        const int midX = m + kContent.width() / 2;
        // The content is a plain QWidget that paints nothing itself, so its centre shows the
        // panel's own fill.
        QCOMPARE(at(midX, m + kContent.height() / 2), fill);
        if (edge == Edge::border) {
            // A line on all four sides, in a colour apart from the fill.
            for (const QPoint edgePixel :
                 {QPoint(midX, 0), QPoint(midX, kContent.height() - 1), QPoint(0, kContent.height() / 2),
                  QPoint(kContent.width() - 1, kContent.height() / 2)}) {
                // The last logical pixel is size - 1: row 119 is read at device row 238, the first
                // of its two.
                const QColor c = at(edgePixel.x(), edgePixel.y());
                QVERIFY2(c != fill,
                         qPrintable(QStringLiteral("no border at %1,%2").arg(edgePixel.x()).arg(edgePixel.y())));
                QCOMPARE(c.alpha(), 255);
            }
        } else {
            // A soft shade around the panel, strongest next to it, fading outward, deeper below than
            // above, and clear at the window's corner.
            const int below = m + kContent.height();
            // With a margin of 12 the panel's last row is 131, so below + 1 = 133 is the second
            // row outside it, and below + m - 3 = 141 is close to the window's last row, 143.
            const int nearAlpha = at(midX, below + 1).alpha();
            const int farAlpha = at(midX, below + m - 3).alpha();
            QVERIFY2(nearAlpha > 20, qPrintable(QString::number(nearAlpha)));
            QVERIFY(farAlpha > 0);
            QVERIFY(farAlpha < nearAlpha);
            // Row 10 above and row 133 below are equally far from the panel, so a shadow that is
            // not heavier at the bottom fails here.
            QVERIFY(at(midX, m - 2).alpha() < nearAlpha);
            QCOMPARE(at(0, 0).alpha(), 0);
            QVERIFY(at(midX, below + 1).value() < 80);
        }
    }

    void shadowLeavesPlacementAndGrowthAsWithout() {
        QScreen* screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        const QRect available = screen->availableGeometry();
        QWidget* content = fixedContent();
        MenuPanel panel(content, Edge::shadow);
        const QPoint click(available.center().x(), available.top() + 5);
        panel.openAt(click);
        // place() gets the bare content size, so the frame has to match a panel without margins.
        QCOMPARE(panel.panelFrame(), MenuPanel::place(kContent, click, available, screen->geometry()).frame);
        // QRect::right() is left + width - 1, hence the + 1: the panel's right edge meets the
        // click's x.
        QCOMPARE(panel.panelFrame().right() + 1, click.x());

        // Growing keeps the top-right corner of the panel itself.
        const QRect before = panel.panelFrame();
        // From 200 by 120 the frame grows 60 to the left and 60 down, since its top-right corner
        // stays put.
        panel.followContentSize(QSize(260, 180));
        QCOMPARE(panel.panelFrame().size(), QSize(260, 180));
        QCOMPARE(panel.panelFrame().topRight(), before.topRight());
        QCOMPARE(panel.geometry(), panel.panelFrame().marginsAdded(QMargins(12, 12, 12, 12)));

        // A click on the shadow is a click outside the panel; one on the panel is not.
        QSignalSpy closed(&panel, &MenuPanel::closed);
        // Positions count from the window's corner, shadow included: 20,20 is 8 pixels inside the
        // panel, while 4,40 falls in the 12 pixel margin at the left. The inside click has to come
        // first, because the other one closes the panel. The final count of 1 also shows that the
        // first click sent no signal.
        QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(20, 20));
        QVERIFY(panel.isVisible());
        QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(4, 40));
        QVERIFY(!panel.isVisible());
        QCOMPARE(closed.count(), 1);
    }
};

QTEST_MAIN(TestMenuPanel)
#include "TestMenuPanel.moc"
