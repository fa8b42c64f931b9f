#pragma once

#include <QPalette>

namespace lumenvane {

// A complete widget palette for the light or the dark appearance. The application palette is set
// from it when the desktop's colour scheme is known, so every view reads its appearance from its
// own palette (`Palette::fromPalette(widget->palette())`) and repaints on QEvent::PaletteChange;
// tests set it on a single widget to draw that widget in either appearance.
QPalette appearancePalette(bool dark);

} // namespace lumenvane
