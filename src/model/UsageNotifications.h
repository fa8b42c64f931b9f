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

} // namespace lumenvane
