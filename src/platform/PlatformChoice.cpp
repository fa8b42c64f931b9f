#include "platform/PlatformChoice.h"

namespace lumenvane {

PlatformChoice PlatformChoice::from(const QProcessEnvironment& env) {
    PlatformChoice choice;
    const bool x11 = !env.value(QStringLiteral("DISPLAY")).isEmpty();
    const bool wayland = !env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
    choice.waylandSession = wayland || env.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland");
    if (!env.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty())
        return choice;
    if (x11 && wayland) {
        choice.platform = "xcb";
    } else if (!x11 && !wayland) {
        choice.platform = "offscreen";
        choice.headless = true;
    }
    return choice;
}

} // namespace lumenvane
