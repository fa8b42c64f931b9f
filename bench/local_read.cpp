// One full read cycle of the local usage reader over a generated home folder, against a reference pipeline
// doing the same extraction with standard tools (jq for the JSON files, tail | grep | tail for the logs).
// Also Claude's part alone against a plain read of the same two files: the floor a reader can reach. And the
// memory the process holds before, at the peak of and after reading a large .claude.json (16, 40, 200 MiB).
// Run by `make bench`; needs jq.

#include "Targets.h"
#include "platform/BoundedFile.h"
#include "platform/Clock.h"
#include "sources/ClaudeConfig.h"
#include "sources/CodexSessionLogs.h"
#include "sources/LocalUsageReader.h"
#include "sources/ToolLocations.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <stdio.h>

using namespace lumenvane;

namespace {

constexpr qint64 MiB = 1024 * 1024;

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A .claude.json of exactly `size` bytes: the account and the cache first, then project histories as
// Claude Code keeps them, padded to the size.
QByteArray claudeConfig(qint64 size, double fetchedAtMs) {
    QJsonObject projects;
    qint64 approx = 0;
    for (int p = 0; approx < size - 64 * 1024; ++p) {
        QJsonArray history;
        for (int h = 0; h < 40; ++h)
            history.append(QJsonObject{
                {"display", QString("refactor the module %1 and run the tests again, then fix what fails").arg(h)},
                {"pastedContents", QJsonObject{}}});
        projects.insert(QString("/home/user/src/project-%1").arg(p),
                        QJsonObject{{"allowedTools", QJsonArray{"Bash", "Edit"}},
                                    {"history", history},
                                    {"lastCost", 0.42 * p},
                                    {"lastDuration", 31337 + p}});
        approx += 40 * 110 + 200;
    }
    QJsonObject config{
        {"numStartups", 212},
        {"oauthAccount", QJsonObject{{"accountUuid", "acc-1111"},
                                     {"organizationUuid", "org-2222"},
                                     {"organizationType", "claude_max"},
                                     {"emailAddress", "user@example.com"}}},
        {"cachedUsageUtilization",
         QJsonObject{
             {"fetchedAtMs", fetchedAtMs},
             {"accountUuid", "acc-1111"},
             {"utilization",
              QJsonObject{{"five_hour", QJsonObject{{"utilization", 31.5}, {"resets_at", "2026-05-04T14:00:00Z"}}},
                          {"seven_day", QJsonObject{{"utilization", 62.0}, {"resets_at", "2026-05-08T09:00:00Z"}}}}}}},
        {"projects", projects}};
    QByteArray bytes = QJsonDocument(config).toJson(QJsonDocument::Compact);
    if (bytes.size() + 16 > size)
        qFatal("generated config too large");
    bytes.chop(1);
    bytes += ",\"zz\":\"";
    bytes += QByteArray(size - bytes.size() - 2, 'x');
    bytes += "\"}";
    return bytes;
}

// A .claude.json of about `size` bytes written a piece at a time: the account and the cache first, then as many
// projects' histories as it takes, never all of it in memory.
void writeLargeClaudeConfig(const QString& path, qint64 size, double fetchedAtMs) {
    const QByteArray usual = claudeConfig(2 * MiB, fetchedAtMs);
    // Everything before the padding of the usual file, with its projects as the piece that repeats.
    const qsizetype projectsAt = usual.indexOf("\"projects\":{");
    const qsizetype projectsEnd = usual.indexOf("},\"zz\":");
    if (projectsAt < 0 || projectsEnd < 0)
        qFatal("unexpected generated config");
    const QByteArray head = usual.left(projectsAt) + "\"projects\":{";
    const QByteArray projects = usual.mid(projectsAt + 12, projectsEnd - projectsAt - 12);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(head) != head.size())
        qFatal("cannot write %s", qPrintable(path));
    qint64 written = head.size();
    for (int copy = 0; written < size; ++copy) {
        // Repeated names are allowed; the copies differ anyway, as a user's folders do.
        QByteArray piece = QByteArray(projects).replace("/project-", "/copy" + QByteArray::number(copy) + "-project-");
        piece += ',';
        if (f.write(piece) != piece.size())
            qFatal("cannot write %s", qPrintable(path));
        written += piece.size();
    }
    const QByteArray tail = "\"last\":{}}}";
    if (f.write(tail) != tail.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray desktopHistory(double nowMs) {
    QJsonArray samples;
    for (int i = 0; i < 3000; ++i)
        samples.append(QJsonObject{{"org", i % 3 ? "org-2222" : "org-other"},
                                   {"t", nowMs - (3000 - i) * 60'000.0},
                                   {"u", QJsonObject{{"fh", i % 100}, {"sd", (i / 30) % 100}}}});
    return QJsonDocument(QJsonObject{{"samples", samples}}).toJson(QJsonDocument::Compact);
}

// A Codex session log of about `size` bytes: messages and tool calls, with a rate-limit record now and then.
QByteArray codexLog(qint64 size, int index) {
    QByteArray out;
    out.reserve(size + 4096);
    const QByteArray text(900, 'w');
    QDateTime stamp = QDateTime(QDate(2026, 5, 4), QTime(8, 0), QTimeZone::utc()).addSecs(index * 60);
    for (int line = 0; out.size() < size; ++line) {
        stamp = stamp.addMSecs(250);
        const QByteArray ts = stamp.toString(Qt::ISODateWithMs).toUtf8();
        if (line % 150 == 149) {
            out += "{\"timestamp\":\"" + ts +
                   "\",\"type\":\"event_msg\",\"payload\":{\"type\":\"token_count\",\"info\":{\"total_token_usage\":"
                   "{\"input_tokens\":12345,\"output_tokens\":678}},\"rate_limits\":{\"limit_id\":\"codex\","
                   "\"primary\":{\"used_percent\":" +
                   QByteArray::number(line % 100) +
                   ",\"window_minutes\":300,\"resets_in_seconds\":5400},\"secondary\":{\"used_percent\":40.5,"
                   "\"window_minutes\":10080,\"resets_in_seconds\":300000},\"plan_type\":\"plus\"}}}\n";
        } else {
            out += "{\"timestamp\":\"" + ts +
                   "\",\"type\":\"response_item\",\"payload\":{\"type\":\"message\",\"role\":\"assistant\","
                   "\"content\":[{\"type\":\"output_text\",\"text\":\"" +
                   text + "\"}]}}\n";
        }
    }
    return out;
}

// The process's resident memory now, and at its peak since the last resetPeak(), in MiB.
double statusMiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}
double rssMiB() {
    return statusMiB("VmRSS:");
}
double peakMiB() {
    return statusMiB("VmHWM:");
}
void resetPeak() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString jq = QStandardPaths::findExecutable("jq");
    if (jq.isEmpty()) {
        std::fprintf(stderr, "local_read: jq is needed for the reference pipeline (scripts/install-deps)\n");
        return 1;
    }

    QTemporaryDir dir;
    const QString home = dir.path();
    const ToolLocations at = ToolLocations::of(home, {}, {});
    const QDateTime now = Clock::system().now();
    const double nowMs = double(now.toMSecsSinceEpoch());

    writeFile(QDir(home).filePath(LocalUsageReader::desktopSamplesFile), desktopHistory(nowMs - 60'000));
    QStringList logs;
    for (int i = 0; i < 5; ++i) {
        const QString path =
            QString("%1/2026/05/0%2/rollout-2026-05-0%2T08-00-00-%3.jsonl").arg(at.codexSessions).arg(i + 1).arg(i);
        writeFile(path, codexLog(20 * MiB, i));
        logs.append(path);
    }
    const QString config = QDir(home).filePath(LocalUsageReader::claudeConfigFile);
    const QString history = QDir(home).filePath(LocalUsageReader::desktopSamplesFile);

    // The same extraction: the account and cache from .claude.json, the organisation's newest desktop sample,
    // and the last rate-limit line in the tail of each log.
    const QString script = QStringLiteral(
        "jq -c '{a: .oauthAccount, c: .cachedUsageUtilization}' \"$1\" >/dev/null; "
        "jq -c '[.samples[] | select(.org == \"org-2222\")] | max_by(.t)' \"$2\" >/dev/null; "
        "shift 2; for f in \"$@\"; do tail -c 524288 \"$f\" | grep '\"rate_limits\"' | tail -n 1; done >/dev/null");

    // Memory: a usual .claude.json read, then a large one, then the usual one again, as the reader's worker would
    // meet them. The files are made first and moved into place, so that making them is not counted.
    const auto readClaude = [&] {
        if (!LocalUsageReader::claude(at, 0, now))
            qFatal("the reader found nothing in the generated home");
    };
    const auto moveInto = [&](const QString& from) {
        if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(config).constData()) != 0)
            qFatal("cannot move %s", qPrintable(from));
    };
    std::printf("%-26s %12s %12s %12s %12s %8s\n", "RSS around .claude.json", "before MiB", "peak MiB", "after MiB",
                "peak above", "target");
    bool memoryMet = true;
    for (const qint64 size : {LocalUsageReader::maxJSONBytes, 40 * MiB, 200 * MiB}) {
        const QString usual = config + ".usual";
        const QString large = config + ".large";
        const QString again = config + ".again";
        writeFile(usual, claudeConfig(2 * MiB, nowMs - 120'000));
        writeLargeClaudeConfig(large, size, nowMs - 110'000);
        writeFile(again, claudeConfig(2 * MiB, nowMs - 100'000));
        moveInto(usual);
        readClaude();
        // What making the files left in the allocator goes back to the system before the count starts.
        ClaudeConfigFile::releaseFreedMemory();
        const double before = rssMiB();
        resetPeak();
        moveInto(large);
        readClaude();
        const double peak = peakMiB();
        moveInto(again);
        readClaude();
        const double after = rssMiB();
        // 25 MB above the usual at the peak, and no more than 8 MiB kept after it.
        const bool met = peak - before <= 25e6 / MiB && after <= before + 8;
        memoryMet = memoryMet && met;
        std::printf("%-26s %12.1f %12.1f %12.1f %12.1f %8s\n",
                    qPrintable(QString("%1 MiB between 2 MiB ones").arg(size / MiB)), before, peak, after,
                    peak - before, bench::verdict(met));
    }
    std::printf("target: peak at most 25 MB above before, after at most 8 MiB above before: %s\n\n",
                bench::verdict(memoryMet));

    std::printf("%-22s %12s %12s %8s %12s %12s %8s %12s %12s %8s\n", "case", "reader ms", "reference ms", "ratio",
                "claude ms", "plain ms", "ratio", "config ms", "plain ms", "ratio");
    bool allFaster = true;
    bool nearFloor = true;
    for (const qint64 size : {256 * 1024LL, 2 * MiB, LocalUsageReader::maxJSONBytes}) {
        writeFile(config, claudeConfig(size, nowMs - 120'000));

        std::vector<double> ours;
        for (int run = 0; run < 9; ++run) {
            QElapsedTimer t;
            t.start();
            const auto claude = LocalUsageReader::claude(at, 0, now);
            const auto codex = CodexSessionLogs::codex(at.codexSessions, QString(), QString(), now);
            ours.push_back(double(t.nsecsElapsed()) / 1e6);
            if (!claude || !codex || !codex->snapshot)
                qFatal("the reader found nothing in the generated home");
        }

        // Claude's files alone: the reader against reading their bytes and nothing else.
        std::vector<double> claudeOnly;
        std::vector<double> plain;
        std::vector<double> configOnly;
        std::vector<double> configPlain;
        for (int run = 0; run < 9; ++run) {
            QElapsedTimer t;
            t.start();
            const auto claude = LocalUsageReader::claude(at, 0, now);
            claudeOnly.push_back(double(t.nsecsElapsed()) / 1e6);
            if (!claude)
                qFatal("the reader found nothing in the generated home");
            t.restart();
            const auto configBytes = BoundedFile::head(config, LocalUsageReader::maxJSONBytes);
            const auto historyBytes = BoundedFile::head(history, LocalUsageReader::maxJSONBytes);
            plain.push_back(double(t.nsecsElapsed()) / 1e6);
            if (!configBytes || !historyBytes)
                qFatal("cannot read the generated files");
            // .claude.json alone, without the desktop history, read as the reader reads it after each change.
            t.restart();
            const std::optional<ClaudeConfig> alone = ClaudeConfigFile::readStreamed(config);
            configOnly.push_back(double(t.nsecsElapsed()) / 1e6);
            if (!alone || !alone->utilization)
                qFatal("the reader found nothing in the generated .claude.json");
            t.restart();
            const auto bytesAlone = BoundedFile::head(config, LocalUsageReader::maxJSONBytes);
            configPlain.push_back(double(t.nsecsElapsed()) / 1e6);
            if (!bytesAlone)
                qFatal("cannot read the generated .claude.json");
        }

        std::vector<double> reference;
        for (int run = 0; run < 5; ++run) {
            QProcess sh;
            QElapsedTimer t;
            t.start();
            sh.start("/bin/sh", QStringList{"-c", script, "sh", config, history} + logs);
            if (!sh.waitForFinished(120'000) || sh.exitCode() != 0)
                qFatal("reference pipeline failed: %s", sh.readAllStandardError().constData());
            reference.push_back(double(t.nsecsElapsed()) / 1e6);
        }

        const double a = median(ours);
        const double b = median(reference);
        const double c = median(claudeOnly);
        const double d = median(plain);
        allFaster = allFaster && a < b;
        const double e = median(configOnly);
        const double f = median(configPlain);
        // The usual sizes keep the parser's buffers; after a larger file they are let go, which costs time.
        if (size <= 2 * MiB)
            nearFloor = nearFloor && e <= 5 * f;
        std::printf("%-22s %12.2f %12.2f %8.3f %12.2f %12.2f %8.2f %12.2f %12.2f %8.2f\n",
                    qPrintable(QString(".claude.json %1 MiB").arg(double(size) / MiB, 0, 'f', size < MiB ? 2 : 0)), a,
                    b, a / b, c, d, c / d, e, f, e / f);
    }
    std::printf("five 20 MiB Codex logs; ratio = reader / reference, target below 1: %s\n", bench::verdict(allFaster));
    std::printf("claude = both of Claude's files, config = .claude.json alone; each against a plain read of the same "
                "bytes. .claude.json alone at the usual sizes (up to 2 MiB), target at most 5: %s\n",
                bench::verdict(nearFloor));
    return bench::result();
}
