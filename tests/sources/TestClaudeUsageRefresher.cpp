/*
 * Tests when ClaudeUsageRefresher decides to start a Claude Code run, what it reads from the saved
 * account file, and how it follows the home folder, the settings and transcript activity. A
 * temporary home with a hand-moved clock is built for each test, and a refresher is made from it.
 * Timing and guard tests set the refresher's members directly and read the problem text straight
 * after the check. The others write real files and wait on the event loop, because loading and
 * watching finish later. There a wait has to come before the next step, since a check made before
 * the saved usage has arrived loads it instead of asking.
 */
#include "sources/ClaudeUsageRefresher.h"

#include "common/EnvGuard.h"
#include "platform/FolderEvents.h"
#include "sources/ClaudeHome.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace lumenvane;
using namespace std::chrono_literals;

namespace {

// Pads the last two savedCheck rows to exactly this many bytes and to one byte more. Both are
// expected to be read, so the number marks a size to get past and not a limit.
constexpr qint64 maxJson = 16 * 1024 * 1024;

// Qt sets a file time only through an open file. ReadWrite keeps the contents, where WriteOnly
// would truncate them. False means that either the open or the time change failed.
bool setModified(const QString& file, const QDateTime& when) {
    QFile f(file);
    return f.open(QIODevice::ReadWrite) && f.setFileTime(when, QFileDevice::FileModificationTime);
}

} // namespace

class TestClaudeUsageRefresher : public QObject {
    Q_OBJECT
private:
    // Rebuilt by init() and dropped by cleanup(), so references obtained from make() are used
    // within one test function only.
    std::unique_ptr<ClaudeHome> m_h;

    // Counts from the manual clock, not the wall clock, so the result stays the same until a test
    // advances it. A negative argument gives a time ahead: ago(-300) is 300 s in the future.
    QDateTime ago(double seconds) const { return m_h->clock.now().addMSecs(-qint64(seconds * 1000)); }

    // A refresher whose ask is observable at once: the executable was looked up and is absent, so a run
    // that passes every guard ends at once in "Claude Code isn't installed".
    ClaudeUsageRefresher& armed(ClaudeUsageRefresher::Timings timings = ClaudeHome::fast()) {
        auto& r = m_h->make(timings);
        r.m_lookedUp = true;
        // Signed in, with no cache time and no account details. Without a cache time a check is
        // due at any interval, so a test adds only the one condition it wants to see hold the ask
        // back.
        r.m_saved = ClaudeUsageRefresher::Saved{true, std::nullopt, std::nullopt, std::nullopt};
        return r;
    }
    // Clears the old text first, so that a match can only come from this call. False covers both a
    // check that did nothing and one that set a different text, such as the one for a missing
    // sign-in; tests that must tell these apart compare problem() themselves.
    static bool asks(ClaudeUsageRefresher& r, double interval) {
        r.setProblem(std::nullopt);
        r.askIfDue(interval);
        return r.problem() == std::optional<QString>(ClaudeUsageRefresher::notInstalledText);
    }
    // What the repeating check does.
    static bool ticks(ClaudeUsageRefresher& r) { return asks(r, r.interval()); }

private slots:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // files, settings or clock changes left by another. Tests that need a missing or different
    // account remove or overwrite the file signIn() made.
    void init() {
        m_h = std::make_unique<ClaudeHome>();
        QVERIFY(m_h->dir.isValid());
        QVERIFY(m_h->signIn());
    }
    // Runs after a failed check too, since QVERIFY and QCOMPARE merely return from the test
    // function.
    void cleanup() { m_h.reset(); }

    void pathsAreBuiltOnTheRealHome() {
        QCOMPARE(ClaudeUsageRefresher::configPath(), m_h->path(".claude.json"));
        QCOMPARE(ClaudeUsageRefresher::desktopSamplesPath(), m_h->path(".config/Claude/plan-usage-history.json"));
        QCOMPARE(ClaudeUsageRefresher::transcriptsPath(), m_h->path(".claude/projects"));
    }

    // Claude Code told to keep its data elsewhere (CLAUDE_CONFIG_DIR) is followed there while that lies in the
    // home folder; outside it nothing of it is watched, read or run.
    void claudeConfigDirFromTheEnvironment() {
        EnvGuard dir("CLAUDE_CONFIG_DIR");
        const QByteArray signedIn = R"({"oauthAccount":{"organizationType":"claude_max"}})";
        qputenv("CLAUDE_CONFIG_DIR", QFile::encodeName(m_h->path(".config/claude-work")));
        QCOMPARE(ClaudeUsageRefresher::configPath(), m_h->path(".config/claude-work/.claude.json"));
        QCOMPARE(ClaudeUsageRefresher::transcriptsPath(), m_h->path(".config/claude-work/projects"));
        // With the default file gone, a signed-in result further down can only come from the
        // redirected folder.
        QVERIFY(QFile::remove(m_h->path(".claude.json")));
        QVERIFY(m_h->write(m_h->path(".config/claude-work/.claude.json"), signedIn));
        auto& r = m_h->make();
        r.m_lookedUp = true;
        r.updateAccess();
        QCOMPARE(r.m_fileWatchers.size(), size_t(2));
        QVERIFY(r.m_activity);
        // The file is loaded in the background, so m_saved is filled only once the event loop has
        // run.
        QTRY_VERIFY(r.m_saved);
        QVERIFY(r.m_saved->signedIn);
        QVERIFY(asks(r, 60));

        // This folder gets a valid signed-in file as well, so the refusal below is due to where
        // the folder lies and not to what it holds.
        QTemporaryDir outside;
        qputenv("CLAUDE_CONFIG_DIR", QFile::encodeName(outside.path()));
        QVERIFY(m_h->write(outside.filePath(".claude.json"), signedIn));
        // The second call has to undo what the first one built: watchers, activity watch and
        // loaded usage.
        r.updateAccess();
        QVERIFY(r.m_fileWatchers.empty());
        QVERIFY(!r.m_activity);
        QVERIFY(!asks(r, 60));
        QVERIFY(!r.problem());
        // A check that gets as far as finding no saved usage starts loading it. That
        // m_loadingSaved is still false shows the check above stopped before that point.
        QVERIFY(!r.m_saved && !r.m_loadingSaved);
    }

    // The interval is 60 s while the last activity is less than 300 s old, and 600 s otherwise or
    // when none was seen. The rows pin the step to two seconds past the interval: with 60 s, a
    // cache 61 s old is left alone and one 62 s old is renewed; with 600 s the same happens at 601
    // and 602.
    void intervalRule_data() {
        QTest::addColumn<double>("activityAgo"); // negative: none seen
        QTest::addColumn<double>("fetchedAgo");  // negative: no cache time
        QTest::addColumn<bool>("asked");
        QTest::newRow("idle, 601 s old") << -1.0 << 601.0 << false;
        QTest::newRow("idle, 602 s old") << -1.0 << 602.0 << true;
        QTest::newRow("active, 61 s old") << 10.0 << 61.0 << false;
        QTest::newRow("active, 62 s old") << 10.0 << 62.0 << true;
        QTest::newRow("active 299 s ago, 62 s old") << 299.0 << 62.0 << true;
        QTest::newRow("quiet for 300 s, 62 s old") << 300.0 << 62.0 << false;
        QTest::newRow("quiet for 300 s, 602 s old") << 300.0 << 602.0 << true;
        QTest::newRow("no cache time") << -1.0 << -1.0 << true;
    }
    void intervalRule() {
        QFETCH(double, activityAgo);
        QFETCH(double, fetchedAgo);
        QFETCH(bool, asked);
        auto& r = armed();
        // Negative values leave the member unset, which is a case of its own and not the same as a
        // very old time.
        if (activityAgo >= 0)
            r.m_lastActivity = ago(activityAgo);
        if (fetchedAgo >= 0)
            r.m_saved->fetchedAt = ago(fetchedAgo);
        QCOMPARE(ticks(r), asked);
    }

    // armed() sets no cache time, so the age of the cache holds nothing back here and the last
    // attempt alone decides. The wait is 30 s after an attempt and 600 s once there was a failure.
    // It does not grow with further failures: three of them still allow an ask at 600 s.
    void spacingBetweenAttempts_data() {
        QTest::addColumn<double>("askedAgo");
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("asked");
        QTest::newRow("29 s after an attempt") << 29.0 << 0 << false;
        QTest::newRow("30 s after an attempt") << 30.0 << 0 << true;
        QTest::newRow("after a failure, 599 s") << 599.0 << 1 << false;
        QTest::newRow("after a failure, 600 s") << 600.0 << 1 << true;
        QTest::newRow("after failures, 600 s") << 600.0 << 3 << true;
    }
    void spacingBetweenAttempts() {
        QFETCH(double, askedAgo);
        QFETCH(int, failures);
        QFETCH(bool, asked);
        auto& r = armed();
        r.m_lastAsk = ago(askedAgo);
        r.m_failures = failures;
        QCOMPARE(asks(r, 60), asked);
    }

    // Rows with two words in the setup fix the order of the guards: the expected text shows which
    // of the two conditions was met first.
    void guardsInOrder_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("problem"); // "ask": a run was started; empty: nothing happened
        const QString signedIn = ClaudeUsageRefresher::signedInText;
        QTest::newRow("all clear") << ""
                                   << "ask";
        QTest::newRow("no home folder") << "revoke"
                                        << "";
        QTest::newRow("sandboxed") << "sandbox"
                                   << "";
        QTest::newRow("Claude off") << "claudeOff"
                                    << "";
        QTest::newRow("asking off") << "askOff"
                                    << "";
        QTest::newRow("run in progress") << "busy"
                                         << "";
        QTest::newRow("saved usage not loaded") << "unloaded"
                                                << "";
        QTest::newRow("not signed in") << "signedOut" << signedIn;
        // Every earlier guard comes before the signed-in text.
        QTest::newRow("not signed in, sandboxed") << "signedOut sandbox"
                                                  << "";
        QTest::newRow("not signed in, asking off") << "signedOut askOff"
                                                   << "";
        QTest::newRow("not signed in, asked 10 s ago") << "signedOut recent"
                                                       << "";
        // The sign-in is checked before the age of the cache, so a fresh cache does not hide the
        // text. A recent attempt, in the row above, comes earlier still and does hide it.
        QTest::newRow("not signed in, cache fresh") << "signedOut fresh" << signedIn;
        QTest::newRow("cache fresh") << "fresh"
                                     << "";
    }
    void guardsInOrder() {
        QFETCH(QString, setup);
        QFETCH(QString, problem);
        EnvGuard sandbox("FLATPAK_ID");
        // Clears a value inherited from the environment the tests run in, which would otherwise
        // make every row sandboxed.
        qunsetenv("FLATPAK_ID");
        auto& r = armed();
        const QStringList steps = setup.split(' ', Qt::SkipEmptyParts);
        // Steps are applied from left to right to a refresher that already exists. "signedOut" and
        // "fresh" write into m_saved, so neither may follow "unloaded" in a row.
        for (const QString& step : steps) {
            if (step == "revoke")
                m_h->access->revoke();
            else if (step == "sandbox")
                qputenv("FLATPAK_ID", ""); // set, even empty, means sandboxed
            else if (step == "claudeOff")
                m_h->settings.setEnabledClaude(false);
            else if (step == "askOff")
                m_h->settings.setClaudeAskUsage(false);
            else if (step == "busy")
                r.m_lookingUp = true;
            else if (step == "unloaded")
                r.m_saved.reset();
            else if (step == "signedOut")
                r.m_saved->signedIn = false;
            else if (step == "recent")
                r.m_lastAsk = ago(10);
            else if (step == "fresh")
                r.m_saved->fetchedAt = ago(1);
        }
        // Called directly and not through asks(), because the rows need the exact text. A missing
        // problem is turned into an empty string below to match the empty rows.
        r.askIfDue(60);
        const QString expected = problem == "ask" ? ClaudeUsageRefresher::notInstalledText : problem;
        QCOMPARE(r.problem().value_or(QString()), expected);
        // A missing saved usage is loaded instead, and the check ends there.
        QCOMPARE(r.m_loadingSaved, setup == "unloaded");
    }

    void firstActivityAfterQuietChecksAtOnce() {
        auto& r = armed();
        r.m_saved->fetchedAt = ago(100); // due for the 60 s interval only
        QVERIFY(!ticks(r));

        // With no activity seen before, this call moves the interval from 600 s to 60 s. The
        // cache, 100 s old, thereby becomes due, and the check happens within the call without
        // waiting for the repeating one.
        r.activityNoticed();
        QCOMPARE(r.problem(), std::optional<QString>(ClaudeUsageRefresher::notInstalledText));
        QCOMPARE(r.m_lastActivity, std::optional<QDateTime>(m_h->clock.now()));

        // Activity within 300 s only moves the last activity.
        r.setProblem(std::nullopt);
        m_h->clock.advance(10);
        r.activityNoticed();
        QVERIFY(!r.problem());
        QCOMPARE(r.m_lastActivity, std::optional<QDateTime>(m_h->clock.now()));
        // The quiet time counts from the latest activity, not from the first: this one comes 309 s
        // after the first but 299 s after the second, so it is not yet a return from quiet.
        m_h->clock.advance(299);
        r.activityNoticed();
        QVERIFY(!r.problem());

        // Exactly 300 s already counts as quiet, in line with the "quiet for 300 s" rows of
        // intervalRule.
        m_h->clock.advance(300);
        r.activityNoticed();
        QCOMPARE(r.problem(), std::optional<QString>(ClaudeUsageRefresher::notInstalledText));
    }

    void transcriptWritesAreNoticed() {
        QVERIFY(QDir().mkpath(m_h->path(".claude/projects/-home-ada-app")));
        auto& r = m_h->make();
        r.updateAccess();
        QVERIFY(r.m_activity);
        // Its folders are listed off the main thread.
        QTRY_VERIFY(r.m_activity->isWatching());
        // Written only once the watch is up, as an earlier write could pass unnoticed. The clock
        // stands still meanwhile, which allows an exact comparison of the activity time.
        QVERIFY(m_h->write(m_h->path(".claude/projects/-home-ada-app/s.jsonl"), "{}\n"));
        QTRY_COMPARE(r.m_lastActivity, std::optional<QDateTime>(m_h->clock.now()));
        // A project folder made later is followed as well.
        m_h->clock.advance(5);
        QVERIFY(m_h->write(m_h->path(".claude/projects/-home-ada-new/t.jsonl"), "{}\n"));
        QTRY_COMPARE(r.m_lastActivity, std::optional<QDateTime>(m_h->clock.now()));
    }

    // Claude Code installed after the start, and its projects folder deleted and made again: each time the
    // folder appears the watch comes back, and transcript writes are noticed.
    void projectsFolderMadeLaterIsWatched() {
        const QString projects = m_h->path(".claude/projects");
        auto& r = m_h->make();
        r.updateAccess();
        QVERIFY(r.m_activity);
        // Neither the projects folder nor its parent exists yet, so the watch waits at the nearest
        // folder that does.
        QCOMPARE(r.m_activity->waitingAt(), m_h->home);

        // The rounds start from different places: the first from the home folder, the second from
        // .claude, which outlives the removal of projects.
        for (const char* round : {"installed", "re-created"}) {
            QVERIFY2(QDir().mkpath(projects + "/-home-ada-app"), round);
            QTRY_VERIFY(r.m_activity->isWatching());
            // The folder appearing is activity in itself.
            QTRY_COMPARE(r.m_lastActivity, std::optional<QDateTime>(m_h->clock.now()));
            // Moves the time on, so that the comparison after the write cannot be met by the time
            // recorded when the folder appeared.
            m_h->clock.advance(5);
            QVERIFY2(m_h->write(projects + "/-home-ada-app/s.jsonl", "{}\n"), round);
            QTRY_COMPARE(r.m_lastActivity, std::optional<QDateTime>(m_h->clock.now()));

            m_h->clock.advance(5);
            QVERIFY2(QDir(projects).removeRecursively(), round);
            // The removal must have been noticed before the next round makes the folder again;
            // otherwise that round could begin with the old watch still in place.
            QTRY_COMPARE(r.m_activity->waitingAt(), m_h->path(".claude"));
            m_h->clock.advance(5);
        }
    }

    // Activity from before the start is taken from the modification times of the transcripts. A
    // write 100 s ago gives the 60 s interval; 200 s later it is 300 s old, which counts as quiet,
    // and the interval is 600 s.
    void recentTranscriptSetsTheInterval() {
        const QString transcript = m_h->path(".claude/projects/p/s.jsonl");
        QVERIFY(m_h->write(transcript, "{}\n"));
        QVERIFY(setModified(transcript, ago(100)));
        auto& r = m_h->make();
        r.updateAccess();
        QTRY_COMPARE(r.m_lastActivity, std::optional<QDateTime>(ago(100)));
        QCOMPARE(r.interval(), 60.0);
        m_h->clock.advance(200);
        QCOMPARE(r.interval(), 600.0);
    }

    // Files that must be ignored are dated 1 s ago, so counting any of them by mistake would
    // change the result. The "-owner" entry shows that the left-out folder is matched by its whole
    // name: it begins with "-own" and still counts.
    void newestTranscriptWrite_data() {
        QTest::addColumn<QStringList>("files"); // "path@seconds before now"
        QTest::addColumn<double>("newestAgo");  // negative: none
        QTest::newRow("none") << QStringList() << -1.0;
        QTest::newRow("nested, newest wins") << QStringList({"a/s.jsonl@50", "a/b/c/t.jsonl@20", "u.jsonl@90"}) << 20.0;
        QTest::newRow("other extensions ignored")
            << QStringList({"s.jsonl@50", "t.json@1", "u.jsonl.bak@1", "jsonl@1"}) << 50.0;
        QTest::newRow("hidden items skipped") << QStringList({"s.jsonl@50", ".hidden/t.jsonl@1", ".u.jsonl@1"}) << 50.0;
        QTest::newRow("our own runs' folder left out")
            << QStringList({"s.jsonl@50", "-own/x.jsonl@1", "-own/m/y.jsonl@1", "-owner/z.jsonl@40"}) << 40.0;
    }
    void newestTranscriptWrite() {
        QFETCH(QStringList, files);
        QFETCH(double, newestAgo);
        const QString root = m_h->path(".claude/projects");
        QVERIFY(QDir().mkpath(root));
        // The function takes no clock, so real time is used here, set back 1000 s to keep the file
        // times in the past.
        const QDateTime now = QDateTime::currentDateTimeUtc().addSecs(-1000);
        for (const QString& entry : files) {
            // An entry such as "a/s.jsonl@50" splits into the path before the @ and the age in
            // seconds after it.
            const QString file = root + '/' + entry.section('@', 0, 0);
            QVERIFY(m_h->write(file, "{}\n"));
            // Has to follow the write, which sets the modification time to the present.
            QVERIFY(setModified(file, now.addSecs(-entry.section('@', 1).toInt())));
        }
        const auto newest = ClaudeUsageRefresher::newestTranscriptWrite(root, root + "/-own");
        if (newestAgo < 0)
            QVERIFY(!newest);
        else
            QCOMPARE(newest, std::optional<QDateTime>(now.addSecs(-qint64(newestAgo))));
        // A missing root gives no time, just like an empty one. The left-out folder is optional.
        QVERIFY(!ClaudeUsageRefresher::newestTranscriptWrite(m_h->path("missing")));
    }

    // Being signed in takes an oauthAccount object whose organizationType is text that starts with
    // the expected prefix. A bad cache time is judged separately: it is dropped while the sign-in
    // stands.
    void savedCheck_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<double>("fetchedAgo"); // NaN: no cache time
        const double none = std::nan("");
        const QByteArray account = R"("oauthAccount":{"organizationType":"claude_max"})";
        // Inserts its argument as raw JSON, so that rows can also pass text, a boolean or a
        // negative number as the time.
        const auto cached = [&](const QByteArray& ms) {
            return "{" + account + R"(,"cachedUsageUtilization":{"fetchedAtMs":)" + ms + "}}";
        };
        // Qt Test calls data functions before init(), when m_h is empty, so the start time comes
        // from a clock of its own.
        const qint64 nowMs = ManualClock().now().toMSecsSinceEpoch(); // the fixture clock starts here
        QTest::newRow("no file") << QByteArray() << false << none;
        QTest::newRow("not JSON") << QByteArray("{oauthAccount") << false << none;
        QTest::newRow("array") << QByteArray("[]") << false << none;
        QTest::newRow("no account") << QByteArray("{}") << false << none;
        QTest::newRow("account not an object") << QByteArray(R"({"oauthAccount":"x"})") << false << none;
        QTest::newRow("type not text") << QByteArray(R"({"oauthAccount":{"organizationType":1}})") << false << none;
        QTest::newRow("team type") << QByteArray(R"({"oauthAccount":{"organizationType":"team"}})") << false << none;
        QTest::newRow("prefix not at the start")
            << QByteArray(R"({"oauthAccount":{"organizationType":"x_claude_max"}})") << false << none;
        QTest::newRow("signed in, no cache") << "{" + account + "}" << true << none;
        QTest::newRow("cache 100 s old") << cached(QByteArray::number(nowMs - 100'000)) << true << 100.0;
        // A cache time may lie up to 300 s ahead of the clock. It is kept as it is, giving an age
        // of -300, while one second more makes it count as absent.
        QTest::newRow("cache 300 s ahead") << cached(QByteArray::number(nowMs + 300'000)) << true << -300.0;
        QTest::newRow("cache 301 s ahead") << cached(QByteArray::number(nowMs + 301'000)) << true << none;
        QTest::newRow("cache time zero") << cached("0") << true << none;
        QTest::newRow("cache time negative") << cached("-5") << true << none;
        QTest::newRow("cache time as text") << cached("\"1700000000000\"") << true << none;
        QTest::newRow("cache time as boolean") << cached("true") << true << none;
        QTest::newRow("cache not an object")
            << "{" + account + R"(,"cachedUsageUtilization":[1700000000000]})" << true << none;
        const QByteArray signedIn = "{" + account + "}";
        // Spaces after the closing brace are valid JSON, so the padding changes the size and not
        // the meaning.
        QTest::newRow("exactly 16 MiB") << signedIn + QByteArray(maxJson - signedIn.size(), ' ') << true << none;
        // Its prompt history makes the file grow: it is read at any size a user has.
        QTest::newRow("over 16 MiB") << signedIn + QByteArray(maxJson + 1 - signedIn.size(), ' ') << true << none;
    }
    void savedCheck() {
        QFETCH(QByteArray, json);
        QFETCH(bool, signedIn);
        QFETCH(double, fetchedAgo);
        const QString file = m_h->path(".claude.json");
        // init() has already signed in, so its file must go first. An empty row then stands for no
        // file at all, not for an empty one.
        QFile::remove(file);
        if (!json.isEmpty())
            QVERIFY(m_h->write(file, json));
        const auto saved = ClaudeUsageRefresher::savedCheck(file, m_h->clock.now());
        QCOMPARE(saved.signedIn, signedIn);
        // NaN marks "no time" because negative ages are real values here, and it needs isnan()
        // since NaN compares unequal even to itself.
        if (std::isnan(fetchedAgo))
            QVERIFY(!saved.fetchedAt);
        else
            QCOMPARE(saved.fetchedAt, std::optional<QDateTime>(ago(fetchedAgo)));
    }

    // As Claude Code 2.x leaves it: an account without an organization type, which only Claude Code itself can
    // tell apart from an API key's or a console account; the cache is read all the same.
    void claudeCode2File() {
        QFile f(QStringLiteral(LUMENVANE_TEST_DATA "/local/claude-code-max.json"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        const auto saved = ClaudeUsageRefresher::parseSaved(bytes, m_h->clock.now());
        QVERIFY(!saved.signedIn);
        QVERIFY(saved.account);
        QCOMPARE(saved.accountUuid, std::optional<QString>("5f0c3e7a-1111-4a2b-9c3d-000000000001"));
        // The same limit of 300 s ahead applies here, so the manual clock must not start earlier
        // than that before the time in the data file.
        QCOMPARE(saved.fetchedAt,
                 std::optional<QDateTime>(QDateTime::fromMSecsSinceEpoch(1797555234854, QTimeZone::utc())));

        // A new profile fetch is no new account; another account, or a changed plan's billing, is.
        QByteArray refetched = bytes;
        refetched.replace("\"profileFetchedAt\": 1797555234578", "\"profileFetchedAt\": 1797555299999");
        QCOMPARE(ClaudeUsageRefresher::parseSaved(refetched, m_h->clock.now()).account, saved.account);
        QByteArray other = bytes;
        other.replace("\"accountUuid\": \"5f0c3e7a", "\"accountUuid\": \"6f0c3e7a");
        QVERIFY(ClaudeUsageRefresher::parseSaved(other, m_h->clock.now()).account != saved.account);

        // An organization type settles it, as before; no account at all leaves nothing to ask about.
        const auto typed =
            ClaudeUsageRefresher::parseSaved(R"({"oauthAccount":{"organizationType":"claude_pro"}})", m_h->clock.now());
        QVERIFY(typed.signedIn && !typed.account);
        // An empty account object counts as no account, unlike one that merely lacks the
        // organization type.
        QVERIFY(!ClaudeUsageRefresher::parseSaved(R"({"oauthAccount":{}})", m_h->clock.now()).account);
    }

    void notAFileReadsAsSignedOut() {
        const QString file = m_h->path(".claude.json");
        QFile::remove(file);
        // Puts a folder where the file should be. The path exists but cannot be read as a file,
        // and the result is the same as for a missing one.
        QVERIFY(QDir().mkpath(file));
        QVERIFY(!ClaudeUsageRefresher::savedCheck(file, m_h->clock.now()).signedIn);
    }

    void fileChangesAreReadOnceAfterABurst() {
        const QString config = m_h->path(".claude.json");
        const QString samples = m_h->path(".config/Claude/plan-usage-history.json");
        QVERIFY(m_h->write(samples, "[]"));
        auto& r = m_h->make();
        r.updateAccess();
        QCOMPARE(r.m_fileWatchers.size(), size_t(2));
        // The first load must be over before the writes, so that the signed-out state seen later
        // is known to come from the re-read.
        QTRY_VERIFY(r.m_saved && r.m_saved->signedIn);

        for (int i = 0; i < 5; ++i)
            QVERIFY(m_h->write(config, R"({"oauthAccount":{"organizationType":"team"}})"));
        QTRY_COMPARE(m_h->changes, 1);
        // The wait above ends as soon as the count reaches 1. An idle timer at that moment shows
        // that the five writes left no second read queued.
        QVERIFY(!r.m_pendingRead.isActive());
        // The re-read reloads the saved usage too.
        QTRY_VERIFY(r.m_saved && !r.m_saved->signedIn);

        // The desktop samples share the same counter, so this single write brings it to 2.
        QVERIFY(m_h->write(samples, "[1]"));
        QTRY_COMPARE(m_h->changes, 2);
    }

    void sandboxedWatchesFilesButNeverRuns() {
        EnvGuard sandbox("FLATPAK_ID");
        qputenv("FLATPAK_ID", "app.lumenvane");
        QVERIFY(QDir().mkpath(m_h->path(".claude/projects")));
        auto& r = m_h->make();
        // Marks the lookup as done, so that an unfinished lookup cannot be the reason why nothing
        // runs.
        r.m_lookedUp = true;
        r.updateAccess();
        QCOMPARE(r.m_fileWatchers.size(), size_t(2));
        // The projects folder was made above, so its absence is not what keeps the activity watch
        // from being set up.
        QVERIFY(!r.m_activity);
        QTRY_VERIFY(r.m_saved);
        QVERIFY(!asks(r, 60));
        // Skips the checks askIfDue() makes first, which shows that ask() refuses by itself in the
        // sandbox.
        r.ask(); // even asked directly
        QVERIFY(!r.problem());
        QVERIFY(!r.runInProgress());
    }

    void followsHomeAndSwitches() {
        QVERIFY(QDir().mkpath(m_h->path(".claude/projects")));
        auto timings = ClaudeHome::fast();
        timings.check = 1h; // the repeating check stays out of the way
        auto& r = m_h->make(timings);
        r.m_lookedUp = true;
        r.start();
        QVERIFY(r.m_timer.isActive());
        QTRY_VERIFY(r.m_saved);
        QVERIFY(r.m_activity);

        // Asking switched off clears the text and stops the repeating check, which could ask nothing; switched
        // on, it checks at once and repeats.
        r.setProblem(QStringLiteral("old"));
        m_h->settings.setClaudeAskUsage(false);
        // Changes to the settings are acted on later, from the event loop, so the first check
        // after each switch has to wait. What follows it was torn down in the same step and is
        // compared at once.
        QTRY_VERIFY(!r.problem());
        QVERIFY(!r.m_timer.isActive());
        m_h->settings.setClaudeAskUsage(true);
        QTRY_COMPARE(r.problem(), std::optional<QString>(ClaudeUsageRefresher::notInstalledText));
        QVERIFY(r.m_timer.isActive());

        // Claude switched off: everything is torn down and the text cleared.
        m_h->settings.setEnabledClaude(false);
        QTRY_VERIFY(!r.problem());
        QVERIFY(r.m_fileWatchers.empty());
        QVERIFY(!r.m_activity);
        QVERIFY(!r.m_timer.isActive());
        QVERIFY(!r.m_saved);

        m_h->settings.setEnabledClaude(true);
        QTRY_VERIFY(r.m_saved);
        QCOMPARE(r.m_fileWatchers.size(), size_t(2));
        QVERIFY(r.m_timer.isActive());
        // Set by hand because the projects folder holds no transcript to take a time from. It
        // gives the revocation below something to clear.
        r.m_lastActivity = m_h->clock.now();

        // Revoking the home folder likewise, and the last activity is forgotten.
        r.setProblem(QStringLiteral("old"));
        m_h->access->revoke();
        QTRY_VERIFY(!r.problem());
        QVERIFY(r.m_fileWatchers.empty());
        QVERIFY(!r.m_saved);
        QVERIFY(!r.m_lastActivity);
        QVERIFY(!r.m_timer.isActive());
    }

    void revokingStopsARunningChild() {
        // With exec, sleep takes the place of the shell, leaving one process to stop. Its 30 s are
        // far longer than the 5 s waited below, so a finish seen in time means the child was
        // stopped and did not end by itself.
        QVERIFY(m_h->installClaude("exec sleep 30"));
        auto timings = ClaudeHome::fast();
        timings.check = 1h;
        auto& r = m_h->make(timings);
        // Connected before start(), so that no finish can be missed.
        QSignalSpy ended(r.m_runner, &ClaudeCodeRunner::finished);
        r.start();
        QTRY_VERIFY(r.m_saved);
        r.askIfDue(60);
        // A process id in the file proves that the child is running; revoking before that would
        // test something else.
        QTRY_VERIFY(!m_h->read(m_h->control("pid")).isEmpty());
        m_h->access->revoke();
        QVERIFY(ended.wait(5'000));
        QVERIFY(ClaudeHome::processGone(m_h->read(m_h->control("pid"))));
        QVERIFY(!r.m_saved);
        // The run ends unverified, which latches.
        QCOMPARE(r.problem(), std::optional<QString>(ClaudeUsageRefresher::unverifiableText));
    }
};

// Runs the tests on a QCoreApplication: the timers, watchers and child processes need an event
// loop but no display. The moc include after it is required because a class with Q_OBJECT is
// defined in this source file.
QTEST_GUILESS_MAIN(TestClaudeUsageRefresher)
#include "TestClaudeUsageRefresher.moc"
