#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace lumenvane {

// A small battery: outlined body, charge from the left, and a nub.
struct BatteryGlyph {
    qint64 pct = 0;
    QColor fill;

    static constexpr QSizeF bodySize() { return {22, 11}; }
    static constexpr qreal kMaxCharge = 18;

    // 18 x pct / 100 with pct clamped to 0-100.
    static qreal chargeWidth(qint64 pct);

    // Body, 1 gap and the 1.5 x 4 nub.
    static constexpr QSizeF naturalSize() { return {22 + 1 + 1.5, 11}; }
    // Draws the battery centred in rect; outline and nub are in foreground.
    void paint(QPainter& painter, const QRectF& rect, const QColor& foreground) const;
};

} // namespace lumenvane
