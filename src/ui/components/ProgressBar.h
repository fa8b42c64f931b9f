#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace lumenvane {

// A capsule track with a capsule fill from the left, as wide as it is given.
struct ProgressBar {
    qint64 pct = 0;
    qreal height = 4;
    QColor track;
    QColor fill;

    // 0 below 1, else min(pct, 100) / 100.
    static qreal fraction(qint64 pct);

    // Fills rect's width; the bar is height high, centred vertically.
    void paint(QPainter& painter, const QRectF& rect) const;
};

} // namespace lumenvane
