/*
 * Draws a capsule track and, over it, a level that rises from the bottom in proportion to a
 * percentage.
 */
#include "ui/components/VerticalBar.h"

#include "ui/components/Shapes.h"

#include <QPainter>

#include <algorithm>

namespace lumenvane {

qreal VerticalBar::fraction(std::optional<qint64> pct) {
    if (!pct || *pct < 0)
        return 0;
    return qreal(std::min<qint64>(*pct, 100)) / 100;
}

void VerticalBar::paint(QPainter& painter, const QRectF& rect, const QColor& foreground) const {
    const QRectF frame = Shapes::centred(naturalSize(), rect);
    const QPainterPath clip = Shapes::capsule(frame, Shapes::deviceScale(painter));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(clip, Shapes::withOpacity(foreground, 0.25));
    // At the default height of 14, 50 percent gives a level of 7, the lower half of the frame.
    const qreal level = height * fraction(pct);
    if (level > 0) {
        QPainterPath bar;
        bar.addRect(QRectF(frame.left(), frame.bottom() - level, width, level));
        // Cutting the rectangle with the capsule keeps the level inside the track's round ends.
        painter.fillPath(bar.intersected(clip), fill);
    }
    painter.restore();
}

} // namespace lumenvane
