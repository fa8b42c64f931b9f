#include "model/SettingsTypes.h"

namespace lumenvane {

namespace {

template <typename E, std::size_t N> std::optional<E> fromRaw(const std::array<E, N>& all, const QString& raw) {
    for (E e : all)
        if (rawValue(e) == raw)
            return e;
    return std::nullopt;
}

} // namespace

const std::array<BarStyle, 13>& allBarStyles() {
    static const std::array<BarStyle, 13> all = {
        BarStyle::classic, BarStyle::ring,      BarStyle::tight,    BarStyle::battery,   BarStyle::stacked,
        BarStyle::text,    BarStyle::dots,      BarStyle::twinBars, BarStyle::countdown, BarStyle::pie,
        BarStyle::capsule, BarStyle::underline, BarStyle::glyph};
    return all;
}

QString rawValue(BarStyle v) {
    switch (v) {
    case BarStyle::classic:
        return QStringLiteral("classic");
    case BarStyle::ring:
        return QStringLiteral("ring");
    case BarStyle::tight:
        return QStringLiteral("tight");
    case BarStyle::battery:
        return QStringLiteral("battery");
    case BarStyle::stacked:
        return QStringLiteral("stacked");
    case BarStyle::text:
        return QStringLiteral("text");
    case BarStyle::dots:
        return QStringLiteral("dots");
    case BarStyle::twinBars:
        return QStringLiteral("twinBars");
    case BarStyle::countdown:
        return QStringLiteral("countdown");
    case BarStyle::pie:
        return QStringLiteral("pie");
    case BarStyle::capsule:
        return QStringLiteral("capsule");
    case BarStyle::underline:
        return QStringLiteral("underline");
    case BarStyle::glyph:
        return QStringLiteral("glyph");
    }
    return {};
}

QString rawValue(BarNumber v) {
    switch (v) {
    case BarNumber::fiveHour:
        return QStringLiteral("fiveHour");
    case BarNumber::weekly:
        return QStringLiteral("weekly");
    case BarNumber::lowest:
        return QStringLiteral("lowest");
    }
    return {};
}

QString rawValue(LowColor v) {
    switch (v) {
    case LowColor::orange:
        return QStringLiteral("orange");
    case LowColor::amber:
        return QStringLiteral("amber");
    case LowColor::red:
        return QStringLiteral("red");
    }
    return {};
}

QString rawValue(QuietHours v) {
    switch (v) {
    case QuietHours::off:
        return QStringLiteral("off");
    case QuietHours::tenToEight:
        return QStringLiteral("tenToEight");
    case QuietHours::elevenToSeven:
        return QStringLiteral("elevenToSeven");
    }
    return {};
}

std::optional<BarStyle> barStyleFromRaw(const QString& raw) {
    return fromRaw(allBarStyles(), raw);
}
std::optional<BarNumber> barNumberFromRaw(const QString& raw) {
    return fromRaw(allBarNumbers(), raw);
}
std::optional<LowColor> lowColorFromRaw(const QString& raw) {
    return fromRaw(allLowColors(), raw);
}
std::optional<QuietHours> quietHoursFromRaw(const QString& raw) {
    return fromRaw(allQuietHours(), raw);
}

QString title(BarStyle v) {
    switch (v) {
    case BarStyle::classic:
        return QStringLiteral("Icon + percent");
    case BarStyle::ring:
        return QStringLiteral("Ring gauges");
    case BarStyle::tight:
        return QStringLiteral("Tightest limit");
    case BarStyle::battery:
        return QStringLiteral("Battery");
    case BarStyle::stacked:
        return QStringLiteral("Stacked numbers");
    case BarStyle::text:
        return QStringLiteral("Text only");
    case BarStyle::dots:
        return QStringLiteral("Dots");
    case BarStyle::twinBars:
        return QStringLiteral("Twin bars");
    case BarStyle::countdown:
        return QStringLiteral("Countdown");
    case BarStyle::pie:
        return QStringLiteral("Pie");
    case BarStyle::capsule:
        return QStringLiteral("Capsule");
    case BarStyle::underline:
        return QStringLiteral("Underline");
    case BarStyle::glyph:
        return QStringLiteral("Glyph only");
    }
    return {};
}

bool contains(QuietHours q, const QDateTime& when) {
    const int h = when.toLocalTime().time().hour();
    switch (q) {
    case QuietHours::off:
        return false;
    case QuietHours::tenToEight:
        return h >= 22 || h < 8;
    case QuietHours::elevenToSeven:
        return h >= 23 || h < 7;
    }
    return false;
}

} // namespace lumenvane
