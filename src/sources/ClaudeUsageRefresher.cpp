#include "sources/ClaudeUsageRefresher.h"

#include "model/AppSettings.h"
#include "platform/Background.h"
#include "platform/BoundedFile.h"
#include "platform/FolderEvents.h"
#include "sources/HomeAccess.h"
#include "sources/ClaudeConfig.h"
#include "sources/ToolLocations.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumenvane {

namespace {

using std::chrono::milliseconds;

constexpr double kQuietAfter = 300;       // seconds without activity before Claude Code counts as idle
constexpr double kBusyInterval = 60;      // seconds, while Claude Code is at work
constexpr double kIdleInterval = 600;     // seconds, while it is idle
constexpr double kDueMargin = 2;          // seconds beyond the interval before cached usage is stale
constexpr double kAskSpacing = 30;        // seconds between attempts while all goes well
constexpr double kFailedAskSpacing = 600; // seconds between attempts after a failure

double secondsBetween(const QDateTime& from, const QDateTime& to) {
    return double(from.msecsTo(to)) / 1000.0;
}

// `path` with the links in the part of it that exists resolved, as the kernel gives a working folder back.
QString resolvedPath(const QString& path) {
    QString existing = QDir::cleanPath(path);
    QString rest;
    for (;;) {
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        if (!canonical.isEmpty())
            return QDir::cleanPath(canonical + rest);
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0 || existing == QLatin1String("/"))
            return QDir::cleanPath(path);
        rest.prepend(existing.mid(slash));
        existing.truncate(slash == 0 ? 1 : slash);
    }
}

} // namespace

QString ClaudeUsageRefresher::unverifiedVersionText(const std::optional<QString>& version) {
    return QStringLiteral("Claude Code ") + version.value_or(QStringLiteral("(unknown version)")) +
           QStringLiteral(" isn't verified for /usage yet, so Lumenvane doesn't ask it");
}

QString ClaudeUsageRefresher::configPath() {
    return ToolLocations::forHome(HomeAccess::realHome()).claudeConfig;
}

QString ClaudeUsageRefresher::desktopSamplesPath() {
    return ToolLocations::forHome(HomeAccess::realHome()).desktopSamples;
}

QString ClaudeUsageRefresher::transcriptsPath() {
    return ToolLocations::forHome(HomeAccess::realHome()).claudeProjects;
}

QString ClaudeUsageRefresher::usageFolder() {
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!cache.startsWith(QLatin1Char('/')))
        cache = HomeAccess::realHome() + QStringLiteral("/.cache");
    return QDir::cleanPath(cache + QStringLiteral("/lumenvane/claude-usage"));
}

QString ClaudeUsageRefresher::ownProjectPath() {
    // Claude Code names it from the working folder the kernel reports, with every link on the way resolved
    // (a cache folder linked to another disk).
    return transcriptsPath() + QLatin1Char('/') + ClaudeCodeRunner::projectFolderName(resolvedPath(usageFolder()));
}

ClaudeUsageRefresher::ClaudeUsageRefresher(AppSettings& settings, HomeAccess& access, std::function<void()> onChange,
                                           QObject* parent)
    : ClaudeUsageRefresher(settings, access, std::move(onChange), Clock::system(), Timings{}, parent) {}

ClaudeUsageRefresher::ClaudeUsageRefresher(AppSettings& settings, HomeAccess& access, std::function<void()> onChange,
                                           const Clock& clock, Timings timings, QObject* parent)
    : QObject(parent), m_settings(settings), m_access(access), m_onChange(std::move(onChange)), m_clock(clock),
      m_timings(timings) {
    m_runner = new ClaudeCodeRunner(m_timings.runner, this);
    connect(m_runner, &ClaudeCodeRunner::finished, this, &ClaudeUsageRefresher::finished);
    connect(m_runner, &ClaudeCodeRunner::failedToStart, this, &ClaudeUsageRefresher::launchFailed);

    m_timer.setInterval(m_timings.check);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { askIfDue(interval()); });

    m_pendingRead.setSingleShot(true);
    connect(&m_pendingRead, &QTimer::timeout, this, [this] {
        if (const auto callback = m_onChange)
            callback();
        reloadSaved();
    });
}

ClaudeUsageRefresher::~ClaudeUsageRefresher() {
    // A version check still running on its background task terminates and reaps its child.
    if (m_versionCancel)
        m_versionCancel->store(true);
    // The runner (a child) kills and reaps a running usage child as it goes.
}

void ClaudeUsageRefresher::start() {
    if (m_started)
        return;
    m_started = true;
    updateAccess();
    // Queued: both are announced mid-change (the home folder even passes through empty on a new grant).
    connect(&m_access, &HomeAccess::homeChanged, this, &ClaudeUsageRefresher::updateAccess, Qt::QueuedConnection);
    connect(&m_settings, &AppSettings::enabledClaudeChanged, this, &ClaudeUsageRefresher::updateAccess,
            Qt::QueuedConnection);
    connect(
        &m_settings, &AppSettings::claudeAskUsageChanged, this,
        [this](bool on) {
            followAsking();
            if (on)
                askIfDue(interval());
            else
                stop();
        },
        Qt::QueuedConnection);
    followAsking();
    askIfDue(interval());
}

void ClaudeUsageRefresher::followAsking() {
    // The repeating check runs only while it could ask: otherwise its first guards end every check at once,
    // and the timer would only wake the application.
    const bool mayAsk = m_started && granted() && !HomeAccess::isSandboxed() &&
                        m_settings.isEnabled(Provider::claude) && m_settings.claudeAskUsage();
    if (!mayAsk)
        m_timer.stop();
    else if (!m_timer.isActive())
        m_timer.start();
}

bool ClaudeUsageRefresher::granted() const {
    // Claude Code's folder must lie in the granted home folder too: outside it nothing is read or run.
    return !m_access.home().isEmpty() && ToolLocations::forHome(m_access.home()).claude.inHome;
}

double ClaudeUsageRefresher::interval() const {
    if (m_lastActivity && secondsBetween(*m_lastActivity, m_clock.now()) < kQuietAfter)
        return kBusyInterval;
    return kIdleInterval;
}

double ClaudeUsageRefresher::sinceLastAsk() const {
    if (!m_lastAsk)
        return std::numeric_limits<double>::infinity();
    return secondsBetween(*m_lastAsk, m_clock.now());
}

bool ClaudeUsageRefresher::runInProgress() const {
    // Finding the executable and checking its version belong to the run being prepared.
    return m_lookingUp || m_versionCancel || m_runner->isRunning() || m_judging;
}

bool ClaudeUsageRefresher::mayRun() const {
    return granted() && !HomeAccess::isSandboxed() && m_settings.isEnabled(Provider::claude) &&
           m_settings.claudeAskUsage() && !runInProgress();
}

void ClaudeUsageRefresher::askIfDue(double due) {
    if (!granted() || HomeAccess::isSandboxed() || !m_settings.isEnabled(Provider::claude) ||
        !m_settings.claudeAskUsage() || runInProgress())
        return;
    if (sinceLastAsk() < (m_failures == 0 ? kAskSpacing : kFailedAskSpacing))
        return;
    // A check that outlasted its limit comes again soon with a longer one; until then what was known stands.
    if (m_slowChecks > 0 && secondsBetween(m_slowAt, m_clock.now()) < slowCheckSpacing())
        return;
    if (!m_saved) {
        reloadSaved();
        return;
    }
    if (!signedIn()) {
        if (needsAuthCheck())
            checkAuth();
        else
            setProblem(signedInText);
        return;
    }
    if (m_saved->fetchedAt && secondsBetween(*m_saved->fetchedAt, m_clock.now()) < due + kDueMargin)
        return;
    ask();
}

void ClaudeUsageRefresher::stop() {
    if (m_versionCancel)
        m_versionCancel->store(true);
    m_runner->terminate();
    setProblem(std::nullopt);
}

void ClaudeUsageRefresher::updateAccess() {
    followAsking();
    m_fileWatchers.clear();
    m_pendingRead.stop();
    delete m_activity;
    m_activity = nullptr;
    m_saved.reset();
    m_lastActivity.reset();

    if (!granted() || !m_settings.enabledClaude()) {
        stop();
        return;
    }
    watchFiles();
    if (!HomeAccess::isSandboxed()) {
        watchActivity();
        noticeRecentActivity();
    }
    reloadSaved();
}

void ClaudeUsageRefresher::watchFiles() {
    for (const QString& path : {configPath(), desktopSamplesPath()})
        m_fileWatchers.push_back(std::make_unique<FileWatcher>(
            path, [this] { scheduleRead(m_timings.readDelay); }, m_timings.watcher));
}

void ClaudeUsageRefresher::watchActivity() {
    // A projects folder that is missing (Claude Code installed later) or re-created is waited for; its list of
    // folders is built off the main thread.
    m_activity = new FolderEvents(
        transcriptsPath(), m_timings.activityLatency, [this] { activityNoticed(); }, this);
    // Claude Code writes in the project folder of our own runs too; that is not the user at work.
    m_activity->ignoreBelow(ownProjectPath());
}

void ClaudeUsageRefresher::activityNoticed() {
    const QDateTime now = m_clock.now();
    const double gap = m_lastActivity ? secondsBetween(*m_lastActivity, now) : std::numeric_limits<double>::infinity();
    m_lastActivity = now;
    // The first activity after a quiet spell checks at once; later activity only keeps the interval short.
    if (gap >= kQuietAfter)
        askIfDue(kBusyInterval);
}

void ClaudeUsageRefresher::noticeRecentActivity() {
    const QString folder = transcriptsPath();
    const QString ignored = ownProjectPath();
    runInBackground(
        this, [folder, ignored] { return newestTranscriptWrite(folder, ignored); },
        [this](const std::optional<QDateTime>& newest) {
            if (!granted() || !m_settings.enabledClaude())
                return;
            if (newest && (!m_lastActivity || *newest > *m_lastActivity))
                m_lastActivity = newest;
            askIfDue(interval());
        });
}

void ClaudeUsageRefresher::reloadSaved() {
    if (!granted() || !m_settings.enabledClaude() || m_loadingSaved)
        return;
    m_loadingSaved = true;
    const QString path = configPath();
    const QDateTime now = m_clock.now();
    runInBackground(
        this, [path, now] { return savedCheck(path, now); },
        [this](const Saved& saved) {
            if (granted() && m_settings.enabledClaude())
                m_saved = saved;
            else
                m_saved.reset();
            m_loadingSaved = false;
        });
}

void ClaudeUsageRefresher::scheduleRead(milliseconds delay) {
    // Restarting drops the pending read: a burst of changes gives one read after the last of them.
    m_pendingRead.start(delay);
}

ClaudeUsageRefresher::Saved ClaudeUsageRefresher::savedCheck(const QString& path, const QDateTime& now) {
    // Read once per change, with the local reader: whichever of the two asks second gets the same reading.
    return savedOf(ClaudeConfigFile::read(path), now);
}

ClaudeUsageRefresher::Saved ClaudeUsageRefresher::parseSaved(const QByteArray& bytes, const QDateTime& now) {
    return savedOf(ClaudeConfigFile::parse(bytes), now);
}

ClaudeUsageRefresher::Saved ClaudeUsageRefresher::savedOf(const std::optional<ClaudeConfig>& config,
                                                          const QDateTime& now) {
    if (!config)
        return {};
    Saved saved;
    saved.signedIn = config->organizationType && config->organizationType->startsWith(QLatin1String("claude_"));
    saved.accountUuid = config->accountUuid;
    // Without an organization type only Claude Code can say what the account is.
    if (!saved.signedIn)
        saved.account = config->account;
    // Read whoever is signed in: a finished run is judged by whether this time moved.
    if (const std::optional<double> ms = config->fetchedAtMs;
        ms && std::isfinite(*ms) && *ms > 0 && *ms <= double(now.toMSecsSinceEpoch()) + LocalUsageReader::kMaxFutureMs)
        saved.fetchedAt = QDateTime::fromMSecsSinceEpoch(qint64(*ms), QTimeZone::utc());
    return saved;
}

std::optional<QDateTime> ClaudeUsageRefresher::newestTranscriptWrite(const QString& folder, const QString& ignored) {
    std::optional<QDateTime> newest;
    const QString ignoredBelow = ignored.isEmpty() ? QString() : QDir::cleanPath(ignored) + QLatin1Char('/');
    // Without QDir::Hidden, hidden items are neither listed nor descended into.
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.suffix() != QLatin1String("jsonl"))
            continue;
        if (!ignoredBelow.isEmpty() && QDir::cleanPath(info.filePath()).startsWith(ignoredBelow))
            continue;
        const QDateTime modified = info.lastModified();
        if (!modified.isValid())
            continue;
        if (!newest || modified > *newest)
            newest = modified.toUTC();
    }
    return newest;
}

bool ClaudeUsageRefresher::signedIn() const {
    if (!m_saved)
        return false;
    if (m_saved->signedIn)
        return true;
    return m_saved->account && m_auth && m_auth->account == *m_saved->account && m_auth->status &&
           m_auth->status->claudePlan();
}

bool ClaudeUsageRefresher::needsAuthCheck() const {
    if (!m_saved || m_saved->signedIn || !m_saved->account)
        return false;
    if (!m_auth || m_auth->account != *m_saved->account)
        return true;
    // No answer (the check timed out or printed something else): asked again as a failed run would be.
    return !m_auth->answered && secondsBetween(m_auth->checkedAt, m_clock.now()) >= kFailedAskSpacing;
}

milliseconds ClaudeUsageRefresher::longestCheck() const {
    return std::max(m_timings.runner.longestCheck, m_timings.runner.versionBound);
}

milliseconds ClaudeUsageRefresher::checkBound(int slowChecks) const {
    milliseconds bound = m_timings.runner.versionBound;
    for (int i = 0; i < slowChecks && bound < longestCheck(); ++i)
        bound *= 2;
    return std::min(bound, longestCheck());
}

double ClaudeUsageRefresher::slowCheckSpacing() const {
    // Once even the longest limit was not enough, as seldom as after a failed run.
    return checkBound(m_slowChecks - 1) < longestCheck() ? kAskSpacing : kFailedAskSpacing;
}

void ClaudeUsageRefresher::checkOutlasted() {
    ++m_slowChecks;
    m_slowAt = m_clock.now();
    // Not knowing is not signed out: a signed-out text from an earlier answer may no longer hold.
    if (m_problem == signedInText)
        setProblem(std::nullopt);
}

bool ClaudeUsageRefresher::retryVersion(const ClaudeCodeRunner::Checked<QString>& version, milliseconds bound) const {
    return version.timedOut && bound < longestCheck();
}

std::optional<LocalUsageReader::ReportedPlan> ClaudeUsageRefresher::reportedPlan() const {
    return m_reportedPlan;
}

void ClaudeUsageRefresher::lookUp(const std::function<void()>& then) {
    // Searched once per launch: a `claude` installed later is found after a restart.
    m_lookedUp = true;
    m_lookingUp = true;
    runInBackground(
        this, [] { return ClaudeCodeRunner::findClaude(); },
        [this, then](const std::optional<QString>& path) {
            m_lookingUp = false;
            m_claudePath = path;
            if (path)
                then();
            else
                setProblem(notInstalledText);
        });
}

bool ClaudeUsageRefresher::claudeReady(const std::function<void()>& retry) {
    // A run that could not prove it stayed local stops every run of `claude`.
    if (m_disabledReason) {
        setProblem(*m_disabledReason);
        return false;
    }
    if (!m_lookedUp) {
        lookUp(retry);
        return false;
    }
    if (!m_claudePath) {
        setProblem(notInstalledText);
        return false;
    }
    return true;
}

void ClaudeUsageRefresher::checkAuth() {
    if (!mayRun() || !m_saved || !m_saved->account || !claudeReady([this] { checkAuth(); }))
        return;
    // The same bounded, cancellable background task as the version check, which it includes: a version
    // not verified is not run at all. Until it ends it counts as the run.
    auto cancel = std::make_shared<std::atomic_bool>(false);
    m_versionCancel = cancel;
    const QString path = *m_claudePath;
    Auth asked{*m_saved->account, m_saved->accountUuid, false, std::nullopt, QDateTime()};
    const milliseconds bound = checkBound();
    const milliseconds killDelay = m_timings.runner.killDelay;
    runInBackground(
        this,
        [path, bound, killDelay, cancel] {
            AuthAnswer answer;
            answer.bound = bound;
            answer.version = ClaudeCodeRunner::version(path, bound, killDelay, cancel.get());
            if (ClaudeCodeRunner::isVerified(answer.version.value) && !cancel->load())
                answer.status = ClaudeCodeRunner::authStatus(path, bound, killDelay, cancel.get());
            return answer;
        },
        [this, cancel, asked](const AuthAnswer& answer) {
            if (m_versionCancel == cancel)
                m_versionCancel.reset();
            if (!cancel->load())
                afterAuth(asked, answer);
        });
}

void ClaudeUsageRefresher::afterAuth(Auth auth, const AuthAnswer& answer) {
    if (!mayRun() || !m_claudePath)
        return;
    if (retryVersion(answer.version, answer.bound)) {
        checkOutlasted();
        return;
    }
    if (!versionAccepted(answer.version.value))
        return;
    // However long it is given, a slow `auth status` never makes a signed-in user signed out: the last answer
    // stands and it is asked again.
    if (answer.status.timedOut) {
        checkOutlasted();
        return;
    }
    m_slowChecks = 0;
    auth.answered = answer.status.value.has_value();
    auth.status = answer.status.value;
    auth.checkedAt = m_clock.now();
    m_auth = auth;
    std::optional<LocalUsageReader::ReportedPlan> plan;
    if (auth.status && auth.status->claudePlan() && auth.status->subscriptionType && auth.accountUuid)
        plan = LocalUsageReader::ReportedPlan{*auth.accountUuid, *auth.status->subscriptionType};
    if (plan != m_reportedPlan) {
        m_reportedPlan = plan;
        emit reportedPlanChanged(m_reportedPlan);
    }
    // Go on with the check that asked: a run now if one is due, else the signed-in text.
    askIfDue(interval());
}

void ClaudeUsageRefresher::ask() {
    if (!mayRun() || !claudeReady([this] { ask(); }))
        return;

    // The version check runs off the main thread and is bounded; until it ends it counts as the run.
    auto cancel = std::make_shared<std::atomic_bool>(false);
    m_versionCancel = cancel;
    const QString path = *m_claudePath;
    const milliseconds bound = checkBound();
    const milliseconds killDelay = m_timings.runner.killDelay;
    runInBackground(
        this,
        [path, bound, killDelay, cancel] { return ClaudeCodeRunner::version(path, bound, killDelay, cancel.get()); },
        [this, cancel, bound](const ClaudeCodeRunner::Checked<QString>& version) {
            if (m_versionCancel == cancel)
                m_versionCancel.reset();
            if (!cancel->load())
                afterVersion(version, bound);
        });
}

bool ClaudeUsageRefresher::versionAccepted(const std::optional<QString>& version) {
    // The world may have changed while the version was read.
    if (!mayRun() || !m_claudePath)
        return false;
    if (!ClaudeCodeRunner::isVerified(version)) {
        setProblem(unverifiedVersionText(version));
        setLastAsk(m_clock.now());
        // Asked again as seldom as after a failed run: a version does not change every 30 s.
        ++m_failures;
        return false;
    }
    return true;
}

void ClaudeUsageRefresher::afterVersion(const ClaudeCodeRunner::Checked<QString>& version, milliseconds bound) {
    if (!mayRun() || !m_claudePath)
        return;
    if (retryVersion(version, bound)) {
        checkOutlasted();
        return;
    }
    if (!versionAccepted(version.value))
        return;
    m_slowChecks = 0;
    setLastAsk(m_clock.now());
    // Our own folder, so that Claude Code's project folder for the run is one we know and can leave out of
    // the activity it reports.
    const QString folder = usageFolder();
    if (!QDir().mkpath(folder)) {
        launchFailed();
        return;
    }
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_runBaseline = m_saved ? m_saved->fetchedAt : std::nullopt;
    m_runner->launch(*m_claudePath, folder);
}

void ClaudeUsageRefresher::launchFailed() {
    ++m_failures;
    setProblem(startFailedText);
}

void ClaudeUsageRefresher::finished(int status, const QByteArray& output) {
    // The result must prove that the run stayed local before anything else about it counts.
    const auto latch = [this](const QString& reason) {
        m_disabledReason = reason;
        setProblem(reason);
    };
    const QJsonDocument doc = QJsonDocument::fromJson(output);
    if (!doc.isObject()) {
        latch(unverifiableText);
        return;
    }
    const QJsonObject result = doc.object();
    const QJsonValue turns = result.value(QLatin1String("num_turns"));
    const QJsonValue cost = result.value(QLatin1String("total_cost_usd"));
    // isDouble() is false for JSON booleans, so `false` is never taken for a zero.
    if (!turns.isDouble() || !cost.isDouble() || !std::isfinite(turns.toDouble()) || !std::isfinite(cost.toDouble())) {
        latch(unverifiableText);
        return;
    }
    if (turns.toDouble() != 0 || cost.toDouble() != 0) {
        latch(notLocalText);
        return;
    }

    if (!m_settings.claudeAskUsage()) {
        setProblem(std::nullopt);
    } else if (status != 0 || result.value(QLatin1String("is_error")) == QJsonValue(true)) {
        ++m_failures;
        setProblem(retryText);
    } else {
        // Offline, or when the usage endpoint fails or is rate-limited, Claude Code still exits 0 with a clean
        // result and keeps its old cache: only a cache fetched anew shows that the run did its work.
        m_judging = true;
        const QString path = configPath();
        const QDateTime now = m_clock.now();
        runInBackground(
            this, [path, now] { return savedCheck(path, now); }, [this](const Saved& after) { judged(after); });
        return;
    }
    scheduleRead(milliseconds(0));
}

void ClaudeUsageRefresher::judged(const Saved& after) {
    m_judging = false;
    // Access revoked or Claude switched off meanwhile: the stop has said all there is.
    if (!granted() || !m_settings.enabledClaude())
        return;
    if (!m_settings.claudeAskUsage()) {
        setProblem(std::nullopt);
    } else if (after.fetchedAt && after.fetchedAt != m_runBaseline) {
        m_failures = 0;
        setProblem(std::nullopt);
    } else {
        ++m_failures;
        setProblem(retryText);
    }
    scheduleRead(milliseconds(0));
}

void ClaudeUsageRefresher::setLastAsk(const std::optional<QDateTime>& value) {
    if (m_lastAsk == value)
        return;
    m_lastAsk = value;
    emit lastAskChanged(m_lastAsk);
}

void ClaudeUsageRefresher::setProblem(const std::optional<QString>& value) {
    if (m_problem == value)
        return;
    m_problem = value;
    emit problemChanged(m_problem);
}

} // namespace lumenvane
