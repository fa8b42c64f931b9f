#pragma once

#include "model/Usage.h"

#include <QColor>
#include <QRectF>

class QPainter;

namespace lumenvane {

// A provider's letter on a rounded square: white on the brand colour, or cut out of a square in the
// foreground colour so that whatever lies behind the badge shows through the letter.
struct AccountBadge {
    Provider provider = Provider::claude;
    qreal size = 16;
    qreal radius = 4;
    qreal fontSize = 9;
    bool monochrome = false;

    // "C" or "G".
    static QString letter(Provider provider);

    QSizeF naturalSize() const { return {size, size}; }
    // Draws the size x size badge centred in rect; foreground is used only when monochrome.
    void paint(QPainter& painter, const QRectF& rect, const QColor& foreground) const;
};

} // namespace lumenvane
