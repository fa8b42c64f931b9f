/*
 * Lays out one or two progress bars in a fixed frame and leaves the drawing to ProgressBar. An
 * absent value counts as 0 and shows just the track.
 */
#include "ui/components/MiniBars.h"

#include "ui/components/ProgressBar.h"
#include "ui/components/Shapes.h"

namespace lumenvane {

void MiniBars::paint(QPainter& painter, const QRectF& rect, const QColor& foreground) const {
    const QRectF frame = Shapes::centred(naturalSize(), rect);
    const QColor track = Shapes::withOpacity(foreground, 0.28);
    // Two bars of 3 at the frame's top and bottom leave a gap of 2.5.
    if (showsBottom) {
        const qreal h = 3;
        ProgressBar{top.value_or(0), h, track, topFill}.paint(painter, QRectF(frame.left(), frame.top(), 14, h));
        ProgressBar{bottom.value_or(0), h, track, bottomFill}.paint(painter,
                                                                    QRectF(frame.left(), frame.bottom() - h, 14, h));
    } else {
        ProgressBar{top.value_or(0), 4, track, topFill}.paint(painter, frame);
    }
}

} // namespace lumenvane
