#pragma once

#include <QDateTime>
#include <QString>

#include <array>
#include <optional>

namespace lumenvane {

// The enumerations that settings take. Each persists as its raw text, equal to the case name;
// a text matching no raw value reads as the first case.

enum class BarStyle {
    classic,
    ring,
    tight,
    battery,
    stacked,
    text,
    dots,
    twinBars,
    countdown,
    pie,
    capsule,
    underline,
    glyph,
};

enum class BarNumber { fiveHour, weekly, lowest };

enum class LowColor { orange, amber, red };

enum class QuietHours { off, tenToEight, elevenToSeven };

const std::array<BarStyle, 13>& allBarStyles();
constexpr std::array<BarNumber, 3> allBarNumbers() {
    return {BarNumber::fiveHour, BarNumber::weekly, BarNumber::lowest};
}
constexpr std::array<LowColor, 3> allLowColors() {
    return {LowColor::orange, LowColor::amber, LowColor::red};
}
constexpr std::array<QuietHours, 3> allQuietHours() {
    return {QuietHours::off, QuietHours::tenToEight, QuietHours::elevenToSeven};
}

QString rawValue(BarStyle v);
QString rawValue(BarNumber v);
QString rawValue(LowColor v);
QString rawValue(QuietHours v);

// Exact, case-sensitive matches.
std::optional<BarStyle> barStyleFromRaw(const QString& raw);
std::optional<BarNumber> barNumberFromRaw(const QString& raw);
std::optional<LowColor> lowColorFromRaw(const QString& raw);
std::optional<QuietHours> quietHoursFromRaw(const QString& raw);

// The name shown on the style cards.
QString title(BarStyle v);

// Whether the instant falls within the quiet hours, by its hour of the day in local time
// (minutes are ignored: 07:59 is inside 22:00-08:00, 08:00 is outside).
bool contains(QuietHours q, const QDateTime& when);

} // namespace lumenvane
