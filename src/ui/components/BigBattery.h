#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace lumenvane {

// The panel's battery: a wide body with the charge, its percentage on top, and a nub.
struct BigBattery {
    qint64 pct = 0;
    QColor fill;
    QColor tone;
    QColor rim;

    static constexpr qreal kHeight = 26;
    static constexpr qreal kGap = 2;
    static constexpr QSizeF nubSize() { return {3, 9}; }

    // max(0, (bodyWidth - 6) x c / 100), c being 0 below 1 and min(pct, 100) otherwise.
    static qreal chargeWidth(qint64 pct, qreal bodyWidth);
    // The unclamped number followed by "%".
    static QString text(qint64 pct);

    // Fills rect's width (body, gap and nub), 26 high and centred vertically.
    void paint(QPainter& painter, const QRectF& rect) const;
};

} // namespace lumenvane
