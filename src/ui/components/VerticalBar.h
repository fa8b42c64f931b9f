#pragma once

#include <QColor>
#include <QRectF>

#include <optional>

class QPainter;

namespace lumenvane {

// A capsule track filled from the bottom.
struct VerticalBar {
    std::optional<qint64> pct;
    QColor fill;
    qreal width = 4;
    qreal height = 14;

    // 0 when absent or negative, else min(pct, 100) / 100.
    static qreal fraction(std::optional<qint64> pct);

    QSizeF naturalSize() const { return {width, height}; }
    // Draws the width x height bar centred in rect; the track is foreground at 0.25.
    void paint(QPainter& painter, const QRectF& rect, const QColor& foreground) const;
};

} // namespace lumenvane
