/*
 * Names the providers and limit windows, and turns usage into JSON and back. Reading is strict and
 * works from the inside out: ProviderUsage::fromJson hands each window to LimitWindow::fromJson,
 * and one ill-typed known member makes the whole result empty rather than partial. Absent
 * optionals are left out when writing and come back absent, so the two directions mirror each
 * other. Dates pass through referenceSeconds and dateFromReferenceSeconds, which must keep using
 * the same epoch. The name lookups compare against rawValue or fixed lists.
 */
#include "model/Usage.h"

#include "model/Text.h"

#include <cmath>

namespace lumenvane {

namespace {

constexpr qint64 kReferenceEpochSeconds = 978307200; // 2001-01-01T00:00:00Z

// A function-local static is built on first use, so the alias lists below can take the host from
// it whatever the initialization order.
const QUrl& claudeURL() {
    static const QUrl url(QStringLiteral("https://claude.ai"));
    return url;
}

const QUrl& chatgptURL() {
    static const QUrl url(QStringLiteral("https://chatgpt.com"));
    return url;
}

// An optional member: absent and null read as absent; any other type fails the value.
template <typename T, typename Read>
bool readOptional(const QJsonObject& obj, const QString& key, std::optional<T>& out, Read read) {
    const QJsonValue v = obj.value(key);
    if (v.isUndefined() || v.isNull()) {
        out.reset();
        return true;
    }
    std::optional<T> parsed = read(v);
    // The output is left untouched on failure; callers then give up the whole object, so its
    // half-filled state is never returned.
    if (!parsed)
        return false;
    out = std::move(parsed);
    return true;
}

std::optional<QDateTime> readDate(const QJsonValue& v) {
    if (!v.isDouble())
        return std::nullopt;
    return dateFromReferenceSeconds(v.toDouble());
}

std::optional<QString> readString(const QJsonValue& v) {
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

} // namespace

QString rawValue(Provider p) {
    // Two-way choices like this one treat whatever is not claude as chatgpt, so a new provider
    // needs its own branch here, in name(), in appURL() and in the sample data.
    return p == Provider::claude ? QStringLiteral("claude") : QStringLiteral("chatgpt");
}

QString name(Provider p) {
    return p == Provider::claude ? QStringLiteral("Claude") : QStringLiteral("ChatGPT");
}

QUrl appURL(Provider p) {
    return p == Provider::claude ? claudeURL() : chatgptURL();
}

std::optional<Provider> providerFromRaw(const QString& raw) {
    for (Provider p : allProviders())
        if (raw == rawValue(p))
            return p;
    return std::nullopt;
}

std::optional<Provider> providerFromAlias(const QString& alias) {
    // The lists below are compared exactly, so their entries must be lower case. " Claude-Code"
    // with a trailing tab becomes "claude-code" and matches; "claude code" with an inner space
    // does not.
    const QString text = Text::trimmedSpacesAndTabs(alias.toLower());

    static const QStringList claudeNames = {QStringLiteral("claude"),      QStringLiteral("anthropic"),
                                            QStringLiteral("claude_code"), QStringLiteral("claude-code"),
                                            QStringLiteral("claudecode"),  claudeURL().host()};
    static const QStringList chatgptNames = {QStringLiteral("chatgpt"), QStringLiteral("openai"), QStringLiteral("gpt"),
                                             QStringLiteral("codex"), chatgptURL().host()};
    if (claudeNames.contains(text))
        return Provider::claude;
    if (chatgptNames.contains(text))
        return Provider::chatgpt;
    return std::nullopt;
}

QString rawValue(LimitKind k) {
    return k == LimitKind::fiveHour ? QStringLiteral("fiveHour") : QStringLiteral("weekly");
}

std::optional<LimitKind> limitKindFromRaw(const QString& raw) {
    for (LimitKind k : allLimitKinds())
        if (raw == rawValue(k))
            return k;
    return std::nullopt;
}

const QStringList& payloadKeys(LimitKind k) {
    // These names are for incoming data. The snapshot methods below read and write just "fiveHour"
    // and "weekly", so adding a name here does not change the stored format.
    static const QStringList fiveHour = {QStringLiteral("five_hour"), QStringLiteral("fiveHour"),
                                         QStringLiteral("5h"),        QStringLiteral("5_hour"),
                                         QStringLiteral("session"),   QStringLiteral("primary")};
    static const QStringList weekly = {QStringLiteral("weekly"),   QStringLiteral("seven_day"),
                                       QStringLiteral("sevenDay"), QStringLiteral("7d"),
                                       QStringLiteral("week"),     QStringLiteral("secondary")};
    return k == LimitKind::fiveHour ? fiveHour : weekly;
}

QString label(LimitKind k, const std::optional<LimitWindow>& window) {
    QString text = k == LimitKind::fiveHour ? QStringLiteral("5-hour") : QStringLiteral("Weekly");
    if (window && window->scope && !window->scope->isEmpty())
        text += QStringLiteral(" \u00b7 ") + *window->scope;
    return text;
}

double referenceSeconds(const QDateTime& t) {
    // Milliseconds survive as a fraction: 1.5 seconds after the start of 2001 gives 1.5.
    return double(t.toMSecsSinceEpoch()) / 1000.0 - double(kReferenceEpochSeconds);
}

std::optional<QDateTime> dateFromReferenceSeconds(double seconds) {
    // Far beyond any real date; keeps the millisecond arithmetic in range.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e13)
        return std::nullopt;
    const double ms = (seconds + double(kReferenceEpochSeconds)) * 1000.0;
    // Rounded, because the product of doubles can land just below the whole millisecond and a
    // plain cast would lose one. For 1.5 the sum is 978307201.5, hence 978307201500 ms.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(ms)), QTimeZone::utc());
}

QJsonObject LimitWindow::toJson() const {
    QJsonObject obj{{QStringLiteral("remaining"), QJsonValue(remaining)}};
    if (resetsAt)
        obj.insert(QStringLiteral("resetsAt"), referenceSeconds(*resetsAt));
    if (scope)
        obj.insert(QStringLiteral("scope"), *scope);
    return obj;
}

std::optional<LimitWindow> LimitWindow::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject obj = value.toObject();
    const QJsonValue remaining = obj.value(QStringLiteral("remaining"));
    if (!remaining.isDouble())
        return std::nullopt;
    // Read as a double first so that fractions can be seen: 18.0 is accepted and 18.5 refused. The
    // limit of 9.2e18 lies below 2^63, which keeps the cast to qint64 defined.
    const double r = remaining.toDouble();
    // An integer field: a fraction or a value out of 64-bit range is ill-typed.
    if (!std::isfinite(r) || std::floor(r) != r || std::fabs(r) > 9.2e18)
        return std::nullopt;
    LimitWindow w;
    // toInteger keeps integers above 2^53 exact, where a double may already have rounded them; the
    // cast value is the fallback.
    w.remaining = remaining.toInteger(qint64(r));
    if (!readOptional(obj, QStringLiteral("resetsAt"), w.resetsAt, readDate))
        return std::nullopt;
    if (!readOptional(obj, QStringLiteral("scope"), w.scope, readString))
        return std::nullopt;
    return w;
}

std::optional<KindWindow> ProviderUsage::tightest() const {
    std::optional<KindWindow> best;
    for (LimitKind k : allLimitKinds()) {
        const auto& w = window(k);
        if (!w)
            continue;
        // The strict comparison keeps the earlier kind on a tie: with 48 in both windows, fiveHour
        // stays. With no window present the result is empty.
        if (!best || w->remaining < best->window.remaining)
            best = KindWindow{k, *w};
    }
    return best;
}

QJsonObject ProviderUsage::toJson() const {
    QJsonObject obj{{QStringLiteral("updatedAt"), referenceSeconds(updatedAt)}};
    if (plan)
        obj.insert(QStringLiteral("plan"), *plan);
    if (fiveHour)
        obj.insert(QStringLiteral("fiveHour"), fiveHour->toJson());
    if (weekly)
        obj.insert(QStringLiteral("weekly"), weekly->toJson());
    // An explicit false is written too, so it stays distinct from an absent value and a reread
    // usage compares equal in this member.
    if (noWeeklyLimit)
        obj.insert(QStringLiteral("noWeeklyLimit"), *noWeeklyLimit);
    return obj;
}

std::optional<ProviderUsage> ProviderUsage::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject obj = value.toObject();
    // The one required member: a missing updatedAt reads as undefined, which is not a number, and
    // fails like a wrong type.
    const auto updated = readDate(obj.value(QStringLiteral("updatedAt")));
    if (!updated)
        return std::nullopt;
    ProviderUsage u(*updated);
    if (!readOptional(obj, QStringLiteral("plan"), u.plan, readString))
        return std::nullopt;
    if (!readOptional(obj, QStringLiteral("fiveHour"), u.fiveHour, &LimitWindow::fromJson))
        return std::nullopt;
    if (!readOptional(obj, QStringLiteral("weekly"), u.weekly, &LimitWindow::fromJson))
        return std::nullopt;
    if (!readOptional(obj, QStringLiteral("noWeeklyLimit"), u.noWeeklyLimit,
                      [](const QJsonValue& v) { return v.isBool() ? std::optional<bool>(v.toBool()) : std::nullopt; }))
        return std::nullopt;
    return u;
}

namespace SampleData {

ProviderUsage usage(Provider p, const QDateTime& now) {
    ProviderUsage u(now);
    if (p == Provider::claude) {
        u.plan = QStringLiteral("Max");
        // The Claude resets are 2 h 14 min and 3 days 15 h ahead; the ChatGPT ones are 3 h 2 min
        // and 6 days 6 h.
        u.fiveHour = LimitWindow{18, now.addSecs(8040), std::nullopt};
        u.weekly = LimitWindow{48, now.addSecs(313200), std::nullopt};
    } else {
        u.plan = QStringLiteral("Plus");
        u.fiveHour = LimitWindow{64, now.addSecs(10920), std::nullopt};
        u.weekly = LimitWindow{81, now.addSecs(540000), std::nullopt};
    }
    return u;
}

} // namespace SampleData

} // namespace lumenvane
