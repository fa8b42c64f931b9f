#pragma once

#include "platform/PlatformChoice.h"

#include <QDBusConnection>

#include <functional>

class QObject;

namespace lumenvane {

// How this session lets the application bind its global shortcut.
enum class ShortcutBackend {
    x11Grab,      // an X11 session: a key grab sees every key
    kglobalaccel, // KDE's shortcut service, running (Plasma)
    portal,       // the desktop portal's GlobalShortcuts
    gnomeCommand, // GNOME: the user binds the toggle command in GNOME's keyboard settings, which we read
    command,      // none of these: the user binds the toggle command in the desktop's own settings
};

// Finds the back end for `platform` without waiting on the bus: on Wayland KDE's service where it runs
// (started on demand outside Plasma it would sit on XWayland and see no more keys than a grab), else the
// portal where it answers for GlobalShortcuts. GNOME binds commands in its own keyboard settings, which
// the application can read back; its answer does not depend on which portal back ends are installed.
// `chosen` runs once, from the event loop, unless `context` is gone.
void chooseShortcutBackend(const PlatformChoice& platform, const QDBusConnection& bus, QObject* context,
                           std::function<void(ShortcutBackend)> chosen);

} // namespace lumenvane
