#pragma once

#include "model/SettingsTypes.h"
#include "model/Usage.h"

#include <QColor>

class QPalette;

namespace lumenvane {

// Every colour the application defines itself, in the appearance it is drawn in. The platform's
// semantic colours (primary text, selection) are not here: they come from the Qt palette.
struct Palette {
    bool dark = false;

    explicit Palette(bool isDark) : dark(isDark) {}

    // Dark exactly when the palette's window colour is dark.
    static Palette fromPalette(const QPalette& palette);
    // The application palette's appearance.
    static Palette current();

    QColor muted() const;
    QColor blue() const;
    QColor red() const;
    QColor barStrip() const;
    QColor selectedCard() const;
    // A card's face, and the thin outline of chips and of cards that are not selected.
    QColor card() const;
    QColor outline() const;
    // The low-warning colour the user picked, in this appearance.
    QColor low(LowColor color) const;

    // The fixed sample next to each choice in the settings: always the light-appearance colour.
    static QColor swatch(LowColor color);
};

// A provider's brand colour, the same in both appearances.
QColor brand(Provider provider);

// A colour from 0-255 channels and an opacity: how the application's own colours are written.
QColor rgb(int r, int g, int b, qreal opacity = 1.0);

} // namespace lumenvane
