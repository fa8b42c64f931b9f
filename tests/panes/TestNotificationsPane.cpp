#include "ui/settings/panes/NotificationsPane.h"

#include "platform/FreedesktopNotificationCenter.h"
#include "services/Notifier.h"
#include "ui/settings/ButtonRow.h"
#include "ui/settings/LinkRow.h"
#include "ui/settings/PopupRow.h"
#include "ui/settings/SettingsGroup.h"
#include "ui/settings/ToggleRow.h"
#include "ui/settings/ToggleSwitch.h"
#include "common/EnvGuard.h"
#include "common/Files.h"
#include "common/LocaleTime.h"
#include "common/UsageFixture.h"
#include "notify/FakeNotificationServer.h"
#include "panes/PaneHost.h"

#include <QComboBox>
#include <QDBusConnection>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace lumenvane;
using paneshost::PaneHost;

namespace {

// The notification side of the application on the private session bus; a notification server
// answers only when the test starts one.
struct Notifications : UsageSettingsFixture {
    // Order matters here: the notifier is built on the centre, and both may talk to the server, so
    // the server is declared first and destroyed last of the three.
    FakeNotificationServer server;
    std::unique_ptr<FreedesktopNotificationCenter> center;
    std::unique_ptr<Notifier> notifier;

    // The clock is set to 17 December 2026, 15:00 UTC, so the dates in the tests below, such as a
    // mute until the 18th, do not depend on the day of the run.
    explicit Notifications(bool withServer)
        : UsageSettingsFixture(Options{.now = QDateTime(QDate(2026, 12, 17), QTime(15, 0), QTimeZone::utc()),
                                       .providers = Providers::asDefault}) {
        if (withServer)
            QVERIFY(server.start());
        // Made after the optional server start, so that with withServer set, a server is already
        // on the bus when the centre is created and setUp() runs.
        center = std::make_unique<FreedesktopNotificationCenter>(defaults, clock);
        notifier = std::make_unique<Notifier>(settings, *center, defaults, clock);
        notifier->setUp();
    }
    // Undoes the construction in reverse: the notifier goes before the centre it refers to, and
    // both go before the inherited settings, defaults and clock they were given.
    ~Notifications() {
        notifier.reset();
        center.reset();
    }
};

} // namespace

class TestNotificationsPane : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs a session bus (run under dbus-run-session)");
        // The pane writes dates in the default locale. Fixing it here keeps expected texts such as
        // "Dec 18, 2026" independent of the machine's language.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void switchesWriteTheirSettings_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("sub");
        QTest::addColumn<QString>("key");
        QTest::newRow("reset") << "Limit reset"
                               << "When a 5-hour or weekly limit refills."
                               << "notifyReset";
        QTest::newRow("reminder") << "Reset reminder"
                                  << "Shortly before a limit that isn’t full refills."
                                  << "notifyBeforeReset";
        // The 20% in this text is the default threshold; runningLowFollowsTheThreshold checks that
        // it changes with the setting.
        QTest::newRow("low") << "Running low"
                             << "When a limit crosses below 20%."
                             << "notifyLow";
        QTest::newRow("zero") << "Limit reached"
                              << ""
                              << "notifyZero";
        QTest::newRow("weekly") << "Weekly summary"
                                << "Monday morning recap of your weekly limits."
                                << "notifyWeekly";
        QTest::newRow("sound") << "Play sound"
                               << ""
                               << "notifySound";
    }
    void switchesWriteTheirSettings() {
        QFETCH(QString, label);
        QFETCH(QString, sub);
        QFETCH(QString, key);
        // No server is started, so this also shows that the switches work without one.
        Notifications n(false);
        NotificationsPane pane(n.settings, *n.notifier);
        ToggleRow* row = paneshost::row<ToggleRow>(&pane, label);
        QVERIFY(row);
        QCOMPARE(row->sub(), sub);
        const bool before = n.settings.property(qPrintable(key)).toBool();
        QCOMPARE(row->isOn(), before);
        row->toggle()->click();
        QCOMPARE(n.settings.property(qPrintable(key)).toBool(), !before);
        // Reads the defaults file straight after the click, without running the event loop, so the
        // setting must already have been written by then.
        QCOMPARE(testfiles::readObject(n.defaults.filePath()).value(key).toBool(), !before);
    }

    void leadTimeFollowsTheReminderSwitch() {
        Notifications n(false);
        NotificationsPane pane(n.settings, *n.notifier);
        PopupRow* remind = pane.remindRow();
        QStringList titles;
        for (int i = 0; i < remind->picker()->count(); ++i)
            titles << remind->picker()->itemText(i);
        QCOMPARE(titles, QStringList({"15 min", "30 min", "1 hour", "2 hours"}));
        // One step down reaches "1 hour", the third title, so the picker has to start at "30 min".
        QTest::keyClick(remind->picker(), Qt::Key_Down);
        QCOMPARE(n.settings.remindMinutes(), 60);

        // The first click has to turn the reminder off, so this relies on it being on by default.
        // The second turns it on again and shows that the 60 minutes chosen above outlived the
        // time the row was disabled.
        paneshost::row<ToggleRow>(&pane, QStringLiteral("Reset reminder"))->toggle()->click();
        QVERIFY(remind->isFaded());
        QVERIFY(!remind->isEnabled());
        paneshost::row<ToggleRow>(&pane, QStringLiteral("Reset reminder"))->toggle()->click();
        QVERIFY(!remind->isFaded());
        QCOMPARE(remind->currentTitle(), QStringLiteral("1 hour"));
    }

    void runningLowFollowsTheThreshold() {
        Notifications n(false);
        NotificationsPane pane(n.settings, *n.notifier);
        // Changed after the pane was built, so the row has to update its text and not just read
        // the threshold once.
        n.settings.setLowThreshold(30);
        QCOMPARE(pane.runningLowRow()->sub(), QStringLiteral("When a limit crosses below 30%."));
    }

    void quietHoursPersistTheirRawValue() {
        Notifications n(false);
        NotificationsPane pane(n.settings, *n.notifier);
        auto* quiet = paneshost::row<PopupRow>(&pane, QStringLiteral("Quiet hours"));
        QVERIFY(quiet);
        QCOMPARE(quiet->currentTitle(), QStringLiteral("Off"));
        QTest::keyClick(quiet->picker(), Qt::Key_Down);
        QCOMPARE(quiet->currentTitle(), QStringLiteral("10 PM – 8 AM"));
        // What is stored is the raw value, not the title on screen, so the wording of a title can
        // change without making saved settings unreadable.
        QCOMPARE(testfiles::readObject(n.defaults.filePath()).value(QStringLiteral("quietHours")).toString(),
                 QStringLiteral("tenToEight"));
    }

    void mutedRowShowsAndLiftsTheMute() {
        Notifications n(false);
        auto* pane = new NotificationsPane(n.settings, *n.notifier);
        PaneHost host(pane);
        // isVisible() is true only when the parents are shown too. Without this the first check
        // below would pass for the wrong reason and the later ones could not pass.
        QVERIFY(host.show());
        QVERIFY(!pane->mutedRow()->isVisible());

        // As "Mute for today" sets it: until the start of tomorrow.
        n.settings.setMutedUntil(QDateTime(QDate(2026, 12, 18), QTime(0, 0), QTimeZone::utc()));
        QVERIFY(pane->mutedRow()->isVisible());
        QCOMPARE(pane->mutedRow()->sub(), withLocaleAmPm(QStringLiteral("Until Dec 18, 2026 12:00 AM")));

        pane->mutedRow()->button()->click();
        QCOMPARE(n.settings.mutedUntil(), std::nullopt);
        // Lifting the mute removes the key from the file; an empty value left behind would fail
        // here.
        QVERIFY(!testfiles::readObject(n.defaults.filePath()).contains(QStringLiteral("mutedUntil")));
        QVERIFY(!pane->mutedRow()->isVisible());

        // A mute that has run out is no mute.
        n.settings.setMutedUntil(n.clock.now().addSecs(-60));
        // The setting still holds a time, one minute behind the clock, so the row has to compare
        // it with the present and not merely look whether one is set.
        QVERIFY(!pane->mutedRow()->isVisible());
    }

    void testNoticeReachesTheServer() {
        Notifications n(true);
        // Ends an hour after the fixture's present, so the mute is in force when the button is
        // clicked.
        n.settings.setMutedUntil(n.clock.now().addSecs(3600)); // the test ignores a mute
        auto* pane = new NotificationsPane(n.settings, *n.notifier);
        PaneHost host(pane);
        QVERIFY(host.show());
        // The answer comes over the bus after the pane is shown and is an optional until then.
        // Waiting for true makes the empty note below mean that the server was found, not that
        // nothing is known yet.
        QTRY_COMPARE(n.notifier->authorized(), std::optional<bool>(true));
        QCOMPARE(pane->alertsGroup()->note(), QString());

        QTest::mouseClick(pane->testRow()->button(), Qt::LeftButton);
        // The call crosses the bus, so its arrival is waited for, and first() is read only once
        // the list has an entry.
        QTRY_COMPARE(n.server.calls.size(), 1);
        QCOMPARE(n.server.calls.first().summary, QStringLiteral("Claude 5-hour limit reset"));
        QCOMPARE(n.server.calls.first().appName, QStringLiteral("Lumenvane"));
    }

    void noteShowsWhenNoServerAnswers() {
        Notifications n(false);
        auto* pane = new NotificationsPane(n.settings, *n.notifier);
        PaneHost host(pane);
        QCOMPARE(pane->alertsGroup()->note(), QString()); // not known yet
        QVERIFY(host.show());
        QTRY_COMPARE(pane->alertsGroup()->note(), NotificationsPane::deniedNote);
        QCOMPARE(NotificationsPane::deniedNote,
                 QStringLiteral("Notifications can’t be shown: no notification service answers."));

        // A server comes up; the pane learns of it the next time it is shown.
        QVERIFY(n.server.start());
        host.widget.hide();
        host.widget.show();
        QTRY_COMPARE(pane->alertsGroup()->note(), QString());
    }

    // The row names the running desktop and starts its own settings tool; a desktop without one (or
    // with only another desktop's tool) gets no row.
    void settingsLinkRunsTheDesktopsTool_data() {
        // desktop becomes XDG_CURRENT_DESKTOP, which may be a list with colons, as in
        // "ubuntu:GNOME". installed is the one program put on PATH. An empty label means that no
        // row is expected, and arguments is what the program must be started with.
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("arguments");
        QTest::newRow("Xfce") << "XFCE"
                              << "xfce4-notifyd-config"
                              << "Open Xfce notification settings"
                              << "";
        QTest::newRow("GNOME") << "ubuntu:GNOME"
                               << "gnome-control-center"
                               << "Open GNOME notification settings"
                               << "notifications";
        QTest::newRow("KDE") << "KDE"
                             << "systemsettings"
                             << "Open KDE Plasma notification settings"
                             << "kcm_notifications";
        QTest::newRow("KDE with GNOME's tool") << "KDE"
                                               << "gnome-control-center"
                                               << ""
                                               << "";
        QTest::newRow("no known desktop") << "i3"
                                          << "xfce4-notifyd-config"
                                          << ""
                                          << "";
    }
    void settingsLinkRunsTheDesktopsTool() {
        QFETCH(QString, desktop);
        QFETCH(QString, installed);
        QFETCH(QString, label);
        QFETCH(QString, arguments);
        QTemporaryDir bin;
        const QString marker = bin.filePath(QStringLiteral("ran"));
        const QString tool = bin.filePath(installed);
        QVERIFY(testfiles::write(tool, "#!/bin/sh\necho \"$@\" > '" + marker.toUtf8() + "'\n"));
        // The file must be executable, or it could not be started as a program.
        QVERIFY(QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        EnvGuard path("PATH");
        EnvGuard current("XDG_CURRENT_DESKTOP");
        // Only the stand-in: this machine's own tools must not decide the outcome.
        qputenv("PATH", bin.path().toUtf8());
        qputenv("XDG_CURRENT_DESKTOP", desktop.toUtf8());

        // The pane is built only after the environment is set, so it meets this desktop and this
        // PATH whether it looks them up when built or when shown.
        Notifications n(false);
        auto* pane = new NotificationsPane(n.settings, *n.notifier);
        PaneHost host(pane);
        QVERIFY(host.show());
        LinkRow* row = pane->settingsLinkRow();
        // The row object exists even where no tool fits and is only hidden, so visibility is
        // checked and the click is left out.
        if (label.isEmpty()) {
            QVERIFY(!row->isVisible());
            return;
        }
        QVERIFY(row->isVisible());
        QCOMPARE(row->label(), label);
        QCOMPARE(row->button()->accessibleName(), label);
        QTest::mouseClick(row->button(), Qt::LeftButton);
        QTRY_VERIFY(QFile::exists(marker));
        QFile ran(marker);
        QVERIFY(ran.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(ran.readAll()).trimmed(), arguments);
    }

    void snapshots() {
        Notifications n(false);
        // The mute brings up the muted row and the reminder is off so that its lead time is faded,
        // which puts both less common states into one picture.
        n.settings.setMutedUntil(QDateTime(QDate(2026, 12, 18), QTime(0, 0), QTimeZone::utc()));
        n.settings.setNotifyBeforeReset(false);
        auto* pane = new NotificationsPane(n.settings, *n.notifier);
        PaneHost host(pane);
        QVERIFY(host.show());
        // The note arrives late and is part of the picture, so the pictures wait for it.
        QTRY_COMPARE(pane->alertsGroup()->note(), NotificationsPane::deniedNote);
        QVERIFY(host.snapshots(QStringLiteral("notifications-full")));
    }
};

QTEST_MAIN(TestNotificationsPane)
#include "TestNotificationsPane.moc"
