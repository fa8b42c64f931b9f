/*
 * Draws a battery that stretches with the width it is given. The gap and nub are taken off first,
 * and the rest is the body, on which the charge, the rim and the percentage are painted in that
 * order, so the text stays readable on top.
 */
#include "ui/components/BigBattery.h"

#include "ui/components/Shapes.h"

#include <QPainter>

#include <algorithm>

namespace lumenvane {

qreal BigBattery::chargeWidth(qint64 pct, qreal bodyWidth) {
    // With a body 106 wide, 50 gives (106 - 6) x 50 / 100 = 50. The 6 is the inset of 3 on both
    // sides.
    const qreal c = pct < 1 ? 0 : qreal(std::min<qint64>(pct, 100));
    return std::max(0.0, (bodyWidth - 6) * c / 100);
}

QString BigBattery::text(qint64 pct) {
    // A value of 130 reads "130%" although the charge stops at full width.
    return QString::number(pct) + QLatin1Char('%');
}

void BigBattery::paint(QPainter& painter, const QRectF& rect) const {
    const qreal bodyWidth = std::max(0.0, rect.width() - kGap - nubSize().width());
    const QRectF body(rect.left(), rect.center().y() - kHeight / 2, bodyWidth, kHeight);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal w = chargeWidth(pct, bodyWidth);
    if (w > 0)
        painter.fillPath(Shapes::roundedRect(QRectF(body.left() + 3, body.top() + 3, w, kHeight - 6), 3,
                                             Shapes::deviceScale(painter)),
                         fill);
    // The rim takes the outer 1.5 of the body, so 1.5 stays clear before the charge.
    Shapes::strokeInside(painter, body, 6, 1.5, rim);
    Shapes::drawCentredText(painter, body, text(pct), Shapes::systemFont(12, QFont::Bold), tone);
    const QRectF nub(body.right() + kGap, body.center().y() - nubSize().height() / 2, nubSize().width(),
                     nubSize().height());
    painter.fillPath(Shapes::roundedRect(nub, Shapes::CornerRadii{0, 2, 2, 0}, Shapes::deviceScale(painter)), rim);
    painter.restore();
}

} // namespace lumenvane
