/*
 * Draws a small battery at a fixed size: the outline first, then the charge if there is any, then
 * the nub.
 */
#include "ui/components/BatteryGlyph.h"

#include "ui/components/Shapes.h"

#include <QPainter>

#include <algorithm>

namespace lumenvane {

qreal BatteryGlyph::chargeWidth(qint64 pct) {
    // Clamping keeps the charge inside the body: 50 gives 9, and 130 gives the full 18.
    return kMaxCharge * qreal(std::clamp<qint64>(pct, 0, 100)) / 100;
}

void BatteryGlyph::paint(QPainter& painter, const QRectF& rect, const QColor& foreground) const {
    const QRectF frame = Shapes::centred(naturalSize(), rect);
    const QRectF body(frame.topLeft(), bodySize());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    Shapes::strokeInside(painter, body, 3, 1.2, foreground);
    const qreal w = chargeWidth(pct);
    // The charge sits 2 in from each side of the 22 x 11 body, which leaves 18 x 7 at most.
    if (w > 0)
        painter.fillPath(Shapes::roundedRect(QRectF(body.left() + 2, body.center().y() - 3.5, w, 7), 1,
                                             Shapes::deviceScale(painter)),
                         fill);
    // Ends 2.5 right of the body, exactly at the frame's edge.
    const QRectF nub(body.right() + 1, body.center().y() - 2, 1.5, 4);
    painter.fillPath(Shapes::roundedRect(nub, Shapes::CornerRadii{0, 1, 1, 0}, Shapes::deviceScale(painter)),
                     Shapes::withOpacity(foreground, 0.6));
    painter.restore();
}

} // namespace lumenvane
