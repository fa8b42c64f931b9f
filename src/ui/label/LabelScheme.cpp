#include "ui/label/LabelScheme.h"

namespace lumenvane {

namespace {

QColor gray(int level, qreal opacity) {
    QColor c(level, level, level);
    c.setAlphaF(float(opacity));
    return c;
}

} // namespace

LabelScheme LabelScheme::of(bool dark) {
    // The usual label and secondary-label colours: the text colour at 85 % and about half opacity.
    if (dark)
        return {true, gray(255, 0.85), gray(255, 0.55)};
    return {false, gray(0, 0.85), gray(0, 0.5)};
}

} // namespace lumenvane
