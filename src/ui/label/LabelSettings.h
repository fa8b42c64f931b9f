#pragma once

#include "model/SettingsTypes.h"

#include <QtGlobal>

namespace lumenvane {

class AppSettings;

// The settings the tray label reads, taken as plain values so that a drawing depends on nothing
// that can change under it.
struct LabelSettings {
    BarNumber barNumber = BarNumber::fiveHour;
    bool barShowIcon = true;
    bool barShowUntil = false;
    bool lowColorOn = true;
    qint64 lowThreshold = 20;
    LowColor lowColor = LowColor::orange;

    static LabelSettings from(const AppSettings& settings);

    // The same test as AppSettings::isLow: on, and 0 < percent <= threshold.
    bool isLow(qint64 percent) const { return lowColorOn && percent > 0 && percent <= lowThreshold; }

    friend bool operator==(const LabelSettings&, const LabelSettings&) = default;
};

} // namespace lumenvane
