/*
 * Checks that a hot key built without an X server stays unregistered, silently and without running
 * its callback.
 */
#include "services/HotKey.h"
#include "ui/platform/X11GlobalShortcut.h"

#include <QGuiApplication>
#include <QTest>

using namespace lumenvane;

// Runs on the offscreen platform: no X11 connection to grab anything on.
class TestGlobalShortcutWithoutX11 : public QObject {
    Q_OBJECT
private slots:
    void registersNothingAndStaysQuiet() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
        // Set before the objects below are built, so warnings from their constructors also fail
        // the test.
        QTest::failOnWarning(QRegularExpression(".*"));
        X11GlobalShortcut shortcuts;
        QVERIFY(!shortcuts.isAvailable());
        int runs = 0;
        HotKey hotKey(shortcuts, Qt::Key_U, Qt::ControlModifier | Qt::AltModifier, [&] { ++runs; });
        QVERIFY(!hotKey.isRegistered());
        // Nothing is registered here, so this release must pass without a warning.
        shortcuts.ungrab(1);
        QCOMPARE(runs, 0);
    }
};

QTEST_MAIN(TestGlobalShortcutWithoutX11)
#include "TestGlobalShortcutWithoutX11.moc"
