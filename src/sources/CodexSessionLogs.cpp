#include "sources/CodexSessionLogs.h"

#include "platform/BoundedFile.h"
#include "sources/UsagePayloadParser.h"

#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStringList>

#include <algorithm>
#include <utility>
#include <atomic>
#include <sys/stat.h>
#include <vector>

namespace lumenvane {

namespace {

std::atomic<qint64> g_openedFiles{0};

// Modification times are kept to the nanosecond: a log appended to twice within one millisecond must
// still look changed, or its newer record would not be read until the next write.
struct LogFile {
    QString path;
    qint64 seconds;
    qint64 nanoseconds;

    bool newerThan(const LogFile& other) const {
        return seconds != other.seconds ? seconds > other.seconds : nanoseconds > other.nanoseconds;
    }
};

// Depth-first, names in order, hidden entries skipped. Linked folders are not followed, so a link
// cycle cannot trap the walk; an unreadable subfolder is passed over.
void collectLogs(const QString& folder, const LogFile& notAfter, std::vector<LogFile>& out) {
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir()) {
            if (!entry.isSymLink())
                collectLogs(entry.filePath(), notAfter, out);
            continue;
        }
        if (!entry.isFile() || !entry.fileName().startsWith(QLatin1String("rollout-")) ||
            entry.suffix() != QLatin1String("jsonl"))
            continue;
        struct stat st {};
        if (::stat(QFile::encodeName(entry.absoluteFilePath()).constData(), &st) != 0)
            continue;
        const LogFile file{entry.absoluteFilePath(), qint64(st.st_mtim.tv_sec), qint64(st.st_mtim.tv_nsec)};
        if (file.newerThan(notAfter))
            out.push_back(file);
    }
}

QString signature(const std::vector<LogFile>& files) {
    QStringList entries;
    for (const LogFile& file : files)
        entries.append(file.path + QLatin1Char('@') + QString::number(file.seconds) + QLatin1Char('.') +
                       QStringLiteral("%1").arg(file.nanoseconds, 9, 10, QLatin1Char('0')));
    return entries.join(QLatin1Char('|'));
}

std::optional<CodexSessionLogs::Record> recordFromLine(QByteArrayView line) {
    const QJsonDocument doc = QJsonDocument::fromJson(line.toByteArray());
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject record = doc.object();
    const QJsonValue stamp = record.value(QLatin1String("timestamp"));
    const QJsonValue payload = record.value(QLatin1String("payload"));
    if (!stamp.isString() || !payload.isObject())
        return std::nullopt;
    const QJsonValue limitsValue = payload.toObject().value(QLatin1String("rate_limits"));
    if (!limitsValue.isObject())
        return std::nullopt;
    const QJsonObject limits = limitsValue.toObject();
    const QJsonValue limitId = limits.value(QLatin1String("limit_id"));
    if (limitId.isString() && limitId.toString() != QLatin1String("codex"))
        return std::nullopt;
    if (!limits.value(QLatin1String("primary")).isObject() && !limits.value(QLatin1String("secondary")).isObject())
        return std::nullopt;
    return CodexSessionLogs::Record{stamp.toString(), limits};
}

} // namespace

std::optional<CodexSessionLogs::Result> CodexSessionLogs::codex(const QString& sessions, const QString& newerThan,
                                                                const QString& logsSeen, const QDateTime& now) {
    const QString& folder = sessions;
    const QFileInfo folderInfo(folder);
    if (!folderInfo.isDir() || !folderInfo.isReadable() || !folderInfo.isExecutable())
        return std::nullopt;

    std::vector<LogFile> files;
    const qint64 oldestMs = now.toMSecsSinceEpoch() - maxAgeSeconds * 1000;
    const qint64 oldestSeconds = oldestMs / 1000 - (oldestMs % 1000 < 0 ? 1 : 0);
    const LogFile notAfter{QString(), oldestSeconds, (oldestMs - oldestSeconds * 1000) * 1'000'000};
    collectLogs(folder, notAfter, files);
    std::stable_sort(files.begin(), files.end(), [](const LogFile& a, const LogFile& b) { return a.newerThan(b); });
    if (files.size() > size_t(kMaxFiles))
        files.resize(kMaxFiles);

    Result result;
    result.logs = signature(files);
    if (result.logs == logsSeen)
        return result;

    std::optional<Record> best;
    for (const LogFile& file : files) {
        std::optional<Record> record = lastRateLimits(file.path);
        // Strictly greater: on equal stamps the newer file, read first, wins.
        if (record && (!best || record->stamp > best->stamp))
            best = std::move(record);
    }
    // An empty `newerThan` is below every non-empty stamp.
    if (!best || !(best->stamp > newerThan))
        return result;
    result.snapshot = snapshot(*best, now);
    return result;
}

LimitKind CodexSessionLogs::kindOfWindow(const QJsonValue& window, LimitKind slot) {
    const QJsonValue minutes = window.toObject().value(QLatin1String("window_minutes"));
    if (minutes.isDouble() && minutes.toDouble() == fiveHourMinutes)
        return LimitKind::fiveHour;
    if (minutes.isDouble() && minutes.toDouble() == weeklyMinutes)
        return LimitKind::weekly;
    return slot;
}

std::optional<CodexSessionLogs::Snapshot> CodexSessionLogs::snapshot(const Record& record, const QDateTime& now) {
    QJsonValue primary = record.limits.value(QLatin1String("primary"));
    QJsonValue secondary = record.limits.value(QLatin1String("secondary"));
    if (primary.isUndefined())
        primary = QJsonValue(QJsonValue::Null);
    if (secondary.isUndefined())
        secondary = QJsonValue(QJsonValue::Null);
    // Codex names its windows by slot, not by length: with only a weekly limit it writes that limit as
    // "primary". A window that states a known length goes where the length says, one that does not stays in
    // its slot; two windows that would land in the same place both stay in their slots.
    const bool primaryWeekly = primary.isObject() && kindOfWindow(primary, LimitKind::fiveHour) == LimitKind::weekly;
    const bool secondaryFiveHour =
        secondary.isObject() && kindOfWindow(secondary, LimitKind::weekly) == LimitKind::fiveHour;
    const bool swap = primary.isObject() && secondary.isObject() ? primaryWeekly && secondaryFiveHour
                                                                 : primaryWeekly || secondaryFiveHour;
    if (swap)
        std::swap(primary, secondary);

    QJsonObject object;
    object.insert(QLatin1String("primary"), primary);
    object.insert(QLatin1String("secondary"), secondary);
    const QJsonValue planType = record.limits.value(QLatin1String("plan_type"));
    if (planType.isString() && !planType.toString().isEmpty()) {
        QString plan = planType.toString();
        plan[0] = plan[0].toUpper();
        object.insert(QLatin1String("plan"), plan);
    }

    // A relative reset ("resets_in_seconds") counts from when Codex wrote the record, not from this read;
    // a stamp that does not read leaves the time of the read.
    const std::optional<QDateTime> observed = codexDate(record.stamp);
    UsagePayloadParser::Result parsed =
        UsagePayloadParser::parse(QJsonValue(object), Provider::chatgpt, observed.value_or(now));
    if (!parsed.ok())
        return std::nullopt;
    for (UsageUpdate& update : parsed.updates) {
        update.observedAt = observed;
        // The record is the whole of the account's limits: a 5-hour slot it leaves empty is a window that
        // ended (an account now limited by the week alone), not one to keep showing from an older record.
        if (!primary.isObject() && !update.windows.count(LimitKind::fiveHour))
            update.gone.insert(LimitKind::fiveHour);
    }
    return Snapshot{parsed.updates, record.stamp};
}

std::optional<CodexSessionLogs::Record> CodexSessionLogs::lastRateLimits(const QString& path) {
    ++g_openedFiles;
    const std::optional<QByteArray> bytes = BoundedFile::tail(path, tailBytes);
    if (!bytes)
        return std::nullopt;
    return lastRateLimitsIn(*bytes);
}

std::optional<CodexSessionLogs::Record> CodexSessionLogs::lastRateLimitsIn(QByteArrayView tail) {
    // Newest line first. Only lines holding the key are decoded; a first line cut by the tail fails to
    // decode and is passed over like any other bad line.
    static constexpr QByteArrayView key("\"rate_limits\"");
    qsizetype end = tail.size();
    while (end > 0) {
        const qsizetype newline = tail.first(end).lastIndexOf('\n');
        const qsizetype start = newline + 1;
        const QByteArrayView line = tail.sliced(start, end - start);
        end = newline < 0 ? 0 : newline;
        if (line.isEmpty() || line.indexOf(key) < 0)
            continue;
        if (std::optional<Record> record = recordFromLine(line))
            return record;
    }
    return std::nullopt;
}

std::optional<QDateTime> CodexSessionLogs::codexDate(const QString& stamp) {
    return UsagePayloadParser::isoFractional(stamp);
}

qint64 CodexSessionLogs::openedFiles() {
    return g_openedFiles.load();
}

} // namespace lumenvane
