/*
 * Holds the application's own colours as light and dark pairs, chosen by one flag. That flag is
 * given directly or worked out from a Qt palette's window colour; the swatches and brand colours
 * ignore it.
 */
#include "ui/components/Palette.h"

#include <QGuiApplication>
#include <QPalette>

namespace lumenvane {

// QColor keeps 16 bits a channel, so n * 257 / 65535 is exactly n / 255.
QColor rgb(int r, int g, int b, qreal opacity) {
    QColor c(r, g, b);
    c.setAlphaF(float(opacity));
    return c;
}

Palette Palette::fromPalette(const QPalette& palette) {
    // The Active group is named, so a disabled widget gives the same answer. A window of (36, 36,
    // 38) has a lightness of about 0.15 and counts as dark.
    return Palette(palette.color(QPalette::Active, QPalette::Window).lightnessF() < 0.5f);
}

Palette Palette::current() {
    return fromPalette(QGuiApplication::palette());
}

QColor Palette::muted() const {
    return dark ? rgb(161, 165, 173) : rgb(110, 115, 123);
}

QColor Palette::blue() const {
    return dark ? rgb(76, 141, 255) : rgb(47, 111, 222);
}

QColor Palette::red() const {
    return dark ? rgb(255, 105, 97) : rgb(215, 38, 30);
}

QColor Palette::barStrip() const {
    return dark ? rgb(31, 32, 36) : rgb(238, 239, 241);
}

QColor Palette::selectedCard() const {
    return dark ? rgb(76, 141, 255, 0.16) : rgb(238, 243, 252);
}

QColor Palette::card() const {
    // The dark face is a faint white that lightens whatever lies beneath it, while the light one
    // is opaque.
    return dark ? rgb(255, 255, 255, 0.08) : rgb(255, 255, 255);
}

QColor Palette::outline() const {
    return dark ? rgb(255, 255, 255, 0.12) : rgb(31, 33, 37, 0.10);
}

QColor Palette::low(LowColor color) const {
    switch (color) {
    case LowColor::orange:
        return dark ? rgb(255, 159, 10) : rgb(194, 87, 12);
    case LowColor::amber:
        return dark ? rgb(227, 179, 65) : rgb(161, 98, 7);
    case LowColor::red:
        break;
    }
    // Reached for red, and for a value outside the enum.
    return red();
}

QColor Palette::swatch(LowColor color) {
    return Palette(false).low(color);
}

QColor brand(Provider provider) {
    switch (provider) {
    case Provider::claude:
        break;
    case Provider::chatgpt:
        return rgb(19, 147, 109);
    }
    return rgb(217, 105, 62);
}

} // namespace lumenvane
