#pragma once

#include <QColor>
#include <QRectF>

#include <optional>

class QPainter;

namespace lumenvane {

// Five dots, lit from the left by the remaining share in fifths.
struct DotsGauge {
    std::optional<qint64> pct;
    QColor fill;

    static constexpr int kCount = 5;
    static constexpr qreal kDiameter = 5;
    static constexpr qreal kSpacing = 2.5;

    // 0 when absent or below 1; else pct / 20 rounded half away from zero, at least 1, at most 5.
    static int lit(std::optional<qint64> pct);

    static constexpr QSizeF naturalSize() { return {kCount * kDiameter + (kCount - 1) * kSpacing, kDiameter}; }
    // Draws the 35 x 5 row centred in rect; unlit dots are the fill at 0.25.
    void paint(QPainter& painter, const QRectF& rect) const;
};

} // namespace lumenvane
