#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>

class QScreen;

namespace lumenvane::WorkArea {

// Plasma 6 floats its panels this far off the screen's edge, yet reserves only their thickness in the work
// area: a window placed against the work area's edge covers the panel's outer strip.
constexpr int kPlasmaFloatingGap = 8;

// What windows may cover on `screen`: the screen's available geometry, less the gap a floating Plasma
// panel leaves at each edge that holds a reservation.
QRect of(const QScreen* screen);

// `available` shrunk by `gap` at each edge where it falls short of `screen`.
QRect withoutGap(const QRect& screen, const QRect& available, int gap);

// The gap of the desktop's panels: Plasma 6 or later (`desktop` as XDG_CURRENT_DESKTOP, `sessionVersion`
// as KDE_SESSION_VERSION) with a floating panel, which is its panels' default; none where plasmashellrc
// (`plasmashellrc`, its contents) says that no panel floats, and on every other desktop.
int floatingGap(const QString& desktop, const QString& sessionVersion, const QByteArray& plasmashellrc);

} // namespace lumenvane::WorkArea
