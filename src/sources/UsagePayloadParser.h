#pragma once

#include "model/Usage.h"
#include "sources/PayloadError.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QStringList>
#include <QStringView>

#include <map>
#include <optional>
#include <variant>

namespace lumenvane {

// The one tolerant reader of usage data in JSON form, shared by the webhook and the readers of Claude Code's
// and Codex's files. It accepts many names for the same facts (snake and camel case, short forms, other tools'
// field names), several shapes (one object, a list, a wrapper object, an object keyed by provider) and several
// time formats, and turns them into updates.
//
// Errors are returned, not thrown: a Result holds either the updates or the one PayloadError that refused the
// whole payload. One bad entry refuses everything; there are no partial results.
//
// Stateless and thread-safe. `now` is only used to turn relative reset times into absolute ones.
class UsagePayloadParser {
public:
    struct Result {
        QList<UsageUpdate> updates; // empty when refused
        std::optional<PayloadError> error;

        bool ok() const { return !error.has_value(); }
    };

    // An already decoded JSON value: an object (one entry, a wrapper or keyed by provider) or an array of entries.
    // A value holding a lone surrogate anywhere (a key or a text) is refused with notJSON.
    static Result parse(const QJsonValue& object, std::optional<Provider> defaultProvider, const QDateTime& now);
    // Raw bytes; anything that does not decode to a JSON object or array is refused with notJSON.
    static Result parse(const QByteArray& json, std::optional<Provider> defaultProvider, const QDateTime& now);

    // One window object; nothing when it holds no percentage.
    static std::optional<LimitWindow> window(const QJsonObject& object, const QDateTime& now);
    // One value as a point in time: seconds or milliseconds since 1970 (number or numeric text), or an
    // internet date-time text with or without fractional seconds.
    static std::optional<QDateTime> date(const QJsonValue& value);

    // Internet date-time (2025-01-02T03:04:05.678Z, offsets as +hh:mm), fraction required.
    static std::optional<QDateTime> isoFractional(QStringView text);
    // The same form without a fraction.
    static std::optional<QDateTime> iso(QStringView text);

private:
    static std::variant<UsageUpdate, PayloadError> one(const QJsonValue& entry, std::optional<Provider> fallback,
                                                       const QDateTime& now);
    static std::map<LimitKind, LimitWindow> limitRows(const QJsonArray& rows);
    // `unix` can be a predefined macro, hence the underscore.
    static std::optional<QDateTime> unix_(double seconds);
    static std::optional<double> number(const QJsonObject& object, const QStringList& keys);
    static std::optional<QString> string(const QJsonObject& object, const QStringList& keys);
};

} // namespace lumenvane
