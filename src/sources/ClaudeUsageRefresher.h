#pragma once

#include "platform/Clock.h"
#include "sources/ClaudeCodeRunner.h"
#include "sources/FileWatcher.h"
#include "sources/LocalUsageReader.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TestClaudeRunner;
class TestClaudeUsageRefresher;

namespace lumenvane {

class AppSettings;
class FolderEvents;
class HomeAccess;

// Keeps Claude Code's cached usage fresh. It watches Claude's files and has the local reader re-read them
// shortly after they change, notices Claude Code at work in its transcripts folder to check more often,
// and, when the cached usage is stale and every guard allows, runs Claude Code's own `/usage` (through
// ClaudeCodeRunner) so that Claude Code refreshes its cache. A run must prove that it stayed local (no
// model turn, no cost); a run that cannot prove it stops all runs until the next launch.
//
// Main thread only. File reads, the executable search and the version check run on background tasks
// that touch nothing here and hand their result back.
class ClaudeUsageRefresher : public QObject {
    Q_OBJECT
    // When the last run was started, or the last version refusal happened.
    Q_PROPERTY(std::optional<QDateTime> lastAsk READ lastAsk NOTIFY lastAskChanged)
    // What the user should know about the runs; absent when all is well.
    Q_PROPERTY(std::optional<QString> problem READ problem NOTIFY problemChanged)

public:
    struct Timings {
        std::chrono::milliseconds check{5'000};           // the repeating check
        std::chrono::milliseconds readDelay{300};         // re-read after the last change of Claude's files
        std::chrono::milliseconds activityLatency{5'000}; // coalescing of transcript-folder events
        FileWatcher::Delays watcher{};
        ClaudeCodeRunner::Timings runner{};
    };

    struct Saved {
        // The account's organization type names a Claude plan. Claude Code 2.x writes no organization type;
        // then `account` is set when an account is signed in, and `claude auth status` says what it is.
        bool signedIn = false;
        std::optional<QByteArray> account; // the signed-in account as the file describes it
        std::optional<QString> accountUuid;
        std::optional<QDateTime> fetchedAt;
        bool operator==(const Saved&) const = default;
    };

    static inline const QString signedInText = QStringLiteral("Needs Claude Code signed in with a Claude plan");
    static inline const QString notInstalledText = QStringLiteral("Claude Code isn't installed");
    static inline const QString startFailedText = QStringLiteral("Couldn't start Claude Code");
    static inline const QString unverifiableText = QStringLiteral("Stopped: couldn't verify that /usage ran locally");
    static inline const QString notLocalText = QStringLiteral("Stopped: Claude Code didn't run /usage locally");
    static inline const QString retryText = QStringLiteral("Claude Code couldn't check usage; trying again in 10 min");
    // "Claude Code <version> isn't verified ..."; "(unknown version)" when none could be read.
    static QString unverifiedVersionText(const std::optional<QString>& version);

    // Built on the real home folder, not on the granted path, where ToolLocations finds them (empty when outside
    // the home folder).
    static QString configPath();         // .claude.json
    static QString desktopSamplesPath(); // the Claude desktop app's plan-usage-history.json
    static QString transcriptsPath();    // .claude/projects
    // The folder of our own that the usage runs work in (in the user's cache folder), and the project folder
    // Claude Code makes for it under the transcripts folder: what happens there is our run, not the user's.
    static QString usageFolder();
    static QString ownProjectPath();

    // `onChange` is called when Claude's files may have changed; it should have the local reader
    // re-read Claude's data.
    ClaudeUsageRefresher(AppSettings& settings, HomeAccess& access, std::function<void()> onChange,
                         QObject* parent = nullptr);
    ClaudeUsageRefresher(AppSettings& settings, HomeAccess& access, std::function<void()> onChange, const Clock& clock,
                         Timings timings, QObject* parent = nullptr);
    ~ClaudeUsageRefresher() override;

    ClaudeUsageRefresher(const ClaudeUsageRefresher&) = delete;
    ClaudeUsageRefresher& operator=(const ClaudeUsageRefresher&) = delete;

    // Builds the watchers, subscribes to the home folder and the settings, starts the repeating check and
    // checks once. Once, at launch; later calls do nothing.
    void start();
    // Runs Claude Code's `/usage` when every guard allows it; `interval` (seconds) is how old the cached
    // usage must be (plus a 2 s margin).
    void askIfDue(double interval);
    // Terminates a running child (the run then ends as usual) and clears `problem`.
    void stop();

    std::optional<QDateTime> lastAsk() const { return m_lastAsk; }
    // The plan Claude Code reports for the signed-in account, where its files do not name one.
    std::optional<LocalUsageReader::ReportedPlan> reportedPlan() const;
    std::optional<QString> problem() const { return m_problem; }

    // What `.claude.json` at `path` says: signed in with a Claude plan, and when the cached usage was
    // fetched. Any thread; `now` bounds the accepted fetch time.
    static Saved savedCheck(const QString& path, const QDateTime& now);
    // The same from the file's bytes already read.
    static Saved parseSaved(const QByteArray& bytes, const QDateTime& now);
    // The same from the file's values.
    static Saved savedOf(const std::optional<ClaudeConfig>& config, const QDateTime& now);
    // The latest modification time of a `.jsonl` file under `folder` (hidden items skipped), leaving out the
    // folder `ignored` and everything below it. Any thread.
    static std::optional<QDateTime> newestTranscriptWrite(const QString& folder, const QString& ignored = {});

signals:
    void lastAskChanged(const std::optional<QDateTime>& lastAsk);
    void reportedPlanChanged(const std::optional<LocalUsageReader::ReportedPlan>& plan);
    void problemChanged(const std::optional<QString>& problem);

private:
    friend class ::TestClaudeUsageRefresher;
    friend class ::TestClaudeRunner;

    // What `claude auth status` said, for the account the file described when it was asked.
    struct Auth {
        QByteArray account;
        std::optional<QString> accountUuid;
        bool answered = false; // it printed its status; else it is asked again after the failure spacing
        std::optional<ClaudeCodeRunner::AuthStatus> status;
        QDateTime checkedAt;
    };
    // What the background check of the sign-in gave, and the limit each of its children had.
    struct AuthAnswer {
        ClaudeCodeRunner::Checked<QString> version;
        ClaudeCodeRunner::Checked<ClaudeCodeRunner::AuthStatus> status;
        std::chrono::milliseconds bound{};
    };
    void afterAuth(Auth auth, const AuthAnswer& answer);

    bool granted() const;
    // The interval of the scheduled checks: 60 s within 300 s of Claude Code activity, else 600 s.
    double interval() const;
    // Starts the repeating check while a run could be asked for (a home folder, not sandboxed, Claude and
    // asking switched on), stops it otherwise.
    void followAsking();
    double sinceLastAsk() const;
    bool runInProgress() const;
    bool mayRun() const;

    void updateAccess();
    void watchFiles();
    void watchActivity();
    void activityNoticed();
    void noticeRecentActivity();
    void reloadSaved();
    void scheduleRead(std::chrono::milliseconds delay);

    bool signedIn() const;
    bool needsAuthCheck() const;
    // The limit of a check of `claude` (`--version`, `auth status`) after `slowChecks` checks in a row that
    // outlasted theirs: twice the last one's, up to the longest.
    std::chrono::milliseconds checkBound(int slowChecks) const;
    std::chrono::milliseconds checkBound() const { return checkBound(m_slowChecks); }
    std::chrono::milliseconds longestCheck() const;
    // How long after a check that outlasted its limit the next one may start.
    double slowCheckSpacing() const;
    // A check that outlasted its limit said nothing: what was known stands, and it comes again soon with a
    // longer limit.
    void checkOutlasted();
    // A version check that outlasted `bound` is tried again, unless it already had the longest limit: then it
    // counts as no version.
    bool retryVersion(const ClaudeCodeRunner::Checked<QString>& version, std::chrono::milliseconds bound) const;
    // Finds the executable once per launch, then calls `then`; not found: the problem says so.
    void lookUp(const std::function<void()>& then);
    // What every run of `claude` waits for once it may run: no latched stop, the executable searched for
    // (`retry` goes on once the search ends) and found. False when it said why or is searching.
    bool claudeReady(const std::function<void()>& retry);
    void checkAuth();

    void ask();
    // After a version check off the main thread: whether a run may still go on with that version; a
    // version not verified is said and counts as an ask that failed.
    bool versionAccepted(const std::optional<QString>& version);
    void afterVersion(const ClaudeCodeRunner::Checked<QString>& version, std::chrono::milliseconds bound);
    void finished(int status, const QByteArray& output);
    void judged(const Saved& after);
    void launchFailed();

    void setLastAsk(const std::optional<QDateTime>& value);
    void setProblem(const std::optional<QString>& value);

    AppSettings& m_settings;
    HomeAccess& m_access;
    std::function<void()> m_onChange;
    const Clock& m_clock;
    Timings m_timings;

    std::optional<QDateTime> m_lastAsk;
    std::optional<QString> m_problem;
    std::optional<QString> m_claudePath;
    bool m_lookedUp = false;
    bool m_lookingUp = false;
    // Set while a version check belongs to the run being prepared; the flag lets a stop cut it short.
    std::shared_ptr<std::atomic_bool> m_versionCancel;
    ClaudeCodeRunner* m_runner = nullptr;
    // When the cache had been fetched as the run started: a run that leaves it there refreshed nothing.
    std::optional<QDateTime> m_runBaseline;
    // The read of `.claude.json` that judges a finished run; it still belongs to the run.
    bool m_judging = false;
    std::optional<QDateTime> m_lastActivity; // absent: the distant past
    std::optional<QString> m_disabledReason;
    int m_failures = 0;
    // Checks of `claude` in a row that outlasted their limit (a loaded machine can take seconds to start it),
    // and when the last of them ended.
    int m_slowChecks = 0;
    QDateTime m_slowAt;
    bool m_started = false;
    QTimer m_timer;
    FolderEvents* m_activity = nullptr;
    std::vector<std::unique_ptr<FileWatcher>> m_fileWatchers;
    QTimer m_pendingRead;
    std::optional<Saved> m_saved;
    std::optional<Auth> m_auth;
    std::optional<LocalUsageReader::ReportedPlan> m_reportedPlan;
    bool m_loadingSaved = false;
};

} // namespace lumenvane
