#pragma once

#include "model/Usage.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace lumenvane {

class AppSettings;
class UsageStore;

// What the pointer would show over one provider's item in the label. Trays report no pointer
// positions, so this content travels as plain text in the status item's tooltip: one block per
// provider shown in the bar.
struct StatusItemTooltip {
    // The provider's name and plan, then "Waiting for data" or one line per limit window: label,
    // percentage left ("—" without a window) and resetText.
    static QString content(const UsageStore& store, Provider provider);

    // "in 2h 05m · 14:30" for a reset within a day (also one already past), the clock time alone for
    // a later one, "Full" for a full window without a reset time, else empty.
    static QString resetText(const std::optional<LimitWindow>& window, const QDateTime& now);

    // The blocks of every provider shown in the bar, a blank line apart.
    static QString body(const UsageStore& store, const AppSettings& settings);
};

} // namespace lumenvane
