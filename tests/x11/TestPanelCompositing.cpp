// The panel's edge follows the X server's compositor as it comes and goes: a translucent window (a
// visual with alpha) with a drawn shadow while one runs, an opaque window with a border and cut corners
// while none does; black corners otherwise. A real compositor (xcompmgr) on a private X server.
#include "ui/menu/MenuPanel.h"
#include "ui/platform/X11Windows.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace lumenvane;

namespace {

// The colour depth of the panel's window as the X server has it.
int depthOf(QWidget* window) {
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"), {"-id", QString::number(window->winId())});
    if (!xwininfo.waitForFinished(5000))
        return -1;
    for (const QByteArray& line : xwininfo.readAllStandardOutput().split('\n'))
        if (line.trimmed().startsWith("Depth:"))
            return line.mid(line.indexOf(':') + 1).trimmed().toInt();
    return -1;
}

} // namespace

class TestPanelCompositing : public QObject {
    Q_OBJECT

private slots:
    void edgeFollowsTheCompositor() {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the X server of with-xvfb.sh");
        if (QStandardPaths::findExecutable("xcompmgr").isEmpty())
            QSKIP("xcompmgr is not installed");
        auto* content = new QWidget;
        content->setFixedSize(300, 200);
        MenuPanel panel(content);
        QVERIFY(!X11Windows::compositorRunning());
        QCOMPARE(panel.edge(), MenuPanel::Edge::border);
        panel.openAt(QPoint(600, 10));
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QCOMPARE(depthOf(&panel), 24);
        panel.hide();

        QProcess compositor;
        compositor.start("xcompmgr", {});
        QVERIFY(compositor.waitForStarted());
        QTRY_VERIFY(X11Windows::compositorRunning());
        panel.openAt(QPoint(600, 10));
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QCOMPARE(panel.edge(), MenuPanel::Edge::shadow);
        QCOMPARE(depthOf(&panel), 32);
        QCOMPARE(panel.panelFrame().size(), QSize(300, 200));
        // Opened once more while it stays: the same window.
        const WId window = panel.winId();
        panel.hide();
        panel.openAt(QPoint(600, 10));
        QCOMPARE(panel.winId(), window);
        panel.hide();

        compositor.terminate();
        QVERIFY(compositor.waitForFinished(5000));
        QTRY_VERIFY(!X11Windows::compositorRunning());
        panel.openAt(QPoint(600, 10));
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QCOMPARE(panel.edge(), MenuPanel::Edge::border);
        QCOMPARE(depthOf(&panel), 24);
        QCOMPARE(panel.panelFrame().size(), QSize(300, 200));
        panel.hide();
    }
};

QTEST_MAIN(TestPanelCompositing)
#include "TestPanelCompositing.moc"
