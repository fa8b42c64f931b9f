#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <array>
#include <optional>

namespace lumenvane {

// The enumerations that settings take. Each persists as its raw text, equal to the case name (kept by
// Qt's meta-object system); a text matching no raw value reads as the first case.
Q_NAMESPACE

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
Q_ENUM_NS(BarStyle)

enum class BarNumber { fiveHour, weekly, lowest };
Q_ENUM_NS(BarNumber)

enum class LowColor { orange, amber, red };
Q_ENUM_NS(LowColor)

enum class QuietHours { off, tenToEight, elevenToSeven };
Q_ENUM_NS(QuietHours)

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
