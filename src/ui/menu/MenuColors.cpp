/*
 * Supplies the panel's neutral colours: translucent white throughout in the dark appearance, and
 * in the light one translucent ink for the lines with opaque greys for the rest.
 */
#include "ui/menu/MenuColors.h"

namespace lumenvane {

namespace {

QColor white(qreal opacity) {
    QColor c(255, 255, 255);
    c.setAlphaF(float(opacity));
    return c;
}

QColor ink(qreal opacity) {
    QColor c(31, 33, 37);
    c.setAlphaF(float(opacity));
    return c;
}

} // namespace

// Values are matched to the fields by position, so their order must follow the struct's
// declaration.
MenuColors MenuColors::of(bool dark) {
    if (dark)
        return {white(0.12), white(0.10), white(0.14), white(0.14), white(0.06), white(0.35)};
    return {ink(0.10),
            ink(0.08),
            QColor(230, 231, 234),
            QColor(226, 227, 231),
            QColor(245, 245, 247),
            QColor(196, 198, 203)};
}

} // namespace lumenvane
