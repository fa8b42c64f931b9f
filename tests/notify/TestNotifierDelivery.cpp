/*
 * Checks that the notices Notifier raises reach a notification server on the D-Bus session bus
 * with the right text, actions and hints. Notifier hands them to FreedesktopNotificationCenter,
 * which sends them to a fake server that records the calls; actions invoked on that server come
 * back the same way. Delivery is asynchronous, so the tests poll the server's state, and they
 * prove that a notice was held back by sending a test notice after it. Clock, settings and
 * defaults come from one fixture, torn down after the notifier and the center.
 */
#include "services/Notifier.h"

#include "platform/FreedesktopNotificationCenter.h"
#include "common/UsageFixture.h"
#include "notify/FakeNotificationServer.h"

#include <QDBusConnection>
#include <QLocale>
#include <QTest>

#include <ctime>
#include <memory>

using namespace lumenvane;

namespace {

constexpr const char* kZone = "Asia/Tokyo"; // UTC+9, no daylight saving

// This QDateTime constructor reads local time, so the result is a Tokyo time only once
// initTestCase has set TZ. Example: 21:40 becomes 12:40 UTC.
QDateTime tokyo(int y, int mo, int d, int h, int mi) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi)).toUTC();
}

std::optional<LimitWindow> window(qint64 remaining, const QDateTime& now, qint64 resetIn) {
    return LimitWindow{remaining, now.addSecs(resetIn), std::nullopt};
}

ProviderUsage usage(std::optional<LimitWindow> fiveHour, std::optional<LimitWindow> weekly = std::nullopt) {
    ProviderUsage u(QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc()));
    u.fiveHour = std::move(fiveHour);
    u.weekly = std::move(weekly);
    return u;
}

// Flat list of key and label pairs, as the Notify call carries them; comparing the lists covers
// their order too.
const QStringList kLimitActions{"default", "Open", "open", "Open Claude", "mute", "Mute for today"};
const QStringList kReminderActions{"default", "Open", "remindAtReset", "Remind at reset", "mute", "Mute for today"};

} // namespace

class TestNotifierDelivery : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<UsageSettingsFixture> m_usage;
    std::unique_ptr<FakeNotificationServer> m_server;
    std::unique_ptr<FreedesktopNotificationCenter> m_center;
    std::unique_ptr<Notifier> m_notifier;

    QDateTime now() const { return m_usage->clock.now(); }

    // The application starts on the fixture's defaults file.
    void launch() {
        m_center = std::make_unique<FreedesktopNotificationCenter>(m_usage->defaults, m_usage->clock);
        m_notifier = std::make_unique<Notifier>(m_usage->settings, *m_center, m_usage->defaults, m_usage->clock);
        m_notifier->setUp();
    }

    // The application quits and starts again on the same defaults file.
    void relaunch() {
        // The notifier goes first because it was built on a reference to the center, and both are
        // gone before the fixture they refer to restarts. The fake server keeps running, so its
        // recorded calls span both runs.
        m_notifier.reset();
        m_center.reset();
        m_usage->restart();
        launch();
    }

    // Waits for the next notice on the server and returns it.
    FakeNotificationServer::Call next() {
        // The count is taken on entry, so call this right after the trigger, before anything else
        // runs the event loop.
        const qsizetype before = m_server->calls.size();
        // On failure QTRY_COMPARE leaves its function with a bare return, which does not compile
        // in a function that returns a Call; the lambda takes that return. The failure is still
        // recorded, and the caller goes on with an empty or older Call.
        [&] { QTRY_COMPARE(m_server->calls.size(), before + 1); }();
        return m_server->calls.isEmpty() ? FakeNotificationServer::Call() : m_server->calls.last();
    }

    // The test notice passes every gate; once the server has it, everything sent before has arrived.
    void barrier() {
        const qsizetype before = m_server->calls.size();
        m_notifier->sendTest();
        // The body is compared too, because a real at-reset notice has the same summary; its body
        // here is just "100% left again."
        QTRY_VERIFY(m_server->calls.size() > before &&
                    m_server->calls.last().summary == QLatin1String("Claude 5-hour limit reset") &&
                    m_server->calls.last().body == QLatin1String("100% left again. Weekly still has 48% left."));
    }

private slots:
    void initTestCase() {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs a session bus (run under dbus-run-session)");
        qputenv("TZ", kZone);
        tzset();
        QLocale::setDefault(QLocale::c());
    }

    void init() {
        m_usage = std::make_unique<UsageSettingsFixture>(tokyo(2026, 3, 4, 21, 40),
                                                         UsageSettingsFixture::Providers::asDefault);
        m_server = std::make_unique<FakeNotificationServer>();
        m_server->unknownIdFails = true; // every notice this test acts on is one the server issued
        QVERIFY(m_server->start());
        launch();
        m_usage->settings.setEnabledClaude(true);
        // The answer is polled for, so that no test compares usage before notices are authorized.
        QTRY_COMPARE(m_notifier->authorized(), std::optional<bool>(true));
    }

    void cleanup() {
        m_notifier.reset();
        m_center.reset();
        m_usage.reset();
        m_server.reset();
    }

    void limitNoticeMuteAndClearAll() {
        // The drop from 25 to 0 raises the notice. 7500 seconds are 2h 05m, and 21:40 plus that is
        // 23:45.
        m_notifier->compare(Provider::claude, usage(window(25, now(), 7500)), usage(window(0, now(), 7500)));
        const FakeNotificationServer::Call reached = next();
        QCOMPARE(reached.appName, QStringLiteral("Lumenvane"));
        QCOMPARE(reached.summary, QStringLiteral("Claude 5-hour limit reached"));
        QCOMPARE(reached.body, QStringLiteral("Resets in 2h 05m · 23:45."));
        QCOMPARE(reached.actions, kLimitActions);
        QCOMPARE(reached.hints.value(QStringLiteral("desktop-entry")), QVariant(QStringLiteral("lumenvane")));
        QCOMPARE(reached.hints.value(QStringLiteral("suppress-sound")), QVariant(true));
        QVERIFY(!reached.hints.contains(QStringLiteral("sound-name")));

        m_usage->settings.setNotifySound(true);
        // Only the weekly window is given, so the notice can come from nothing else; 86400 seconds
        // show as 1d 0h.
        m_notifier->compare(Provider::claude, usage(std::nullopt, window(50, now(), 86400)),
                            usage(std::nullopt, window(5, now(), 86400)));
        const FakeNotificationServer::Call low = next();
        QCOMPARE(low.summary, QStringLiteral("Claude weekly limit running low"));
        QCOMPARE(low.body, QStringLiteral("5% left. Resets in 1d 0h."));
        QVERIFY(low.hints.contains(QStringLiteral("sound-name")));

        // "Mute for today" on the first notice: until midnight in Tokyo.
        m_server->invokeAction(reached.id, QStringLiteral("mute"));
        QTRY_COMPARE(m_usage->settings.mutedUntil(), std::optional(tokyo(2026, 3, 5, 0, 0)));
        QTRY_COMPARE(m_server->closed, QList<uint>{reached.id});

        // Muted: nothing reaches the server until the test notice.
        m_notifier->compare(Provider::claude, usage(window(25, now(), 600)), usage(window(0, now(), 600)));
        barrier();
        // The limit notice, the weekly notice and the test notice; the muted one would make four.
        QCOMPARE(m_server->calls.size(), 3);

        m_notifier->clearAll();
        // Muting already closed the first notice, so clearAll adds the other two. Their order does
        // not matter, hence the sets.
        QTRY_COMPARE(m_server->closed.size(), 3);
        QCOMPARE(QSet<uint>(m_server->closed.cbegin(), m_server->closed.cend()),
                 (QSet<uint>{reached.id, low.id, m_server->calls.last().id}));
    }

    void atResetNoticeSurvivesARestart_data() {
        QTest::addColumn<QString>("when");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("free") << "" << true;
        QTest::newRow("in quiet hours") << "quiet" << false;
        QTest::newRow("muted") << "muted" << false;
    }

    void atResetNoticeSurvivesARestart() {
        QFETCH(QString, when);
        QFETCH(bool, delivered);

        // 21:40: the 5-hour window resets at 22:05.
        m_notifier->resetRemindersIfDue({{Provider::claude, usage(window(42, now(), 1500))}});
        const FakeNotificationServer::Call reminder = next();
        QCOMPARE(reminder.summary, QStringLiteral("Claude 5-hour limit resets in 25 min"));
        QCOMPARE(reminder.body, QStringLiteral("Back to 100% at 22:05. 42% left until then."));
        QCOMPARE(reminder.actions, kReminderActions);

        m_server->invokeAction(reminder.id, QStringLiteral("remindAtReset"));
        QTRY_COMPARE(m_center->pendingRequests().size(), 1);
        QCOMPARE(m_center->pendingRequests().first().first, tokyo(2026, 3, 4, 22, 5));

        m_usage->clock.advance(600);
        relaunch();
        QCOMPARE(m_notifier->scheduledAtReset().keys(), QStringList{"claude.fiveHour"});
        QCOMPARE(m_center->pendingRequests().size(), 1);
        QCOMPARE(m_center->pendingRequests().first().second.identifier, QStringLiteral("atReset.claude.fiveHour"));

        // Set only after the request was scheduled and restored, so it is delivery that must
        // respect them. It is 21:50 here: the mute runs to 22:50, past the reset at 22:05.
        if (when == QLatin1String("quiet"))
            m_usage->settings.setQuietHours(QuietHours::tenToEight);
        else if (when == QLatin1String("muted"))
            m_usage->settings.setMutedUntil(now().addSecs(3600));

        const qsizetype before = m_server->calls.size();
        // 600 and 900 seconds make up the 1500 until the reset, so the clock now stands at exactly
        // 22:05 and the request is due.
        m_usage->clock.advance(900);
        m_center->deliverDue();
        barrier();
        // A notice held back is dropped, not kept for later: the request is gone in every row.
        QVERIFY(m_center->pendingRequests().isEmpty());
        if (!delivered) {
            QCOMPARE(m_server->calls.size(), before + 1); // the barrier only
            return;
        }
        QCOMPARE(m_server->calls.size(), before + 2);
        // Notices arrive in order, so the at-reset notice sits at the old count and the test
        // notice after it.
        const FakeNotificationServer::Call atReset = m_server->calls[before];
        QCOMPARE(atReset.summary, QStringLiteral("Claude 5-hour limit reset"));
        QCOMPARE(atReset.body, QStringLiteral("100% left again."));
        QCOMPARE(atReset.actions, kLimitActions);
    }
};

QTEST_GUILESS_MAIN(TestNotifierDelivery)
#include "TestNotifierDelivery.moc"
#include "moc_FakeNotificationServer.cpp"
