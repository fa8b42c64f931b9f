#include "sources/ClaudeCodeRunner.h"

#include "sources/HomeAccess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>

namespace lumenvane {

namespace {

using std::chrono::milliseconds;

// Terminate, then kill, and reap: a child is never left behind by the version check.
void stopAndReap(QProcess& process, milliseconds killDelay) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (process.waitForFinished(int(killDelay.count())))
        return;
    process.kill();
    // SIGKILL cannot be refused; this only waits for the kernel to finish the child off.
    process.waitForFinished(5'000);
}

} // namespace

ClaudeCodeRunner::ClaudeCodeRunner(QObject* parent) : ClaudeCodeRunner(Timings{}, parent) {}

ClaudeCodeRunner::ClaudeCodeRunner(Timings timings, QObject* parent) : QObject(parent), m_timings(timings) {
    m_watchdog.setSingleShot(true);
    m_kill.setSingleShot(true);
    connect(&m_watchdog, &QTimer::timeout, this, &ClaudeCodeRunner::onWatchdog);
    connect(&m_kill, &QTimer::timeout, this, &ClaudeCodeRunner::onKill);
}

ClaudeCodeRunner::~ClaudeCodeRunner() {
    if (!m_process)
        return;
    // Nobody is left to hear how the run ends: kill the child now and reap it, so no zombie stays behind.
    m_process->disconnect(this);
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5'000);
    }
    delete m_process;
}

QStringList ClaudeCodeRunner::candidates(const QString& home, const QString& pathVariable) {
    QString h = home;
    while (h.endsWith(QLatin1Char('/')))
        h.chop(1);
    QStringList out = {
        h + QStringLiteral("/.local/bin/claude"),
        h + QStringLiteral("/.claude/local/claude"),
        QStringLiteral("/home/linuxbrew/.linuxbrew/bin/claude"),
        QStringLiteral("/usr/local/bin/claude"),
        h + QStringLiteral("/.npm-global/bin/claude"),
    };
    // A relative entry would resolve against whatever the working directory happens to be.
    for (const QString& entry : pathVariable.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (entry.startsWith(QLatin1Char('/')))
            out << entry + (entry.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) +
                       QStringLiteral("claude");
    }
    return out;
}

std::optional<QString> ClaudeCodeRunner::findClaude() {
    for (const QString& candidate : candidates(HomeAccess::realHome(), qEnvironmentVariable("PATH"))) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return candidate;
    }
    return std::nullopt;
}

namespace {

// Runs `path` with `arguments` and gives its standard output (the first `cap` bytes of it; the rest is read
// and dropped, so a chatty child cannot fill memory), or nothing when it cannot be started, outlasts
// `bound` (then timed out) or `cancel` is set; such a child is terminated, then killed, and reaped.
ClaudeCodeRunner::Checked<QByteArray> boundedOutput(const QString& path, const QStringList& arguments, qint64 cap,
                                                    milliseconds bound, milliseconds killDelay,
                                                    const std::atomic_bool* cancel) {
    QProcess process;
    process.setProgram(path);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());

    QElapsedTimer elapsed;
    elapsed.start();
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(int(bound.count()))) {
        const bool timedOut = process.error() == QProcess::Timedout;
        stopAndReap(process, killDelay);
        return {std::nullopt, timedOut};
    }

    QByteArray output;
    const auto take = [&] {
        const QByteArray bytes = process.readAllStandardOutput();
        if (output.size() < cap)
            output += bytes.left(cap - output.size());
    };
    while (process.state() != QProcess::NotRunning) {
        const qint64 left = bound.count() - elapsed.elapsed();
        if (cancel && cancel->load()) {
            stopAndReap(process, killDelay);
            return {};
        }
        if (left <= 0) {
            stopAndReap(process, killDelay);
            return {std::nullopt, true};
        }
        // Short slices, so a cancel is noticed quickly.
        process.waitForReadyRead(int(std::min<qint64>(left, 50)));
        take();
    }
    take();
    return {output};
}

} // namespace

ClaudeCodeRunner::Checked<QString> ClaudeCodeRunner::version(const QString& path, milliseconds bound,
                                                             milliseconds killDelay, const std::atomic_bool* cancel) {
    const Checked<QByteArray> output =
        boundedOutput(path, {QStringLiteral("--version")}, versionOutputCap, bound, killDelay, cancel);
    return {output.value ? versionToken(*output.value) : std::nullopt, output.timedOut};
}

ClaudeCodeRunner::Checked<ClaudeCodeRunner::AuthStatus> ClaudeCodeRunner::authStatus(const QString& path,
                                                                                     milliseconds bound,
                                                                                     milliseconds killDelay,
                                                                                     const std::atomic_bool* cancel) {
    // JSON is the default; asked for by name all the same, so that a later default cannot change the answer.
    const Checked<QByteArray> output =
        boundedOutput(path, {QStringLiteral("auth"), QStringLiteral("status"), QStringLiteral("--json")},
                      authStatusOutputCap, bound, killDelay, cancel);
    return {output.value ? parseAuthStatus(*output.value) : std::nullopt, output.timedOut};
}

std::optional<ClaudeCodeRunner::AuthStatus> ClaudeCodeRunner::parseAuthStatus(const QByteArray& output) {
    const QJsonDocument doc = QJsonDocument::fromJson(output);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    const QJsonValue loggedIn = object.value(QLatin1String("loggedIn"));
    if (!loggedIn.isBool())
        return std::nullopt;
    AuthStatus status;
    status.loggedIn = loggedIn.toBool();
    status.authMethod = object.value(QLatin1String("authMethod")).toString();
    const QJsonValue subscription = object.value(QLatin1String("subscriptionType"));
    if (subscription.isString() && !subscription.toString().isEmpty())
        status.subscriptionType = subscription.toString();
    return status;
}

std::optional<QString> ClaudeCodeRunner::versionToken(const QByteArray& output) {
    const QString text = QString::fromUtf8(output);
    static const QRegularExpression separators(QStringLiteral("[ \\n]"));
    const QStringList pieces = text.split(separators, Qt::SkipEmptyParts);
    if (pieces.isEmpty() || !pieces.first().at(0).isDigit())
        return std::nullopt;
    return pieces.first();
}

bool ClaudeCodeRunner::isVerified(const std::optional<QString>& version) {
    return version && std::any_of(verifiedVersions.cbegin(), verifiedVersions.cend(),
                                  [&](const QString& prefix) { return version->startsWith(prefix); });
}

QStringList ClaudeCodeRunner::usageArguments() {
    // No tools, no MCP servers, no settings or hooks of the user's, no saved session: `/usage` only.
    return {
        QStringLiteral("-p"),
        QStringLiteral("/usage"),
        QStringLiteral("--output-format"),
        QStringLiteral("json"),
        QStringLiteral("--no-session-persistence"),
        QStringLiteral("--strict-mcp-config"),
        QStringLiteral("--tools"),
        QString(),
        QStringLiteral("--setting-sources"),
        QString(),
        QStringLiteral("--settings"),
        QStringLiteral("{\"disableAllHooks\":true}"),
    };
}

QString ClaudeCodeRunner::projectFolderName(const QString& folder) {
    QString name = folder;
    for (QChar& c : name)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
              (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))))
            c = QLatin1Char('-');
    return name;
}

void ClaudeCodeRunner::launch(const QString& path, const QString& workingFolder) {
    if (m_process)
        return;
    auto* process = new QProcess(this);
    process->setProgram(path);
    process->setArguments(usageArguments());
    process->setWorkingDirectory(workingFolder);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    m_output.clear();
    m_overCap = false;
    m_process = process;

    connect(process, &QProcess::readyReadStandardOutput, this, &ClaudeCodeRunner::readOutput);
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (process != m_process || error != QProcess::FailedToStart)
            return;
        end();
        emit failedToStart();
    });
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus exitStatus) {
        if (process != m_process)
            return;
        readOutput();
        // A child ended by a signal never counts as a clean exit.
        const int status = exitStatus == QProcess::CrashExit && exitCode == 0 ? -1 : exitCode;
        // Output that went over the cap is never trusted, even if what was kept happens to parse.
        const QByteArray output = m_overCap ? QByteArray() : m_output;
        end();
        emit finished(status, output);
    });

    process->start(QIODevice::ReadOnly);
    if (m_process == process)
        m_watchdog.start(m_timings.watchdog);
}

void ClaudeCodeRunner::terminate() {
    if (m_process && m_process->state() != QProcess::NotRunning)
        m_process->terminate();
}

void ClaudeCodeRunner::readOutput() {
    if (!m_process)
        return;
    while (m_process->bytesAvailable() > 0) {
        const QByteArray chunk = m_process->read(chunkSize);
        if (chunk.isEmpty())
            break;
        if (m_overCap)
            continue; // drained and dropped until the child is gone
        if (m_output.size() + chunk.size() > outputCap) {
            m_overCap = true;
            m_process->terminate();
            // A child that ignores the request would otherwise be drained here, on the main thread,
            // until the watchdog: give it the same grace as the watchdog does, then kill it.
            if (!m_kill.isActive())
                m_kill.start(m_timings.killDelay);
            continue;
        }
        m_output += chunk;
    }
}

void ClaudeCodeRunner::onWatchdog() {
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    m_process->terminate();
    m_kill.start(m_timings.killDelay);
}

void ClaudeCodeRunner::onKill() {
    if (m_process && m_process->state() != QProcess::NotRunning)
        m_process->kill();
}

void ClaudeCodeRunner::end() {
    m_watchdog.stop();
    m_kill.stop();
    if (m_process) {
        m_process->disconnect(this);
        m_process->deleteLater();
    }
    m_process = nullptr;
    m_output.clear();
}

} // namespace lumenvane
