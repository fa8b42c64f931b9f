/*
 * Turns a percentage into a number of lit dots and draws a row of five, the lit ones first.
 */
#include "ui/components/DotsGauge.h"

#include "ui/components/Shapes.h"

#include <QPainter>

#include <algorithm>

namespace lumenvane {

int DotsGauge::lit(std::optional<qint64> pct) {
    if (!pct || *pct < 1)
        return 0;
    // Positive, so half away from zero is (pct + 10) / 20 in integers.
    const qint64 rounded = (std::min<qint64>(*pct, 1000) + 10) / 20;
    // The cap at 1000 keeps the addition from overflowing. 29 gives 1 and 30 gives 2; 5 gives 0,
    // which is raised to 1 so a small remainder still shows.
    return int(std::clamp<qint64>(rounded, 1, kCount));
}

void DotsGauge::paint(QPainter& painter, const QRectF& rect) const {
    const QRectF row = Shapes::centred(naturalSize(), rect);
    const int on = lit(pct);
    const QColor off = Shapes::withOpacity(fill, 0.25);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < kCount; ++i) {
        painter.setBrush(i < on ? fill : off);
        painter.drawEllipse(QRectF(row.left() + i * (kDiameter + kSpacing), row.top(), kDiameter, kDiameter));
    }
    painter.restore();
}

} // namespace lumenvane
