#pragma once

#include <QColor>
#include <QRectF>

#include <functional>
#include <optional>

class QPainter;

namespace lumenvane {

// A circular track with a progress arc from 12 o'clock, clockwise, and any drawing in its middle.
struct RingGauge {
    // Draws the middle; it is given the whole box and centres itself (see Shapes::drawCentredText).
    using Center = std::function<void(QPainter&, const QRectF&)>;

    qint64 pct = 0;
    QColor stroke;
    std::optional<QColor> track;
    qreal box = 18;
    qreal radius = 7.2;
    qreal lineWidth = 1.6;
    Center center;

    // 0 below 1, else min(pct, 100) / 100.
    static qreal fraction(qint64 pct);

    QSizeF naturalSize() const { return {box, box}; }
    // Draws the box centred in rect; without a track colour the track is foreground at 0.25.
    void paint(QPainter& painter, const QRectF& rect, const QColor& foreground) const;
};

} // namespace lumenvane
