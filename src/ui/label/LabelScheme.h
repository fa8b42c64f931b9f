#pragma once

#include "ui/components/Palette.h"

#include <QColor>

namespace lumenvane {

// The colours the tray label draws with in one appearance: the application palette plus the
// platform's primary and secondary text colours, which the tray takes from its own appearance
// rather than from the application palette.
struct LabelScheme {
    bool dark = false;
    QColor primary;
    QColor secondary;

    // Label colours of a tray: near-white in the dark appearance, near-black in the light one.
    static LabelScheme of(bool dark);

    Palette palette() const { return Palette(dark); }

    friend bool operator==(const LabelScheme&, const LabelScheme&) = default;
};

} // namespace lumenvane
