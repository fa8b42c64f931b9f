#pragma once

#include <QIcon>
#include <QImage>
#include <QList>

namespace lumenvane {

// The application's icon: the app glyph in white on a rounded tile of the accent blue. The installed
// icon theme files are drawn from it at build time; the windows carry it as well.
struct AppIcon {
    // The sizes an icon theme usually holds (hicolor).
    static QList<int> themeSizes() { return {16, 22, 24, 32, 48, 64, 128, 256, 512}; }
    // The icon drawn at `pixels` by `pixels`.
    static QImage image(int pixels);
    // The icon theme's "lumenvane" when installed, else the drawn one at the theme sizes.
    static QIcon icon();
};

} // namespace lumenvane
