#pragma once

#include <QString>

namespace lumenvane::X11Display {

// Whether an X server answers at `display` (a DISPLAY value): a connection opens and the server sends
// its setup. Asked before the application exists, since Qt's X platform ends the process when none does.
bool answers(const QString& display);

} // namespace lumenvane::X11Display
