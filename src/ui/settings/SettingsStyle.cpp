/*
 * Supplies the colours for light and dark appearance, and the monospaced font. The dark variants
 * are translucent white, so they lighten whatever lies behind them and their result depends on the
 * surface they are painted on.
 */
#include "ui/settings/SettingsStyle.h"

#include "ui/components/Palette.h"

#include <QFontDatabase>

#include <cmath>

namespace lumenvane::SettingsStyle {

QColor groupFill(bool dark) {
    return dark ? rgb(255, 255, 255, 0.06) : rgb(245, 245, 247);
}

QColor hairLine(bool dark) {
    return dark ? rgb(255, 255, 255, 0.10) : rgb(31, 33, 37, 0.08);
}

QColor sidebarFill(bool dark) {
    return dark ? rgb(255, 255, 255, 0.04) : rgb(240, 241, 243);
}

QColor controlBorder(bool dark) {
    return dark ? rgb(255, 255, 255, 0.10) : rgb(0, 0, 0, 0.16);
}

QColor switchOffTrack(bool dark) {
    return dark ? rgb(255, 255, 255, 0.20) : rgb(0, 0, 0, 0.13);
}

QFont monoFont(qreal pixelSize) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // QFont takes whole pixel sizes above zero: 11.5 rounds to 12, and 0.3 rounds to 0 and is
    // raised to 1.
    font.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    font.setWeight(QFont::Normal);
    return font;
}

} // namespace lumenvane::SettingsStyle
