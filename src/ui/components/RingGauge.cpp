/*
 * Draws a full circle as the track, a progress arc over it, and then whatever the optional
 * callback paints in the middle.
 */
#include "ui/components/RingGauge.h"

#include "ui/components/Shapes.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace lumenvane {

qreal RingGauge::fraction(qint64 pct) {
    return pct < 1 ? 0.0 : qreal(std::min<qint64>(pct, 100)) / 100;
}

void RingGauge::paint(QPainter& painter, const QRectF& rect, const QColor& foreground) const {
    const QRectF frame = Shapes::centred(naturalSize(), rect);
    // Strokes are centred on the circle, so half the line lies outside the radius.
    const QRectF circle = Shapes::centred(QSizeF(2 * radius, 2 * radius), frame);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(track.value_or(Shapes::withOpacity(foreground, 0.25)), lineWidth, Qt::SolidLine, Qt::FlatCap));
    painter.drawEllipse(circle);
    const qreal f = fraction(pct);
    if (f > 0) {
        QPainterPath arc;
        // Moves to 12 o'clock first; otherwise arcTo would draw a line from the path's origin.
        arc.arcMoveTo(circle, 90);
        // Negative angles run clockwise: 25 % sweeps -90 degrees and ends at 3 o'clock.
        arc.arcTo(circle, 90, -360 * f);
        painter.setPen(QPen(stroke, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(arc);
    }
    painter.restore();
    // The callback gets the painter as the caller had it, without the pen and antialiasing set
    // above, and its own changes are undone afterwards.
    if (center) {
        painter.save();
        center(painter, frame);
        painter.restore();
    }
}

} // namespace lumenvane
