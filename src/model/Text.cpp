/*
 * Trims text with a caller-chosen blank test and parses plain decimal numbers, keeping no state.
 */
#include "model/Text.h"

#include <limits>

namespace lumenvane::Text {

namespace {

template <typename Blank> QString trimmed(QStringView text, Blank blank) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin).toString();
}

} // namespace

QString trimmedSpacesAndTabs(QStringView text) {
    return trimmed(text, [](QChar c) { return c == u' ' || c == u'\t'; });
}

QString trimmedBlanks(QStringView text) {
    // A tab is a control character, not a space separator, so it needs its own test; line breaks
    // stay.
    return trimmed(text, [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; });
}

std::optional<qint64> digits(QStringView text) {
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < u'0' || u > u'9')
            return std::nullopt;
        const int digit = u - u'0';
        // Checked before multiplying, since signed overflow is undefined: after
        // 922337203685477580, a 7 still fits and an 8 is refused. Leading zeros are accepted.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace lumenvane::Text
