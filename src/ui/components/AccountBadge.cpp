#include "ui/components/AccountBadge.h"

#include "ui/components/Palette.h"
#include "ui/components/Shapes.h"

#include <QPainter>

namespace lumenvane {

QString AccountBadge::letter(Provider provider) {
    return provider == Provider::claude ? QStringLiteral("C") : QStringLiteral("G");
}

void AccountBadge::paint(QPainter& painter, const QRectF& rect, const QColor& foreground) const {
    const QRectF square = Shapes::centred(naturalSize(), rect);
    const QPainterPath body = Shapes::roundedRect(square, radius, Shapes::deviceScale(painter));
    const QFont font = Shapes::systemFont(fontSize, QFont::Bold);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (monochrome) {
        // Subtracting the letter's outline gives the cut-out of a destination-out layer without an
        // offscreen buffer, and stays sharp at any device pixel ratio.
        painter.fillPath(body.subtracted(Shapes::centredTextPath(square, letter(provider), font)), foreground);
    } else {
        // The letter as a path, like the cut-out, so both badges have the same letter shape.
        painter.fillPath(body, brand(provider));
        painter.fillPath(Shapes::centredTextPath(square, letter(provider), font), Qt::white);
    }
    painter.restore();
}

} // namespace lumenvane
