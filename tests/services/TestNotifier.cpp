/*
 * Drives Notifier against an in-memory notification center, a clock the tests move and settings
 * kept in a file, and checks which notices it posts, schedules, holds back or records. The tests
 * feed it usage readings through compare, resetRemindersIfDue and weeklySummaryIfDue, or button
 * presses through actionInvoked, then look at what the center received and what was stored. Before
 * each test, init builds a new fixture, center and notifier, and makeNotifier can replace the last
 * two midway, as a restart would, while the stored records stay. The time zone has to be set
 * before a local time is worked out, which initTestCase does.
 */
#include "services/Notifier.h"

#include "common/UsageFixture.h"
#include "support/InMemoryNotificationCenter.h"

#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <ctime>
#include <memory>

using namespace lumenvane;
using Center = NotificationCenter;

namespace {

// Calendar rules must follow the local day, which here starts nine hours before UTC's.
constexpr const char* kZone = "Asia/Tokyo"; // UTC+9, no daylight saving

// Takes a wall-clock time in the process's zone and returns the same instant in UTC: 10:00 on 4
// March becomes 01:00 UTC. The result is right only after initTestCase has set TZ.
QDateTime tokyo(int y, int mo, int d, int h, int mi, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s)).toUTC();
}

// Wednesday 4 March 2026, 10:00 in Tokyo. A function: the zone is set only once the test runs.
QDateTime start() {
    return tokyo(2026, 3, 4, 10, 0);
}

// Stands for a window without a reset time. It is compared exactly, so other negative values, such
// as -60 for a reset a minute ago, still give a real time in the past.
constexpr double kNoReset = -1;

// The reset is counted from the `now` passed in, not from the clock, so a caller can keep a reset
// fixed while time moves on. Seconds become milliseconds, which keeps fractions of a second.
std::optional<LimitWindow> window(qint64 remaining, const QDateTime& now, double resetIn = kNoReset) {
    LimitWindow w;
    w.remaining = remaining;
    if (resetIn != kNoReset)
        w.resetsAt = now.addMSecs(qint64(resetIn * 1000));
    return w;
}

// The reading is made with start() however far the clock has moved; the windows passed in carry
// their own reset times. A window left out stays empty, which is how tests describe a provider
// that reports only one of them.
ProviderUsage usage(std::optional<LimitWindow> fiveHour, std::optional<LimitWindow> weekly = std::nullopt) {
    ProviderUsage u(start());
    u.fiveHour = std::move(fiveHour);
    u.weekly = std::move(weekly);
    return u;
}

// Gives keys such as "claude.fiveHour", under which reminders and scheduled notices are recorded;
// with "atReset." in front it is the identifier of the scheduled request.
QString windowKey(Provider p, LimitKind k) {
    return rawValue(p) + u'.' + rawValue(k);
}

// `cycle` `n` times over, for readings that repeat.
QStringList repeated(const QStringList& cycle, int n) {
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << cycle;
    return out;
}

} // namespace

class TestNotifier : public QObject {
    Q_OBJECT
private:
    // Declared in order of dependence, so that the notifier, being last, is destroyed first: its
    // destructor still reaches for the center to take itself off as the delegate.
    std::unique_ptr<UsageSettingsFixture> m_usage;
    std::unique_ptr<InMemoryNotificationCenter> m_center;
    std::unique_ptr<Notifier> m_notifier;
    QList<QUrl> m_opened;

    // Tests open a second Defaults on this file to see what was really written, not what the
    // fixture's own object holds in memory.
    QString path() const { return m_usage->defaults.filePath(); }
    QDateTime now() const { return m_usage->clock.now(); }

    // The old notifier has to go before the center it refers to is replaced. The new center starts
    // with no requests, so counts begin at zero again, while settings, defaults and clock carry
    // over; that is what lets this serve as a restart in the tests of stored records.
    void makeNotifier() {
        m_notifier.reset();
        m_center = std::make_unique<InMemoryNotificationCenter>();
        m_notifier = std::make_unique<Notifier>(m_usage->settings, *m_center, m_usage->defaults, m_usage->clock,
                                                [this](const QUrl& url) { m_opened.append(url); });
        m_notifier->setUp();
    }

    // What the user saw: title and body of each notice shown.
    QStringList shown() const {
        // Joined with '|' so that a test interested in titles alone can cut each entry at the
        // first one.
        QStringList result;
        for (const auto& p : m_center->delivered())
            result << p.request.title + u'|' + p.request.body;
        return result;
    }

    // Reads through a fresh Defaults, so an entry found here has reached the file despite the
    // one-hour write interval set in init. A missing key gives an empty map.
    QVariantMap stored(QLatin1StringView key) const {
        return Defaults(path()).dictionary(QString(key)).value_or(QVariantMap());
    }

    // A before-reset reminder of Claude's 5-hour window, resetting in `resetIn` seconds; returns its identifier.
    QString remind(double resetIn, qint64 remaining = 42) {
        // Counts requests before and after, because earlier reminders stay in the list. If the
        // call did not add exactly one request, the result is an empty identifier, which callers
        // read as "not reminded".
        const qsizetype before = m_center->added().size();
        m_notifier->resetRemindersIfDue({{Provider::claude, usage(window(remaining, now(), resetIn))}});
        if (m_center->added().size() != before + 1)
            return {};
        return m_center->added().last().identifier;
    }

    // Goes straight to the notifier instead of through a posted notice, so that tests can hand
    // over data no real notice would carry. The identifier and category stay the same even when
    // the data names ChatGPT, so the provider has to be taken from the data.
    void respond(const QString& action, const QVariantMap& data) {
        m_notifier->actionInvoked({action, QStringLiteral("some-id"), QStringLiteral("reminder.claude"), data});
    }

private slots:
    void initTestCase() {
        // tzset makes the C library read the changed TZ. The check below stops the run if the zone
        // did not take effect, for instance where its data is not installed: without the nine-hour
        // offset the calendar tests would mean nothing, and Qt Test runs no test after a failed
        // initTestCase.
        qputenv("TZ", kZone);
        tzset();
        QCOMPARE(start().toLocalTime().offsetFromUtc(), 9 * 3600);
        // Keeps day names and number formats in notices, such as "Thu 06:00", independent of the
        // machine's language.
        QLocale::setDefault(QLocale::c());
    }

    // Qt Test calls this before every data row as well, not just once per test, so no row sees the
    // records or notices of another.
    void init() {
        m_usage = std::make_unique<UsageSettingsFixture>(start());
        // Paced as in the application: reminder records and settings must be written at once all the same.
        m_usage->defaults.setMinimumWriteInterval(std::chrono::hours(1));
        // The test object lives through the whole run, so addresses opened by an earlier test
        // would otherwise still be listed.
        m_opened.clear();
        makeNotifier();
    }

    // Takes things down against the order they were built in: the notifier refers to the center
    // and the fixture, so it goes first.
    void cleanup() {
        m_notifier.reset();
        m_center.reset();
        m_usage.reset();
    }

    // Nothing is called here before the checks, since init has already run setUp through
    // makeNotifier. The identifiers must match what notices put in their category field, or a
    // notice would come without its buttons.
    void setUpRegistersCategoriesAndAsksForPermission() {
        QCOMPARE(m_center->delegate(), m_notifier.get());
        const QList<Center::Category>& c = m_center->categories();
        QCOMPARE(c.size(), 4);
        const QStringList ids{c[0].identifier, c[1].identifier, c[2].identifier, c[3].identifier};
        QCOMPARE(ids, (QStringList{"limit.claude", "limit.chatgpt", "reminder.claude", "reminder.chatgpt"}));
        // Flattens each category to "identifier=title" in button order, so one comparison covers
        // names, labels and order.
        auto actions = [](const Center::Category& cat) {
            QStringList r;
            for (const auto& a : cat.actions)
                r << a.identifier + u'=' + a.title;
            return r;
        };
        QCOMPARE(actions(c[0]), (QStringList{"open=Open Claude", "mute=Mute for today"}));
        QCOMPARE(actions(c[1]), (QStringList{"open=Open ChatGPT", "mute=Mute for today"}));
        QCOMPARE(actions(c[2]), (QStringList{"remindAtReset=Remind at reset", "mute=Mute for today"}));
        QCOMPARE(actions(c[3]), (QStringList{"remindAtReset=Remind at reset", "mute=Mute for today"}));
        QCOMPARE(m_center->authorizationRequests(), 1);
        // The in-memory center answers within setUp, so the result is there without running the
        // event loop.
        QCOMPARE(m_notifier->authorized(), std::optional<bool>(true));

        // A destroyed notifier must not stay the center's delegate, or the next button press would
        // be sent to an object that no longer exists.
        m_notifier.reset();
        QCOMPARE(m_center->delegate(), nullptr);
    }

    void authorizationFollowsTheStatus_data() {
        QTest::addColumn<Center::AuthorizationStatus>("status");
        QTest::addColumn<bool>("authorized");
        QTest::newRow("authorized") << Center::AuthorizationStatus::authorized << true;
        QTest::newRow("denied") << Center::AuthorizationStatus::denied << false;
        // Once asked, an undecided permission counts as false. The empty value is kept for a
        // notifier that has not asked yet, as the test checks first.
        QTest::newRow("not determined") << Center::AuthorizationStatus::notDetermined << false;
    }

    void authorizationFollowsTheStatus() {
        QFETCH(Center::AuthorizationStatus, status);
        QFETCH(bool, authorized);
        // Unknown until asked.
        Notifier fresh(m_usage->settings, *m_center, m_usage->defaults, m_usage->clock);
        QCOMPARE(fresh.authorized(), std::nullopt);
        // Going from unknown to false is a change too, so every row expects exactly one signal,
        // the denied one included.
        QSignalSpy spy(&fresh, &Notifier::authorizedChanged);
        m_center->setAuthorization(status);
        fresh.refreshAuthorization();
        QCOMPARE(fresh.authorized(), std::optional<bool>(authorized));
        QCOMPARE(spy.size(), 1);
        // Reads the value as property bindings do; the variant holds the optional itself, so
        // "unknown" can be told from false.
        QCOMPARE(fresh.property("authorized").value<std::optional<bool>>(), std::optional<bool>(authorized));
    }

    // Each row is one step from an old reading to a new one. `resetIn` is the seconds until the
    // reset on both sides, `otherWindow` adds the provider's second window at 48%, and
    // `switchedOff` names a settings property to turn off first.
    void compare_data() {
        QTest::addColumn<Provider>("provider");
        QTest::addColumn<LimitKind>("kind");
        QTest::addColumn<bool>("hasOld");
        QTest::addColumn<qint64>("oldRemaining");
        QTest::addColumn<qint64>("newRemaining");
        QTest::addColumn<double>("resetIn");
        QTest::addColumn<bool>("otherWindow");
        QTest::addColumn<QString>("switchedOff");
        QTest::addColumn<QString>("notice"); // title|body, empty for none

        const auto five = LimitKind::fiveHour;
        const auto weekly = LimitKind::weekly;
        const auto claude = Provider::claude;
        // 7500 s, so counted from 10:00 the reset falls at 12:05, the time the notices below name.
        const double in2h05 = 2 * 3600 + 5 * 60;
        // Without an old reading there is no crossing to announce, even when the window is already
        // used up.
        QTest::newRow("first usage ever, even at 0%")
            << claude << five << false << qint64(0) << qint64(0) << in2h05 << true << ""
            << "";
        QTest::newRow("reached") << claude << five << true << qint64(25) << qint64(0) << in2h05 << true << ""
                                 << "Claude 5-hour limit reached|Resets in 2h 05m · 12:05.";
        // 20 h after Wednesday 10:00 is Thursday 06:00. As the reset falls on another local day,
        // the text names the day as well.
        QTest::newRow("reached, reset tomorrow")
            << claude << weekly << true << qint64(1) << qint64(0) << 20.0 * 3600 << true << ""
            << "Claude weekly limit reached|Resets in 20h 00m · Thu 06:00.";
        QTest::newRow("reached, reset unknown")
            << Provider::chatgpt << five << true << qint64(25) << qint64(0) << kNoReset << true << ""
            << "ChatGPT 5-hour limit reached|Reset time unknown.";
        QTest::newRow("still at 0%") << claude << five << true << qint64(0) << qint64(0) << in2h05 << true << ""
                                     << "";
        QTest::newRow("reached, switched off")
            << claude << five << true << qint64(1) << qint64(0) << in2h05 << true << "notifyZero"
            << "";
        // "Reached" needs an old value above 0. Coming from -3 the window was already used up, so
        // 0 is no news.
        QTest::newRow("reached from below 0")
            << claude << five << true << qint64(-3) << qint64(0) << in2h05 << true << ""
            << "";
        // A reset is a rise to 100 from anything lower, even from 99. The text adds what the other
        // window has left, because that one may still hold the user back.
        QTest::newRow("reset") << claude << five << true << qint64(99) << qint64(100) << kNoReset << true << ""
                               << "Claude 5-hour limit reset|100% left again. Weekly still has 48% left.";
        QTest::newRow("weekly reset names the 5-hour window")
            << Provider::chatgpt << weekly << true << qint64(0) << qint64(100) << 7 * 86400.0 << true << ""
            << "ChatGPT weekly limit reset|100% left again. 5-hour still has 48% left.";
        QTest::newRow("reset without the other window")
            << claude << five << true << qint64(40) << qint64(100) << kNoReset << false << ""
            << "Claude 5-hour limit reset|100% left again.";
        QTest::newRow("still full") << claude << five << true << qint64(100) << qint64(100) << kNoReset << true << ""
                                    << "";
        QTest::newRow("reset, switched off")
            << claude << five << true << qint64(99) << qint64(100) << kNoReset << true << "notifyReset"
            << "";
        // The fall from 50 to 5 skips the threshold value itself; having been above it and now
        // being below is enough.
        QTest::newRow("low: 50 to 5") << claude << weekly << true << qint64(50) << qint64(5) << in2h05 << true << ""
                                      << "Claude weekly limit running low|5% left. Resets in 2h 05m.";
        // Landing exactly on the threshold counts: 21 to 20 gives the notice. The row that starts
        // at 20 and falls to 15 gives none, since the old value has to be above the threshold,
        // which is 20 here by default.
        QTest::newRow("low: 21 to 20, no reset time")
            << claude << five << true << qint64(21) << qint64(20) << kNoReset << true << ""
            << "Claude 5-hour limit running low|20% left.";
        QTest::newRow("low: already at the threshold")
            << claude << five << true << qint64(20) << qint64(15) << in2h05 << true << ""
            << "";
        QTest::newRow("low: above the threshold")
            << claude << five << true << qint64(30) << qint64(25) << in2h05 << true << ""
            << "";
        QTest::newRow("low: switched off")
            << claude << five << true << qint64(50) << qint64(5) << in2h05 << true << "notifyLow"
            << "";
        QTest::newRow("low: 100 to 1") << claude << five << true << qint64(100) << qint64(1) << kNoReset << true << ""
                                       << "Claude 5-hour limit running low|1% left.";
        // A negative reading is neither "low" nor "reached", although it lies below both limits.
        QTest::newRow("negative") << claude << five << true << qint64(50) << qint64(-5) << in2h05 << true << ""
                                  << "";
        // Both readings are below the threshold, but the value rises from 5 to 10. Only a fall
        // across the threshold gives a notice.
        QTest::newRow("rising below the threshold")
            << claude << five << true << qint64(5) << qint64(10) << in2h05 << true << ""
            << "";
    }

    void compare() {
        QFETCH(Provider, provider);
        QFETCH(LimitKind, kind);
        QFETCH(bool, hasOld);
        QFETCH(qint64, oldRemaining);
        QFETCH(qint64, newRemaining);
        QFETCH(double, resetIn);
        QFETCH(bool, otherWindow);
        QFETCH(QString, switchedOff);
        QFETCH(QString, notice);

        // setProperty returns false for a name the settings class does not declare, so a misspelt
        // name fails the row instead of leaving every notice switched on.
        if (!switchedOff.isEmpty())
            QVERIFY(m_usage->settings.setProperty(switchedOff.toLatin1(), false));
        const LimitKind otherKind = kind == LimitKind::fiveHour ? LimitKind::weekly : LimitKind::fiveHour;
        ProviderUsage oldUsage(start());
        // Old and new windows get the same reset time, as the clock stands still between them.
        // Only the percentages differ, so a notice comes from the change in value alone.
        oldUsage.window(kind) = window(oldRemaining, now(), resetIn);
        ProviderUsage newUsage(start());
        newUsage.window(kind) = window(newRemaining, now(), resetIn);
        if (otherWindow) {
            oldUsage.window(otherKind) = window(48, now(), 3600);
            newUsage.window(otherKind) = window(48, now(), 3600);
        }

        // A row without an old reading passes nullopt, as for a provider seen for the first time.
        m_notifier->compare(provider, hasOld ? std::optional(oldUsage) : std::nullopt, newUsage);

        // The complete list is compared, so a second notice that should not be there fails the row
        // as well.
        QCOMPARE(shown(), notice.isEmpty() ? QStringList() : QStringList{notice});
        if (notice.isEmpty())
            return;
        const Center::Request& r = m_center->delivered().first().request;
        QCOMPARE(r.categoryIdentifier, QStringLiteral("limit.") + rawValue(provider));
        QCOMPARE(r.data, (QVariantMap{{"provider", rawValue(provider)}}));
        // Each immediate notice gets an identifier of its own, unlike the scheduled ones with
        // their fixed "atReset." names, so it does not replace an earlier one. An empty time
        // interval means it is to be shown at once.
        QVERIFY(!QUuid::fromString(r.identifier).isNull());
        QCOMPARE(r.timeInterval, std::nullopt);
        QCOMPARE(r.sound, false);
    }

    // Both windows cross a limit in the same step: the 5-hour one falls from 10 to 0 and the
    // weekly one from 30 to 15. Each gives one notice, and their order is fixed, so the list can
    // be compared as it stands.
    void compareRaisesOneNoticePerWindow5HourFirst() {
        m_usage->settings.setNotifySound(true);
        m_notifier->compare(Provider::claude, usage(window(10, now()), window(30, now())),
                            usage(window(0, now()), window(15, now())));
        QCOMPARE(shown(), (QStringList{"Claude 5-hour limit reached|Reset time unknown.",
                                       "Claude weekly limit running low|15% left."}));
        QCOMPARE(m_center->delivered().first().request.sound, true);
        QVERIFY(m_center->delivered()[0].request.identifier != m_center->delivered()[1].request.identifier);

        // A window missing on either side raises nothing.
        m_notifier->compare(Provider::claude, usage(window(10, now())), usage(window(10, now()), window(0, now())));
        m_notifier->compare(Provider::claude, usage(window(10, now()), window(10, now())), usage(std::nullopt));
        // The two calls above add nothing: in the first the weekly window has no old value, in the
        // second the new reading has no windows at all.
        QCOMPARE(m_center->delivered().size(), 2);
    }

    // A window read again and again, `step` seconds apart: each reading is "remaining/period", where the
    // period (1, 2) names the reset it belongs to and no period means no reset time. Only the titles count.
    void backAndForth_data() {
        QTest::addColumn<QStringList>("readings");
        QTest::addColumn<double>("step");
        QTest::addColumn<QStringList>("notices");
        const QString low = "Claude 5-hour limit running low";
        const QString reached = "Claude 5-hour limit reached";
        const QString reset = "Claude 5-hour limit reset";
        // The value falls from 50 to 5 ten times within 20 seconds, but each reading names the
        // same reset, so the window is announced as low only once.
        QTest::newRow("around the threshold every second") << repeated({"50/1", "5/1"}, 10) << 1.0 << QStringList{low};
        QTest::newRow("around the threshold, no reset time") << repeated({"50", "5"}, 10) << 1.0 << QStringList{low};
        // Starts below the threshold, so no "low" comes first; of the ten falls from 5 to 0 only
        // the first is told.
        QTest::newRow("in and out of 0%") << repeated({"5/1", "0/1"}, 10) << 1.0 << QStringList{reached};
        // The 99% belongs to the old window and the 100% to the next one. One source lagging
        // behind makes the reset seem to happen ten times, yet it is announced once.
        QTest::newRow("in and out of 100%") << repeated({"99/1", "100/2"}, 10) << 1.0 << QStringList{reset};
        // After the reset, "5/1" looks like a fall from 100 to 5, but it names the first period,
        // whose low notice has already been given. So low and reset each come once.
        QTest::newRow("two sources, one before the reset")
            << QStringList{"50/1", "5/1", "100/2", "5/1", "100/2", "5/1", "100/2"} << 1.0 << QStringList{low, reset};
        // Without reset times, the fall to 5 after the reset can't be told from real use of a new
        // window, so a second low notice follows. The later swings, seconds apart, add nothing
        // more.
        QTest::newRow("two sources, no reset times")
            << QStringList{"50", "5", "100", "5", "100", "5", "100"} << 1.0 << QStringList{low, reset, low};
        // Step by step: 50 to 5 is low, 5 to 0 reached, 0 to 100 a reset into period 2, 100 to 50
        // nothing, then low and reached again. Remembering what was told must not swallow the
        // notices of the new window.
        QTest::newRow("real crossings in two resets")
            << QStringList{"50/1", "5/1", "0/1", "100/2", "50/2", "5/2", "0/2"} << 60.0
            << QStringList{low, reached, reset, low, reached};
        // The same course without reset times: the reset alone has to make low and reached
        // possible again, only minutes after they were first told.
        QTest::newRow("real crossings, no reset times") << QStringList{"50", "5", "0", "100", "50", "5", "0"} << 60.0
                                                        << QStringList{low, reached, reset, low, reached};
        // The falls come at 1800 s, 5400 s and 9000 s, an hour apart. With no reset time to go by,
        // a repeat is held back for less than an hour, so each of these three is told.
        QTest::newRow("no reset time: again after an hour")
            << QStringList{"50", "5", "50", "5", "50", "5"} << 1800.0 << QStringList{low, low, low};
    }
    void backAndForth() {
        QFETCH(QStringList, readings);
        QFETCH(double, step);
        QFETCH(QStringList, notices);
        // Resets are counted from the first reading, so they stay put while the clock moves:
        // period 1 ends 5 hours after it and period 2 ends 10 hours after it.
        const QDateTime first = now();
        const auto reading = [&](const QString& text) {
            const QStringList parts = text.split('/');
            LimitWindow w;
            w.remaining = parts.first().toLongLong();
            if (parts.size() > 1)
                w.resetsAt = first.addSecs(parts.last().toInt() * 5 * 3600);
            return usage(w);
        };
        // Empty for the first reading, which therefore raises nothing and only gives the second
        // one something to be compared with.
        std::optional<ProviderUsage> last;
        for (const QString& text : readings) {
            const ProviderUsage next = reading(text);
            m_notifier->compare(Provider::claude, last, next);
            last = next;
            m_usage->clock.advance(step);
        }
        QStringList titles;
        for (const QString& notice : shown())
            titles << notice.section('|', 0, 0);
        QCOMPARE(titles, notices);
    }

    // Reset times that move between readings (sources that disagree, a relative reset read at another moment)
    // name one window as long as they stay within half a window of each other. Each reading is
    // "remaining@seconds": the reset that many seconds after the first reading, or, when `relative`, after the
    // reading itself. Readings come `step` seconds apart; each is compared with the one before, as the store
    // does. The notices expected are named by their kind of notice.
    void movingResets_data() {
        QTest::addColumn<LimitKind>("kind");
        QTest::addColumn<QStringList>("readings");
        QTest::addColumn<bool>("relative");
        QTest::addColumn<double>("step");
        QTest::addColumn<QStringList>("notices");
        const auto five = LimitKind::fiveHour;
        const auto weekly = LimitKind::weekly;
        const double week = 7 * 86400.0;
        // Written out in full digits. The default format would turn two weeks, 1209600, into
        // "1.2096e+06", which toLongLong below could not read.
        const QString w = QString::number(week, 'f', 0);
        const QString w2 = QString::number(2 * week, 'f', 0);

        // 48 readings, 300 s apart. The reset moves along with each and ends up 14100 s later than
        // at first, well over half a window (9000 s), yet it is one window throughout. Comparing
        // with the first reset alone would split it in two.
        QTest::newRow("relative reset, read every 5 min for 4 h")
            << five << repeated({"50@3600", "15@3600"}, 24) << true << 300.0 << QStringList{"low"};
        QTest::newRow("relative reset, read every 20 s")
            << five << repeated({"5@3600", "0@3600"}, 30) << true << 20.0 << QStringList{"reached"};
        // The four resets differ by 6 s at most, so the second fall from 50 to 15 belongs to the
        // window already announced.
        QTest::newRow("sliding by seconds")
            << five << QStringList{"50@3600", "15@3601", "50@3599", "15@3605"} << false << 1.0 << QStringList{"low"};
        QTest::newRow("two sources 10 min apart, alternating for 3 min")
            << five << repeated({"30@3600", "15@4200"}, 8) << false << 12.0 << QStringList{"low"};
        // Both values are below the threshold, so the only crossing is 8 to 0, and the 600 s
        // between the two resets do not make it a new one each time.
        QTest::newRow("two sources 10 min apart, one at 0%")
            << five << repeated({"8@3600", "0@4200"}, 8) << false << 12.0 << QStringList{"reached"};
        // Here the resets are 18000 s apart, a whole window, so they do name two windows. Going
        // back to the lagging source's 40% must still not allow the same reset to be announced
        // again.
        QTest::newRow("two sources 10 min apart, one already reset")
            << five << repeated({"40@3600", "100@21600"}, 8) << false << 12.0 << QStringList{"reset"};
        // The allowance grows with the window: half a week is 302400 s, so resets 7200 s apart
        // count as the same one.
        QTest::newRow("weekly, two sources 2 h apart")
            << weekly << repeated({"30@86400", "15@93600"}, 8) << false << 12.0 << QStringList{"low"};
        // The reset moves from 3600 to 10800, which is 7200 s and less than the 9000 s of half a
        // window. The second fall to 15% is therefore not announced.
        QTest::newRow("a reset moved by 2 h")
            << five << QStringList{"50@3600", "15@3600", "50@10800", "15@10800"} << false << 60.0 << QStringList{"low"};
        // After a real reset the next window ends a whole window later, or an hour less when its start is
        // rounded down to the hour.
        QTest::newRow("the next window after the reset")
            << five << QStringList{"50@3600", "15@3600", "100@21600", "50@21600", "15@21600", "50@3600", "15@21600"}
            << false << 1800.0 << QStringList{"low", "reset", "low"};
        // The reset goes from 3600 to 18000, 4 hours later instead of 5. That is still more than
        // half a window, so a new window begins: after the reset, low and reached are told again.
        QTest::newRow("the next window, its start rounded down")
            << five << QStringList{"50@3600", "15@3600", "0@3600", "100@18000", "50@18000", "15@18000", "0@18000"}
            << false << 1800.0 << QStringList{"low", "reached", "reset", "low", "reached"};
        // From 86400 to 604800 is six days, more than half a week, so it is a new window; the last
        // reading, a further week on, gives the second reset.
        QTest::newRow("the next weekly window")
            << weekly << QStringList{"50@86400", "15@86400", "100@" + w, "50@" + w, "15@" + w, "0@" + w, "100@" + w2}
            << false << 86400.0 << QStringList{"low", "reset", "low", "reached", "reset"};
    }
    void movingResets() {
        QFETCH(LimitKind, kind);
        QFETCH(QStringList, readings);
        QFETCH(bool, relative);
        QFETCH(double, step);
        QFETCH(QStringList, notices);
        const QDateTime first = now();
        std::optional<ProviderUsage> last;
        for (const QString& text : readings) {
            const QStringList parts = text.split('@');
            LimitWindow w;
            w.remaining = parts.first().toLongLong();
            // With `relative`, the reset is counted from the moment of reading, as when a source
            // says only "in an hour"; it then slides forward by `step` with each reading.
            w.resetsAt = (relative ? now() : first).addSecs(parts.last().toLongLong());
            ProviderUsage next(now());
            next.window(kind) = w;
            m_notifier->compare(Provider::claude, last, next);
            last = next;
            m_usage->clock.advance(step);
        }
        const QString prefix = QStringLiteral("Claude ") + (kind == LimitKind::fiveHour ? "5-hour" : "weekly");
        // Turns the short names used in the rows into full titles for the window tested. A name
        // not listed gives an empty title, which fails the comparison instead of going unnoticed.
        const QMap<QString, QString> titles{{"low", prefix + " limit running low"},
                                            {"reached", prefix + " limit reached"},
                                            {"reset", prefix + " limit reset"}};
        QStringList expected;
        for (const QString& notice : notices)
            expected << titles.value(notice);
        QStringList seen;
        for (const QString& notice : shown())
            seen << notice.section('|', 0, 0);
        QCOMPARE(seen, expected);
    }

    // A poster that claims a new window with every post (its reset a whole window later each time): the user
    // still gets a few notices a minute at most, and the test notice, the user's own, always.
    void aFewNoticesAMinuteAtMost() {
        QList<QDateTime> sent;
        const QDateTime first = now();
        for (int i = 0; i < 480; ++i) { // four posts a second for two minutes
            const qsizetype before = m_center->delivered().size();
            // Each post's reset lies six hours beyond the one before, more than half a 5-hour
            // window, so every post passes for a new window and what was told before holds none of
            // them back. The new reading is just 300 s off the old, so the pair itself is one
            // window.
            const double resetIn = 3600.0 + 6 * 3600.0 * i;
            m_notifier->compare(Provider::claude, usage(window(50, now(), resetIn)),
                                usage(window(5, now(), resetIn + 300)));
            // Notes the time only when the post led to a notice, which gives the list of moments
            // checked below.
            if (m_center->delivered().size() > before)
                sent << now();
            m_usage->clock.advance(0.25);
        }
        // All 480 posts fall from 50 to 5, so without the limit each would give a notice. Over two
        // minutes the allowance is used up twice.
        QCOMPARE(sent.size(), 2 * Notifier::kMaxNoticesPerMinute);
        // Checks each notice against the one a full allowance earlier, so no stretch of 60 s holds
        // more than allowed, wherever it starts. secsTo drops fractions: a gap of 59.75 s would
        // count as 59 and fail.
        for (qsizetype i = Notifier::kMaxNoticesPerMinute; i < sent.size(); ++i)
            QVERIFY(sent.at(i - Notifier::kMaxNoticesPerMinute).secsTo(sent.at(i)) >= 60);
        QVERIFY(sent.last() < first.addSecs(120));

        // Sent without moving the clock past the last post, when the allowance may well be used
        // up, and it must still come.
        m_notifier->sendTest();
        QCOMPARE(m_center->delivered().last().request.title, QStringLiteral("Claude 5-hour limit reset"));
    }

    // The user has asked for a notice at the reset, and then the window is seen full before or
    // after that moment. Either the scheduled notice stays and nothing is posted now, or it is
    // withdrawn and the news is given now; the user must not get both.
    void resetSeenWhileAtResetNoticeIsScheduled_data() {
        QTest::addColumn<double>("scheduledAhead"); // seconds from the reset seen to the scheduled reset
        QTest::addColumn<bool>("muted");
        QTest::addColumn<bool>("posted");
        QTest::addColumn<bool>("stillPending");
        QTest::newRow("30 s ahead: left to the scheduled notice") << 30.0 << false << false << true;
        // The limit itself: a scheduled notice up to a minute away is left to come by itself.
        QTest::newRow("60 s ahead") << 60.0 << false << false << true;
        QTest::newRow("already past") << -120.0 << false << false << true;
        QTest::newRow("10 min ahead: posted now instead") << 600.0 << false << true << false;
        // Being muted stops the new notice but not the clean-up: the scheduled request would
        // otherwise still come up ten minutes later for a reset already seen.
        QTest::newRow("10 min ahead while muted: withdrawn, nothing shown") << 600.0 << true << false << false;
    }

    void resetSeenWhileAtResetNoticeIsScheduled() {
        QFETCH(double, scheduledAhead);
        QFETCH(bool, muted);
        QFETCH(bool, posted);
        QFETCH(bool, stillPending);

        const QString key = windowKey(Provider::claude, LimitKind::fiveHour);
        const QString request = QStringLiteral("atReset.") + key;
        const QString id = remind(1200);
        // Answers through the center with the identifier of the posted reminder, so the data used
        // is what the notifier itself put there.
        QVERIFY(m_center->respond(QStringLiteral("remindAtReset"), id));
        QVERIFY(m_center->pending().contains(request));
        QVERIFY(stored(Notifier::scheduledKey).contains(key));

        // The clock moves to `scheduledAhead` before the scheduled reset; the window is seen full.
        m_usage->clock.advance(1200 - scheduledAhead);
        // Set only now: a mute in force earlier would have held back the reminder whose button was
        // pressed.
        if (muted)
            m_usage->settings.setMutedUntil(now().addSecs(3600));
        const qsizetype before = m_center->delivered().size();
        m_notifier->compare(Provider::claude, usage(window(42, now(), scheduledAhead), window(70, now())),
                            usage(window(100, now()), window(70, now())));

        // The entry goes in every row, also where the request stays pending. If it were left, the
        // next reset of this window would be taken for one that already has its notice.
        QVERIFY(!m_notifier->scheduledAtReset().contains(key));
        QVERIFY(!stored(Notifier::scheduledKey).contains(key));
        QCOMPARE(m_center->pending().contains(request), stillPending);
        QCOMPARE(m_center->delivered().size(), before + (posted ? 1 : 0));
        if (posted)
            QCOMPARE(shown().last(),
                     QStringLiteral("Claude 5-hour limit reset|100% left again. Weekly still has 70% left."));

        // The entry is gone: the next reset of this window, a window later, is announced as usual.
        m_usage->settings.setMutedUntil(std::nullopt);
        // Five hours on, so the next reset belongs to another window and is not held back as a
        // repeat. The weekly window is left out this time, hence the shorter text.
        m_usage->clock.advance(5 * 3600);
        m_notifier->compare(Provider::claude, usage(window(50, now())), usage(window(100, now())));
        QCOMPARE(shown().last(), QStringLiteral("Claude 5-hour limit reset|100% left again."));
    }

    // With reset notices off, compare has nothing to post in its place, so the notice the user
    // asked for must stay, with its record. 600 s remain here, the distance at which it would
    // otherwise be withdrawn.
    void resetWithTheSwitchOffKeepsTheScheduledNotice() {
        QVERIFY(m_center->respond(QStringLiteral("remindAtReset"), remind(1200)));
        m_usage->settings.setNotifyReset(false);
        m_usage->clock.advance(600);
        m_notifier->compare(Provider::claude, usage(window(42, now())), usage(window(100, now())));
        QVERIFY(m_notifier->scheduledAtReset().contains(QStringLiteral("claude.fiveHour")));
        QVERIFY(m_center->pending().contains(QStringLiteral("atReset.claude.fiveHour")));
    }

    void reminder_data() {
        QTest::addColumn<qint64>("lead"); // minutes
        QTest::addColumn<double>("resetIn");
        QTest::addColumn<qint64>("remaining");
        QTest::addColumn<QString>("notice");
        // The lead time is inclusive: 1800 s is exactly 30 minutes and gives the reminder, while
        // 1801 s in the next row is too early.
        QTest::newRow("at the lead time")
            << qint64(30) << 1800.0 << qint64(42)
            << "Claude 5-hour limit resets in 30 min|Back to 100% at 10:30. 42% left until then.";
        QTest::newRow("one second early") << qint64(30) << 1801.0 << qint64(42) << "";
        // Nothing has been used, so there is nothing for the reset to bring back.
        QTest::newRow("full window") << qint64(30) << 600.0 << qint64(100) << "";
        QTest::newRow("reset now") << qint64(30) << 0.0 << qint64(42) << "";
        QTest::newRow("reset past") << qint64(30) << -60.0 << qint64(42) << "";
        QTest::newRow("no reset time") << qint64(30) << kNoReset << qint64(42) << "";
        QTest::newRow("exhausted window")
            << qint64(15) << 600.0 << qint64(0)
            << "Claude 5-hour limit resets in 10 min|Back to 100% at 10:10. 0% left until then.";
        // A third of a minute would round to 0, but the text never says less than 1 min. The clock
        // time drops its seconds: 10:00:20 is shown as 10:00.
        QTest::newRow("20 s") << qint64(30) << 20.0 << qint64(5)
                              << "Claude 5-hour limit resets in 1 min|Back to 100% at 10:00. 5% left until then.";
        QTest::newRow("89 s") << qint64(30) << 89.0 << qint64(5)
                              << "Claude 5-hour limit resets in 1 min|Back to 100% at 10:01. 5% left until then.";
        // 90 s is 1.5 minutes and rounds up to 2, where 89 s still gives 1. The reset time is cut,
        // not rounded, so 10:01:30 stays 10:01.
        QTest::newRow("90 s") << qint64(30) << 90.0 << qint64(5)
                              << "Claude 5-hour limit resets in 2 min|Back to 100% at 10:01. 5% left until then.";
        // 59.5 minutes round to 60, which must read "1 hour" and not "60 min"; the time, 10:59:30,
        // is still shown as 10:59.
        QTest::newRow("3570 s") << qint64(60) << 3570.0 << qint64(5)
                                << "Claude 5-hour limit resets in 1 hour|Back to 100% at 10:59. 5% left until then.";
        QTest::newRow("5400 s") << qint64(120) << 5400.0 << qint64(5)
                                << "Claude 5-hour limit resets in 1h 30m|Back to 100% at 11:30. 5% left until then.";
        // 90.5 minutes round to 91, so the text says 1h 31m although the time beside it, 11:30:30,
        // is cut to 11:30.
        QTest::newRow("5430 s") << qint64(120) << 5430.0 << qint64(5)
                                << "Claude 5-hour limit resets in 1h 31m|Back to 100% at 11:30. 5% left until then.";
        QTest::newRow("7200 s") << qint64(120) << 7200.0 << qint64(5)
                                << "Claude 5-hour limit resets in 2 hours|Back to 100% at 12:00. 5% left until then.";
        QTest::newRow("beyond the lead time") << qint64(120) << 14.5 * 3600 << qint64(5) << "";
    }

    void reminder() {
        QFETCH(qint64, lead);
        QFETCH(double, resetIn);
        QFETCH(qint64, remaining);
        QFETCH(QString, notice);
        m_usage->settings.setRemindMinutes(lead);

        remind(resetIn, remaining);

        QCOMPARE(shown(), notice.isEmpty() ? QStringList() : QStringList{notice});
        if (notice.isEmpty()) {
            // A reading that gives no reminder must leave no record, or the real reminder later in
            // the same window would be taken for a repeat.
            QVERIFY(m_notifier->reminded().isEmpty());
            QVERIFY(!Defaults(path()).contains(QString(Notifier::remindedKey)));
            return;
        }
        const Center::Request& r = m_center->delivered().first().request;
        // Worked out the same way as in window(), with the clock still where it was, so the times
        // can be compared to the millisecond.
        const QDateTime resetsAt = now().addMSecs(qint64(resetIn * 1000));
        QCOMPARE(r.categoryIdentifier, QStringLiteral("reminder.claude"));
        // These three entries are what the "remind at reset" button gets back later. The reset is
        // kept in seconds since the epoch, as a number.
        QCOMPARE(r.data, (QVariantMap{{"provider", "claude"},
                                      {"kind", "fiveHour"},
                                      {"resetsAt", double(resetsAt.toMSecsSinceEpoch()) / 1000.0}}));
        QCOMPARE(m_notifier->reminded().value(QStringLiteral("claude.fiveHour")), resetsAt);
        QCOMPARE(stored(Notifier::remindedKey),
                 (QVariantMap{{"claude.fiveHour", double(resetsAt.toMSecsSinceEpoch()) / 1000.0}}));
    }

    // 5400 s after 23:00 on Wednesday is 00:30 on Thursday. Even though the reset is only 90
    // minutes off, the day is named because midnight lies between.
    void reminderNamesTheDayOfALaterReset() {
        m_usage->settings.setRemindMinutes(120);
        m_usage->clock.set(tokyo(2026, 3, 4, 23, 0));
        m_notifier->resetRemindersIfDue({{Provider::chatgpt, usage(std::nullopt, window(61, now(), 5400))}});
        QCOMPARE(shown(),
                 QStringList{"ChatGPT weekly limit resets in 1h 30m|Back to 100% at Thu 00:30. 61% left until then."});
        QCOMPARE(m_center->delivered().first().request.data.value("kind"), QVariant("weekly"));
        QCOMPARE(m_center->delivered().first().request.categoryIdentifier, QStringLiteral("reminder.chatgpt"));
    }

    void reminderOncePerReset() {
        const QDateTime resetsAt = now().addSecs(1500);
        QVERIFY(!remind(1500).isEmpty());
        QVERIFY(remind(1500).isEmpty());
        // The same reset reported again with a time shifted by 200 s.
        QVERIFY(remind(1700).isEmpty());
        // 200 s earlier than at first, after 200 s later: small shifts either way still mean the
        // reset already reminded of.
        QVERIFY(remind(1300).isEmpty());
        QCOMPARE(m_center->delivered().size(), 1);
        // The record still holds the first time, 1500 s after the start; the readings at 1700 and
        // 1300 did not replace it.
        QCOMPARE(stored(Notifier::remindedKey).value("claude.fiveHour").toDouble(),
                 double(resetsAt.toMSecsSinceEpoch()) / 1000.0);

        // Both windows of both providers in one call, in order: Claude's 5-hour window is the next one.
        m_usage->clock.advance(5 * 3600);
        // Claude's new reset lies 18060 s after the start and the recorded one 1500 s, more than
        // half a window apart, so it counts as a new reset and is reminded of again.
        m_notifier->resetRemindersIfDue({{Provider::claude, usage(window(10, now(), 60), window(10, now(), 120))},
                                         {Provider::chatgpt, usage(window(10, now(), 180))}});
        QStringList titles;
        // Skips the first reminder, posted before the clock moved on.
        for (const auto& p : m_center->delivered().mid(1))
            titles << p.request.title;
        QCOMPARE(titles, (QStringList{"Claude 5-hour limit resets in 1 min", "Claude weekly limit resets in 2 min",
                                      "ChatGPT 5-hour limit resets in 3 min"}));
    }

    // Before-reset reminders of a reset that moves: one per window. Each reading is the reset's seconds after
    // the first reading (after the reading itself when `relative`), or "restart" for a restart of the
    // application; readings come `step` seconds apart, the lead is 30 min.
    void remindersOfAMovingReset_data() {
        QTest::addColumn<LimitKind>("kind");
        QTest::addColumn<QStringList>("readings");
        QTest::addColumn<bool>("relative");
        QTest::addColumn<double>("step");
        QTest::addColumn<int>("reminders");
        const auto five = LimitKind::fiveHour;
        // 180 readings, 20 s apart, each with a reset 10 minutes ahead. It is always within the
        // lead time, so only the record keeps this from giving 180 reminders.
        QTest::newRow("relative reset, read at every tick for an hour")
            << five << repeated({"600"}, 180) << true << 20.0 << 1;
        // The second half runs on a new notifier, which knows of the reminder only through the
        // stored record.
        QTest::newRow("relative reset across a restart")
            << five << repeated({"600"}, 90) + QStringList{"restart"} + repeated({"600"}, 90) << true << 20.0 << 1;
        QTest::newRow("two sources 10 min apart, alternating")
            << five << repeated({"1200", "1800"}, 20) << false << 20.0 << 1;
        QTest::newRow("moved by 10 min") << five << QStringList{"1200", "1800", "1800"} << false << 60.0 << 1;
        // 8400 s is outside the 30-minute lead, so those readings are not due anyway. They must
        // not make the return to 1200 look like a new reset: 7200 s is far less than half a week.
        QTest::newRow("weekly, two sources 2 h apart")
            << LimitKind::weekly << QStringList{"1200", "8400", "1200", "8400"} << false << 20.0 << 1;
        // Readings are 18000 s apart and so are the resets, so each is seen 1200 s ahead, within
        // the lead, and each is a window of its own: three reminders.
        QTest::newRow("the next window after the reset")
            << five << QStringList{"1200", "19200", "37200"} << false << 18000.0 << 3;
        // The second reading comes at 14400 s with its reset at 15600 s, again 1200 s ahead. The
        // resets are 4 hours apart, more than half a window, so the second one gets its own
        // reminder.
        QTest::newRow("the next window, its start rounded down")
            << five << QStringList{"1200", "15600"} << false << 14400.0 << 2;
        // The resets are 604800 s apart, one full week, and each is read 1200 s ahead.
        QTest::newRow("the next weekly window")
            << LimitKind::weekly << QStringList{"1200", "606000"} << false << 604800.0 << 2;
    }
    void remindersOfAMovingReset() {
        QFETCH(LimitKind, kind);
        QFETCH(QStringList, readings);
        QFETCH(bool, relative);
        QFETCH(double, step);
        QFETCH(int, reminders);
        m_usage->settings.setRemindMinutes(30);
        const QDateTime first = now();
        qsizetype reminded = 0;
        for (const QString& text : readings) {
            if (text == QStringLiteral("restart")) {
                // Added up before makeNotifier, which replaces the center and with it the list of
                // delivered notices.
                reminded += m_center->delivered().size();
                makeNotifier();
                continue;
            }
            ProviderUsage u(now());
            // The base decides what the seconds mean: `first` keeps a reset fixed while the clock
            // advances, now() lets it move along with the readings.
            u.window(kind) = window(40, relative ? now() : first, text.toDouble());
            m_notifier->resetRemindersIfDue({{Provider::chatgpt, u}});
            m_usage->clock.advance(step);
        }
        reminded += m_center->delivered().size();
        QCOMPARE(reminded, qsizetype(reminders));
    }

    // At 22:30 the quiet hours are on, so the reminder is held back, yet it is recorded as given.
    // Once they are switched off the same reset stays silent, although it is still within the lead
    // time.
    void reminderHeldBackIsRecordedAndNotRetried() {
        m_usage->settings.setQuietHours(QuietHours::tenToEight);
        m_usage->clock.set(tokyo(2026, 3, 4, 22, 30));
        QVERIFY(remind(900).isEmpty());
        QVERIFY(shown().isEmpty());
        QVERIFY(m_notifier->reminded().contains(QStringLiteral("claude.fiveHour")));
        m_usage->settings.setQuietHours(QuietHours::off);
        QVERIFY(remind(800).isEmpty());
        QVERIFY(shown().isEmpty());
    }

    // Unlike a reminder held back by quiet hours, one that is switched off leaves no record, so
    // the window can still be reminded of if the setting is turned on in time.
    void reminderSwitchedOffDoesNothing() {
        m_usage->settings.setNotifyBeforeReset(false);
        QVERIFY(remind(600).isEmpty());
        QVERIFY(m_notifier->reminded().isEmpty());
    }

    void remindedIsPrunedWhenItGrows() {
        // Just on either side of the limit: a record exactly a day old is dropped, one a second
        // younger is kept.
        const double old = double(now().addSecs(-86400).toMSecsSinceEpoch()) / 1000.0;
        const double recent = double(now().addSecs(-86399).toMSecsSinceEpoch()) / 1000.0;
        // Written before makeNotifier, because a notifier reads its records when it is
        // constructed; the one from init would not notice them.
        m_usage->defaults.setValue(QString(Notifier::remindedKey),
                                   QVariantMap{{"chatgpt.weekly", old}, {"claude.weekly", recent}});
        makeNotifier();
        QCOMPARE(m_notifier->reminded().size(), 2);

        // Nothing reminded: nothing pruned or saved.
        QVERIFY(remind(3600).isEmpty());
        QCOMPARE(stored(Notifier::remindedKey).size(), 2);

        // Recording a new reminder is what triggers the pruning: the day-old ChatGPT entry goes,
        // the younger one stays and the new one is added, so two are left.
        const QString id = remind(600);
        QVERIFY(!id.isEmpty());
        const QVariantMap s = stored(Notifier::remindedKey);
        QCOMPARE(s.keys(), (QStringList{"claude.fiveHour", "claude.weekly"}));
        QCOMPARE(s.value("claude.weekly").toDouble(), recent);
    }

    void storedMapsLoad_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("entries");
        const double t = double(start().addSecs(600).toMSecsSinceEpoch()) / 1000.0;
        // Whole numbers are accepted as well as fractions, since the stored form of a time may be
        // either.
        QTest::newRow("numbers") << QVariant(QVariantMap{{"claude.fiveHour", t}, {"chatgpt.weekly", qint64(t)}}) << 2;
        QTest::newRow("not a dictionary") << QVariant(QStringLiteral("claude.fiveHour")) << 0;
        // One unusable entry discards the whole map, not just itself: the good entry beside it is
        // not loaded, hence 0 and not 1.
        QTest::newRow("one text among numbers")
            << QVariant(QVariantMap{{"claude.fiveHour", t}, {"claude.weekly", QStringLiteral("soon")}}) << 0;
        QTest::newRow("a date instead of a number") << QVariant(QVariantMap{{"claude.fiveHour", start()}}) << 0;
        // It is a number, but too large for a date: in milliseconds it is far beyond a 64-bit
        // integer, so it has to be refused before the conversion.
        QTest::newRow("out of range") << QVariant(QVariantMap{{"claude.fiveHour", 1e300}}) << 0;
    }

    void storedMapsLoad() {
        QFETCH(QVariant, value);
        QFETCH(int, entries);
        m_usage->defaults.setValue(QString(Notifier::remindedKey), value);
        // Both records get the same value, because the same rules hold for loading either of them.
        m_usage->defaults.setValue(QString(Notifier::scheduledKey), value);
        // Read back from the file, as at the next launch.
        m_notifier.reset();
        m_usage->restart();
        m_center = std::make_unique<InMemoryNotificationCenter>();
        // Constructed without setUp, so this shows the records are loaded by the constructor
        // alone, and that doing so posts nothing and does not make it the center's delegate.
        Notifier loaded(m_usage->settings, *m_center, m_usage->defaults, m_usage->clock);
        QCOMPARE(loaded.reminded().size(), entries);
        QCOMPARE(loaded.scheduledAtReset().size(), entries);
        QVERIFY(m_center->added().isEmpty());
        QVERIFY(m_center->delegate() == nullptr);
    }

    void weeklySummary_data() {
        QTest::addColumn<QDateTime>("at");
        QTest::addColumn<std::optional<QDateTime>>("last");
        QTest::addColumn<bool>("posted");
        const std::optional<QDateTime> none;
        // Monday 9 March 2026 in Tokyo; 09:00 there is Monday 00:00 UTC.
        QTest::newRow("Monday 08:59") << tokyo(2026, 3, 9, 8, 59) << none << false;
        // The hour is inclusive: 08:59 gives nothing, 09:00 does, and the row after it shows that
        // the summary can still come until the end of Monday.
        QTest::newRow("Monday 09:00") << tokyo(2026, 3, 9, 9, 0) << none << true;
        QTest::newRow("Monday 23:59") << tokyo(2026, 3, 9, 23, 59) << none << true;
        QTest::newRow("Sunday") << tokyo(2026, 3, 8, 12, 0) << none << false;
        // A Monday missed altogether is not made up for later in the week.
        QTest::newRow("Tuesday") << tokyo(2026, 3, 10, 10, 0) << none << false;
        QTest::newRow("after this Monday's")
            << tokyo(2026, 3, 9, 17, 0) << std::optional(tokyo(2026, 3, 9, 9, 0)) << false;
        QTest::newRow("after last week's") << tokyo(2026, 3, 9, 9, 0) << std::optional(tokyo(2026, 3, 2, 9, 0)) << true;
        // Only ten hours lie between the two, but a new week has begun on Monday. A rule of "seven
        // days since the last" would fail here.
        QTest::newRow("last one on Sunday night")
            << tokyo(2026, 3, 9, 9, 0) << std::optional(tokyo(2026, 3, 8, 23, 0)) << true;
        // 10 March 2025 and 9 March 2026 both fall in week 11 of their year, so comparing the week
        // number without the year would suppress this summary.
        QTest::newRow("a year ago, same week number")
            << tokyo(2026, 3, 9, 9, 0) << std::optional(tokyo(2025, 3, 10, 9, 0)) << true;
    }

    void weeklySummary() {
        QFETCH(QDateTime, at);
        QFETCH(std::optional<QDateTime>, last);
        QFETCH(bool, posted);
        m_usage->settings.setNotifyWeekly(true);
        // May be empty, which stands for no summary ever having been given.
        m_usage->settings.setLastWeeklySummary(last);
        m_usage->clock.set(at);

        const ProviderUsageList list{{Provider::claude, usage(window(90, now()), window(48, now()))},
                                     {Provider::chatgpt, usage(window(90, now()), window(81, now()))}};
        m_notifier->weeklySummaryIfDue(list);

        if (!posted) {
            QVERIFY(shown().isEmpty());
            // A call that posts nothing here must also leave the date alone, or it would use up
            // the week's summary.
            QCOMPARE(m_usage->settings.lastWeeklySummary(), last);
            return;
        }
        QCOMPARE(shown(), QStringList{"Weekly limits|Starting the week with Claude 48% · ChatGPT 81% left."});
        // The summary covers several providers, but a notice has one category and one app to open;
        // the first entry in the list decides both.
        QCOMPARE(m_center->delivered().first().request.categoryIdentifier, QStringLiteral("limit.claude"));
        QCOMPARE(m_center->delivered().first().request.data, (QVariantMap{{"provider", "claude"}}));
        QCOMPARE(m_usage->settings.lastWeeklySummary(), std::optional(at));
        // Must be in the file at once: if it waited for the hour's write interval, a restart on
        // Monday morning could give the summary twice.
        QCOMPARE(Defaults(path()).date(QStringLiteral("lastWeeklySummary")), std::optional(at));

        // Once a week.
        m_usage->clock.advance(3600);
        m_notifier->weeklySummaryIfDue(list);
        QCOMPARE(shown().size(), 1);
    }

    void weeklySummaryWithoutWeeklyWindows() {
        m_usage->settings.setNotifyWeekly(true);
        m_usage->clock.set(tokyo(2026, 3, 9, 9, 0));
        m_notifier->weeklySummaryIfDue({{Provider::claude, usage(window(90, now()))}});
        QVERIFY(shown().isEmpty());
        // With nothing to say, the week is not marked as done, so the call twenty minutes later
        // can still post.
        QCOMPARE(m_usage->settings.lastWeeklySummary(), std::nullopt);

        // Later that Monday a weekly window is known; the first entry's provider names the category.
        m_usage->clock.advance(1200);
        m_notifier->weeklySummaryIfDue({{Provider::claude, usage(window(90, now()))},
                                        {Provider::chatgpt, usage(std::nullopt, window(81, now()))}});
        QCOMPARE(shown(), QStringList{"Weekly limits|Starting the week with ChatGPT 81% left."});
        QCOMPARE(m_center->delivered().first().request.categoryIdentifier, QStringLiteral("limit.claude"));
        QCOMPARE(m_center->delivered().first().request.data, (QVariantMap{{"provider", "claude"}}));
    }

    void weeklySummaryGated() {
        const ProviderUsageList list{{Provider::claude, usage(std::nullopt, window(48, now()))}};
        m_usage->clock.set(tokyo(2026, 3, 9, 9, 0));
        m_notifier->weeklySummaryIfDue(list); // switched off by default
        QVERIFY(shown().isEmpty());
        QCOMPARE(m_usage->settings.lastWeeklySummary(), std::nullopt);

        m_usage->settings.setNotifyWeekly(true);
        // An empty list counts as nothing to say, too, and leaves the week open.
        m_notifier->weeklySummaryIfDue({});
        QCOMPARE(m_usage->settings.lastWeeklySummary(), std::nullopt);

        // Muted on Monday morning: nothing shown, and nothing more that week.
        m_usage->settings.setMutedUntil(tokyo(2026, 3, 9, 12, 0));
        m_notifier->weeklySummaryIfDue(list);
        QVERIFY(shown().isEmpty());
        // Held back by the mute is not the same as having nothing to say: the week counts as done,
        // so at 13:00, with the mute over since noon, the summary does not follow.
        QCOMPARE(m_usage->settings.lastWeeklySummary(), std::optional(now()));
        m_usage->clock.set(tokyo(2026, 3, 9, 13, 0));
        m_notifier->weeklySummaryIfDue(list);
        QVERIFY(shown().isEmpty());
        // Next Monday it comes.
        m_usage->clock.set(tokyo(2026, 3, 16, 9, 0));
        m_notifier->weeklySummaryIfDue(list);
        QCOMPARE(shown(), QStringList{"Weekly limits|Starting the week with Claude 48% left."});
    }

    void gate_data() {
        QTest::addColumn<QuietHours>("quiet");
        QTest::addColumn<QDateTime>("at");
        QTest::addColumn<int>("mutedFor"); // seconds from now; 0 for not muted
        QTest::addColumn<bool>("shown");
        QTest::newRow("off at 3:00") << QuietHours::off << tokyo(2026, 3, 4, 3, 0) << 0 << true;
        QTest::newRow("22-8 at 21:59") << QuietHours::tenToEight << tokyo(2026, 3, 4, 21, 59) << 0 << true;
        // The first minute of the quiet hours is already quiet, while the last row of this group,
        // at 08:00, is shown again: the start is included and the end is not. The span runs over
        // midnight, so it can't be tested as a simple "from up to".
        QTest::newRow("22-8 at 22:00") << QuietHours::tenToEight << tokyo(2026, 3, 4, 22, 0) << 0 << false;
        QTest::newRow("22-8 at 07:59") << QuietHours::tenToEight << tokyo(2026, 3, 4, 7, 59) << 0 << false;
        QTest::newRow("22-8 at 08:00") << QuietHours::tenToEight << tokyo(2026, 3, 4, 8, 0) << 0 << true;
        // At 22:30 the other setting would already be quiet, so this row tells the two apart.
        QTest::newRow("23-7 at 22:30") << QuietHours::elevenToSeven << tokyo(2026, 3, 4, 22, 30) << 0 << true;
        QTest::newRow("23-7 at 23:00") << QuietHours::elevenToSeven << tokyo(2026, 3, 4, 23, 0) << 0 << false;
        QTest::newRow("23-7 at 06:59") << QuietHours::elevenToSeven << tokyo(2026, 3, 4, 6, 59) << 0 << false;
        QTest::newRow("muted") << QuietHours::off << start() << 60 << false;
        // The mute ended a second ago; a date left in the settings must not go on blocking.
        QTest::newRow("mute over") << QuietHours::off << start() << -1 << true;
    }

    void gate() {
        QFETCH(QuietHours, quiet);
        QFETCH(QDateTime, at);
        QFETCH(int, mutedFor);
        // Hides the method of the same name inside this test, so notices are counted through the
        // center instead.
        QFETCH(bool, shown);
        m_usage->settings.setQuietHours(quiet);
        m_usage->clock.set(at);
        if (mutedFor != 0)
            m_usage->settings.setMutedUntil(now().addSecs(mutedFor));

        // A fall from 50 to 0 would give exactly one notice if nothing held it back, so the count
        // shows the gate's decision.
        m_notifier->compare(Provider::claude, usage(window(50, now())), usage(window(0, now())));
        QCOMPARE(m_center->added().size(), shown ? 1 : 0);

        // The test notice passes the gate regardless.
        m_notifier->sendTest();
        const Center::Request& r = m_center->delivered().last().request;
        QCOMPARE(r.title + u'|' + r.body,
                 QStringLiteral("Claude 5-hour limit reset|100% left again. Weekly still has 48% left."));
        QCOMPARE(r.categoryIdentifier, QStringLiteral("limit.claude"));
        QCOMPARE(r.data, (QVariantMap{{"provider", "claude"}}));
        QCOMPARE(r.timeInterval, std::nullopt);
    }

    // The button is pressed twice, 100 s apart. As the request's identifier is made from the
    // window's key, the second press replaces the first request and does not add another.
    void remindAtReset() {
        m_usage->settings.setNotifySound(true);
        const QString id = remind(1200);
        QVERIFY(m_center->respond(QStringLiteral("remindAtReset"), id));
        m_usage->clock.advance(100);
        QVERIFY(m_center->respond(QStringLiteral("remindAtReset"), id)); // pressed twice

        QCOMPARE(m_center->pending().keys(), QStringList{"atReset.claude.fiveHour"});
        const Center::Request& r = m_center->pending().first();
        QCOMPARE(r.title, QStringLiteral("Claude 5-hour limit reset"));
        QCOMPARE(r.body, QStringLiteral("100% left again."));
        QCOMPARE(r.categoryIdentifier, QStringLiteral("limit.claude"));
        QCOMPARE(r.data, (QVariantMap{{"provider", "claude"}}));
        QCOMPARE(r.sound, true);
        // Counted from the second press: 1200 s less the 100 s that have passed. The reset
        // recorded below is unchanged, since it comes from the reminder's data.
        QCOMPARE(r.timeInterval, std::optional<double>(1100));
        const QDateTime resetsAt = start().addSecs(1200);
        QCOMPARE(m_notifier->scheduledAtReset(), (QMap<QString, QDateTime>{{"claude.fiveHour", resetsAt}}));
        QCOMPARE(stored(Notifier::scheduledKey),
                 (QVariantMap{{"claude.fiveHour", double(resetsAt.toMSecsSinceEpoch()) / 1000.0}}));

        // Falls due: shown as any other notice, with sound.
        QVERIFY(m_center->fire(QStringLiteral("atReset.claude.fiveHour")));
        QCOMPARE(m_center->delivered().last().options, Center::PresentationOption::banner |
                                                           Center::PresentationOption::list |
                                                           Center::PresentationOption::sound);
    }

    void remindAtResetNeedsAFutureResetAndItsEntries_data() {
        QTest::addColumn<QVariantMap>("data");
        QTest::addColumn<bool>("scheduled");
        const double at = double(start().toMSecsSinceEpoch()) / 1000.0;
        // Two seconds ahead is enough and one second, two rows down, is not: the request needs an
        // interval of more than one second.
        QTest::newRow("2 s ahead") << QVariantMap{{"provider", "chatgpt"}, {"kind", "weekly"}, {"resetsAt", at + 2}}
                                   << true;
        QTest::newRow("integer seconds") << QVariantMap{{"provider", "chatgpt"},
                                                        {"kind", "weekly"},
                                                        {"resetsAt", qint64(at) + 600}}
                                         << true;
        QTest::newRow("1 s ahead") << QVariantMap{{"provider", "chatgpt"}, {"kind", "weekly"}, {"resetsAt", at + 1}}
                                   << false;
        QTest::newRow("past") << QVariantMap{{"provider", "chatgpt"}, {"kind", "weekly"}, {"resetsAt", at - 60}}
                              << false;
        QTest::newRow("no provider") << QVariantMap{{"kind", "weekly"}, {"resetsAt", at + 600}} << false;
        // A name is used only if it is that of a known provider; anything else makes the press do
        // nothing.
        QTest::newRow("unknown provider")
            << QVariantMap{{"provider", "gemini"}, {"kind", "weekly"}, {"resetsAt", at + 600}} << false;
        QTest::newRow("no kind") << QVariantMap{{"provider", "chatgpt"}, {"resetsAt", at + 600}} << false;
        QTest::newRow("unknown kind") << QVariantMap{{"provider", "chatgpt"}, {"kind", "daily"}, {"resetsAt", at + 600}}
                                      << false;
        // The text would read as a valid number, but only real numbers are taken for the reset
        // time.
        QTest::newRow("reset as text") << QVariantMap{{"provider", "chatgpt"},
                                                      {"kind", "weekly"},
                                                      {"resetsAt", QString::number(at + 600)}}
                                       << false;
        // Too large to become a date, as with the stored records, so it is refused although it
        // lies "in the future".
        QTest::newRow("reset out of range")
            << QVariantMap{{"provider", "chatgpt"}, {"kind", "weekly"}, {"resetsAt", 1e200}} << false;
    }

    void remindAtResetNeedsAFutureResetAndItsEntries() {
        QFETCH(QVariantMap, data);
        QFETCH(bool, scheduled);
        respond(QStringLiteral("remindAtReset"), data);
        QCOMPARE(m_center->pending().keys(), scheduled ? QStringList{"atReset.chatgpt.weekly"} : QStringList{});
        QCOMPARE(m_notifier->scheduledAtReset().size(), scheduled ? 1 : 0);
        // Whatever the data, this button neither mutes nor opens anything.
        QCOMPARE(m_usage->settings.mutedUntil(), std::nullopt);
        QVERIFY(m_opened.isEmpty());

        // Not for a provider that is switched off.
        m_usage->settings.setEnabledChatGPT(false);
        // Takes away what the first press scheduled, so that a request found afterwards can only
        // come from the second. The event loop has not run since the provider was switched off, so
        // the refusal must come from the handling of the press, not from the later clean-up.
        m_center->removeAllPendingRequests();
        respond(QStringLiteral("remindAtReset"), data);
        QVERIFY(m_center->pending().isEmpty());
    }

    void atResetNoticeHeldBackWhenDue_data() {
        QTest::addColumn<QString>("condition");
        QTest::addColumn<bool>("presented");
        QTest::newRow("nothing in the way") << "" << true;
        QTest::newRow("quiet hours") << "quiet" << false;
        QTest::newRow("muted") << "muted" << false;
        QTest::newRow("provider switched off") << "off" << false;
    }

    void atResetNoticeHeldBackWhenDue() {
        QFETCH(QString, condition);
        QFETCH(bool, presented);
        // Five past ten at the due time, once 1500 s are added, which is inside the 22-8 quiet
        // hours; at 21:40, when the button is pressed, nothing is in the way yet.
        m_usage->clock.set(tokyo(2026, 3, 4, 21, 40));
        QVERIFY(m_center->respond(QStringLiteral("remindAtReset"), remind(1500)));
        m_usage->clock.advance(1500); // 22:05
        if (condition == QLatin1String("quiet"))
            m_usage->settings.setQuietHours(QuietHours::tenToEight);
        else if (condition == QLatin1String("muted"))
            m_usage->settings.setMutedUntil(now().addSecs(60));
        else if (condition == QLatin1String("off"))
            m_usage->settings.setEnabledClaude(false); // the clean-up runs later; the notice is due first
        // Whether the notice may be shown is decided when it falls due. The settings were changed
        // after it was scheduled, so a check made at the press would have let every row through.
        QCOMPARE(m_center->fire(QStringLiteral("atReset.claude.fiveHour")), presented);

        // An immediate notice is never held back at presentation.
        QCOMPARE(m_notifier->shouldShow({"some-id", "t", "b", "limit.claude", {{"provider", "claude"}}, false, {}}),
                 Center::PresentationOption::banner | Center::PresentationOption::list);
        // An immediate notice was already checked before it was posted; at presentation only the
        // options are left to choose, and the sound joins them when the notice asks for it.
        m_usage->settings.setNotifySound(true);
        QCOMPARE(m_notifier->shouldShow({"some-id", "t", "b", "limit.claude", {}, true, {}}),
                 Center::PresentationOption::banner | Center::PresentationOption::list |
                     Center::PresentationOption::sound);
    }

    void muteUntilTheStartOfTomorrow_data() {
        QTest::addColumn<QDateTime>("at");
        QTest::addColumn<QDateTime>("until");
        // Half an hour is left of the day, and the mute lasts just that long, not 24 hours.
        QTest::newRow("23:30") << tokyo(2026, 3, 4, 23, 30) << tokyo(2026, 3, 5, 0, 0);
        // Exactly at midnight the new day has begun, so the mute runs until the next midnight
        // instead of ending at once.
        QTest::newRow("00:00") << tokyo(2026, 3, 5, 0, 0) << tokyo(2026, 3, 6, 0, 0);
        // 08:30 in Tokyo is still the previous day in UTC.
        QTest::newRow("08:30") << tokyo(2026, 3, 5, 8, 30) << tokyo(2026, 3, 6, 0, 0);
        // Tomorrow is in another month and another year here.
        QTest::newRow("end of year") << tokyo(2026, 12, 31, 12, 0) << tokyo(2027, 1, 1, 0, 0);
    }

    void muteUntilTheStartOfTomorrow() {
        QFETCH(QDateTime, at);
        QFETCH(QDateTime, until);
        m_usage->clock.set(at);
        m_notifier->compare(Provider::claude, usage(window(50, now())), usage(window(0, now())));
        // Presses the button on the limit notice just posted, so the way through the center and
        // the category's action is covered too.
        QVERIFY(m_center->respond(QStringLiteral("mute"), m_center->added().last().identifier));
        QCOMPARE(m_usage->settings.mutedUntil(), std::optional(until));
        // The file must have it at once, or a restart would end the mute early.
        QCOMPARE(Defaults(path()).date(QStringLiteral("mutedUntil")), std::optional(until));
        QVERIFY(m_usage->settings.isMuted());
        m_notifier->compare(Provider::claude, usage(window(50, now())), usage(window(0, now())));
        QCOMPARE(m_center->added().size(), 1);

        // The mute ends by itself: the next notice, of the weekly window, is shown.
        m_usage->clock.set(until);
        // The end is exclusive: at the very moment the mute runs to, it is already over.
        QVERIFY(!m_usage->settings.isMuted());
        m_notifier->compare(Provider::claude, usage(std::nullopt, window(50, now())),
                            usage(std::nullopt, window(0, now())));
        QCOMPARE(m_center->added().size(), 2);
    }

    void openAndClick_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QVariantMap>("data");
        QTest::addColumn<QList<QUrl>>("opened");
        const QVariantMap claude{{"provider", "claude"}};
        QTest::newRow("open") << "open" << claude << QList<QUrl>{appURL(Provider::claude)};
        // A click on the notice itself, not on a button, opens the app as well, and the data says
        // which one.
        QTest::newRow("click") << QString(Center::defaultActionIdentifier) << QVariantMap{{"provider", "chatgpt"}}
                               << QList<QUrl>{appURL(Provider::chatgpt)};
        QTest::newRow("no provider") << "open" << QVariantMap{} << QList<QUrl>{};
        // The text in the data is only looked up as a provider's name. An address placed there is
        // not opened, since the address opened comes from appURL.
        QTest::newRow("unknown provider")
            << "open" << QVariantMap{{"provider", "https://example.com"}} << QList<QUrl>{};
        // An action the notifier does not know does nothing, even with a valid provider.
        QTest::newRow("dismissed") << "dismiss" << claude << QList<QUrl>{};
    }

    void openAndClick() {
        QFETCH(QString, action);
        QFETCH(QVariantMap, data);
        QFETCH(QList<QUrl>, opened);
        respond(action, data);
        QCOMPARE(m_opened, opened);
        QCOMPARE(m_usage->settings.mutedUntil(), std::nullopt);
        QVERIFY(m_center->pending().isEmpty());
    }

    void switchedOffProvidersLoseTheirReminders() {
        QVERIFY(m_center->respond(QStringLiteral("remindAtReset"), remind(1200)));
        // ChatGPT's two windows are both within the lead time, which with Claude's one makes three
        // records. Only its weekly window then gets a scheduled notice, so two requests are
        // pending.
        m_notifier->resetRemindersIfDue({{Provider::chatgpt, usage(window(10, now(), 600), window(10, now(), 900))}});
        respond(QStringLiteral("remindAtReset"),
                {{"provider", "chatgpt"}, {"kind", "weekly"}, {"resetsAt", double(now().toSecsSinceEpoch() + 900)}});
        QCOMPARE(m_notifier->reminded().size(), 3);
        QCOMPARE(m_center->pending().size(), 2);
        // Without this, the clean-up queued by setUp could still be waiting and would be taken for
        // the effect of the switch below.
        QCoreApplication::processEvents(); // the clean-up after setUp: everything is switched on

        m_usage->settings.setEnabledClaude(false);
        // The clean-up is queued, not done within the setter, so the test has to wait for it. Only
        // then can the records be compared, in memory and in the file.
        QTRY_VERIFY(!m_center->pending().contains(QStringLiteral("atReset.claude.fiveHour")));
        QCOMPARE(m_center->pending().keys(), QStringList{"atReset.chatgpt.weekly"});
        QCOMPARE(m_notifier->reminded().keys(), (QStringList{"chatgpt.fiveHour", "chatgpt.weekly"}));
        QCOMPARE(m_notifier->scheduledAtReset().keys(), QStringList{"chatgpt.weekly"});
        QCOMPARE(stored(Notifier::remindedKey).keys(), (QStringList{"chatgpt.fiveHour", "chatgpt.weekly"}));
        QCOMPARE(stored(Notifier::scheduledKey).keys(), QStringList{"chatgpt.weekly"});

        // Switching it on again restores nothing.
        m_usage->settings.setEnabledClaude(true);
        // Gives a queued reaction the chance to run before the counts are checked; right after the
        // setter they would prove nothing.
        QCoreApplication::processEvents();
        QCOMPARE(m_notifier->reminded().size(), 2);
        QCOMPARE(m_center->pending().size(), 1);
    }

    void switchedOffProvidersAreCleanedAtLaunch() {
        const double at = double(now().addSecs(600).toMSecsSinceEpoch()) / 1000.0;
        const QVariantMap both{{"claude.fiveHour", at}, {"chatgpt.weekly", at}};
        // Both records go into the defaults ahead of makeNotifier, since they are read as the
        // notifier is constructed.
        m_usage->defaults.setValue(QString(Notifier::remindedKey), both);
        m_usage->defaults.setValue(QString(Notifier::scheduledKey), both);
        m_usage->settings.setEnabledChatGPT(false);
        // Replaces the notifier and the center before the event loop has run, so the removals
        // counted below come from the new notifier's start and not from the setting changing under
        // the old one.
        makeNotifier();
        QCOMPARE(m_notifier->reminded().size(), 2); // not before the event loop runs

        QTRY_COMPARE(m_notifier->reminded().keys(), QStringList{"claude.fiveHour"});
        QCOMPARE(m_notifier->scheduledAtReset().keys(), QStringList{"claude.fiveHour"});
        // Both of ChatGPT's windows are withdrawn, although only the weekly one was recorded: the
        // identifiers are built from the provider and the kinds of window, not from the records.
        QCOMPARE(m_center->removedPendingIdentifiers(),
                 (QStringList{"atReset.chatgpt.fiveHour", "atReset.chatgpt.weekly"}));
        QCOMPARE(stored(Notifier::scheduledKey).keys(), QStringList{"claude.fiveHour"});
    }

    void scheduledEntriesOlderThanADayAreDropped() {
        const double dayAgo = double(now().addSecs(-86400).toMSecsSinceEpoch()) / 1000.0;
        m_usage->defaults.setValue(QString(Notifier::scheduledKey), QVariantMap{{"chatgpt.weekly", dayAgo}});
        makeNotifier();
        // Loading keeps the old entry. It is dropped only when the next notice is scheduled, whose
        // save leaves just Claude's entry in the file.
        QCOMPARE(m_notifier->scheduledAtReset().size(), 1);
        QVERIFY(m_center->respond(QStringLiteral("remindAtReset"), remind(1200)));
        QCOMPARE(stored(Notifier::scheduledKey).keys(), QStringList{"claude.fiveHour"});
    }

    // Starts with one reminder shown and one notice scheduled, so that both records and both of
    // the center's lists have something to lose.
    void clearAllForgetsEverything() {
        QVERIFY(m_center->respond(QStringLiteral("remindAtReset"), remind(1200)));
        QVERIFY(Defaults(path()).contains(QString(Notifier::remindedKey)));
        QVERIFY(Defaults(path()).contains(QString(Notifier::scheduledKey)));

        m_notifier->clearAll();
        QVERIFY(m_notifier->reminded().isEmpty());
        QVERIFY(m_notifier->scheduledAtReset().isEmpty());
        // The keys must be gone from the file, not merely hold empty maps.
        QVERIFY(!Defaults(path()).contains(QString(Notifier::remindedKey)));
        QVERIFY(!Defaults(path()).contains(QString(Notifier::scheduledKey)));
        // One call each for pending and delivered notices, which also clears those the notifier
        // has no record of.
        QCOMPARE(m_center->removeAllPendingCalls(), 1);
        QCOMPARE(m_center->removeAllDeliveredCalls(), 1);
        QVERIFY(m_center->pending().isEmpty());
        QVERIFY(m_center->delivered().isEmpty());

        // A restart starts empty, and the same reset is reminded again.
        m_notifier.reset();
        m_usage->restart();
        makeNotifier();
        QVERIFY(m_notifier->reminded().isEmpty());
        QVERIFY(m_notifier->scheduledAtReset().isEmpty());
        // The clock has not moved, so this is the very reset reminded of at the start; it comes
        // again only because the record was really deleted.
        QVERIFY(!remind(1200).isEmpty());
    }
};

// Makes a main function with a QCoreApplication, so the tests need no display but do have the
// event loop that queued clean-ups and QTRY_ checks rely on.
QTEST_GUILESS_MAIN(TestNotifier)
#include "TestNotifier.moc"
