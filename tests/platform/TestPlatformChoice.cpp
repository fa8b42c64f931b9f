#include "platform/PlatformChoice.h"

#include <QTest>

using namespace lumenvane;

class TestPlatformChoice : public QObject {
    Q_OBJECT

private slots:
    void choice_data() {
        QTest::addColumn<QStringList>("variables");
        QTest::addColumn<QByteArray>("platform");
        QTest::addColumn<bool>("headless");
        QTest::addColumn<bool>("waylandSession");
        QTest::newRow("X11 and Wayland: XWayland")
            << QStringList{"DISPLAY=:0", "WAYLAND_DISPLAY=wayland-0"} << QByteArray("xcb") << false << true;
        QTest::newRow("X11 only") << QStringList{"DISPLAY=:0"} << QByteArray() << false << false;
        QTest::newRow("X11 in a session that says Wayland")
            << QStringList{"DISPLAY=:0", "XDG_SESSION_TYPE=wayland"} << QByteArray() << false << true;
        QTest::newRow("Wayland only") << QStringList{"WAYLAND_DISPLAY=wayland-0"} << QByteArray() << false << true;
        QTest::newRow("the user's choice stands")
            << QStringList{"DISPLAY=:0", "WAYLAND_DISPLAY=wayland-0", "QT_QPA_PLATFORM=wayland"} << QByteArray()
            << false << true;
        QTest::newRow("no display: headless") << QStringList{} << QByteArray("offscreen") << true << false;
        QTest::newRow("empty values count as unset")
            << QStringList{"DISPLAY=", "WAYLAND_DISPLAY="} << QByteArray("offscreen") << true << false;
    }
    void choice() {
        QFETCH(QStringList, variables);
        QFETCH(QByteArray, platform);
        QFETCH(bool, headless);
        QFETCH(bool, waylandSession);
        QProcessEnvironment env;
        for (const QString& v : variables)
            env.insert(v.section('=', 0, 0), v.section('=', 1));
        const PlatformChoice choice = PlatformChoice::from(env);
        QCOMPARE(choice.platform, platform);
        QCOMPARE(choice.headless, headless);
        QCOMPARE(choice.waylandSession, waylandSession);
    }
};

QTEST_GUILESS_MAIN(TestPlatformChoice)
#include "TestPlatformChoice.moc"
