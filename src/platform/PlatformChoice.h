#pragma once

#include <QByteArray>
#include <QProcessEnvironment>

namespace lumenvane {

// Which Qt platform the application starts on. Wayland lets no client place a panel at a point or
// grab a shortcut, so where both displays exist and the user chose nothing, X11 (XWayland) is used.
// With no display at all the application runs headless: sources, webhook and notifications only.
struct PlatformChoice {
    QByteArray platform; // for QT_QPA_PLATFORM; empty leaves the choice as it is
    bool headless = false;
    // The desktop runs a Wayland session, whatever platform the application itself is on. Through
    // XWayland the pointer's position is known only over X windows, and X grabs see only the keys sent
    // to X windows.
    bool waylandSession = false;

    static PlatformChoice from(const QProcessEnvironment& env);
};

} // namespace lumenvane
