#pragma once

#include <QString>
#include <QStringList>

namespace lumenvane::XdgDirs {

// $XDG_CONFIG_HOME, or ~/.config when it is unset or not absolute.
QString configHome();
// $XDG_DATA_HOME, or ~/.local/share when it is unset or not absolute.
QString dataHome();
// $XDG_DATA_DIRS without its relative entries, or /usr/local/share and /usr/share when none is left.
QStringList dataDirs();

} // namespace lumenvane::XdgDirs
