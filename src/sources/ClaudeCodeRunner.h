#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <optional>

namespace lumenvane {

// Runs Claude Code's own `/usage` command as a child process: finds the `claude` executable, reads its
// version, and runs `claude -p /usage` with a fixed, locked-down argument list, collecting its standard
// output under a size cap and a time limit. It judges nothing: the caller decides what the output means.
//
// One run at a time. The run is driven by QProcess's signals on the owning thread; destroying the runner
// during a run kills and reaps the child.
class ClaudeCodeRunner : public QObject {
    Q_OBJECT
public:
    struct Timings {
        std::chrono::milliseconds watchdog{30'000}; // then the child is asked to terminate (SIGTERM)
        std::chrono::milliseconds killDelay{2'000}; // after the terminate request, SIGKILL
        // The limit of a check (`claude --version`, `claude auth status`). One that outlasts it is tried again
        // with twice the limit, up to the longest.
        std::chrono::milliseconds versionBound{5'000};
        std::chrono::milliseconds longestCheck{30'000};
    };

    static constexpr qint64 chunkSize = 16'384;
    static constexpr qint64 outputCap = 1'048'576;
    static constexpr qint64 versionOutputCap = 4'096;
    static constexpr qint64 authStatusOutputCap = 65'536;
    // Versions whose `/usage` is known to stay on the machine (no model turn, no cost).
    static inline const QStringList verifiedVersions = {QStringLiteral("2.1.")};

    explicit ClaudeCodeRunner(QObject* parent = nullptr);
    explicit ClaudeCodeRunner(Timings timings, QObject* parent = nullptr);
    ~ClaudeCodeRunner() override;

    ClaudeCodeRunner(const ClaudeCodeRunner&) = delete;
    ClaudeCodeRunner& operator=(const ClaudeCodeRunner&) = delete;

    // Where the executable is looked for, in order: fixed places in `home` (no trailing slash), then
    // every absolute entry of `pathVariable` (relative entries are never tried).
    static QStringList candidates(const QString& home, const QString& pathVariable);
    // The first candidate for the real home and this process's PATH that is an executable file. Any thread.
    static std::optional<QString> findClaude();

    // What a bounded check of `claude` gave: `value`, or nothing because the child could not be run, printed
    // something else or was cancelled; `timedOut` when it outlasted its limit, which says nothing of the answer
    // (a loaded machine can take seconds to start it).
    template <typename T> struct Checked {
        std::optional<T> value;
        bool timedOut = false;
    };

    // Runs `path --version` and gives the version token it prints, or nothing. Blocks the calling thread,
    // so never call it on the main thread; it takes at most about `bound` (plus the kill delay): a child
    // running longer, or any child once `cancel` is set, is terminated and gives nothing. Any thread.
    static Checked<QString> version(const QString& path, std::chrono::milliseconds bound,
                                    std::chrono::milliseconds killDelay = std::chrono::milliseconds(2'000),
                                    const std::atomic_bool* cancel = nullptr);
    // What `claude auth status` says of the sign-in (it prints JSON, and reads only local files).
    struct AuthStatus {
        bool loggedIn = false;
        QString authMethod;                      // "claude.ai" for a Claude plan; "api_key", "none"...
        std::optional<QString> subscriptionType; // "max", "pro"... for a Claude plan
        // Signed in with a Claude plan rather than an API key or a console account.
        bool claudePlan() const { return loggedIn && authMethod == QLatin1String("claude.ai"); }
    };
    // Runs `path auth status` under the same bounds as `version`; nothing when it cannot be run or its output
    // is not the JSON object it prints (it exits 1 when signed out, with the same object). Any thread.
    static Checked<AuthStatus> authStatus(const QString& path, std::chrono::milliseconds bound,
                                          std::chrono::milliseconds killDelay = std::chrono::milliseconds(2'000),
                                          const std::atomic_bool* cancel = nullptr);
    static std::optional<AuthStatus> parseAuthStatus(const QByteArray& output);

    // The first word of `output` when it starts with a digit.
    static std::optional<QString> versionToken(const QByteArray& output);
    // True when `version` begins with one of `verifiedVersions`.
    static bool isVerified(const std::optional<QString>& version);

    // The twelve arguments of the usage run.
    static QStringList usageArguments();
    // The folder under ~/.claude/projects where Claude Code keeps what it writes for a run in `folder`:
    // the absolute path with every character but an ASCII letter or digit turned into "-".
    static QString projectFolderName(const QString& folder);

    const Timings& timings() const { return m_timings; }

    // Starts the usage run of the executable at `path` in the folder `workingFolder`. It ends with exactly
    // one of `failedToStart` or `finished`. Does nothing while a run is in progress.
    void launch(const QString& path, const QString& workingFolder);
    // From launch until its ending signal has been emitted.
    bool isRunning() const { return m_process != nullptr; }
    // Asks the running child to terminate (SIGTERM); the run then ends as usual.
    void terminate();

signals:
    void failedToStart();
    // `status` is the exit code, or the signal number when the child was killed by one. `output` is the
    // standard output; empty when it went over the cap (then the child was stopped), as a cut-off result
    // is never trusted.
    void finished(int status, const QByteArray& output);

private:
    void readOutput();
    void onWatchdog();
    void onKill();
    void end();

    Timings m_timings;
    QPointer<QProcess> m_process;
    QByteArray m_output;
    bool m_overCap = false;
    QTimer m_watchdog;
    QTimer m_kill;
};

} // namespace lumenvane
