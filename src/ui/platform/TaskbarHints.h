#pragma once

#include <functional>

class QWidget;

namespace lumenvane::TaskbarHints {

// Lists a top-level window in the taskbar, the pager and the window switcher, or keeps it out of all
// three with the EWMH skip-taskbar and skip-pager states and KDE's skip-switcher state. A window the window manager
// does not manage yet (about to be mapped, or withdrawn) carries the states as its own property, which the manager
// reads when it maps the window; a managed one asks the manager, which updates the property itself. Without a window
// manager the property is the only place that holds them. Does nothing outside X11.
void apply(QWidget* window, bool listed, bool managed);

// Gives a dialog the states of the application's windows each time it is shown, as `listed` answers
// then: put on the window before it is mapped, and asked for again once the manager has it.
void applyOnShow(QWidget* dialog, std::function<bool()> listed);

} // namespace lumenvane::TaskbarHints
