#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>

#include <optional>

class QPainter;

namespace lumenvane {

// A disc with a wedge from 12 o'clock growing clockwise, and a thin rim.
struct PieGauge {
    std::optional<qint64> pct;
    QColor fill;
    qreal size = 14;

    // The filled slice: fraction is the share of the full turn.
    struct Wedge {
        qreal fraction = 0;
        // Empty for a fraction of 0 or less; else centre, arc of radius width / 2, closed.
        QPainterPath path(const QRectF& rect) const;
    };

    // 0 when absent or negative, else min(pct, 100) / 100.
    static qreal fraction(std::optional<qint64> pct);

    QSizeF naturalSize() const { return {size, size}; }
    // Draws the size x size pie centred in rect; disc and rim are shades of foreground.
    void paint(QPainter& painter, const QRectF& rect, const QColor& foreground) const;
};

} // namespace lumenvane
