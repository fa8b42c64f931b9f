#pragma once

#include <QColor>
#include <QFont>

namespace lumenvane::SettingsStyle {

// The fixed colours of the settings and onboarding views that are not part of Palette.

// The rounded box behind a group of rows.
QColor groupFill(bool dark);
// The line between rows and along the sidebar's trailing edge.
QColor hairLine(bool dark);
// The sidebar's background.
QColor sidebarFill(bool dark);

// The toolkit look of the row controls: a bordered button's outline and a switch's track when off.
QColor controlBorder(bool dark);
QColor switchOffTrack(bool dark);

// The monospaced system font at a size in device-independent pixels.
QFont monoFont(qreal pixelSize);

// How long a "Copied" acknowledgement stays, in milliseconds.
inline constexpr int kCopiedMs = 1500;

// Opacity of rows that are switched off by another setting.
inline constexpr qreal kFadedOpacity = 0.4;

} // namespace lumenvane::SettingsStyle
