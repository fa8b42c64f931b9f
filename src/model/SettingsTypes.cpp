/*
 * Converts the settings enumerations to and from their stored text, and holds the style list, the
 * style titles and the quiet-hours test. The rawValue and FromRaw overloads are thin wrappers over
 * two templates that read enumerator names from Qt's meta-object data, so renaming an enumerator
 * changes the stored text and old settings stop matching.
 */
#include "model/SettingsTypes.h"

#include <QMetaEnum>

namespace lumenvane {

namespace {

// valueToKey returns null for a number that is no enumerator, which gives an empty text here.
template <typename E> QString keyOf(E value) {
    return QLatin1String(QMetaEnum::fromType<E>().valueToKey(int(value)));
}

// Only a case name exactly: QMetaEnum::keyToValue would also take scoped forms such as "BarStyle::ring".
template <typename E> std::optional<E> fromRaw(const QString& text) {
    const QMetaEnum meta = QMetaEnum::fromType<E>();
    for (int i = 0; i < meta.keyCount(); ++i)
        if (text == QLatin1String(meta.key(i)))
            return E(meta.value(i));
    return std::nullopt;
}

} // namespace

const std::array<BarStyle, 13>& allBarStyles() {
    // Same order as the enum. The size is written by hand: if it exceeds the list, the rest is
    // filled with value 0, a second classic.
    static const std::array<BarStyle, 13> all = {
        BarStyle::classic, BarStyle::ring,      BarStyle::tight,    BarStyle::battery,   BarStyle::stacked,
        BarStyle::text,    BarStyle::dots,      BarStyle::twinBars, BarStyle::countdown, BarStyle::pie,
        BarStyle::capsule, BarStyle::underline, BarStyle::glyph};
    return all;
}

QString rawValue(BarStyle v) {
    return keyOf(v);
}
QString rawValue(BarNumber v) {
    return keyOf(v);
}
QString rawValue(LowColor v) {
    return keyOf(v);
}
QString rawValue(QuietHours v) {
    return keyOf(v);
}

std::optional<BarStyle> barStyleFromRaw(const QString& raw) {
    return fromRaw<BarStyle>(raw);
}
std::optional<BarNumber> barNumberFromRaw(const QString& raw) {
    return fromRaw<BarNumber>(raw);
}
std::optional<LowColor> lowColorFromRaw(const QString& raw) {
    return fromRaw<LowColor>(raw);
}
std::optional<QuietHours> quietHoursFromRaw(const QString& raw) {
    return fromRaw<QuietHours>(raw);
}

QString title(BarStyle v) {
    // Without a default case, a compiler that checks enum switches can report a style that has no
    // title.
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
    // Both ranges cross midnight, so the two tests are joined with "or": no hour is both at least
    // 22 and below 8. For tenToEight, 23:30 passes the first test and 03:00 the second, while
    // 21:59 fails both.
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
