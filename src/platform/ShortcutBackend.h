#pragma once

#include "platform/PlatformChoice.h"

#include <QDBusConnection>

#include <functional>

class QObject;

namespace lumenvane {

// How this session lets the application bind its global shortcut.
enum class ShortcutBackend {
    x11Grab,      // an X11 session: a key grab sees every key
    kglobalaccel, // KDE's shortcut service, running (Plasma, on X11 and Wayland)
    portal,       // the desktop portal's GlobalShortcuts
    gnomeCommand, // GNOME: the user binds the toggle command in GNOME's keyboard settings, which we read
    command,      // none of these: the user binds the toggle command in the desktop's own settings
};

// Finds the back end for `platform` without waiting on the bus: KDE's service where it already runs, on
// X11 too, so that the shortcut shows (and can be changed) in KDE's own settings; never started on demand,
// since outside Plasma on Wayland it would sit on XWayland and see no more keys than a grab. Else on X11 a
// grab. On Wayland GNOME's keyboard settings on GNOME (see the source for why not its portal), else the
// portal where it answers for GlobalShortcuts, or a command the user binds anywhere else.
// `chosen` runs once, from the event loop, unless `context` is gone.
void chooseShortcutBackend(const PlatformChoice& platform, const QDBusConnection& bus, QObject* context,
                           std::function<void(ShortcutBackend)> chosen);

} // namespace lumenvane
