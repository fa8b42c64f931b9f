#include "sources/ClaudeCodeRunner.h"

#include "common/EnvGuard.h"
#include "sources/ClaudeHome.h"
#include "platform/FolderEvents.h"
#include "sources/ClaudeUsageRefresher.h"

#include <QSignalSpy>
#include <QTest>

using namespace lumenvane;
using namespace std::chrono_literals;

namespace {

const QByteArray verified = R"({"type":"result","num_turns":0,"total_cost_usd":0,"is_error":false})";

// A verified result padded inside a string member to exactly `size` bytes.
QByteArray paddedResult(qint64 size) {
    const QByteArray head = R"({"num_turns":0,"total_cost_usd":0,"pad":")";
    const QByteArray tail = "\"}";
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

QByteArray fixture(const char* name) {
    QFile f(QStringLiteral(LUMENVANE_TEST_DATA "/local/") + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return f.readAll();
}

// The stand-in's answer to `auth status`: what is in the control file "auth", with the exit status in
// "auth-status"; each call is counted in "auth-calls".
const QByteArray authBranch = "if [ \"$1\" = auth ]; then echo \"$*\" >> \"$C/auth-calls\"; cat \"$C/auth\"; "
                              "exit $(cat \"$C/auth-status\"); fi\n";

} // namespace

class TestClaudeRunner : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<ClaudeHome> m_h;

    // A refresher with a granted home, signed in and with no cached usage, so that a check runs `claude`.
    ClaudeUsageRefresher& ready(ClaudeUsageRefresher::Timings timings = ClaudeHome::fast()) {
        auto& r = m_h->make(timings);
        r.updateAccess();
        return r;
    }
    static bool savedLoaded(const ClaudeUsageRefresher& r) { return r.m_saved.has_value(); }
    static bool running(const ClaudeUsageRefresher& r) { return r.runInProgress(); }
    static int failureCount(const ClaudeUsageRefresher& r) { return r.m_failures; }
    static std::optional<QString> latch(const ClaudeUsageRefresher& r) { return r.m_disabledReason; }
    static bool rereadPending(const ClaudeUsageRefresher& r) { return r.m_pendingRead.isActive(); }
    static ClaudeCodeRunner* runner(const ClaudeUsageRefresher& r) { return r.m_runner; }
    static std::chrono::milliseconds checkBound(const ClaudeUsageRefresher& r) { return r.checkBound(); }

    // The next run starts `seconds` after the last attempt, not a second earlier; waits for it to end.
    void nextRunAfter(ClaudeUsageRefresher& r, QSignalSpy& ended, int seconds) {
        m_h->clock.advance(seconds - 1);
        r.askIfDue(60);
        QVERIFY(!running(r));
        m_h->clock.advance(1);
        r.askIfDue(60);
        QVERIFY(running(r));
        QVERIFY(ended.wait(15'000));
    }

    // Checks once the saved usage is loaded and waits for the run to end and be judged.
    static bool runOnce(ClaudeUsageRefresher& r, QSignalSpy& ended) {
        if (!QTest::qWaitFor([&] { return savedLoaded(r); }))
            return false;
        r.askIfDue(60);
        return ended.wait(15'000) && QTest::qWaitFor([&] { return !running(r); });
    }

private slots:
    void init() {
        m_h = std::make_unique<ClaudeHome>();
        QVERIFY(m_h->dir.isValid());
        QVERIFY(m_h->signIn());
    }
    void cleanup() { m_h.reset(); }

    void candidatesInOrderWithOnlyAbsolutePathEntries() {
        QCOMPARE(ClaudeCodeRunner::candidates(QStringLiteral("/home/ada/"),
                                              QStringLiteral("/usr/bin::bin:./x:/opt/y/:~/z:/sbin")),
                 QStringList({"/home/ada/.local/bin/claude", "/home/ada/.claude/local/claude",
                              "/home/linuxbrew/.linuxbrew/bin/claude", "/usr/local/bin/claude",
                              "/home/ada/.npm-global/bin/claude", "/usr/bin/claude", "/opt/y/claude", "/sbin/claude"}));
    }

    void versionToken_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("token"); // empty: none
        QTest::newRow("number then words") << QByteArray("2.1.7 (Claude Code)\n") << "2.1.7";
        QTest::newRow("leading blank lines and spaces") << QByteArray("\n\n  2.1.12\n") << "2.1.12";
        QTest::newRow("name first") << QByteArray("Claude Code 2.1.7\n") << "";
        QTest::newRow("v prefix") << QByteArray("v2.1.7") << "";
        QTest::newRow("nothing") << QByteArray() << "";
        QTest::newRow("only separators") << QByteArray(" \n \n") << "";
        QTest::newRow("tab is no separator") << QByteArray("2.1.7\tbeta") << "2.1.7\tbeta";
        QTest::newRow("invalid UTF-8 replaced") << QByteArray("2.1.\xff") << QStringLiteral("2.1.\uFFFD");
    }
    void versionToken() {
        QFETCH(QByteArray, output);
        QFETCH(QString, token);
        const auto got = ClaudeCodeRunner::versionToken(output);
        QCOMPARE(got.value_or(QString()), token);
        QCOMPARE(got.has_value(), !token.isEmpty());
    }

    void outcomes_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("problem"); // empty: absent
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("latched");

        const QString retry = ClaudeUsageRefresher::retryText;
        const QString unverifiable = ClaudeUsageRefresher::unverifiableText;
        const QString notLocal = ClaudeUsageRefresher::notLocalText;
        QTest::newRow("verified success") << verified << 0 << "" << 0 << false;
        QTest::newRow("cost written 0.0")
            << QByteArray(R"({"num_turns":0,"total_cost_usd":0.0})") << 0 << "" << 0 << false;
        QTest::newRow("exit status 1") << verified << 1 << retry << 1 << false;
        QTest::newRow("is_error true") << QByteArray(R"({"num_turns":0,"total_cost_usd":0,"is_error":true})") << 0
                                       << retry << 1 << false;
        QTest::newRow("is_error as text is not a flag")
            << QByteArray(R"({"num_turns":0,"total_cost_usd":0,"is_error":"true"})") << 0 << "" << 0 << false;
        QTest::newRow("turns as boolean false")
            << QByteArray(R"({"num_turns":false,"total_cost_usd":0})") << 0 << unverifiable << 0 << true;
        QTest::newRow("cost as boolean false")
            << QByteArray(R"({"num_turns":0,"total_cost_usd":false})") << 0 << unverifiable << 0 << true;
        QTest::newRow("turns as text") << QByteArray(R"({"num_turns":"0","total_cost_usd":0})") << 0 << unverifiable
                                       << 0 << true;
        QTest::newRow("cost missing") << QByteArray(R"({"num_turns":0})") << 0 << unverifiable << 0 << true;
        QTest::newRow("cost beyond range")
            << QByteArray(R"({"num_turns":0,"total_cost_usd":1e999})") << 0 << unverifiable << 0 << true;
        QTest::newRow("not JSON") << QByteArray("Usage: claude [options]\n") << 0 << unverifiable << 0 << true;
        QTest::newRow("array") << QByteArray(R"([{"num_turns":0,"total_cost_usd":0}])") << 0 << unverifiable << 0
                               << true;
        QTest::newRow("no output") << QByteArray() << 0 << unverifiable << 0 << true;
        QTest::newRow("unverifiable beats the exit status") << QByteArray() << 1 << unverifiable << 0 << true;
        QTest::newRow("non-zero cost") << QByteArray(R"({"num_turns":0,"total_cost_usd":0.0001})") << 0 << notLocal << 0
                                       << true;
        QTest::newRow("one turn") << QByteArray(R"({"num_turns":1,"total_cost_usd":0})") << 1 << notLocal << 0 << true;
    }
    void outcomes() {
        QFETCH(QByteArray, output);
        QFETCH(int, status);
        QFETCH(QString, problem);
        QFETCH(int, failures);
        QFETCH(bool, latched);

        QVERIFY(m_h->write(m_h->control("out"), output));
        // Every run that gets as far as being judged by its effect refreshes the cache: what is tested here is
        // what its result and exit status say.
        QVERIFY(m_h->installClaude((latched ? QByteArray() : m_h->refreshCache()) + "cat \"$C/out\"; exit " +
                                   QByteArray::number(status)));
        auto& r = ready();
        QSignalSpy ended(runner(r), &ClaudeCodeRunner::finished);
        QVERIFY(runOnce(r, ended));

        QCOMPARE(ended.at(0).at(0).toInt(), status);
        QCOMPARE(r.problem().value_or(QString()), problem);
        QCOMPARE(r.problem().has_value(), !problem.isEmpty());
        QCOMPARE(failureCount(r), failures);
        QCOMPARE(latch(r).has_value(), latched);
        QCOMPARE(r.lastAsk(), std::optional<QDateTime>(m_h->clock.now()));
        // Only a verified result has the local reader look at Claude's files again.
        if (latched)
            QVERIFY(!rereadPending(r));
        else
            QTRY_VERIFY(m_h->changes >= 1);
    }

    // Offline, or with the usage endpoint failing or rate-limited, Claude Code 2.1 exits 0 with a clean result
    // and leaves its cache alone: that run refreshed nothing, and counts as a failure.
    void runIsJudgedByTheCache_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QByteArray>("effect"); // what the stand-in does to .claude.json
        QTest::addColumn<bool>("refreshed");
        const QByteArray success = fixture("claude-usage-success.json");
        const QByteArray stale = fixture("claude-usage-not-refreshed.json");
        QTest::newRow("real success, cache fetched anew") << success << QByteArray("refresh") << true;
        QTest::newRow("real result of a run that refreshed nothing") << stale << QByteArray() << false;
        QTest::newRow("success text, cache untouched") << success << QByteArray() << false;
        QTest::newRow("file rewritten, same fetch time")
            << success << QByteArray("cp \"$C/before\" \"$HOME_FILE\"") << false;
        // The account stays, so the back-off below is the only thing that holds the next run.
        QTest::newRow("cache gone") << success
                                    << QByteArray("echo '{\"oauthAccount\":{\"organizationType\":\"claude_max\"}}' "
                                                  "> \"$HOME_FILE\"")
                                    << false;
    }
    void runIsJudgedByTheCache() {
        QFETCH(QByteArray, output);
        QFETCH(QByteArray, effect);
        QFETCH(bool, refreshed);
        // Signed in, the cache fetched 700 s ago.
        const QByteArray before = R"({"oauthAccount":{"organizationType":"claude_max"},"cachedUsageUtilization":)"
                                  R"({"fetchedAtMs":)" +
                                  QByteArray::number(m_h->clock.now().toMSecsSinceEpoch() - 700'000) + "}}";
        QVERIFY(m_h->write(m_h->path(".claude.json"), before));
        QVERIFY(m_h->write(m_h->control("before"), before));
        QVERIFY(m_h->write(m_h->control("out"), output));
        if (effect == "refresh")
            effect = m_h->refreshCache();
        QVERIFY(m_h->installClaude("HOME_FILE='" + m_h->path(".claude.json").toUtf8() + "'\n" + effect +
                                   "\ncat \"$C/out\"; exit 0"));
        auto& r = ready();
        QSignalSpy ended(runner(r), &ClaudeCodeRunner::finished);
        QVERIFY(runOnce(r, ended));
        QCOMPARE(ended.at(0).at(0).toInt(), 0);
        QCOMPARE(failureCount(r), refreshed ? 0 : 1);
        QCOMPARE(r.problem().value_or(QString()), refreshed ? QString() : ClaudeUsageRefresher::retryText);
        QVERIFY(!latch(r));
        QTRY_VERIFY(m_h->changes >= 1);
        if (refreshed)
            return;
        // Backs off as failures do: the next attempt 600 s after this one.
        nextRunAfter(r, ended, 600);
    }

    // Claude Code 2.x writes no organization type: `claude auth status` says whether a Claude plan is signed in,
    // once per account, and which plan.
    void claudeCode2AccountIsAskedOnce_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("runs");
        QTest::addColumn<QString>("plan"); // empty: none reported
        QTest::addColumn<bool>("answered");
        QTest::newRow("Max plan") << fixture("claude-auth-status-max.json") << 0 << true << "max" << true;
        QTest::newRow("signed out") << fixture("claude-auth-status-signed-out.json") << 1 << false << "" << true;
        QTest::newRow("API key") << fixture("claude-auth-status-api-key.json") << 0 << false << "" << true;
        QTest::newRow("no JSON") << QByteArray("error: unknown command 'auth'\n") << 1 << false << "" << false;
    }
    void claudeCode2AccountIsAskedOnce() {
        QFETCH(QByteArray, answer);
        QFETCH(int, status);
        QFETCH(bool, runs);
        QFETCH(QString, plan);
        QFETCH(bool, answered);
        QVERIFY(m_h->write(m_h->path(".claude.json"), fixture("claude-code-max.json")));
        QVERIFY(m_h->write(m_h->control("auth"), answer));
        QVERIFY(m_h->write(m_h->control("auth-status"), QByteArray::number(status)));
        QVERIFY(m_h->write(m_h->control("out"), fixture("claude-usage-success.json")));
        QVERIFY(m_h->installClaude(authBranch + "echo run >> \"$C/runs\"\n" + m_h->refreshCache() + "cat \"$C/out\""));
        auto& r = ready();
        QSignalSpy ended(runner(r), &ClaudeCodeRunner::finished);
        QSignalSpy plans(&r, &ClaudeUsageRefresher::reportedPlanChanged);
        QVERIFY(QTest::qWaitFor([&] { return savedLoaded(r); }));
        r.askIfDue(60);
        if (runs) {
            QVERIFY(ended.wait(15'000));
            QTRY_VERIFY(!running(r));
            QVERIFY(!r.problem());
            QCOMPARE(m_h->read(m_h->control("runs")), QByteArray("run\n"));
        } else {
            QTRY_COMPARE(r.problem(), std::optional<QString>(ClaudeUsageRefresher::signedInText));
            QVERIFY(!QFile::exists(m_h->control("runs")));
        }
        QCOMPARE(m_h->read(m_h->control("auth-calls")), QByteArray("auth status --json\n"));
        const std::optional<LocalUsageReader::ReportedPlan> expected =
            plan.isEmpty()
                ? std::nullopt
                : std::optional(LocalUsageReader::ReportedPlan{"5f0c3e7a-1111-4a2b-9c3d-000000000001", plan});
        QCOMPARE(r.reportedPlan(), expected);
        QCOMPARE(plans.size(), plan.isEmpty() ? 0 : 1);

        // Later checks do not ask again for the same account, but for one that gave no answer after 600 s.
        m_h->clock.advance(700);
        if (runs) {
            r.askIfDue(60);
            QVERIFY(ended.wait(15'000));
            QTRY_VERIFY(!running(r));
        } else {
            r.setProblem(std::nullopt);
            r.askIfDue(60);
            QTRY_COMPARE(r.problem(), std::optional<QString>(ClaudeUsageRefresher::signedInText));
        }
        QCOMPARE(m_h->read(m_h->control("auth-calls")).count('\n'), answered ? 1 : 2);
    }

    void anotherAccountIsAskedAbout() {
        QVERIFY(m_h->write(m_h->path(".claude.json"), fixture("claude-code-max.json")));
        QVERIFY(m_h->write(m_h->control("auth"), fixture("claude-auth-status-signed-out.json")));
        QVERIFY(m_h->write(m_h->control("auth-status"), "1"));
        QVERIFY(m_h->installClaude(authBranch + "exit 0"));
        auto& r = ready();
        QVERIFY(QTest::qWaitFor([&] { return savedLoaded(r); }));
        r.askIfDue(60);
        QTRY_COMPARE(r.problem(), std::optional<QString>(ClaudeUsageRefresher::signedInText));

        // Signed in to another account: the file changes, is read again, and the next check asks.
        QByteArray other = fixture("claude-code-max.json");
        other.replace("5f0c3e7a-1111", "7a0c3e7a-3333");
        QVERIFY(m_h->write(m_h->path(".claude.json"), other));
        QTRY_VERIFY(r.m_saved &&
                    r.m_saved->accountUuid == std::optional<QString>("7a0c3e7a-3333-4a2b-9c3d-000000000001"));
        r.askIfDue(60);
        QTRY_COMPARE(m_h->read(m_h->control("auth-calls")).count('\n'), 2);
    }

    // What Claude Code writes for our own run, in the project folder of the run's working folder, is not the
    // user at work, so it never shortens the interval to bring on the next run; the user's own sessions are.
    void ownRunIsNoActivity_data() {
        QTest::addColumn<bool>("projectsMade"); // the projects folder exists before the run
        QTest::addColumn<bool>("linkedCache");  // the cache folder is a link to another folder
        QTest::newRow("projects folder there") << true << false;
        // Claude Code never run before: our run makes the projects folder.
        QTest::newRow("projects folder made by the run") << false << false;
        // Claude Code names the project folder from the working folder with the links resolved.
        QTest::newRow("cache folder behind a link") << true << true;
        QTest::newRow("both") << false << true;
    }
    void ownRunIsNoActivity() {
        QFETCH(bool, projectsMade);
        QFETCH(bool, linkedCache);
        const QString projects = m_h->path(".claude/projects");
        if (projectsMade)
            QVERIFY(QDir().mkpath(projects + "/-home-ada-app"));
        if (linkedCache) {
            QVERIFY(QDir().mkpath(m_h->dir.filePath("other-disk/cache")));
            QVERIFY(QFile::link(m_h->dir.filePath("other-disk/cache"), m_h->path(".cache")));
        }
        QVERIFY(m_h->write(m_h->control("out"), verified));
        // As Claude Code 2.1 does: the project folder of its working folder as the kernel reports it, with a
        // memory folder in it; and the cache fetched now.
        const QByteArray fetched = QByteArray::number(m_h->clock.now().toMSecsSinceEpoch());
        QVERIFY(m_h->installClaude("P='" + projects.toUtf8() +
                                   "'/$(pwd -P | sed 's/[^A-Za-z0-9]/-/g')\n"
                                   "mkdir -p \"$P/memory\"; echo '{}' > \"$P/s.jsonl\"\n"
                                   "printf '{\"oauthAccount\":{\"organizationType\":\"claude_max\"},"
                                   "\"cachedUsageUtilization\":{\"fetchedAtMs\":" +
                                   fetched + "}}' > '" + m_h->path(".claude.json").toUtf8() +
                                   "'\n"
                                   "cat \"$C/out\""));
        auto& r = ready();
        QVERIFY(r.m_activity);
        if (projectsMade)
            QTRY_VERIFY(r.m_activity->isWatching());
        QSignalSpy ended(runner(r), &ClaudeCodeRunner::finished);
        QVERIFY(runOnce(r, ended));
        QVERIFY(!r.problem());
        const QString own = ClaudeUsageRefresher::ownProjectPath();
        QCOMPARE(own, projects + "/" +
                          ClaudeCodeRunner::projectFolderName(
                              QFileInfo(ClaudeUsageRefresher::usageFolder()).canonicalFilePath()));
        QVERIFY(QFile::exists(own + "/s.jsonl"));

        // Everything the run caused has been read once an event made after it has been.
        QTRY_VERIFY(r.m_activity->isWatching());
        const quint64 read = r.m_activity->eventsRead();
        const QString away = m_h->dir.filePath("away");
        QVERIFY(QDir().rename(own, away));
        QVERIFY(QDir().rename(away, own));
        QTRY_VERIFY(r.m_activity->eventsRead() > read);
        QVERIFY(!r.m_activity->changePending());
        QVERIFY(!r.m_lastActivity);
        QVERIFY(!ClaudeUsageRefresher::newestTranscriptWrite(projects, own));
        // So the next run waits for the idle interval: 70 s later nothing runs.
        QTRY_VERIFY(r.m_saved && r.m_saved->fetchedAt);
        QCOMPARE(r.interval(), 600.0);
        m_h->clock.advance(70);
        r.askIfDue(r.interval());
        QVERIFY(!running(r));

        m_h->clock.advance(5);
        QVERIFY(m_h->write(projects + "/-home-ada-app/t.jsonl", "{}\n"));
        QTRY_COMPARE(r.m_lastActivity, std::optional<QDateTime>(m_h->clock.now()));
    }

    void projectFolderName_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        // As Claude Code 2.1 names them.
        QTest::newRow("temporary folder") << "/tmp"
                                          << "-tmp";
        QTest::newRow("cache folder") << "/tmp/cch/.cache/lumenvane/claude-usage"
                                      << "-tmp-cch--cache-lumenvane-claude-usage";
        QTest::newRow("beyond ASCII") << QStringLiteral("/home/z\u00fc r_1") << "-home-z--r-1";
    }
    void projectFolderName() {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QCOMPARE(ClaudeCodeRunner::projectFolderName(folder), name);
    }

    void childGetsExactlyTheLockedDownCommand() {
        QVERIFY(m_h->write(m_h->control("out"), verified));
        QVERIFY(m_h->installClaude(m_h->refreshCache() + "cat \"$C/out\""));
        auto& r = ready();
        QSignalSpy ended(runner(r), &ClaudeCodeRunner::finished);
        QVERIFY(runOnce(r, ended));

        QByteArray recorded = m_h->read(m_h->control("args"));
        QVERIFY(recorded.endsWith('\0'));
        recorded.chop(1);
        QStringList args;
        for (const QByteArray& a : recorded.split('\0'))
            args << QString::fromUtf8(a);
        QCOMPARE(args, QStringList({"-p", "/usage", "--output-format", "json", "--no-session-persistence",
                                    "--strict-mcp-config", "--tools", "", "--setting-sources", "", "--settings",
                                    "{\"disableAllHooks\":true}"}));
        // A folder of our own, private, in the user's cache folder.
        const QString own = m_h->path(".cache/lumenvane/claude-usage");
        QCOMPARE(ClaudeUsageRefresher::usageFolder(), own);
        QCOMPARE(QString::fromUtf8(m_h->read(m_h->control("cwd")).trimmed()), QFileInfo(own).canonicalFilePath());
        QCOMPARE(QFile::permissions(own) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup |
                                            QFile::WriteOther | QFile::ExeGroup | QFile::ExeOther),
                 QFile::Permissions());
        QCOMPARE(m_h->read(m_h->control("stdin")).trimmed(), QByteArray("/dev/null"));
        QCOMPARE(m_h->read(m_h->control("stderr")).trimmed(), QByteArray("/dev/null"));
        QVERIFY(!r.problem());
    }

    void outputCap_data() {
        QTest::addColumn<QByteArray>("runBody");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<bool>("accepted");

        const QByteArray cat = "cat \"$C/out\"";
        QTest::newRow("exactly 1 MiB") << cat << paddedResult(ClaudeCodeRunner::outputCap) << true;
        QTest::newRow("one byte more") << cat << paddedResult(ClaudeCodeRunner::outputCap + 1) << false;
        // Whatever was kept before the cap is never trusted, even when it is a complete result.
        QTest::newRow("complete result, then more than the cap")
            << cat << verified + QByteArray(ClaudeCodeRunner::outputCap, ' ') << false;
        // The cap stops a child that would write forever, long before the watchdog.
        QTest::newRow("endless output") << QByteArray("exec yes") << QByteArray() << false;
        // Over the cap and deaf to the terminate request: killed shortly after, not drained until the watchdog.
        QTest::newRow("endless output, ignoring terminate")
            << QByteArray("trap '' TERM; exec yes") << QByteArray() << false;
    }
    void outputCap() {
        QFETCH(QByteArray, runBody);
        QFETCH(QByteArray, output);
        QFETCH(bool, accepted);

        QVERIFY(m_h->write(m_h->control("out"), output));
        QVERIFY(m_h->installClaude(m_h->refreshCache() + runBody));
        auto timings = ClaudeHome::fast();
        timings.runner.watchdog = 10min;
        auto& r = ready(timings);
        QSignalSpy ended(runner(r), &ClaudeCodeRunner::finished);
        QVERIFY(runOnce(r, ended));

        if (accepted) {
            QVERIFY(!r.problem());
            QVERIFY(!latch(r));
        } else {
            QCOMPARE(r.problem(), std::optional<QString>(ClaudeUsageRefresher::unverifiableText));
            QCOMPARE(latch(r), std::optional<QString>(ClaudeUsageRefresher::unverifiableText));
        }
        QVERIFY(ClaudeHome::processGone(m_h->read(m_h->control("pid"))));
    }

    void watchdogTerminatesThenKills_data() {
        QTest::addColumn<QByteArray>("runBody");
        QTest::addColumn<int>("signal");
        QTest::newRow("honours terminate") << QByteArray("exec sleep 30") << 15;
        QTest::newRow("ignores terminate") << QByteArray("trap '' TERM; exec sleep 30") << 9;
    }
    void watchdogTerminatesThenKills() {
        QFETCH(QByteArray, runBody);
        QFETCH(int, signal);

        QVERIFY(m_h->installClaude(runBody));
        auto timings = ClaudeHome::fast();
        // Long enough for the stand-in to record its pid and set its trap on a loaded machine.
        timings.runner.watchdog = 1s;
        timings.runner.killDelay = 200ms;
        auto& r = ready(timings);
        QSignalSpy ended(runner(r), &ClaudeCodeRunner::finished);
        QVERIFY(runOnce(r, ended));

        QCOMPARE(ended.at(0).at(0).toInt(), signal);
        QCOMPARE(r.problem(), std::optional<QString>(ClaudeUsageRefresher::unverifiableText));
        QVERIFY(ClaudeHome::processGone(m_h->read(m_h->control("pid"))));
    }

    void unverifiedVersionIsRefused_data() {
        QTest::addColumn<QByteArray>("versionBody");
        QTest::addColumn<QString>("shown");
        QTest::newRow("older version") << QByteArray("echo 1.0.3; exit 0") << "1.0.3";
        QTest::newRow("prefix is not a number match") << QByteArray("echo '2.10.1 (Claude Code)'; exit 0") << "2.10.1";
        QTest::newRow("name before the number")
            << QByteArray("echo 'Claude Code 2.1.7'; exit 0") << "(unknown version)";
        QTest::newRow("no output") << QByteArray("exit 0") << "(unknown version)";
        QTest::newRow("failing") << QByteArray("exit 3") << "(unknown version)";
        // Past the longest limit the child is stopped and reaped; it counts as no version.
        QTest::newRow("hangs") << QByteArray("echo $$ > \"$C/vpid\"; exec sleep 30") << "(unknown version)";
        QTest::newRow("never stops writing")
            << QByteArray("echo $$ > \"$C/vpid\"; exec yes 2.1.7") << "(unknown version)";
    }
    void unverifiedVersionIsRefused() {
        QFETCH(QByteArray, versionBody);
        QFETCH(QString, shown);

        QVERIFY(m_h->installClaude("exit 0", versionBody));
        auto timings = ClaudeHome::fast();
        timings.runner.versionBound = 300ms;
        timings.runner.longestCheck = 300ms;
        timings.runner.killDelay = 200ms;
        auto& r = ready(timings);
        QVERIFY(QTest::qWaitFor([&] { return savedLoaded(r); }));
        QSignalSpy asked(&r, &ClaudeUsageRefresher::lastAskChanged);
        r.askIfDue(60);
        QVERIFY(asked.wait(10'000));

        QCOMPARE(r.problem(), std::optional<QString>("Claude Code " + shown +
                                                     " isn't verified for /usage yet, so Lumenvane doesn't ask it"));
        QCOMPARE(r.lastAsk(), std::optional<QDateTime>(m_h->clock.now()));
        QVERIFY(!QFile::exists(m_h->control("args"))); // never run for usage
        QVERIFY(!running(r));
        if (QFile::exists(m_h->control("vpid")))
            QVERIFY(ClaudeHome::processGone(m_h->read(m_h->control("vpid"))));

        // Checked again as seldom as a failed run is tried again, not every 30 s.
        QCOMPARE(failureCount(r), 1);
        m_h->clock.advance(599);
        r.askIfDue(60);
        QVERIFY(!running(r));
        m_h->clock.advance(1);
        r.askIfDue(60);
        QVERIFY(running(r));
        QVERIFY(asked.wait(10'000));
        QCOMPARE(failureCount(r), 2);
    }

    // On a loaded machine `claude --version` or `claude auth status` can outlast its limit. That says nothing
    // of the version or the sign-in: no text, no run, and the check comes again 30 s later with twice the limit
    // (then as seldom as a failed run once even the longest limit was not enough).
    void slowCheckIsTriedAgainWithALongerLimit_data() {
        QTest::addColumn<QString>("slow");   // the control file that makes the next such call hang
        QTest::addColumn<bool>("typed");     // .claude.json names the plan; else `auth status` is asked
        QTest::addColumn<int>("longestMs");  // the longest limit; the first is 1 s
        QTest::addColumn<int>("spacing");    // seconds until the next check
        QTest::addColumn<int>("boundAfter"); // the next check's limit, in ms
        QTest::newRow("auth status") << "slow-auth" << false << 4'000 << 30 << 2'000;
        QTest::newRow("version, then auth status") << "slow-version" << false << 4'000 << 30 << 2'000;
        QTest::newRow("version before a run") << "slow-version" << true << 4'000 << 30 << 2'000;
        QTest::newRow("auth status at the longest limit") << "slow-auth" << false << 1'000 << 600 << 1'000;
    }
    void slowCheckIsTriedAgainWithALongerLimit() {
        QFETCH(QString, slow);
        QFETCH(bool, typed);
        QFETCH(int, longestMs);
        QFETCH(int, spacing);
        QFETCH(int, boundAfter);
        if (!typed)
            QVERIFY(m_h->write(m_h->path(".claude.json"), fixture("claude-code-max.json")));
        QVERIFY(m_h->write(m_h->control("auth"), fixture("claude-auth-status-max.json")));
        QVERIFY(m_h->write(m_h->control("auth-status"), "0"));
        QVERIFY(m_h->write(m_h->control(slow), ""));
        QVERIFY(m_h->write(m_h->control("out"), verified));
        const QByteArray hang = "rm \"$C/" + slow.toUtf8() + "\"; echo $$ > \"$C/slow-pid\"; exec sleep 30";
        QVERIFY(m_h->installClaude(
            (slow == "slow-auth" ? "if [ \"$1\" = auth ] && [ -e \"$C/slow-auth\" ]; then " + hang + "; fi\n"
                                 : QByteArray()) +
                authBranch + "echo run >> \"$C/runs\"\n" + m_h->refreshCache() + "cat \"$C/out\"",
            (slow == "slow-version" ? "if [ -e \"$C/slow-version\" ]; then " + hang + "; fi\n" : QByteArray()) +
                "echo '2.1.7 (Claude Code)'; exit 0"));
        auto timings = ClaudeHome::fast();
        timings.runner.versionBound = 1s;
        timings.runner.longestCheck = std::chrono::milliseconds(longestMs);
        timings.runner.killDelay = 200ms;
        auto& r = ready(timings);
        QSignalSpy ended(runner(r), &ClaudeCodeRunner::finished);
        QVERIFY(QTest::qWaitFor([&] { return savedLoaded(r); }));
        r.askIfDue(60);
        QTRY_VERIFY(!QFile::exists(m_h->control(slow)));
        QTRY_VERIFY(!running(r));
        QVERIFY(ClaudeHome::processGone(m_h->read(m_h->control("slow-pid"))));
        // Neither signed out nor an unknown version; nothing was run and the attempt counts for nothing.
        QVERIFY(!r.problem());
        QVERIFY(!r.lastAsk());
        QCOMPARE(failureCount(r), 0);
        QVERIFY(!QFile::exists(m_h->control("runs")));
        QCOMPARE(checkBound(r), std::chrono::milliseconds(boundAfter));

        m_h->clock.advance(spacing - 1);
        r.askIfDue(60);
        QVERIFY(!running(r));
        QVERIFY(!r.problem());
        m_h->clock.advance(1);
        r.askIfDue(60);
        QVERIFY(running(r));
        QVERIFY(ended.wait(15'000));
        QTRY_VERIFY(!running(r));
        QVERIFY(!r.problem());
        QCOMPARE(failureCount(r), 0);
        QCOMPARE(checkBound(r), 1s);
        QCOMPARE(m_h->read(m_h->control("runs")), QByteArray("run\n"));
        // The call that hung is not counted here.
        QCOMPARE(m_h->read(m_h->control("auth-calls")).count('\n'), typed ? 0 : 1);
    }

    // An answer had before stands while a later check outlasts its limit; and a signed-out text from before is
    // taken back, as it may no longer hold.
    void slowSignInCheckKeepsWhatWasKnown_data() {
        QTest::addColumn<QByteArray>("before"); // what `auth status` said of the first account
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("plan"); // the plan still reported after the slow check; empty: none
        QTest::newRow("signed in before") << fixture("claude-auth-status-max.json") << 0 << "max";
        QTest::newRow("signed out before") << fixture("claude-auth-status-signed-out.json") << 1 << "";
    }
    void slowSignInCheckKeepsWhatWasKnown() {
        QFETCH(QByteArray, before);
        QFETCH(int, status);
        QFETCH(QString, plan);
        QVERIFY(m_h->write(m_h->path(".claude.json"), fixture("claude-code-max.json")));
        QVERIFY(m_h->write(m_h->control("auth"), before));
        QVERIFY(m_h->write(m_h->control("auth-status"), QByteArray::number(status)));
        QVERIFY(m_h->write(m_h->control("out"), verified));
        QVERIFY(m_h->installClaude(
            "if [ \"$1\" = auth ] && [ -e \"$C/slow-auth\" ]; then rm \"$C/slow-auth\"; exec sleep 30; fi\n" +
            authBranch + m_h->refreshCache() + "cat \"$C/out\""));
        auto timings = ClaudeHome::fast();
        timings.runner.versionBound = 1s;
        timings.runner.killDelay = 200ms;
        auto& r = ready(timings);
        QSignalSpy ended(runner(r), &ClaudeCodeRunner::finished);
        QVERIFY(QTest::qWaitFor([&] { return savedLoaded(r); }));
        r.askIfDue(60);
        if (plan.isEmpty()) {
            QTRY_COMPARE(r.problem(), std::optional<QString>(ClaudeUsageRefresher::signedInText));
        } else {
            QVERIFY(ended.wait(15'000));
            QTRY_VERIFY(!running(r));
        }

        // The account as the file describes it changes (extra usage switched on), and the check of it hangs.
        QVERIFY(m_h->write(m_h->control("slow-auth"), ""));
        QByteArray changed = fixture("claude-code-max.json");
        changed.replace("\"hasExtraUsageEnabled\": false", "\"hasExtraUsageEnabled\": true");
        QVERIFY(changed != fixture("claude-code-max.json"));
        QVERIFY(m_h->write(m_h->path(".claude.json"), changed));
        QTRY_VERIFY(r.m_saved && r.m_saved->account && r.m_saved->account->contains("\"hasExtraUsageEnabled\":true"));
        m_h->clock.advance(700);
        r.askIfDue(60);
        QTRY_VERIFY(!QFile::exists(m_h->control("slow-auth")));
        QTRY_VERIFY(!running(r));
        QVERIFY(!r.problem());
        const std::optional<LocalUsageReader::ReportedPlan> expected =
            plan.isEmpty()
                ? std::nullopt
                : std::optional(LocalUsageReader::ReportedPlan{"5f0c3e7a-1111-4a2b-9c3d-000000000001", plan});
        QCOMPARE(r.reportedPlan(), expected);
        // Nor does the repeating check bring the text back meanwhile.
        m_h->clock.advance(10);
        r.askIfDue(60);
        QVERIFY(!running(r));
        QVERIFY(!r.problem());
    }

    void missingExecutable() {
        if (QFile::exists("/home/linuxbrew/.linuxbrew/bin/claude") || QFile::exists("/usr/local/bin/claude"))
            QSKIP("a real claude is installed at a fixed candidate location");
        // A relative PATH entry holding a `claude` is never tried, nor is a candidate that is not executable.
        const QString relative = m_h->dir.filePath("rel/bin/claude");
        QVERIFY(m_h->write(relative, "#!/bin/sh\nexit 0\n"));
        QVERIFY(QFile::setPermissions(relative, QFile::ReadOwner | QFile::ExeOwner));
        QVERIFY(m_h->write(m_h->path(".claude/local/claude"), "#!/bin/sh\nexit 0\n"));
        EnvGuard path("PATH");
        const QString cwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_h->dir.path()));
        qputenv("PATH", "rel/bin:" + QFile::encodeName(m_h->dir.filePath("empty")));
        QCOMPARE(ClaudeCodeRunner::findClaude(), std::nullopt);

        auto& r = ready();
        QVERIFY(QTest::qWaitFor([&] { return savedLoaded(r); }));
        r.askIfDue(60);
        QTRY_COMPARE(r.problem(), std::optional<QString>(ClaudeUsageRefresher::notInstalledText));
        QVERIFY(!r.lastAsk());
        QDir::setCurrent(cwd);

        // Searched once per launch: one installed later is not seen, and the text is shown again.
        QVERIFY(m_h->installClaude("exit 0"));
        r.stop();
        m_h->clock.advance(700);
        r.askIfDue(60);
        QCOMPARE(r.problem(), std::optional<QString>(ClaudeUsageRefresher::notInstalledText));
        QVERIFY(!running(r));
    }

    void findsTheFirstCandidateOnPath() {
        if (QFile::exists("/home/linuxbrew/.linuxbrew/bin/claude") || QFile::exists("/usr/local/bin/claude"))
            QSKIP("a real claude is installed at a fixed candidate location");
        EnvGuard path("PATH");
        const QString first = m_h->dir.filePath("a/claude");
        const QString second = m_h->dir.filePath("b/claude");
        for (const QString& p : {first, second}) {
            QVERIFY(m_h->write(p, "#!/bin/sh\n"));
            QVERIFY(QFile::setPermissions(p, QFile::ReadOwner | QFile::ExeOwner));
        }
        qputenv("PATH", QFile::encodeName(m_h->dir.filePath("none") + ":" + m_h->dir.filePath("a") + ":" +
                                          m_h->dir.filePath("b")));
        QCOMPARE(ClaudeCodeRunner::findClaude(), std::optional<QString>(first));
        QVERIFY(m_h->installClaude("exit 0"));
        QCOMPARE(ClaudeCodeRunner::findClaude(), std::optional<QString>(m_h->path(".local/bin/claude")));
    }

    void launchFailureCountsAsFailure() {
        // The stand-in passes the version check and then makes itself impossible to start.
        QVERIFY(m_h->installClaude("exit 0", "echo 2.1.7; chmod a-x \"$0\"; exit 0"));
        auto& r = ready();
        QVERIFY(QTest::qWaitFor([&] { return savedLoaded(r); }));
        r.askIfDue(60);
        QTRY_COMPARE(r.problem(), std::optional<QString>(ClaudeUsageRefresher::startFailedText));
        QCOMPARE(failureCount(r), 1);
        QCOMPARE(r.lastAsk(), std::optional<QDateTime>(m_h->clock.now()));
        QVERIFY(!running(r));
        QVERIFY(!latch(r));
    }

    void failureSpacesAttemptsUntilASuccess() {
        QVERIFY(m_h->write(m_h->control("out"), verified));
        QVERIFY(m_h->write(m_h->control("status"), "1"));
        QVERIFY(m_h->installClaude(m_h->refreshCache() + "cat \"$C/out\"; exit $(cat \"$C/status\")"));
        auto& r = ready();
        QSignalSpy ended(runner(r), &ClaudeCodeRunner::finished);
        QVERIFY(runOnce(r, ended));
        QCOMPARE(failureCount(r), 1);

        m_h->clock.advance(599);
        r.askIfDue(60);
        QVERIFY(!running(r));
        m_h->clock.advance(1);
        QVERIFY(m_h->write(m_h->control("status"), "0"));
        r.askIfDue(60);
        QVERIFY(running(r));
        QVERIFY(ended.wait(15'000));
        QTRY_VERIFY(!running(r));
        QCOMPARE(failureCount(r), 0);
        QVERIFY(!r.problem());

        nextRunAfter(r, ended, 30);
    }

    void latchHoldsUntilRelaunch() {
        QVERIFY(m_h->write(m_h->control("out"), R"({"num_turns":false,"total_cost_usd":0})"));
        QVERIFY(m_h->installClaude("cat \"$C/out\""));
        auto& r = ready();
        QSignalSpy ended(runner(r), &ClaudeCodeRunner::finished);
        QVERIFY(runOnce(r, ended));
        QCOMPARE(r.problem(), std::optional<QString>(ClaudeUsageRefresher::unverifiableText));

        // Switching asking off clears the text but not the latch; the next check shows it again.
        QFile::remove(m_h->control("args"));
        m_h->settings.setClaudeAskUsage(false);
        r.stop();
        QVERIFY(!r.problem());
        m_h->settings.setClaudeAskUsage(true);
        m_h->clock.advance(700);
        r.askIfDue(60);
        QCOMPARE(r.problem(), std::optional<QString>(ClaudeUsageRefresher::unverifiableText));
        QVERIFY(!running(r));
        QVERIFY(!QFile::exists(m_h->control("args")));
    }

    void stopDuringRunTerminatesTheChild() {
        QVERIFY(m_h->installClaude("exec sleep 30"));
        auto timings = ClaudeHome::fast();
        timings.runner.watchdog = 10min;
        auto& r = ready(timings);
        QSignalSpy ended(runner(r), &ClaudeCodeRunner::finished);
        QVERIFY(QTest::qWaitFor([&] { return savedLoaded(r); }));
        r.askIfDue(60);
        QTRY_VERIFY(QFile::exists(m_h->control("pid")));
        m_h->settings.setClaudeAskUsage(false);
        r.stop();
        QVERIFY(ended.wait(5'000));
        // The child had not written its result: the run ends unverified and latches.
        QCOMPARE(r.problem(), std::optional<QString>(ClaudeUsageRefresher::unverifiableText));
        QVERIFY(ClaudeHome::processGone(m_h->read(m_h->control("pid"))));
    }

    void destructionDuringRunReapsTheChild_data() {
        QTest::addColumn<QByteArray>("runBody");
        QTest::newRow("sleeping") << QByteArray("exec sleep 30");
        QTest::newRow("ignoring terminate") << QByteArray("trap '' TERM; exec sleep 30");
    }
    void destructionDuringRunReapsTheChild() {
        QFETCH(QByteArray, runBody);
        QVERIFY(m_h->installClaude(runBody));
        auto& r = ready();
        QVERIFY(QTest::qWaitFor([&] { return savedLoaded(r); }));
        r.askIfDue(60);
        QTRY_VERIFY(QFile::exists(m_h->control("pid")));
        QTRY_VERIFY(!m_h->read(m_h->control("pid")).isEmpty());
        m_h->refresher.reset();
        QVERIFY(ClaudeHome::processGone(m_h->read(m_h->control("pid"))));
    }

    void destructionDuringVersionCheckReapsTheChild() {
        QVERIFY(m_h->installClaude("exit 0", "echo $$ > \"$C/vpid\"; exec sleep 30"));
        auto timings = ClaudeHome::fast();
        timings.runner.versionBound = 10min;
        timings.runner.killDelay = 200ms;
        auto& r = ready(timings);
        QVERIFY(QTest::qWaitFor([&] { return savedLoaded(r); }));
        r.askIfDue(60);
        QTRY_VERIFY(!m_h->read(m_h->control("vpid")).isEmpty());
        m_h->refresher.reset();
        // The background check notices the cancel within its polling slice.
        QTRY_VERIFY(ClaudeHome::processGone(m_h->read(m_h->control("vpid"))));
    }
};

QTEST_GUILESS_MAIN(TestClaudeRunner)
#include "TestClaudeRunner.moc"
