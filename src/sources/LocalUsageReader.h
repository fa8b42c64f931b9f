#pragma once

#include "model/Usage.h"
#include "platform/Clock.h"
#include "sources/ClaudeConfig.h"
#include "sources/CodexSessionLogs.h"
#include "sources/ToolLocations.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <optional>

namespace lumenvane {

class AppSettings;
class HomeAccess;
class UsageStore;

// Brings in the usage that tools on this computer leave in the user's home folder: what Claude Code
// caches in .claude.json, the newest sample of the Claude desktop app and the rate limits in Codex's
// session logs, where ToolLocations finds them. Reads every 30 s and on request, on one background task at a
// time, and hands only data newer than what it last handed over to the store, on the main thread; when
// Claude Code signs out of the account whose usage it handed over, or into another, that usage goes from the
// store. It reads only under the granted home folder, never writes there, and reads nothing of a provider
// that is switched off.
//
// Lives on the main thread.
class LocalUsageReader : public QObject {
    Q_OBJECT

public:
    static constexpr int kRefreshIntervalMs = 30'000;
    // The desktop app's history; a larger file counts as absent. (.claude.json has limits of its own.)
    static constexpr qint64 maxJSONBytes = 16'777'216; // 16 MiB
    static constexpr double kMaxFutureMs = 300'000.0;  // time stamps may run this far ahead of the clock
    static inline const QString& claudeConfigFile = ClaudeConfigFile::fileName;
    static inline const QString& desktopSamplesFile = ToolLocations::desktopSamplesFile;

    // Claude's data newer than what was last handed over; `fetchedAt` in milliseconds since 1970.
    struct ClaudeResult {
        QList<UsageUpdate> updates;
        double fetchedAt = 0;
    };

    // A read of .claude.json: the account it is signed in to (its account id, else its organisation id; empty
    // when signed out, absent when there is no file to read), and Claude's data newer than what was handed over.
    struct ClaudeRead {
        std::optional<QString> account;
        std::optional<ClaudeResult> result;
    };

    // The plan Claude Code reports for a signed-in account (`claude auth status`), for files that do not name
    // it: it counts only while .claude.json is signed in to that same account.
    struct ReportedPlan {
        QString accountUuid;
        QString subscriptionType; // "max", "pro"...
        bool operator==(const ReportedPlan&) const = default;
    };

    // The desktop app's newest sample: its time in milliseconds since 1970 and the percentages used.
    struct DesktopSample {
        double at = 0;
        std::optional<double> fiveHour;
        std::optional<double> sevenDay;
    };

    // Where the account whose usage was handed over is kept between launches: a sign-out made while the
    // application was closed takes that usage away at the first read.
    static constexpr auto kHandedAccountKey = "claude.handedAccount.v1";

    LocalUsageReader(AppSettings& settings, UsageStore& store, HomeAccess& access, const Clock& clock = Clock::system(),
                     QObject* parent = nullptr);
    // Waits for a read in flight; its result is dropped.
    ~LocalUsageReader() override;

    // Reads at once, then every 30 s, on every switch of a provider and on every change of the home
    // folder grant (which also forgets what was handed over). Call once.
    void start();
    // Asks for a read; `claudeOnly` skips Codex. Asked while a read is in flight, it runs right after that read
    // (several asks meanwhile make one read, of Codex too if any asked for it).
    void refresh(bool claudeOnly);

    // The plan Claude Code reports; a change hands Claude's usage over again with it.
    void setReportedPlan(const std::optional<ReportedPlan>& plan);

    bool isReading() const { return m_reading; }
    QTimer& timer() { return m_timer; }

    // The readers below touch no shared state and may run on any thread.

    // The bytes of a file of at most 16 MiB; nothing when it is missing, unreadable, empty or larger.
    static std::optional<QByteArray> readJSONFile(const QString& path);
    // "claude_team_plan" -> "Team Plan"; nothing for an absent or empty name.
    static std::optional<QString> planName(const std::optional<QString>& organizationType);
    // The newest usable sample of the organisation `org` in the desktop app's history at `path`.
    static std::optional<DesktopSample> desktopSample(const QString& path, const QString& org, const QDateTime& now);
    // Claude's usage when it is newer than `newerThan` (milliseconds since 1970). The plan comes from the
    // account's organization type, else from `reported` when it belongs to the signed-in account.
    static std::optional<ClaudeResult> claude(const ToolLocations& at, double newerThan, const QDateTime& now,
                                              const std::optional<ReportedPlan>& reported = std::nullopt);
    // The same with the account read too. Signed in to another account than `handedAccount` (the one whose
    // usage was handed over; empty: none), everything of the new one is newer.
    static ClaudeRead readClaude(const ToolLocations& at, double newerThan, const QDateTime& now,
                                 const std::optional<ReportedPlan>& reported, const QString& handedAccount);
    // The account `config` is signed in to, as ClaudeRead names it.
    static std::optional<QString> accountOf(const std::optional<ClaudeConfig>& config);

    // The same rules on what was already read, so that they can be checked without files: the desktop app's
    // history bytes, and the bytes of .claude.json (nothing: no file) with `sampleOf` giving the desktop
    // sample of the organisation it names (called only when it names one).
    static std::optional<DesktopSample> parseDesktopSample(const QByteArray& history, const QString& org,
                                                           const QDateTime& now);
    static std::optional<ClaudeResult>
    parseClaude(const std::optional<QByteArray>& config,
                const std::function<std::optional<DesktopSample>(const QString& org)>& sampleOf, double newerThan,
                const QDateTime& now, const std::optional<ReportedPlan>& reported = std::nullopt);
    // Percent left from percent used, clamped to 0...100 and rounded half away from zero.
    static qint64 percentLeft(double used);

signals:
    // After every background read has been applied or dropped, on the main thread.
    void readFinished();

private:
    static std::optional<ClaudeResult>
    fromConfig(const std::optional<ClaudeConfig>& config,
               const std::function<std::optional<DesktopSample>(const QString& org)>& sampleOf, double newerThan,
               const QDateTime& now, const std::optional<ReportedPlan>& reported);

    void apply(const QString& home, quint64 codexResets, const std::optional<ClaudeRead>& claude,
               const std::optional<CodexSessionLogs::Result>& codex);
    void forgetClaude();
    void forgetCodex();
    void queueRefresh();
    void onHomeChanged();

    AppSettings& m_settings;
    UsageStore& m_store;
    HomeAccess& m_access;
    const Clock& m_clock;
    QTimer m_timer;
    bool m_started = false;
    bool m_reading = false;
    bool m_refreshAfterRead = false;
    bool m_refreshClaudeOnly = true;
    double m_claudeFetchedAt = 0;
    // The account whose usage was handed over; empty when none was. Kept under kHandedAccountKey.
    QString m_claudeAccount;
    void setClaudeAccount(const QString& account);
    std::optional<ReportedPlan> m_reportedPlan;
    QString m_codexStamp;
    QString m_codexLogs;
    // Counts how often the Codex caches were forgotten, so a read that began before can be told apart.
    quint64 m_codexResets = 0;
    // One worker, so the destructor can wait for the read in flight before the reader goes away.
    QThreadPool m_pool;
};

} // namespace lumenvane
