/*
 * Draws a pie in layers: a faint disc, the wedge for the percentage, and the rim last so that it
 * lies over the wedge's edge.
 */
#include "ui/components/PieGauge.h"

#include "ui/components/Shapes.h"

#include <QPainter>

#include <algorithm>

namespace lumenvane {

QPainterPath PieGauge::Wedge::path(const QRectF& rect) const {
    QPainterPath p;
    // The empty path makes the caller's fillPath draw nothing.
    if (fraction <= 0)
        return p;
    const qreal r = rect.width() / 2;
    const QPointF c = rect.center();
    // Starting at the centre makes arcTo add the first straight edge, and closing the path adds
    // the second. A fraction of 0.25 sweeps -90 degrees and ends at 3 o'clock.
    p.moveTo(c);
    // Qt's angles grow counter-clockwise from 3 o'clock: start at 90 and sweep negatively.
    p.arcTo(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 90, -std::min(fraction, 1.0) * 360);
    p.closeSubpath();
    return p;
}

qreal PieGauge::fraction(std::optional<qint64> pct) {
    if (!pct || *pct < 0)
        return 0;
    return qreal(std::min<qint64>(*pct, 100)) / 100;
}

void PieGauge::paint(QPainter& painter, const QRectF& rect, const QColor& foreground) const {
    const QRectF frame = Shapes::centred(naturalSize(), rect);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Shapes::withOpacity(foreground, 0.18));
    painter.drawEllipse(frame);
    painter.fillPath(Wedge{fraction(pct)}.path(frame), fill);
    painter.setPen(QPen(Shapes::withOpacity(foreground, 0.35), 1.0));
    painter.setBrush(Qt::NoBrush);
    // Half the pen's width inwards, so the rim stays inside the frame.
    painter.drawEllipse(frame.adjusted(0.5, 0.5, -0.5, -0.5));
    painter.restore();
}

} // namespace lumenvane
