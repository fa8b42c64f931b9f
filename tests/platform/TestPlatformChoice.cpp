/*
 * Checks how PlatformChoice turns environment variables and the answer of an X server into a Qt
 * platform, a headless flag and the kind of desktop. Most tests hand from() a made-up environment,
 * with a callback in place of a real X server. The last one works on the process environment
 * through current() and decide(). Since decide() fixes its result for the rest of the process,
 * tests that need an undecided state have to run before it.
 */
#include "platform/PlatformChoice.h"

#include "common/EnvGuard.h"

#include <QTest>

using namespace lumenvane;

// Lets the enum serve as a data column, which addColumn and QFETCH need.
Q_DECLARE_METATYPE(PlatformChoice::Desktop)

class TestPlatformChoice : public QObject {
    Q_OBJECT

private slots:
    void choice_data() {
        QTest::addColumn<QStringList>("variables");
        QTest::addColumn<bool>("xAnswers");
        // Empty means that no platform is imposed.
        QTest::addColumn<QByteArray>("platform");
        QTest::addColumn<bool>("headless");
        QTest::addColumn<bool>("waylandSession");
        QTest::newRow("X11 and Wayland: XWayland")
            << QStringList{"DISPLAY=:0", "WAYLAND_DISPLAY=wayland-0"} << true << QByteArray("xcb") << false << true;
        QTest::newRow("X11 only") << QStringList{"DISPLAY=:0"} << true << QByteArray() << false << false;
        QTest::newRow("X11 in a session that says Wayland")
            << QStringList{"DISPLAY=:0", "XDG_SESSION_TYPE=wayland"} << true << QByteArray() << false << true;
        QTest::newRow("Wayland only") << QStringList{"WAYLAND_DISPLAY=wayland-0"} << true << QByteArray() << false
                                      << true;
        // The callback would say no here, yet the result is not headless: with wayland asked for,
        // the X server plays no part.
        QTest::newRow("the user's choice stands")
            << QStringList{"DISPLAY=:0", "WAYLAND_DISPLAY=wayland-0", "QT_QPA_PLATFORM=wayland"} << false
            << QByteArray() << false << true;
        QTest::newRow("no display: headless") << QStringList{} << true << QByteArray("offscreen") << true << false;
        QTest::newRow("empty values count as unset")
            << QStringList{"DISPLAY=", "WAYLAND_DISPLAY="} << true << QByteArray("offscreen") << true << false;
        QTest::newRow("an X display that does not answer: headless")
            << QStringList{"DISPLAY=:99"} << false << QByteArray("offscreen") << true << false;
        QTest::newRow("X asked for, and it does not answer: headless")
            << QStringList{"DISPLAY=:99", "QT_QPA_PLATFORM=xcb"} << false << QByteArray("offscreen") << true << false;
        QTest::newRow("X does not answer beside Wayland: Wayland")
            << QStringList{"DISPLAY=:99", "WAYLAND_DISPLAY=wayland-0"} << false << QByteArray("wayland") << false
            << true;
    }
    void choice() {
        QFETCH(QStringList, variables);
        QFETCH(bool, xAnswers);
        QFETCH(QByteArray, platform);
        QFETCH(bool, headless);
        QFETCH(bool, waylandSession);
        QProcessEnvironment env;
        // The split is at the first '=' and the rest is the value. "DISPLAY=:0" gives DISPLAY and
        // ":0", while "DISPLAY=" puts in an empty value, which is not the same as leaving the
        // variable out.
        for (const QString& v : variables)
            env.insert(v.section('=', 0, 0), v.section('=', 1));
        QStringList asked;
        const PlatformChoice choice = PlatformChoice::from(env, [&](const QString& display) {
            asked << display;
            return xAnswers;
        });
        QCOMPARE(choice.platform, platform);
        QCOMPARE(choice.headless, headless);
        QCOMPARE(choice.waylandSession, waylandSession);
        QCOMPARE(choice.headlessReason.isEmpty(), !headless);
        // The rows that end headless after a question all use display :99, so the text can be
        // fixed. With no display at all, a reason is required but its wording is left open.
        if (headless && !asked.isEmpty())
            QCOMPARE(choice.headlessReason, QStringLiteral("the display :99 does not answer"));
        // The X server is asked only where it would be used.
        const bool usesX = !env.value("DISPLAY").isEmpty() &&
                           (env.value("QT_QPA_PLATFORM").isEmpty() || env.value("QT_QPA_PLATFORM") == "xcb");
        // Comparing the whole list also catches a second question to the same display.
        QCOMPARE(asked, usesX ? QStringList{env.value("DISPLAY")} : QStringList());
    }

    void desktop_data() {
        QTest::addColumn<QString>("current");
        QTest::addColumn<PlatformChoice::Desktop>("desktop");
        QTest::newRow("GNOME") << "GNOME" << PlatformChoice::Desktop::gnome;
        // XDG_CURRENT_DESKTOP is a list separated by colons, and one part that reads GNOME is
        // enough.
        QTest::newRow("Ubuntu's GNOME") << "ubuntu:GNOME" << PlatformChoice::Desktop::gnome;
        QTest::newRow("Plasma") << "KDE" << PlatformChoice::Desktop::kde;
        QTest::newRow("Xfce") << "XFCE" << PlatformChoice::Desktop::other;
        QTest::newRow("GNOME Flashback's parts are GNOME's")
            << "GNOME-Flashback:GNOME" << PlatformChoice::Desktop::gnome;
        QTest::newRow("none") << "" << PlatformChoice::Desktop::other;
    }
    void desktop() {
        QFETCH(QString, current);
        QFETCH(PlatformChoice::Desktop, desktop);
        QProcessEnvironment env;
        env.insert("XDG_CURRENT_DESKTOP", current);
        // With Wayland and no DISPLAY there is no X server to ask, so from() can be called without
        // a callback.
        env.insert("WAYLAND_DISPLAY", "wayland-0");
        QCOMPARE(PlatformChoice::from(env).desktop, desktop);
    }

    // Before main decides, each part asks the environment as it is; once decided, the choice holds for
    // the whole run, whatever the environment says later, and the display is asked once.
    void decidedOnceForTheRun() {
        EnvGuard display("DISPLAY");
        EnvGuard wayland("WAYLAND_DISPLAY");
        EnvGuard qpa("QT_QPA_PLATFORM");
        qunsetenv("WAYLAND_DISPLAY");
        qunsetenv("QT_QPA_PLATFORM");
        qputenv("DISPLAY", ":98");
        // Nothing has been decided yet, so this reflects the variables just set: a display is
        // named, and that is enough not to be headless.
        QVERIFY(!PlatformChoice::current().headless);
        int asked = 0;
        const PlatformChoice decided = PlatformChoice::decide([&](const QString&) {
            ++asked;
            return false;
        });
        QVERIFY(decided.headless);
        // The environment now says the opposite. Read afresh, it would give a Wayland session with
        // a display.
        qunsetenv("DISPLAY");
        qputenv("WAYLAND_DISPLAY", "wayland-0");
        QVERIFY(PlatformChoice::current().headless);
        QVERIFY(!PlatformChoice::current().waylandSession);
        // This callback would answer yes and raise the count to 2. The old result and a count of 1
        // show that the first decision is handed back.
        QVERIFY(PlatformChoice::decide([&](const QString&) { return ++asked > 0; }).headless);
        QCOMPARE(asked, 1);
    }
};

QTEST_GUILESS_MAIN(TestPlatformChoice)
#include "TestPlatformChoice.moc"
