#include "sources/LocalUsageReader.h"

#include "model/AppSettings.h"
#include "model/UsageStore.h"
#include "platform/BoundedFile.h"
#include "sources/ClaudeConfig.h"
#include "sources/HomeAccess.h"
#include "sources/JsonBytes.h"
#include "sources/UsagePayloadParser.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMetaObject>
#include <QScopeGuard>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace lumenvane {

namespace {

// The callers require a top-level object; anything else counts as no file.
std::optional<QJsonObject> objectOf(const QByteArray& bytes) {
    return JsonBytes::object(bytes);
}

// Millisecond stamps from Claude's files: finite, positive and not too far ahead of the clock.
bool usableStamp(double ms, double limitMs) {
    return std::isfinite(ms) && ms > 0 && ms <= limitMs;
}

double limitFor(const QDateTime& now) {
    return double(now.toMSecsSinceEpoch()) + LocalUsageReader::kMaxFutureMs;
}

// Only called with stamps that passed usableStamp(), so the conversion cannot overflow.
QDateTime fromMs(double ms) {
    return QDateTime::fromMSecsSinceEpoch(std::llround(ms), QTimeZone::utc());
}

} // namespace

LocalUsageReader::LocalUsageReader(AppSettings& settings, UsageStore& store, HomeAccess& access, const Clock& clock,
                                   QObject* parent)
    : QObject(parent), m_settings(settings), m_store(store), m_access(access), m_clock(clock) {
    m_pool.setMaxThreadCount(1);
    // The worker stays: one thread for all reads.
    m_pool.setExpiryTimeout(-1);
    m_pool.setThreadPriority(QThread::LowPriority);
    m_timer.setInterval(kRefreshIntervalMs);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { refresh(false); });
    m_claudeAccount = m_settings.defaults().string(QString::fromLatin1(kHandedAccountKey)).value_or(QString());
}

void LocalUsageReader::setClaudeAccount(const QString& account) {
    if (account == m_claudeAccount)
        return;
    m_claudeAccount = account;
    if (account.isEmpty())
        m_settings.defaults().remove(QString::fromLatin1(kHandedAccountKey));
    else
        m_settings.defaults().setValue(QString::fromLatin1(kHandedAccountKey), account);
}

LocalUsageReader::~LocalUsageReader() {
    // The task posts its result to this object; once it is done, QObject's destructor drops that post.
    m_pool.waitForDone();
}

void LocalUsageReader::start() {
    if (m_started)
        return;
    m_started = true;
    refresh(false);
    m_timer.start();
    // The hops run after the change is complete, so the refresh sees the new values.
    connect(&m_settings, &AppSettings::enabledClaudeChanged, this, [this] { queueRefresh(); });
    connect(&m_settings, &AppSettings::enabledChatGPTChanged, this, [this] { queueRefresh(); });
    connect(&m_access, &HomeAccess::homeChanged, this, [this] {
        QMetaObject::invokeMethod(
            this, [this] { onHomeChanged(); }, Qt::QueuedConnection);
    });
}

void LocalUsageReader::queueRefresh() {
    QMetaObject::invokeMethod(
        this, [this] { refresh(false); }, Qt::QueuedConnection);
}

void LocalUsageReader::onHomeChanged() {
    forgetClaude();
    forgetCodex();
    refresh(false);
}

void LocalUsageReader::forgetClaude() {
    m_claudeFetchedAt = 0;
    setClaudeAccount(QString());
}

void LocalUsageReader::forgetCodex() {
    m_codexStamp.clear();
    m_codexLogs.clear();
    ++m_codexResets;
}

void LocalUsageReader::setReportedPlan(const std::optional<ReportedPlan>& plan) {
    if (m_reportedPlan == plan)
        return;
    m_reportedPlan = plan;
    // The usage already handed over went without this plan.
    m_claudeFetchedAt = 0;
    refresh(true);
}

void LocalUsageReader::refresh(bool claudeOnly) {
    const bool claudeOn = m_settings.isEnabled(Provider::claude);
    const bool chatgptOn = m_settings.isEnabled(Provider::chatgpt);
    // A switched-off provider forgets what was handed over, so switching it on again hands everything over.
    if (!claudeOn)
        forgetClaude();
    if (!chatgptOn)
        forgetCodex();
    // Asked for during a read (a provider switched on, the home folder granted, a file changed): the read
    // may have missed it, so one more follows it. Codex is read if any of the asks wanted it.
    if (m_reading) {
        m_refreshAfterRead = true;
        m_refreshClaudeOnly = m_refreshClaudeOnly && claudeOnly;
        return;
    }
    const QString home = m_access.home();
    if (home.isEmpty())
        return;

    m_reading = true;
    const bool readCodex = !claudeOnly && chatgptOn;
    const double fetchedAt = m_claudeFetchedAt;
    const QString stamp = m_codexStamp;
    const QString logs = m_codexLogs;
    const quint64 codexResets = m_codexResets;
    const QDateTime now = m_clock.now();
    const std::optional<ReportedPlan> reported = m_reportedPlan;
    const QString account = m_claudeAccount;
    const ToolLocations at = ToolLocations::forHome(home);
    // The task gets copies of everything it reads; `this` is only the target of the result.
    m_pool.start([this, home, at, codexResets, claudeOn, readCodex, fetchedAt, account, stamp, logs, now, reported] {
        std::optional<ClaudeRead> claudeRead;
        if (claudeOn)
            claudeRead = readClaude(at, fetchedAt, now, reported, account);
        // Sessions kept outside the home folder are not read.
        std::optional<CodexSessionLogs::Result> codexResult;
        if (readCodex && !at.codexSessions.isEmpty())
            codexResult = CodexSessionLogs::codex(at.codexSessions, stamp, logs, now);
        QMetaObject::invokeMethod(
            this,
            [this, home, codexResets, claudeRead, codexResult] { apply(home, codexResets, claudeRead, codexResult); },
            Qt::QueuedConnection);
    });
}

void LocalUsageReader::apply(const QString& home, quint64 codexResets, const std::optional<ClaudeRead>& claudeRead,
                             const std::optional<CodexSessionLogs::Result>& codexResult) {
    m_reading = false;
    // Whatever becomes of this result, a refresh asked for meanwhile runs right after it.
    const auto next = qScopeGuard([this] {
        if (!m_refreshAfterRead)
            return;
        const bool claudeOnly = m_refreshClaudeOnly;
        m_refreshAfterRead = false;
        m_refreshClaudeOnly = true;
        refresh(claudeOnly);
    });
    // Read under a grant that has since been withdrawn or changed: nothing of it is used.
    if (m_access.home().isEmpty() || m_access.home() != home) {
        emit readFinished();
        return;
    }
    if (claudeRead && m_settings.isEnabled(Provider::claude)) {
        // Signed out, or in to another account: the plan and numbers on show were the old account's.
        if (claudeRead->account && !m_claudeAccount.isEmpty() && *claudeRead->account != m_claudeAccount) {
            forgetClaude();
            m_store.clear(Provider::claude);
        }
        if (const std::optional<ClaudeResult>& result = claudeRead->result) {
            m_claudeFetchedAt = result->fetchedAt;
            setClaudeAccount(claudeRead->account.value_or(QString()));
            m_store.ingest(result->updates);
        }
    }
    if (codexResult && m_settings.isEnabled(Provider::chatgpt)) {
        // Kept also without a snapshot, so the same logs are not read again until one changes. But a read
        // that began before the caches were forgotten found nothing newer than a record the store may
        // since have dropped: keeping its signature would stop the next read from handing it over again.
        if (codexResult->snapshot || codexResets == m_codexResets)
            m_codexLogs = codexResult->logs;
        if (codexResult->snapshot) {
            m_codexStamp = codexResult->snapshot->stamp;
            m_store.ingest(codexResult->snapshot->updates);
        }
    }
    emit readFinished();
}

std::optional<QByteArray> LocalUsageReader::readJSONFile(const QString& path) {
    return BoundedFile::head(path, maxJSONBytes);
}

std::optional<QString> LocalUsageReader::planName(const std::optional<QString>& organizationType) {
    if (!organizationType || organizationType->isEmpty())
        return std::nullopt;
    QString name = *organizationType;
    if (name.startsWith(QLatin1String("claude_")))
        name.remove(0, 7);
    QStringList pieces = name.split(QLatin1Char('_'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    for (QString& piece : pieces)
        piece[0] = piece[0].toUpper();
    return pieces.join(QLatin1Char(' '));
}

std::optional<LocalUsageReader::DesktopSample> LocalUsageReader::desktopSample(const QString& path, const QString& org,
                                                                               const QDateTime& now) {
    std::optional<DesktopSample> sample;
    bool large = false;
    {
        const std::optional<QByteArray> bytes = readJSONFile(path);
        if (!bytes)
            return std::nullopt;
        large = bytes->size() > ClaudeConfigFile::largeFileBytes;
        sample = parseDesktopSample(*bytes, org, now);
    }
    if (large)
        ClaudeConfigFile::releaseFreedMemory();
    return sample;
}

std::optional<LocalUsageReader::DesktopSample>
LocalUsageReader::parseDesktopSample(const QByteArray& history, const QString& org, const QDateTime& now) {
    const std::optional<QJsonObject> file = objectOf(history);
    if (!file)
        return std::nullopt;
    const QJsonValue samplesValue = file->value(QLatin1String("samples"));
    if (!samplesValue.isArray())
        return std::nullopt;
    const QJsonArray samples = samplesValue.toArray();
    const double limitMs = limitFor(now);

    std::optional<double> bestAt;
    QJsonObject bestValues;
    for (const QJsonValue& value : samples) {
        if (!value.isObject())
            return std::nullopt;
        const QJsonObject sample = value.toObject();
        if (JsonBytes::text(sample, QLatin1String("org")) != org)
            continue;
        const std::optional<double> at = JsonBytes::number(sample, QLatin1String("t"));
        const QJsonValue values = sample.value(QLatin1String("u"));
        if (!at || !usableStamp(*at, limitMs) || !values.isObject())
            continue;
        // Strictly later: among equal times the first in the file wins.
        if (!bestAt || *at > *bestAt) {
            bestAt = at;
            bestValues = values.toObject();
        }
    }
    if (!bestAt)
        return std::nullopt;
    DesktopSample result{*bestAt, JsonBytes::number(bestValues, QLatin1String("fh")),
                         JsonBytes::number(bestValues, QLatin1String("sd"))};
    // Older samples are not consulted: the newest one says what is known now.
    if (!result.fiveHour && !result.sevenDay)
        return std::nullopt;
    return result;
}

std::optional<LocalUsageReader::ClaudeResult> LocalUsageReader::claude(const ToolLocations& at, double newerThan,
                                                                       const QDateTime& now,
                                                                       const std::optional<ReportedPlan>& reported) {
    return readClaude(at, newerThan, now, reported, QString()).result;
}

LocalUsageReader::ClaudeRead LocalUsageReader::readClaude(const ToolLocations& at, double newerThan,
                                                          const QDateTime& now,
                                                          const std::optional<ReportedPlan>& reported,
                                                          const QString& handedAccount) {
    // A configuration folder outside the home folder is not read: as if there were no file.
    if (at.claudeConfig.isEmpty())
        return {};
    const std::optional<ClaudeConfig> config = ClaudeConfigFile::read(at.claudeConfig);
    ClaudeRead read;
    read.account = accountOf(config);
    if (read.account && !handedAccount.isEmpty() && *read.account != handedAccount)
        newerThan = 0;
    const QString samples = at.desktopSamples;
    read.result = fromConfig(
        config, [&samples, &now](const QString& org) { return desktopSample(samples, org, now); }, newerThan, now,
        reported);
    return read;
}

std::optional<QString> LocalUsageReader::accountOf(const std::optional<ClaudeConfig>& config) {
    if (!config)
        return std::nullopt;
    return config->accountUuid.value_or(config->organizationUuid.value_or(QString()));
}

std::optional<LocalUsageReader::ClaudeResult>
LocalUsageReader::parseClaude(const std::optional<QByteArray>& configBytes,
                              const std::function<std::optional<DesktopSample>(const QString& org)>& sampleOf,
                              double newerThan, const QDateTime& now, const std::optional<ReportedPlan>& reported) {
    return fromConfig(configBytes ? ClaudeConfigFile::parse(*configBytes) : std::nullopt, sampleOf, newerThan, now,
                      reported);
}

std::optional<LocalUsageReader::ClaudeResult>
LocalUsageReader::fromConfig(const std::optional<ClaudeConfig>& config,
                             const std::function<std::optional<DesktopSample>(const QString& org)>& sampleOf,
                             double newerThan, const QDateTime& now, const std::optional<ReportedPlan>& reported) {
    std::optional<QString> org;
    std::optional<QString> plan;
    std::optional<UsageUpdate> cached;
    double cachedAt = 0;

    // Every check fails quietly: a missing or mistyped value removes only what depends on it.
    if (config) {
        org = config->organizationUuid;
        plan = planName(config->organizationType);
        // Claude Code 2.x no longer writes the organization type; what it reports itself stands in.
        if (!plan && reported && config->accountUuid == reported->accountUuid)
            plan = planName(reported->subscriptionType);
    }
    const std::optional<DesktopSample> sample = org ? sampleOf(*org) : std::nullopt;
    const double sampleAt = sample ? sample->at : 0;

    if (config) {
        // The cache may belong to an account that has since signed out. One no newer than what was handed over
        // counts only under a newer desktop sample: Claude Code rewrites the file after every prompt, mostly
        // with the same cache.
        if (config->fetchedAtMs && usableStamp(*config->fetchedAtMs, limitFor(now)) && config->cacheAccountUuid &&
            config->accountUuid && *config->accountUuid == *config->cacheAccountUuid && config->utilization &&
            (*config->fetchedAtMs > newerThan || sampleAt > newerThan)) {
            QJsonObject usage = *config->utilization;
            if (plan)
                usage.insert(QLatin1String("plan"), *plan);
            const UsagePayloadParser::Result parsed =
                UsagePayloadParser::parse(QJsonValue(usage), Provider::claude, now);
            // A cache naming another service is not Claude's usage.
            if (parsed.ok() && !parsed.updates.isEmpty() && parsed.updates.first().provider == Provider::claude) {
                cached = parsed.updates.first();
                cachedAt = *config->fetchedAtMs;
            }
        }
    }

    const double newest = std::max(cachedAt, sampleAt);
    if ((!cached && !sample) || newest <= newerThan)
        return std::nullopt;

    UsageUpdate update;
    if (cached) {
        update = *cached;
    } else {
        update.provider = Provider::claude;
        update.plan = plan;
    }

    if (sample && sampleAt > cachedAt) {
        const QDateTime sampleTime = fromMs(sampleAt);
        if (sample->fiveHour) {
            std::optional<QDateTime> resetsAt;
            if (auto it = update.windows.find(LimitKind::fiveHour); it != update.windows.end())
                if (it->second.resetsAt && *it->second.resetsAt > sampleTime)
                    resetsAt = it->second.resetsAt;
            update.windows[LimitKind::fiveHour] = LimitWindow{percentLeft(*sample->fiveHour), resetsAt, std::nullopt};
        }
        if (sample->sevenDay) {
            // A scoped weekly window is another limit than the one the sample measures: its reset time
            // does not carry over.
            std::optional<QDateTime> resetsAt;
            if (auto it = update.windows.find(LimitKind::weekly); it != update.windows.end())
                if (!it->second.scope && it->second.resetsAt && *it->second.resetsAt > sampleTime)
                    resetsAt = it->second.resetsAt;
            update.windows[LimitKind::weekly] = LimitWindow{percentLeft(*sample->sevenDay), resetsAt, std::nullopt};
            update.noWeeklyLimit = false;
        }
    }
    update.observedAt = fromMs(newest);
    return ClaudeResult{{update}, newest};
}

qint64 LocalUsageReader::percentLeft(double used) {
    const double left = 100.0 - used;
    if (!(left >= 0)) // also NaN
        return 0;
    return std::llround(std::min(left, 100.0));
}

} // namespace lumenvane
