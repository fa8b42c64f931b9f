/*
 * Draws a fixed mark of two capsule outlines, the upper one filled further than the lower, in one
 * colour. Positions are in units of an 18-unit square and multiplied by the unit size for the
 * given rectangle.
 */
#include "ui/components/AppGlyph.h"

#include "ui/components/Shapes.h"

#include <QPainter>

#include <algorithm>

namespace lumenvane {

void AppGlyph::paint(QPainter& painter, const QRectF& rect, const QColor& foreground) {
    const qreal side = std::min(rect.width(), rect.height());
    const QRectF canvas = Shapes::centred(QSizeF(side, side), rect);
    // One drawing unit in painter coordinates: a side of 36 gives 2, so each outline is 27 wide.
    const qreal s = side / 18;
    const qreal scale = Shapes::deviceScale(painter);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    struct Bar {
        qreal y;
        qreal level;
    };
    for (const Bar bar : {Bar{4.25, 9.5}, Bar{10.25, 5.5}}) {
        const QPointF origin(canvas.left() + 2.25 * s, canvas.top() + bar.y * s);
        painter.setPen(QPen(foreground, 1.3 * s));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(Shapes::roundedRect(QRectF(origin, QSizeF(13.5 * s, 3.5 * s)), 1.75 * s, scale));
        // Same origin, height and radius as the outline, so the left ends coincide.
        painter.fillPath(Shapes::roundedRect(QRectF(origin, QSizeF(bar.level * s, 3.5 * s)), 1.75 * s, scale),
                         foreground);
    }
    painter.restore();
}

} // namespace lumenvane
