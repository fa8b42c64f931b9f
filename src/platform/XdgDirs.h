#pragma once

#include <QString>

namespace lumenvane::XdgDirs {

// $XDG_CONFIG_HOME, or ~/.config when it is unset or not absolute.
QString configHome();
// $XDG_DATA_HOME, or ~/.local/share when it is unset or not absolute.
QString dataHome();

} // namespace lumenvane::XdgDirs
