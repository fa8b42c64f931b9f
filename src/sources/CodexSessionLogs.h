#pragma once

#include "model/Usage.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace lumenvane {

// The ChatGPT side of the local reader: Codex writes its sessions as JSON-lines logs in its sessions folder
// (ToolLocations::codexSessions), and some records carry the account's current rate limits. This finds the
// few newest logs, picks the newest rate-limit record among their tails and turns it into updates through
// the payload parser. Stateless apart from a count of opened logs; any thread.
class CodexSessionLogs {
public:
    static constexpr int kMaxFiles = 5;
    static constexpr qint64 maxAgeSeconds = 691'200; // 8 days
    static constexpr qint64 tailBytes = 524'288;     // 512 KiB
    static constexpr double fiveHourMinutes = 300;
    static constexpr double weeklyMinutes = 10'080;

    struct Snapshot {
        QList<UsageUpdate> updates;
        QString stamp; // the record's "timestamp" text
    };

    struct Result {
        std::optional<Snapshot> snapshot; // only for a record newer than the one last handed over
        QString logs;                     // the signature of the selected logs
    };

    struct Record {
        QString stamp;
        QJsonObject limits; // the record's "rate_limits" object
    };

    // Selects the newest logs in the folder `sessions` (at any depth) and reads the newest record among them.
    // `newerThan` is the stamp last handed over, `logsSeen` the signature last looked at: when the signature
    // is unchanged no log is opened. Nothing when the session folder cannot be listed.
    static std::optional<Result> codex(const QString& sessions, const QString& newerThan, const QString& logsSeen,
                                       const QDateTime& now);

    // The last usable "codex" rate-limit record in the last 512 KiB of one log.
    static std::optional<Record> lastRateLimits(const QString& path);
    // The same search in a log's tail already read; a first line cut by the tail is passed over.
    static std::optional<Record> lastRateLimitsIn(QByteArrayView tail);
    // A record turned into updates, observed at its stamp; nothing when the payload parser refuses it.
    // Relative reset times count from the stamp; `now`, the time of the read, only stands in for a stamp
    // that does not read. A window is placed by its "window_minutes" where that names a known length. The
    // record holds all the account's limits: an empty 5-hour slot is a window gone (UsageUpdate::gone).
    static std::optional<Snapshot> snapshot(const Record& record, const QDateTime& now);
    // The window a rate-limit object's "window_minutes" names (300 the 5-hour, 10080 the weekly window);
    // `slot`, the one its key names, for any other length or none.
    static LimitKind kindOfWindow(const QJsonValue& window, LimitKind slot);

    // The record time: an internet date-time with fractional seconds, else nothing.
    static std::optional<QDateTime> codexDate(const QString& stamp);

    // How many logs lastRateLimits() has opened in this process; lets tests see that nothing was read.
    static qint64 openedFiles();
};

} // namespace lumenvane
