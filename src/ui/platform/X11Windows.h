#pragma once

#include <QByteArray>

class QWidget;

namespace lumenvane::X11Windows {

// A compositing manager runs on the application's X screen (it owns _NET_WM_CM_S<screen>): translucent
// pixels blend with what lies behind. False off X11.
bool compositorRunning();

// Asks the window manager to activate `window` (give it the keyboard), as a pager or task bar asks
// (EWMH _NET_ACTIVE_WINDOW, source 2): window managers grant that whatever the application's last
// input time, which under XWayland is old, since input over the shell's own surfaces never reaches X.
void activate(QWidget* window);

// Hands the window manager the activation token of the request that opens `window` (_NET_STARTUP_ID),
// before it is mapped; managers that know the token let the window take the focus it carries.
void setStartupId(QWidget* window, const QByteArray& token);

} // namespace lumenvane::X11Windows
