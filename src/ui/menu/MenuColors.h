#pragma once

#include <QColor>

namespace lumenvane {

// The drop-down panel's own neutral colours in one appearance: lines, tracks, card fills and the
// battery rim. Meaningful colours (tones, the accent) come from Palette.
struct MenuColors {
    QColor separator;  // between the panel's sections
    QColor hairline;   // table rules, the ring card's weekly divider
    QColor barTrack;   // progress bars of the classic list and the table
    QColor ringTrack;  // ring gauges and weekly bars of the ring cards
    QColor cardFill;   // behind ring cards and tiles
    QColor batteryRim; // outline and nub of the big batteries

    static MenuColors of(bool dark);
};

} // namespace lumenvane
