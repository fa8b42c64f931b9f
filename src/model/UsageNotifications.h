#pragma once

#include "model/Usage.h"

#include <QList>
#include <QPair>

#include <optional>

namespace lumenvane {

using ProviderUsageList = QList<QPair<Provider, ProviderUsage>>;

// What the usage store tells the notification rules after every merge, roll-over and tick.
class UsageNotifications {
public:
    virtual ~UsageNotifications() = default;
    virtual void compare(Provider provider, const std::optional<ProviderUsage>& oldUsage,
                         const ProviderUsage& newUsage) = 0;
    // The switched-on providers that have data, claude first.
    virtual void weeklySummaryIfDue(const ProviderUsageList& usage) = 0;
    virtual void resetRemindersIfDue(const ProviderUsageList& usage) = 0;
};

// For a store that should merge and roll without telling anyone: tests, benchmarks.
class SilentUsageNotifications final : public UsageNotifications {
public:
    void compare(Provider, const std::optional<ProviderUsage>&, const ProviderUsage&) override {}
    void weeklySummaryIfDue(const ProviderUsageList&) override {}
    void resetRemindersIfDue(const ProviderUsageList&) override {}
};

} // namespace lumenvane
