/*
 * Drives a usage store through merging, window roll-over, tick scheduling, saving and switching
 * providers. A test feeds updates to ingest, moves the fixture's clock by hand and calls tick
 * itself, then looks at the usage, the recorded notification calls, the next tick time or the
 * snapshot on disk. The clock, settings and stored defaults belong to the fixture and outlast a
 * store, so making a second store in one test acts as a restart. Whatever a store should load at
 * its start has to be in place before makeStore.
 */
#include "model/UsageStore.h"

#include "model/Fmt.h"

#include "common/UsageFixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace lumenvane;

namespace {

// Keeps a copy of each call's arguments, so a test can count the calls and look at the values as
// they were at that moment, whatever the store does to its own data later.
struct RecordingNotifications : UsageNotifications {
    struct Comparison {
        Provider provider;
        std::optional<ProviderUsage> oldUsage;
        ProviderUsage newUsage;
    };
    QList<Comparison> comparisons;
    QList<ProviderUsageList> summaries;
    QList<ProviderUsageList> reminders;

    void compare(Provider p, const std::optional<ProviderUsage>& o, const ProviderUsage& n) override {
        comparisons.append({p, o, n});
    }
    void weeklySummaryIfDue(const ProviderUsageList& u) override { summaries.append(u); }
    void resetRemindersIfDue(const ProviderUsageList& u) override { reminders.append(u); }
};

LimitWindow win(qint64 remaining, std::optional<QDateTime> resetsAt = std::nullopt) {
    return LimitWindow{remaining, resetsAt, std::nullopt};
}

// Builds an update from just the parts a test cares about. No observation time makes the store
// stamp the current one, and a window left out of the map is not a request to remove it.
UsageUpdate update(Provider p, std::map<LimitKind, LimitWindow> windows, std::optional<QDateTime> observedAt = {},
                   std::optional<QString> plan = {}, bool noWeekly = false) {
    UsageUpdate u;
    u.provider = p;
    u.windows = std::move(windows);
    u.observedAt = observedAt;
    u.plan = plan;
    u.noWeeklyLimit = noWeekly;
    return u;
}

} // namespace

class TestUsageStore : public QObject {
    Q_OBJECT

    // Both providers on; each test makes its stores, as many as it restarts.
    std::unique_ptr<UsageSettingsFixture> m_usage;
    RecordingNotifications m_notes;
    // A Monday at noon. Local midnight and the nine o'clock summary are hours away, so the short
    // waits computed from t0 aren't cut by them.
    QDateTime t0 = QDateTime(QDate(2026, 5, 4), QTime(12, 0), QTimeZone::utc());

    QString path() const { return m_usage->defaults.filePath(); }

    std::unique_ptr<UsageStore> makeStore() { return m_usage->makeStore(m_notes); }

    // Opens the file afresh, so the result is what was written out, not a change still waiting in
    // the fixture's own object. A missing key gives an empty object too; a test that needs the
    // difference asks contains().
    QJsonObject snapshot() const {
        const auto bytes = Defaults(path()).data(UsageStore::kSnapshotKey);
        return bytes ? QJsonDocument::fromJson(*bytes).object() : QJsonObject();
    }

    void writeSnapshot(const QByteArray& json) { m_usage->defaults.setValue(UsageStore::kSnapshotKey, json); }

    int fileWrites = 0;

private slots:
    // Qt Test calls this before every test function and every data row. The fixture is new each
    // time, so the connection that counts writes has to be made again.
    void init() {
        m_usage = std::make_unique<UsageSettingsFixture>(t0);
        m_notes = RecordingNotifications();
        fileWrites = 0;
        connect(&m_usage->defaults, &Defaults::valueChanged, this, [this](const QString& key) {
            if (key == UsageStore::kSnapshotKey)
                ++fileWrites;
        });
    }

    void staleness() {
        auto store = makeStore();
        store->ingest({update(Provider::claude, {{LimitKind::fiveHour, win(50)}}, t0)});
        // Equal observation time: dropped, no notification.
        const int before = m_notes.comparisons.size();
        // A stale update lands in neither list: applied is for merged ones, ignored for those of a
        // switched-off provider.
        auto r = store->ingest({update(Provider::claude, {{LimitKind::fiveHour, win(40)}}, t0)});
        QVERIFY(r.applied.isEmpty() && r.ignored.isEmpty());
        QCOMPARE(m_notes.comparisons.size(), before);
        QCOMPARE(store->usage().at(Provider::claude).fiveHour->remaining, 50);
        // One second later: merged.
        store->ingest({update(Provider::claude, {{LimitKind::fiveHour, win(40)}}, t0.addSecs(1))});
        QCOMPARE(store->usage().at(Provider::claude).fiveHour->remaining, 40);
        // No observation time: always merged, stamped with the current time.
        m_usage->clock.advance(5);
        store->ingest({update(Provider::claude, {{LimitKind::fiveHour, win(30)}})});
        QCOMPARE(store->usage().at(Provider::claude).updatedAt, t0.addSecs(5));
    }

    // The plan of an observation already merged, learnt later, is taken without the rest of the update.
    void staleUpdateStillNamesThePlan() {
        auto store = makeStore();
        store->ingest({update(Provider::claude, {{LimitKind::fiveHour, win(50)}}, t0)});
        const int before = m_notes.comparisons.size();
        const auto r = store->ingest({update(Provider::claude, {{LimitKind::fiveHour, win(40)}}, t0, "Max")});
        QVERIFY(r.applied.isEmpty() && r.ignored.isEmpty());
        QCOMPARE(m_notes.comparisons.size(), before);
        const ProviderUsage& u = store->usage().at(Provider::claude);
        QCOMPARE(u.plan, std::optional<QString>("Max"));
        QCOMPARE(u.fiveHour->remaining, 50);
        QCOMPARE(u.updatedAt, t0);
    }

    void firstDataIsNeverStale() {
        auto store = makeStore();
        // Three days old, but nothing is stored for this provider to be older than, so it is taken
        // with its own time.
        store->ingest({update(Provider::chatgpt, {{LimitKind::weekly, win(70)}}, t0.addDays(-3))});
        QCOMPARE(store->usage().at(Provider::chatgpt).updatedAt, t0.addDays(-3));
    }

    void batchReportsAppliedAndIgnoredAndSavesOnce() {
        m_usage->settings.setEnabled(Provider::chatgpt, false);
        auto store = makeStore();
        // Reset after the store is made, so that only the batch's writes count.
        fileWrites = 0;
        const auto r = store->ingest({update(Provider::chatgpt, {{LimitKind::fiveHour, win(1)}}),
                                      update(Provider::claude, {{LimitKind::fiveHour, win(2)}}),
                                      update(Provider::claude, {{LimitKind::weekly, win(3)}})});
        // One entry per merged update, not per provider, hence the same provider twice.
        QCOMPARE(r.applied, (QList<Provider>{Provider::claude, Provider::claude}));
        QCOMPARE(r.ignored, QList<Provider>{Provider::chatgpt});
        QCOMPARE(fileWrites, 1);
        // The second Claude update merged onto the first.
        QCOMPARE(store->usage().at(Provider::claude).fiveHour->remaining, 2);
        QCOMPARE(store->usage().at(Provider::claude).weekly->remaining, 3);
        QVERIFY(!store->usage().count(Provider::chatgpt));
    }

    void mergeKeepsWhatTheUpdateLeavesOut() {
        auto store = makeStore();
        store->ingest({update(Provider::claude, {{LimitKind::fiveHour, win(10)}, {LimitKind::weekly, win(60)}}, {},
                              QStringLiteral("Max"))});
        // The plan is present but has no text, and that doesn't replace "Max".
        store->ingest({update(Provider::claude, {{LimitKind::fiveHour, win(9)}}, {}, QString())});
        const ProviderUsage u = store->usage().at(Provider::claude);
        QCOMPARE(u.plan, std::optional<QString>("Max"));
        QCOMPARE(u.weekly->remaining, 60);
        QCOMPARE(u.fiveHour->remaining, 9);
        // Notifications get the merged states before and after, 10 and then 9, not the bare
        // update.
        const auto& c = m_notes.comparisons.last();
        QCOMPARE(c.oldUsage->fiveHour->remaining, 10);
        QCOMPARE(c.newUsage.fiveHour->remaining, 9);
    }

    // A window a source saw end goes; a window of that kind in the same update wins, and a stale update
    // removes nothing.
    void goneWindowIsRemoved() {
        auto store = makeStore();
        store->ingest({update(Provider::chatgpt, {{LimitKind::fiveHour, win(10)}, {LimitKind::weekly, win(60)}}, t0)});
        UsageUpdate stale = update(Provider::chatgpt, {{LimitKind::weekly, win(50)}}, t0);
        stale.gone = {LimitKind::fiveHour};
        store->ingest({stale});
        QCOMPARE(store->usage().at(Provider::chatgpt).fiveHour->remaining, 10);

        UsageUpdate weeklyOnly = update(Provider::chatgpt, {{LimitKind::weekly, win(50)}}, t0.addSecs(1));
        weeklyOnly.gone = {LimitKind::fiveHour};
        store->ingest({weeklyOnly});
        ProviderUsage u = store->usage().at(Provider::chatgpt);
        QVERIFY(!u.fiveHour);
        QCOMPARE(u.weekly->remaining, 50);
        QVERIFY(!u.hasNoWeeklyLimit());
        QVERIFY(!m_notes.comparisons.last().newUsage.fiveHour);

        UsageUpdate back = update(Provider::chatgpt, {{LimitKind::fiveHour, win(70)}}, t0.addSecs(2));
        back.gone = {LimitKind::fiveHour};
        store->ingest({back});
        u = store->usage().at(Provider::chatgpt);
        QCOMPARE(u.fiveHour->remaining, 70);
        QCOMPARE(u.weekly->remaining, 50);
    }

    void noWeeklyLimitRemovesAndWeeklyWindowRestores() {
        auto store = makeStore();
        store->ingest({update(Provider::claude, {{LimitKind::weekly, win(60)}})});
        // The flag drops the stored weekly window even though the update brings only a five-hour
        // one.
        store->ingest({update(Provider::claude, {{LimitKind::fiveHour, win(50)}}, {}, {}, true)});
        QVERIFY(!store->usage().at(Provider::claude).weekly);
        QCOMPARE(store->usage().at(Provider::claude).noWeeklyLimit, std::optional(true));
        store->ingest({update(Provider::claude, {{LimitKind::weekly, win(55)}})});
        QCOMPARE(store->usage().at(Provider::claude).weekly->remaining, 55);
        // A weekly window clears the flag to absent; it isn't stored as false.
        QVERIFY(!store->usage().at(Provider::claude).noWeeklyLimit);
    }

    // The reset moves on in whole weeks until it is strictly after now. Ten days ago plus 7 is
    // still 3 days past, so 14 are added; a week ago plus 7 is exactly now, which is not later, so
    // that takes 14 as well.
    void weeklyRollOver_data() {
        QTest::addColumn<qint64>("resetOffset"); // seconds relative to now
        QTest::addColumn<qint64>("expectedShift");
        QTest::newRow("ten days ago") << qint64(-10 * 86400) << qint64(14 * 86400);
        QTest::newRow("exactly now") << qint64(0) << qint64(7 * 86400);
        QTest::newRow("one second ago") << qint64(-1) << qint64(7 * 86400);
        QTest::newRow("exactly a week ago") << qint64(-7 * 86400) << qint64(14 * 86400);
    }
    void weeklyRollOver() {
        QFETCH(qint64, resetOffset);
        QFETCH(qint64, expectedShift);
        auto store = makeStore();
        // The clock moves on by 3600 s before the tick, so the offset counts from the moment of
        // the tick, not from t0.
        const QDateTime reset = t0.addSecs(3600 + resetOffset);
        store->ingest({update(Provider::claude, {{LimitKind::weekly, win(5, reset)}})});
        m_usage->clock.advance(3600);
        store->tick();
        const LimitWindow w = *store->usage().at(Provider::claude).weekly;
        QCOMPARE(w.remaining, 100);
        QCOMPARE(*w.resetsAt, reset.addSecs(expectedShift));
        QVERIFY(*w.resetsAt > store->now());
    }

    void fiveHourRollsOnce() {
        auto store = makeStore();
        store->ingest({update(Provider::claude, {{LimitKind::fiveHour, win(0, t0.addSecs(60))}})});
        m_usage->clock.advance(61);
        fileWrites = 0;
        const int compares = m_notes.comparisons.size();
        store->tick();
        // A rolled five-hour window is full and has no reset time, so the second tick finds
        // nothing to roll, compare or save.
        QCOMPARE(store->usage().at(Provider::claude).fiveHour, std::optional(win(100)));
        QCOMPARE(m_notes.comparisons.size(), compares + 1);
        QCOMPARE(fileWrites, 1);
        m_usage->clock.advance(20);
        store->tick();
        QCOMPARE(m_notes.comparisons.size(), compares + 1);
        QCOMPARE(fileWrites, 1);
    }

    // The store ticks when the first shown text changes, whichever provider's it is, and not before: a
    // countdown's minute, then the other provider's, then a window's reset, which rolls it.
    void ticksWhenAShownMinuteChanges() {
        auto store = makeStore();
        // Left at t0: 2 h 14 min 17 s, which the countdown rounds up to "2h 15m". The text changes
        // when exactly 2 h 14 min remain, 17 s on. The other window has 43.5 s left, shows "1m"
        // until its reset, and so asks for no earlier tick.
        store->ingest({update(Provider::claude,
                              {{LimitKind::fiveHour, win(64, t0.addMSecs(2 * 3600'000 + 14 * 60'000 + 17'000))}}),
                       update(Provider::chatgpt, {{LimitKind::fiveHour, win(3, t0.addMSecs(43'500))}})});
        // Reads resetsAt without a check, so it is for windows that still have a reset; after the
        // roll-over there is none.
        const auto countdown = [&](Provider p) {
            return Fmt::short_(double(m_usage->clock.now().msecsTo(*store->usage().at(p).fiveHour->resetsAt)) / 1000.0);
        };
        QCOMPARE(store->nextTick(), t0.addSecs(17));
        QCOMPARE(store->timer().interval(), 17'000);
        QVERIFY(store->timer().isActive());
        QCOMPARE(countdown(Provider::claude), QStringLiteral("2h 15m"));

        // A tick between changes nothing and still aims at the same moment.
        m_usage->clock.advance(16.999);
        // The clock now stands 1 ms before the change, and the timer has to be set to that one
        // millisecond.
        store->tick();
        QCOMPARE(countdown(Provider::claude), QStringLiteral("2h 15m"));
        QCOMPARE(store->nextTick(), t0.addSecs(17));
        QCOMPARE(store->timer().interval(), 1);

        m_usage->clock.set(t0.addSecs(17));
        store->tick();
        QCOMPARE(countdown(Provider::claude), QStringLiteral("2h 14m"));
        QCOMPARE(countdown(Provider::chatgpt), QStringLiteral("1m"));
        // ChatGPT's reset comes before Claude's next minute.
        QCOMPARE(store->nextTick(), t0.addMSecs(43'500));

        m_usage->clock.set(t0.addMSecs(43'500));
        const int compares = m_notes.comparisons.size();
        store->tick();
        QCOMPARE(store->usage().at(Provider::chatgpt).fiveHour, std::optional(win(100)));
        QCOMPARE(m_notes.comparisons.size(), compares + 1);
        // With the rolled window's countdown gone, the next change is the first provider's
        // following minute, 17 + 60 = 77 s after t0.
        QCOMPARE(store->nextTick(), t0.addSecs(77));
    }

    // Far resets change their texts by the hour: the store waits at most a minute, and a reminder or the
    // weekly summary that comes due sooner is ticked for.
    void farResetsAndWhatComesDue_data() {
        QTest::addColumn<qint64>("remaining");
        QTest::addColumn<qint64>("leftMs");
        QTest::addColumn<qint64>("waitMs");
        QTest::newRow("3 days: a minute at most") << qint64(40) << qint64(3 * 86'400'000 + 5'000) << qint64(60'000);
        // 1 h 20 s left reaches a whole minute in 20 s, sooner than the limit of 60 s.
        QTest::newRow("a full window by the minute") << qint64(100) << qint64(3'600'000 + 20'000) << qint64(20'000);
        // The reminder, half an hour before a reset that is not full, falls on a countdown minute.
        QTest::newRow("reminder due") << qint64(30) << qint64(30 * 60'000 + 9'000) << qint64(9'000);
    }
    void farResetsAndWhatComesDue() {
        QFETCH(qint64, remaining);
        QFETCH(qint64, leftMs);
        QFETCH(qint64, waitMs);
        m_usage->settings.setRemindMinutes(30);
        auto store = makeStore();
        store->ingest({update(Provider::claude, {{LimitKind::weekly, win(remaining, t0.addMSecs(leftMs))}})});
        QCOMPARE(store->nextTick(), t0.addMSecs(waitMs));
        QCOMPARE(store->timer().interval(), int(waitMs));
    }

    // A reset early tomorrow loses its weekday at local midnight, between two minutes of its countdown.
    void localMidnightIsTickedFor() {
        // At 23:59:50 the reset is 30 min 30 s away, so the countdown's next change comes at
        // 00:00:20. Midnight, 10 s away, is earlier and must win.
        m_usage->clock.set(QDateTime(QDate(2026, 5, 5), QTime(23, 59, 50), QTimeZone::utc()));
        auto store = makeStore();
        const QDateTime reset(QDate(2026, 5, 6), QTime(0, 30, 20), QTimeZone::utc());
        store->ingest({update(Provider::claude, {{LimitKind::fiveHour, win(50, reset)}})});
        const QDateTime midnight(QDate(2026, 5, 6), QTime(0, 0), QTimeZone::utc());
        QCOMPARE(store->nextTick(), midnight);
        QVERIFY(Fmt::clock(reset, midnight) != Fmt::clock(reset, midnight.addMSecs(-1)));
    }

    void weeklySummaryIsTickedFor() {
        // Monday 08:59:30 (the tests run in UTC).
        m_usage->clock.set(QDateTime(QDate(2026, 5, 4), QTime(8, 59, 30), QTimeZone::utc()));
        auto store = makeStore();
        // No usage is stored, so the summary alone sets this time, 30 s away and within the
        // one-minute limit.
        QCOMPARE(store->nextTick(), QDateTime(QDate(2026, 5, 4), QTime(9, 0), QTimeZone::utc()));
    }

    // Ages ("Updated 5 min ago") are ticked for only while a view shows them.
    void agesWhileShown() {
        auto store = makeStore();
        // Observed 310 s ago, so its age passes from 5 to 6 minutes in 50 s. With no view showing
        // ages, the weekly reset three days off leaves the one-minute wait.
        store->ingest({update(Provider::claude, {{LimitKind::weekly, win(40, t0.addDays(3))}}, t0.addSecs(-310))});
        QCOMPARE(store->nextTick(), t0.addSecs(60));
        {
            QObject view;
            store->showAges(&view);
            QCOMPARE(store->nextTick(), t0.addSecs(50));
            QObject other;
            // The callback adds times of the view's own to watch: 58 s old turns a minute old in 2
            // s, before the store's 50 s.
            store->showAges(&other, [this] { return QList<std::optional<QDateTime>>{t0.addSecs(-58)}; });
            QCOMPARE(store->nextTick(), t0.addSecs(2));
            store->hideAges(&other);
            QCOMPARE(store->nextTick(), t0.addSecs(50));
        }
        // The first view was never hidden, only destroyed at the end of the block, and that alone
        // must stop its ages from being ticked for.
        QCOMPARE(store->nextTick(), t0.addSecs(60));
        QCOMPARE(store->timer().interval(), 60'000);
    }

    // Nothing rolls, so nothing is saved, yet the tick still hands the usage on: whether a summary
    // or reminder is due depends on the time, not on a change in the numbers.
    void quietTickStillAsksForSummaryAndReminders() {
        auto store = makeStore();
        store->ingest({update(Provider::chatgpt, {{LimitKind::fiveHour, win(50, t0.addSecs(9999))}})});
        fileWrites = 0;
        const int summaries = m_notes.summaries.size();
        store->tick();
        QCOMPARE(fileWrites, 0);
        QCOMPARE(m_notes.summaries.size(), summaries + 1);
        QCOMPARE(m_notes.reminders.last().size(), 1);
        QCOMPARE(m_notes.reminders.last().first().first, Provider::chatgpt);
    }

    void switchedOffProvidersRollSilently() {
        auto store = makeStore();
        store->ingest({update(Provider::chatgpt, {{LimitKind::fiveHour, win(3, t0.addSecs(10))}})});
        // Set straight on the settings, which leaves the stored usage in place; setProviderEnabled
        // on the store would drop it first. The window can then roll while its provider is off:
        // usage() still has it, data() and the reminders don't.
        m_usage->settings.setEnabled(Provider::chatgpt, false);
        const int compares = m_notes.comparisons.size();
        m_usage->clock.advance(11);
        store->tick();
        QCOMPARE(store->usage().at(Provider::chatgpt).fiveHour->remaining, 100);
        QCOMPARE(m_notes.comparisons.size(), compares);
        QVERIFY(m_notes.reminders.last().isEmpty());
        QVERIFY(!store->data(Provider::chatgpt));
    }

    void tightestAndLastUpdated() {
        auto store = makeStore();
        store->ingest({update(Provider::claude, {{LimitKind::weekly, win(30)}}, t0.addSecs(-100)),
                       update(Provider::chatgpt, {{LimitKind::fiveHour, win(30)}}, t0.addSecs(-50))});
        const QList<Provider> both{Provider::claude, Provider::chatgpt};
        // Both have 30 left, and the tie goes to Claude, the first in the list passed in.
        QCOMPARE(store->tightest(both)->provider, Provider::claude);
        QCOMPARE(*store->lastUpdated(), t0.addSecs(-50));
        m_usage->settings.setEnabled(Provider::claude, false);
        QCOMPARE(store->tightest(both)->provider, Provider::chatgpt);
        m_usage->settings.setEnabled(Provider::claude, true);
        m_usage->settings.setEnabled(Provider::chatgpt, false);
        // lastUpdated takes the newest time among the enabled providers: 50 s before t0 with both
        // on, 100 s before it once ChatGPT is off.
        QCOMPARE(*store->lastUpdated(), t0.addSecs(-100));
        QVERIFY(!store->tightest({}));
    }

    void snapshotSurvivesRestart() {
        {
            // The block ends the first store before the file is read, so whatever the second one
            // knows has come through the snapshot.
            auto store = makeStore();
            store->ingest({update(Provider::claude, {{LimitKind::fiveHour, win(12, t0.addSecs(600))}}, {},
                                  QStringLiteral("Pro"))});
        }
        const QJsonObject snap = snapshot();
        QCOMPARE(snap.keys(), QStringList{"claude"});
        auto store = makeStore();
        QCOMPARE(store->usage().at(Provider::claude).plan, std::optional<QString>("Pro"));
        QCOMPARE(*store->usage().at(Provider::claude).fiveHour->resetsAt, t0.addSecs(600));
    }

    void loadedSnapshotRollsAtCreation() {
        {
            auto store = makeStore();
            store->ingest({update(Provider::claude, {{LimitKind::fiveHour, win(12, t0.addSecs(60))}})});
        }
        m_usage->clock.advance(3600);
        // No tick follows: the reset passed 3540 s ago, and creating the store has to roll the
        // window.
        auto store = makeStore();
        QCOMPARE(store->usage().at(Provider::claude).fiveHour->remaining, 100);
    }

    void foreignSnapshots_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("loaded");
        QTest::newRow("extra key dropped")
            << QByteArray(R"({"claude":{"updatedAt":1},"chatgpt":{"updatedAt":2},"gemini":{"updatedAt":3}})")
            << QStringList{"claude", "chatgpt"};
        // One unreadable entry voids the whole snapshot, the valid one beside it included. An
        // unknown key, as in the row above, is merely dropped.
        QTest::newRow("entry without updatedAt loads nothing")
            << QByteArray(R"({"claude":{"plan":"Max"},"chatgpt":{"updatedAt":2}})") << QStringList{};
        QTest::newRow("not JSON") << QByteArray("\x01\x02garbage") << QStringList{};
        QTest::newRow("array") << QByteArray("[]") << QStringList{};
        QTest::newRow("capitalised key dropped") << QByteArray(R"({"Claude":{"updatedAt":1}})") << QStringList{};
    }
    void foreignSnapshots() {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, loaded);
        writeSnapshot(json);
        auto store = makeStore();
        QStringList keys;
        for (const auto& [p, u] : store->usage())
            keys << rawValue(p);
        QCOMPARE(keys, loaded);
        // An unreadable snapshot stays as it was until the next save.
        if (loaded.isEmpty())
            QCOMPARE(*Defaults(path()).data(UsageStore::kSnapshotKey), json);
    }

    // Observations come in bursts from outside and may wait for the pace; clearing (a user's switch, a
    // delete request) and the tick's roll-over are written at once, with the waiting observations.
    void onlyObservationsArePaced() {
        // With an hour between paced writes, a change reaches the file within this test only if
        // it's written at once.
        m_usage->defaults.setMinimumWriteInterval(std::chrono::hours(1));
        auto store = makeStore();
        // Every missing step on the path gives an empty value and ends in -1, so -1 means the file
        // has no such number yet.
        const auto fiveHourLeft = [this](const char* provider) {
            return snapshot().value(provider).toObject().value("fiveHour").toObject().value("remaining").toInt(-1);
        };
        store->ingest({update(Provider::claude, {{LimitKind::fiveHour, win(40, t0.addSecs(60))}})});
        store->ingest({update(Provider::chatgpt, {{LimitKind::fiveHour, win(30)}})});
        QVERIFY(m_usage->defaults.isWritePending());
        QCOMPARE(fiveHourLeft("claude"), -1);

        // Saving covers the snapshot of all providers, so clearing one also writes the other's
        // waiting 40.
        store->clear(Provider::chatgpt);
        QVERIFY(!m_usage->defaults.isWritePending());
        QCOMPARE(fiveHourLeft("claude"), 40);
        QVERIFY(!snapshot().contains("chatgpt"));

        store->ingest({update(Provider::chatgpt, {{LimitKind::fiveHour, win(20)}})});
        QVERIFY(m_usage->defaults.isWritePending());
        // One second past the 60 s reset: the tick rolls that window to 100 and writes it together
        // with the waiting 20.
        m_usage->clock.advance(61);
        store->tick();
        QVERIFY(!m_usage->defaults.isWritePending());
        QCOMPARE(fiveHourLeft("claude"), 100);
        QCOMPARE(fiveHourLeft("chatgpt"), 20);
    }

    void clearAndClearAll() {
        auto store = makeStore();
        QSignalSpy changed(store.get(), &UsageStore::usageChanged);
        store->ingest({update(Provider::claude, {{LimitKind::fiveHour, win(1)}})});
        store->clear(Provider::claude);
        QVERIFY(store->usage().empty());
        // clear keeps the key, now with no provider under it, while clearAll removes the key
        // itself.
        QVERIFY(snapshot().isEmpty());
        QVERIFY(Defaults(path()).contains(UsageStore::kSnapshotKey));
        store->ingest({update(Provider::chatgpt, {{LimitKind::fiveHour, win(1)}})});
        store->clearAll();
        QVERIFY(store->usage().empty());
        QVERIFY(!Defaults(path()).contains(UsageStore::kSnapshotKey));
        QVERIFY(changed.count() >= 4);
    }

    // Observers of the switch must not see the switched-off provider's numbers any more.
    void switchingAProviderOffDropsItsUsageFirst() {
        auto store = makeStore();
        store->ingest({update(Provider::claude, {{LimitKind::fiveHour, win(30)}}),
                       update(Provider::chatgpt, {{LimitKind::fiveHour, win(40)}})});
        // Empty until the signal arrives, so a switch that announced nothing would fail the check
        // below too.
        std::optional<bool> claudeUsageWhenSwitched;
        connect(&m_usage->settings, &AppSettings::enabledClaudeChanged, this,
                [&] { claudeUsageWhenSwitched = store->usage().count(Provider::claude) > 0; });

        // The store drops the usage before it changes the setting, so the slot, run within the
        // change, already finds it gone.
        store->setProviderEnabled(Provider::claude, false);
        QCOMPARE(claudeUsageWhenSwitched, std::optional<bool>(false));
        QVERIFY(!m_usage->settings.isEnabled(Provider::claude));
        QCOMPARE(store->usage().count(Provider::chatgpt), std::size_t(1));
        QVERIFY(!snapshot().contains("claude"));

        // Switching on keeps what is there and waits for fresh data.
        store->ingest({update(Provider::chatgpt, {{LimitKind::fiveHour, win(35)}}, t0.addSecs(1))});
        store->setProviderEnabled(Provider::chatgpt, true);
        QVERIFY(m_usage->settings.isEnabled(Provider::chatgpt));
        QCOMPARE(store->usage().count(Provider::chatgpt), std::size_t(1));
        store->setProviderEnabled(Provider::claude, true);
        QVERIFY(m_usage->settings.isEnabled(Provider::claude));
        QCOMPARE(store->usage().count(Provider::claude), std::size_t(0));
        // The lambda holds references to locals of this function, while the settings and this
        // object live on, so it has to be cut off before they go.
        disconnect(&m_usage->settings, nullptr, this, nullptr);
    }
};

QTEST_GUILESS_MAIN(TestUsageStore)
#include "TestUsageStore.moc"
