#pragma once

#include <QDateTime>
#include <QTimeZone>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <array>
#include <map>
#include <optional>
#include <set>

namespace lumenvane {

enum class Provider { claude, chatgpt };

// Iteration order everywhere: claude, then chatgpt.
constexpr std::array<Provider, 2> allProviders() {
    return {Provider::claude, Provider::chatgpt};
}
QString rawValue(Provider p);
// Display name: "Claude" or "ChatGPT".
QString name(Provider p);
QUrl appURL(Provider p);
// Exact raw value only ("claude", "chatgpt").
std::optional<Provider> providerFromRaw(const QString& raw);
// Free-form names from incoming data: lower-cased, spaces and tabs trimmed, then an exact list.
std::optional<Provider> providerFromAlias(const QString& alias);

enum class LimitKind { fiveHour, weekly };

// Iteration order, which also decides ties: fiveHour, then weekly.
constexpr std::array<LimitKind, 2> allLimitKinds() {
    return {LimitKind::fiveHour, LimitKind::weekly};
}
QString rawValue(LimitKind k);
std::optional<LimitKind> limitKindFromRaw(const QString& raw);
// Member names under which incoming usage data may carry the window, tried in this order.
const QStringList& payloadKeys(LimitKind k);

struct LimitWindow {
    qint64 remaining = 0; // percent left, 0 to 100
    std::optional<QDateTime> resetsAt;
    std::optional<QString> scope;

    friend bool operator==(const LimitWindow&, const LimitWindow&) = default;

    QJsonObject toJson() const;
    static std::optional<LimitWindow> fromJson(const QJsonValue& value);
};

// "5-hour" or "Weekly", followed by " · " and the window's scope when it has a non-empty one.
QString label(LimitKind k, const std::optional<LimitWindow>& window = std::nullopt);

struct KindWindow {
    LimitKind kind;
    LimitWindow window;
    friend bool operator==(const KindWindow&, const KindWindow&) = default;
};

struct ProviderUsage {
    std::optional<QString> plan;
    std::optional<LimitWindow> fiveHour;
    std::optional<LimitWindow> weekly;
    QDateTime updatedAt;
    std::optional<bool> noWeeklyLimit; // only true means "no weekly limit"

    ProviderUsage() = default;
    explicit ProviderUsage(QDateTime updated) : updatedAt(std::move(updated)) {}

    friend bool operator==(const ProviderUsage&, const ProviderUsage&) = default;

    const std::optional<LimitWindow>& window(LimitKind k) const { return k == LimitKind::fiveHour ? fiveHour : weekly; }
    std::optional<LimitWindow>& window(LimitKind k) { return k == LimitKind::fiveHour ? fiveHour : weekly; }
    bool hasNoWeeklyLimit() const { return noWeeklyLimit.value_or(false); }

    // The present window with the least remaining; the 5-hour window wins ties.
    std::optional<KindWindow> tightest() const;

    QJsonObject toJson() const;
    static std::optional<ProviderUsage> fromJson(const QJsonValue& value);
};

struct UsageUpdate {
    Provider provider = Provider::claude;
    std::optional<QString> plan;
    std::map<LimitKind, LimitWindow> windows;
    bool noWeeklyLimit = false;
    std::optional<QDateTime> observedAt;
    // Windows the source saw end (a record that no longer has one): the stored window of such a kind goes,
    // unless `windows` brings a new one. Left out, a kind keeps its stored window.
    std::set<LimitKind> gone;

    friend bool operator==(const UsageUpdate&, const UsageUpdate&) = default;
};

// Dates in the snapshot are seconds since 2001-01-01 00:00:00 UTC.
double referenceSeconds(const QDateTime& t);
std::optional<QDateTime> dateFromReferenceSeconds(double seconds);

namespace SampleData {
// Fixed example usage, every time relative to now.
ProviderUsage usage(Provider p, const QDateTime& now);
} // namespace SampleData

} // namespace lumenvane
