/*
 * Renders the glyph on a rounded tile into a transparent image, and wraps such images, one for
 * each theme size, in a QIcon that serves as the fallback of a theme lookup. The colours are taken
 * from the light appearance, so the drawing does not change with the desktop's scheme.
 */
#include "ui/components/AppIcon.h"

#include "ui/components/AppGlyph.h"
#include "ui/components/AppearancePalette.h"
#include "ui/components/Palette.h"
#include "ui/components/Shapes.h"

#include <QPainter>
#include <QPixmap>

#include <cmath>

namespace lumenvane {

QImage AppIcon::image(int pixels) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Small sizes keep a one-pixel margin so the tile does not touch its neighbours in a panel.
    const qreal margin = std::max(1.0, pixels / 16.0);
    // At 256 pixels the margin is 16, the tile 224 and the glyph's box 161.28.
    const QRectF tile(margin, margin, pixels - 2 * margin, pixels - 2 * margin);
    painter.fillPath(Shapes::roundedRect(tile, tile.width() * 0.225, 1), Palette(false).blue());
    const QColor foreground = appearancePalette(false).color(QPalette::HighlightedText);
    AppGlyph::paint(painter, Shapes::centred(tile.size() * 0.72, tile), foreground);
    painter.end();
    return image;
}

// Needs a running QGuiApplication, because it creates pixmaps.
QIcon AppIcon::icon() {
    QIcon drawn;
    for (const int size : themeSizes())
        drawn.addPixmap(QPixmap::fromImage(image(size)));
    return QIcon::fromTheme(QStringLiteral("lumenvane"), drawn);
}

} // namespace lumenvane
