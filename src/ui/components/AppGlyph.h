#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace lumenvane {

// The application's own mark: two outlined level bars. It shows no data.
struct AppGlyph {
    static constexpr QSizeF naturalSize() { return {18, 18}; }
    // Draws a square as large as fits, centred in rect, scaled from the 18 x 18 drawing.
    static void paint(QPainter& painter, const QRectF& rect, const QColor& foreground);
};

} // namespace lumenvane
