#pragma once

#include "model/Usage.h"
#include "model/UsageNotifications.h"
#include "platform/Defaults.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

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
// snapshot in the defaults for the next launch.
class UsageStore : public QObject {
    Q_OBJECT
public:
    static constexpr auto kSnapshotKey = "usage.snapshot.v1";
    static constexpr int kTickMs = 20'000;

    UsageStore(AppSettings& settings, UsageNotifications& notifier, Defaults& defaults, const Clock& clock,
               QObject* parent = nullptr);

    const UsageMap& usage() const { return m_usage; }
    QDateTime now() const { return m_now; }
    std::optional<QDateTime> lastCheck() const { return m_lastCheck; }
    void setLastCheck(const std::optional<QDateTime>& t);

    IngestResult ingest(const QList<UsageUpdate>& updates);
    void tick();

    // None when the provider is switched off or has no data.
    std::optional<ProviderUsage> data(Provider p) const;
    std::optional<QDateTime> lastUpdated() const;
    std::optional<ProviderWindow> tightest(const QList<Provider>& among) const;

    void clear(Provider p);
    void clearAll();
    // Switches a provider on or off in the settings. Off drops its usage first, so that no observer of the
    // switch sees stale numbers and switching it back on waits for fresh data.
    void setProviderEnabled(Provider p, bool on);

    // The repeating tick; tests drive tick() directly instead.
    QTimer& timer() { return m_timer; }

signals:
    void usageChanged();
    void nowChanged(const QDateTime& now);
    void lastCheckChanged();

private:
    void load();
    void save(Defaults::Write write = Defaults::Write::now);
    void setUsage(Provider p, const ProviderUsage& u);

    AppSettings& m_settings;
    UsageNotifications& m_notifier;
    Defaults& m_defaults;
    const Clock& m_clock;
    UsageMap m_usage;
    QDateTime m_now;
    std::optional<QDateTime> m_lastCheck;
    QTimer m_timer;
};

} // namespace lumenvane
