#pragma once

#include "model/Usage.h"
#include "model/UsageNotifications.h"
#include "platform/Defaults.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <functional>
#include <map>
#include <optional>

namespace lumenvane {

class AppSettings;
class Clock;

using UsageMap = std::map<Provider, ProviderUsage>;

struct IngestResult {
    QList<Provider> applied;
    QList<Provider> ignored;
};

struct ProviderWindow {
    Provider provider;
    LimitKind kind;
    LimitWindow window;
    friend bool operator==(const ProviderWindow&, const ProviderWindow&) = default;
};

// The single owner of the current usage: merges observations from every source, rolls
// expired windows back to full on its tick, drives the notification rules and keeps a
// snapshot in the defaults for the next launch. It ticks when something it serves is due: a
// countdown's or a shown age's text changes, a window resets, a reminder or the weekly summary
// comes due; at the latest a minute after the last tick.
class UsageStore : public QObject {
    Q_OBJECT
public:
    static constexpr auto kSnapshotKey = "usage.snapshot.v1";
    // The longest the store waits between ticks: a suspended machine or a clock set anew is noticed
    // within this.
    static constexpr int kLongestTickGapMs = 60'000;

    UsageStore(AppSettings& settings, UsageNotifications& notifier, Defaults& defaults, const Clock& clock,
               QObject* parent = nullptr);

    const UsageMap& usage() const { return m_usage; }
    QDateTime now() const { return m_now; }
    std::optional<QDateTime> lastCheck() const { return m_lastCheck; }
    void setLastCheck(const std::optional<QDateTime>& t);

    IngestResult ingest(const QList<UsageUpdate>& updates);
    void tick();
    // When the store ticks next, by its clock (see the class).
    QDateTime nextTick() const;

    // A view that shows the ages of the providers' data ("Updated 5 min ago"), and of the times `dates`
    // gives when set, while it is shown: the store then also ticks when one of those texts changes, until
    // hideAges or the view's end.
    using AgeDates = std::function<QList<std::optional<QDateTime>>()>;
    void showAges(const QObject* view, AgeDates dates = {});
    void hideAges(const QObject* view);

    // None when the provider is switched off or has no data.
    std::optional<ProviderUsage> data(Provider p) const;
    std::optional<QDateTime> lastUpdated() const;
    std::optional<ProviderWindow> tightest(const QList<Provider>& among) const;

    void clear(Provider p);
    void clearAll();
    // Switches a provider on or off in the settings. Off drops its usage first, so that no observer of the
    // switch sees stale numbers and switching it back on waits for fresh data.
    void setProviderEnabled(Provider p, bool on);

    // The timer of the next tick; tests drive tick() directly instead.
    QTimer& timer() { return m_timer; }

signals:
    void usageChanged();
    void nowChanged(const QDateTime& now);
    void lastCheckChanged();

private:
    void load();
    void save(Defaults::Write write = Defaults::Write::now);
    void setUsage(Provider p, const ProviderUsage& u);
    void scheduleTick();

    AppSettings& m_settings;
    UsageNotifications& m_notifier;
    Defaults& m_defaults;
    const Clock& m_clock;
    UsageMap m_usage;
    QDateTime m_now;
    std::optional<QDateTime> m_lastCheck;
    QTimer m_timer;
    std::map<const QObject*, AgeDates> m_ageViews;
};

} // namespace lumenvane
