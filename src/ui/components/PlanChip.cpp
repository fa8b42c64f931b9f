/*
 * Measures a plan name and draws it in an outline. Measuring and painting use the same font and
 * padding, which keeps the text centred in the chip.
 */
#include "ui/components/PlanChip.h"

#include "ui/components/Shapes.h"

#include <QFontMetricsF>
#include <QPainter>

namespace lumenvane {

QFont PlanChip::font() {
    return Shapes::systemFont(11, QFont::Medium);
}

QSizeF PlanChip::naturalSize() const {
    const QFontMetricsF fm(font());
    return {fm.horizontalAdvance(plan) + 2 * kPaddingX, fm.height() + 2 * kPaddingY};
}

void PlanChip::paint(QPainter& painter, const QRectF& rect) const {
    const QRectF chip = Shapes::centred(naturalSize(), rect);
    const QFontMetricsF fm(font());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font());
    painter.setPen(palette.muted());
    // Drawing at a point sets the baseline, so the ascent is added to the top padding.
    painter.drawText(QPointF(chip.left() + kPaddingX, chip.top() + kPaddingY + fm.ascent()), plan);
    Shapes::strokeInside(painter, chip, 4, 1, palette.outline());
    painter.restore();
}

} // namespace lumenvane
