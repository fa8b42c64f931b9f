/*
 * Picks a soft fill from a remaining percentage, testing absent, zero and low in that order before
 * it falls back to blue.
 */
#include "ui/components/Tones.h"

#include <utility>

namespace lumenvane {

namespace {

QColor withAlpha(QColor c, qreal opacity) {
    c.setAlphaF(float(opacity));
    return c;
}

} // namespace

Tones::Tones(Palette palette, std::function<bool(qint64)> isLow, std::function<LowColor()> lowColor)
    : m_palette(palette), m_isLow(std::move(isLow)), m_lowColor(std::move(lowColor)) {}

QColor Tones::softFill(std::optional<qint64> pct) const {
    if (!pct)
        return m_palette.dark ? withAlpha(Qt::white, 0.14) : QColor(230, 231, 234);
    if (*pct == 0)
        return withAlpha(m_palette.red(), 0.45);
    // Either callback may be empty: without isLow nothing counts as low, and without lowColor the
    // low tone is orange.
    if (m_isLow && m_isLow(*pct))
        return withAlpha(m_palette.low(m_lowColor ? m_lowColor() : LowColor::orange), 0.45);
    return withAlpha(m_palette.blue(), 0.35);
}

} // namespace lumenvane
