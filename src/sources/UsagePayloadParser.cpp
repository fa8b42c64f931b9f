/*
 * Turns usage JSON of several shapes into updates, one for each provider entry. parse() checks the
 * text, splits the payload into entries with their fallback provider, and hands them in order to
 * one(), which settles the provider, gathers the limit windows and adds the plan. window() reads a
 * limit given as an object, limitRows() limits given as a list of rows; both rely on number() and
 * date(), which take JSON numbers and numeric text alike. Nothing but the constant key lists is
 * kept between calls.
 */
#include "sources/UsagePayloadParser.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>
#include <utility>

namespace lumenvane {

namespace {

// 4001-01-01T00:00:00Z, the latest time any source may name.
constexpr double kDistantFutureSeconds = 64092211200.0;
// Above this a time stamp is in milliseconds (10^12 s lies some 30000 years ahead).
constexpr double kMillisecondThreshold = 1e12;

// Members that may hold the list of entries. The first in this order that is an array is used and
// the others are ignored; a member of another type does not count as a wrapper.
const QStringList& wrapperKeys() {
    static const QStringList keys = {QStringLiteral("accounts"), QStringLiteral("providers"), QStringLiteral("data"),
                                     QStringLiteral("usage")};
    return keys;
}

const QStringList& providerKeys() {
    static const QStringList keys = {QStringLiteral("provider"), QStringLiteral("service")};
    return keys;
}

const QStringList& planKeys() {
    static const QStringList keys = {QStringLiteral("plan"), QStringLiteral("plan_name"), QStringLiteral("planName"),
                                     QStringLiteral("tier"), QStringLiteral("plan_type")};
    return keys;
}

// Qt's reader takes a lone surrogate escape ("\ud800") into a string that no UTF-8 writer can encode; such
// text is not JSON text at all (RFC 8259 §8.2), and echoing it would break the reply that carries it.
bool isWellFormedText(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString().isValidUtf16();
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        return std::all_of(array.begin(), array.end(), [](const QJsonValue& v) { return isWellFormedText(v); });
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        // Member names are checked as well as values, at every depth.
        for (auto it = object.begin(); it != object.end(); ++it)
            if (!it.key().isValidUtf16() || !isWellFormedText(it.value()))
                return false;
        return true;
    }
    default:
        return true;
    }
}

// Objects that may hold the windows, searched in this order before the entry itself. "limits" may
// also be an array of rows, which one() reads separately.
const QStringList& containerKeys() {
    static const QStringList keys = {QStringLiteral("limits"), QStringLiteral("rate_limits"),
                                     QStringLiteral("rateLimits"), QStringLiteral("windows")};
    return keys;
}

// Percent left. window() tries these before usedKeys(), so an entry that gives both goes by what
// is left.
const QStringList& remainingKeys() {
    static const QStringList keys = {QStringLiteral("remaining_percent"), QStringLiteral("remainingPercent"),
                                     QStringLiteral("percent_left"),      QStringLiteral("percentLeft"),
                                     QStringLiteral("remaining"),         QStringLiteral("left")};
    return keys;
}

const QStringList& usedKeys() {
    static const QStringList keys = {QStringLiteral("used_percent"), QStringLiteral("usedPercent"),
                                     QStringLiteral("used_percentage"), QStringLiteral("utilization"),
                                     QStringLiteral("used")};
    return keys;
}

const QStringList& resetKeys() {
    static const QStringList keys = {QStringLiteral("resets_at"), QStringLiteral("resetsAt"),
                                     QStringLiteral("reset_at"), QStringLiteral("resetAt"), QStringLiteral("resets")};
    return keys;
}

// Seconds from now, not a point in time; read only when no key of resetKeys() gave a usable time.
const QStringList& relativeResetKeys() {
    static const QStringList keys = {QStringLiteral("resets_in_seconds"), QStringLiteral("resetsInSeconds"),
                                     QStringLiteral("reset_after_seconds"), QStringLiteral("resets_in")};
    return keys;
}

// In a row both names mean percent used, so limitRows() subtracts the value from 100.
const QStringList& rowPercentKeys() {
    static const QStringList keys = {QStringLiteral("percent"), QStringLiteral("utilization")};
    return keys;
}

// Percent left into 0...100, halves rounded away from zero.
qint64 clampPercent(double left) {
    if (left < 0)
        return 0;
    // The cap comes before the conversion, so a huge value cannot overflow the integer. 62.5 gives
    // 63 and 250 gives 100.
    return qint64(std::round(std::min(left, 100.0)));
}

// Tabs and the Unicode space separators; line breaks are data, not padding.
bool isBlank(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// The result is a view into the caller's text, so that text must outlive it.
QStringView trimBlanks(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// QChar::isDigit() also accepts the digits of other scripts, for which subtracting u'0' in
// readDigits() would give a wrong value.
bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// A whole text of the form [sign] digits [. digits] [e [sign] digits] (".5" and "5." included), read as a double.
// Hex, "inf" and "nan" are not numbers here.
std::optional<double> decimalNumber(QStringView text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    // Counted across the decimal point, so "5." and ".5" each have a digit while "." and "+" have
    // none and are refused.
    qsizetype digits = 0;
    while (i < n && isAsciiDigit(text[i]))
        ++i, ++digits;
    if (i < n && text[i] == u'.') {
        ++i;
        while (i < n && isAsciiDigit(text[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < n && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        qsizetype exponentDigits = 0;
        while (i < n && isAsciiDigit(text[i]))
            ++i, ++exponentDigits;
        if (exponentDigits == 0)
            return std::nullopt;
    }
    // Anything left over refuses the whole text: "42%" is no number, and neither is
    // "2025-01-31T08:00:00Z", which date() can therefore still try as a date.
    if (i != n)
        return std::nullopt;
    // The form is checked above, so a failed conversion is out of range: an overflow is no finite number,
    // but an underflow is still a number, zero.
    bool ok = false;
    const double value = text.toString().toDouble(&ok);
    if (!ok && !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Reads exactly `count` ASCII digits at `pos`.
bool readDigits(QStringView text, qsizetype& pos, int count, int& out) {
    if (pos + count > text.size())
        return false;
    int value = 0;
    for (int k = 0; k < count; ++k) {
        const QChar c = text[pos + k];
        if (!isAsciiDigit(c))
            return false;
        value = value * 10 + (c.unicode() - u'0');
    }
    pos += count;
    out = value;
    return true;
}

// Steps over c when it is next and otherwise leaves pos alone, so a caller can test for one
// character and then try another.
bool expect(QStringView text, qsizetype& pos, char16_t c) {
    if (pos >= text.size() || text[pos] != c)
        return false;
    ++pos;
    return true;
}

// The internet date-time profile: YYYY-MM-DDThh:mm:ss[.fff]Z or ...±hh:mm; the fraction is required when
// `fractional`, refused otherwise. Kept to millisecond precision.
std::optional<QDateTime> internetDateTime(QStringView text, bool fractional) {
    qsizetype pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readDigits(text, pos, 4, year) || !expect(text, pos, u'-') || !readDigits(text, pos, 2, month) ||
        !expect(text, pos, u'-') || !readDigits(text, pos, 2, day) || !expect(text, pos, u'T') ||
        !readDigits(text, pos, 2, hour) || !expect(text, pos, u':') || !readDigits(text, pos, 2, minute) ||
        !expect(text, pos, u':') || !readDigits(text, pos, 2, second))
        return std::nullopt;

    int millis = 0;
    if (pos < text.size() && text[pos] == u'.') {
        if (!fractional)
            return std::nullopt;
        ++pos;
        int digits = 0;
        while (pos < text.size() && isAsciiDigit(text[pos])) {
            // Digits after the third are dropped, not rounded: ".1239" gives 123 ms. They are
            // still stepped over, so the zone is read from the right place.
            if (digits < 3)
                millis = millis * 10 + (text[pos].unicode() - u'0');
            ++digits;
            ++pos;
        }
        if (digits == 0)
            return std::nullopt;
        // Fills a short fraction up to milliseconds: ".5" is read as 5 and becomes 500.
        for (int k = digits; k < 3; ++k)
            millis *= 10;
    } else if (fractional) {
        return std::nullopt;
    }

    int offsetSeconds = 0;
    if (expect(text, pos, u'Z')) {
        // UTC
    } else if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
        const int sign = text[pos] == u'-' ? -1 : 1;
        ++pos;
        int offsetHours = 0, offsetMinutes = 0;
        if (!readDigits(text, pos, 2, offsetHours) || !expect(text, pos, u':') ||
            !readDigits(text, pos, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        // The sign applies to hours and minutes together: -03:30 is -12600 seconds.
        offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
    } else {
        return std::nullopt;
    }
    if (pos != text.size())
        return std::nullopt;

    // The digits were checked only for form; these types refuse values such as month 13, 30
    // February, hour 24 or second 60.
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, millis);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // The written time is local to its offset, so the offset is taken away to reach UTC:
    // 12:00:00+02:00 is 10:00:00 UTC.
    return QDateTime(date, time, QTimeZone::utc()).addSecs(-offsetSeconds);
}

QDateTime fromEpochSeconds(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), QTimeZone::utc());
}

} // namespace

UsagePayloadParser::Result UsagePayloadParser::parse(const QJsonValue& object, std::optional<Provider> defaultProvider,
                                                     const QDateTime& now) {
    Result result;
    if (!isWellFormedText(object)) {
        result.error = PayloadError::notJSON();
        return result;
    }
    // Entries with their fallback provider, read in order; the first refusal ends the call.
    QList<std::pair<QJsonValue, std::optional<Provider>>> entries;

    // Each element of a top-level array is an entry of its own and gets the caller's default
    // provider.
    if (object.isArray()) {
        for (const QJsonValue& element : object.toArray())
            entries.append({element, defaultProvider});
    } else if (object.isObject()) {
        const QJsonObject obj = object.toObject();
        bool wrapped = false;
        for (const QString& key : wrapperKeys()) {
            const QJsonValue member = obj.value(key);
            if (member.isArray()) {
                for (const QJsonValue& element : member.toArray())
                    entries.append({element, defaultProvider});
                // An empty array counts as a wrapper too: the payload then gives neither updates
                // nor an error.
                wrapped = true;
                break;
            }
        }
        // The form keyed by provider, such as {"claude": {...}, "chatgpt": {...}}. It is
        // considered only without a "provider" member, which marks the object as a single entry.
        // Members that are no objects or whose names are no known alias are passed over.
        if (!wrapped && !obj.contains(QStringLiteral("provider"))) {
            QList<std::pair<Provider, QJsonValue>> keyed;
            for (auto it = obj.constBegin(); it != obj.constEnd(); ++it) {
                if (!it.value().isObject())
                    continue;
                if (const std::optional<Provider> p = providerFromAlias(it.key()))
                    keyed.append({*p, it.value()});
            }
            // Puts the updates in provider order instead of member name order. The sort is stable,
            // so two aliases of one provider keep their order.
            std::stable_sort(keyed.begin(), keyed.end(),
                             [](const auto& a, const auto& b) { return rawValue(a.first) < rawValue(b.first); });
            for (const auto& [provider, value] : std::as_const(keyed))
                entries.append({value, provider});
            // With no provider among the names, the object falls through and is read as one entry.
            wrapped = !keyed.isEmpty();
        }
        if (!wrapped)
            entries.append({object, defaultProvider});
    } else {
        result.error = PayloadError::notJSON();
        return result;
    }

    for (const auto& [entry, fallback] : std::as_const(entries)) {
        auto read = one(entry, fallback, now);
        if (auto* error = std::get_if<PayloadError>(&read)) {
            // All or nothing: one refused entry also drops the updates read before it, so a caller
            // never sees part of a payload together with an error.
            result.updates.clear();
            result.error = std::move(*error);
            return result;
        }
        result.updates.append(std::get<UsageUpdate>(std::move(read)));
    }
    return result;
}

UsagePayloadParser::Result UsagePayloadParser::parse(const QByteArray& json, std::optional<Provider> defaultProvider,
                                                     const QDateTime& now) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        Result result;
        result.error = PayloadError::notJSON();
        return result;
    }
    // A document only ever holds an object or an array; anything else did not decode above.
    return parse(document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()), defaultProvider,
                 now);
}

// Reads one entry into an update or the reason for refusing it. Window objects are looked up
// first, then rows fill the gaps, and only then can it be told whether the entry says anything
// about limits.
std::variant<UsageUpdate, PayloadError>
UsagePayloadParser::one(const QJsonValue& value, std::optional<Provider> fallback, const QDateTime& now) {
    if (!value.isObject())
        return PayloadError::notJSON();
    const QJsonObject entry = value.toObject();

    UsageUpdate update;
    if (const std::optional<QString> text = string(entry, providerKeys())) {
        // A provider named in the entry overrides the fallback. An unknown name is refused and
        // does not fall back, which would book the usage under the wrong provider.
        const std::optional<Provider> p = providerFromAlias(*text);
        if (!p)
            return PayloadError::unknownProvider(*text);
        update.provider = *p;
    } else if (fallback) {
        update.provider = *fallback;
    } else {
        return PayloadError::missingProvider();
    }

    QList<QJsonObject> containers;
    for (const QString& key : containerKeys()) {
        const QJsonValue member = entry.value(key);
        if (member.isObject())
            containers.append(member.toObject());
    }
    // The entry itself comes last, so a window inside a container wins over one of the same kind
    // beside it.
    containers.append(entry);

    bool weeklyNull = false;
    for (LimitKind kind : allLimitKinds()) {
        bool found = false;
        for (const QJsonObject& container : std::as_const(containers)) {
            for (const QString& key : payloadKeys(kind)) {
                const QJsonValue member = container.value(key);
                if (member.isObject()) {
                    // An object without a usable percentage does not end the search: the next key,
                    // then the next container, may still supply this kind.
                    if (std::optional<LimitWindow> w = window(member.toObject(), now)) {
                        update.windows[kind] = std::move(*w);
                        found = true;
                        break;
                    }
                } else if (kind == LimitKind::weekly && member.isNull()) {
                    // An explicit null says that there is no weekly limit, unlike an absent key,
                    // which says nothing. It is only noted here, because a later key or row may
                    // still bring a weekly window.
                    weeklyNull = true;
                }
            }
            if (found)
                break;
        }
    }

    const QJsonValue limits = entry.value(QStringLiteral("limits"));
    if (limits.isArray()) {
        const QJsonArray rows = limits.toArray();
        // A single element that is no object makes the whole list count as absent; the windows
        // found above remain.
        const bool allObjects = std::all_of(rows.begin(), rows.end(), [](const QJsonValue& v) { return v.isObject(); });
        if (allObjects) {
            // Rows only fill the kinds that no window object supplied.
            for (auto& [kind, w] : limitRows(rows))
                update.windows.try_emplace(kind, std::move(w));
        }
    }

    // Decided after the rows are in, so any weekly window outweighs a null. An entry with only
    // "weekly": null passes the check below, because it does report something.
    update.noWeeklyLimit = weeklyNull && !update.windows.contains(LimitKind::weekly);
    if (update.windows.empty() && !update.noWeeklyLimit)
        return PayloadError::noLimits(name(update.provider));

    // The plan is optional and stays empty when no key names one.
    update.plan = string(entry, planKeys());
    return update;
}

// Gives nothing when no percentage can be read. A missing or unreadable reset time does not refuse
// the window; it only leaves resetsAt empty.
std::optional<LimitWindow> UsagePayloadParser::window(const QJsonObject& object, const QDateTime& now) {
    std::optional<double> left = number(object, remainingKeys());
    if (!left) {
        // Clamping waits until after the subtraction: 37.5 used leaves 62.5, stored as 63, and 120
        // used leaves -20, stored as 0.
        if (const std::optional<double> used = number(object, usedKeys()))
            left = 100.0 - *used;
    }
    if (!left)
        return std::nullopt;

    LimitWindow w;
    w.remaining = clampPercent(*left);

    for (const QString& key : resetKeys()) {
        const QJsonValue member = object.value(key);
        if (member.isUndefined())
            continue;
        // A value that is no date, null included, lets the next key have its turn.
        if (std::optional<QDateTime> t = date(member)) {
            w.resetsAt = std::move(t);
            break;
        }
    }
    if (!w.resetsAt) {
        if (const std::optional<double> seconds = number(object, relativeResetKeys())) {
            // Worked in seconds, like the limit it is checked against: 90 means a minute and a
            // half after now. A sum before 1970 or past the limit leaves the window without a
            // reset time.
            const double at = double(now.toMSecsSinceEpoch()) / 1000.0 + *seconds;
            if (std::isfinite(at) && at >= 0 && at <= kDistantFutureSeconds)
                w.resetsAt = fromEpochSeconds(at);
        }
    }

    // A text in "scope" wins over one in "model"; a value of another type is ignored.
    const QJsonValue scope = object.value(QStringLiteral("scope"));
    const QJsonValue model = object.value(QStringLiteral("model"));
    if (scope.isString())
        w.scope = scope.toString();
    else if (model.isString())
        w.scope = model.toString();
    return w;
}

// Maps rows to at most one window for each kind. Rows without a text "kind", without a usable
// percentage or of an unknown kind are skipped, not refused.
std::map<LimitKind, LimitWindow> UsagePayloadParser::limitRows(const QJsonArray& rows) {
    std::map<LimitKind, LimitWindow> windows;
    QList<LimitWindow> scoped;
    for (const QJsonValue& value : rows) {
        const QJsonObject row = value.toObject();
        const QJsonValue kind = row.value(QStringLiteral("kind"));
        if (!kind.isString())
            continue;
        const std::optional<double> used = number(row, rowPercentKeys());
        if (!used)
            continue;
        LimitWindow w;
        w.remaining = clampPercent(100.0 - *used);
        const QJsonValue reset = row.value(QStringLiteral("resets_at"));
        if (!reset.isUndefined())
            w.resetsAt = date(reset);

        const QString k = kind.toString();
        // Repeated rows are settled differently: the first "session" row stays, while the last
        // "weekly_all" row replaces those before it.
        if (k == u"session") {
            windows.try_emplace(LimitKind::fiveHour, std::move(w));
        } else if (k == u"weekly_all") {
            windows.insert_or_assign(LimitKind::weekly, std::move(w));
        } else if (k == u"weekly_scoped") {
            // toObject() gives an empty object for a missing or mistyped member, so a gap anywhere
            // in this chain ends in an undefined value and leaves the scope unset.
            const QJsonValue displayName = row.value(QStringLiteral("scope"))
                                               .toObject()
                                               .value(QStringLiteral("model"))
                                               .toObject()
                                               .value(QStringLiteral("display_name"));
            if (displayName.isString())
                w.scope = displayName.toString();
            scoped.append(std::move(w));
        }
    }
    // Scoped weekly rows stand in only when no row covers the whole week. The one with the least
    // left is taken, as it runs out first: of 40 and 15 left, the 15 is kept with its scope.
    if (!windows.contains(LimitKind::weekly) && !scoped.isEmpty()) {
        // min_element keeps the first of equals: the earliest row wins a tie.
        const auto tightest = std::min_element(scoped.cbegin(), scoped.cend(),
                                               [](const auto& a, const auto& b) { return a.remaining < b.remaining; });
        windows.emplace(LimitKind::weekly, *tightest);
    }
    return windows;
}

std::optional<QDateTime> UsagePayloadParser::date(const QJsonValue& value) {
    if (value.isDouble())
        return unix_(value.toDouble());
    if (!value.isString())
        return std::nullopt;
    // Kept in a local because trimmed is only a view into it.
    const QString text = value.toString();
    const QStringView trimmed = trimBlanks(text);
    // Numbers go first, so a text of digits alone, such as "1750000000", is a Unix time. After
    // that the two date forms exclude each other: one demands a fraction, the other refuses it.
    if (const std::optional<double> x = decimalNumber(trimmed))
        return unix_(*x);
    if (std::optional<QDateTime> t = isoFractional(trimmed))
        return t;
    return iso(trimmed);
}

std::optional<QDateTime> UsagePayloadParser::isoFractional(QStringView text) {
    return internetDateTime(text, true);
}

std::optional<QDateTime> UsagePayloadParser::iso(QStringView text) {
    return internetDateTime(text, false);
}

// Refuses zero and negative values, so a 0 sent for "no reset" does not become a date in 1970.
std::optional<QDateTime> UsagePayloadParser::unix_(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0)
        return std::nullopt;
    // 1750000000000 becomes 1750000000 seconds. A value of exactly 10^12 is not divided and is
    // then refused as too far ahead.
    if (seconds > kMillisecondThreshold)
        seconds /= 1000.0;
    if (seconds > kDistantFutureSeconds)
        return std::nullopt;
    return fromEpochSeconds(seconds);
}

// Returns the first finite number in key order, from a JSON number or a decimal text such as "
// 42.5 ". A member that is null, a boolean or unreadable text is passed over, so a later key can
// still answer.
std::optional<double> UsagePayloadParser::number(const QJsonObject& object, const QStringList& keys) {
    for (const QString& key : keys) {
        const QJsonValue member = object.value(key);
        if (member.isDouble()) {
            const double v = member.toDouble();
            if (std::isfinite(v))
                return v;
        } else if (member.isString()) {
            const QString text = member.toString();
            const std::optional<double> v = decimalNumber(trimBlanks(text));
            if (v && std::isfinite(*v))
                return v;
        }
    }
    return std::nullopt;
}

std::optional<QString> UsagePayloadParser::string(const QJsonObject& object, const QStringList& keys) {
    for (const QString& key : keys) {
        const QJsonValue member = object.value(key);
        // Empty text counts as absent, so a later key, or the fallback provider in one(), can take
        // its place. The text is returned untrimmed.
        if (member.isString() && !member.toString().isEmpty())
            return member.toString();
    }
    return std::nullopt;
}

} // namespace lumenvane
