#pragma once

#include "ui/components/Palette.h"

#include <QRectF>
#include <QString>

class QPainter;

namespace lumenvane {

// A plan name in a thin rounded outline.
struct PlanChip {
    QString plan;
    Palette palette{false};

    static constexpr qreal kPaddingX = 6;
    static constexpr qreal kPaddingY = 1;

    static QFont font();
    QSizeF naturalSize() const;
    // Draws the chip at its natural size centred in rect.
    void paint(QPainter& painter, const QRectF& rect) const;
};

} // namespace lumenvane
