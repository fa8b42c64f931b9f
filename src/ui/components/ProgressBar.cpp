/*
 * Draws a rounded track across the given width and fills it from the left in proportion to the
 * percentage.
 */
#include "ui/components/ProgressBar.h"

#include "ui/components/Shapes.h"

#include <QPainter>

#include <algorithm>

namespace lumenvane {

qreal ProgressBar::fraction(qint64 pct) {
    return pct < 1 ? 0.0 : qreal(std::min<qint64>(pct, 100)) / 100;
}

void ProgressBar::paint(QPainter& painter, const QRectF& rect) const {
    const QRectF bar(rect.left(), rect.center().y() - height / 2, rect.width(), height);
    const QPainterPath clip = Shapes::capsule(bar, Shapes::deviceScale(painter));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(clip, track);
    const qreal f = fraction(pct);
    if (f > 0) {
        // Intersecting paths rather than setting a clip path: the raster engine clips without
        // antialiasing.
        const QRectF level(bar.left(), bar.top(), bar.width() * f, bar.height());
        // In a 100 x 4 bar, 2 % is 2 wide, so its corners have a radius of 1 against the track's
        // 2. Without the intersection they would stick out of the track's round end.
        painter.fillPath(Shapes::capsule(level, Shapes::deviceScale(painter)).intersected(clip), fill);
    }
    painter.restore();
}

} // namespace lumenvane
