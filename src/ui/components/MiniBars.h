#pragma once

#include <QColor>
#include <QRectF>

#include <optional>

class QPainter;

namespace lumenvane {

// One or two thin progress bars stacked in a 14 x 8.5 frame.
struct MiniBars {
    std::optional<qint64> top;
    std::optional<qint64> bottom;
    QColor topFill;
    QColor bottomFill;
    bool showsBottom = true;

    static constexpr QSizeF naturalSize() { return {14, 8.5}; }
    // Draws the 14 x 8.5 frame centred in rect; the tracks are foreground at 0.28.
    void paint(QPainter& painter, const QRectF& rect, const QColor& foreground) const;
};

} // namespace lumenvane
