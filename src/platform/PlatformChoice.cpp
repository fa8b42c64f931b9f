/*
 * Works out from environment variables which Qt platform the process starts on. from() applies the
 * rules to the environment it is given, and may ask a probe whether the X server answers. decide()
 * keeps its first result in the optional behind decided(), where current() finds it, so decide()
 * has to run first for the two to agree.
 */
#include "platform/PlatformChoice.h"

#include <optional>

namespace lumenvane {

namespace {

PlatformChoice::Desktop desktopOf(const QProcessEnvironment& env) {
    // XDG_CURRENT_DESKTOP is a colon-separated list, most specific first ("ubuntu:GNOME").
    const QStringList names = env.value(QStringLiteral("XDG_CURRENT_DESKTOP")).split(u':', Qt::SkipEmptyParts);
    for (const QString& name : names) {
        if (name.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0)
            return PlatformChoice::Desktop::gnome;
        if (name.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0)
            return PlatformChoice::Desktop::kde;
    }
    return PlatformChoice::Desktop::other;
}

} // namespace

PlatformChoice PlatformChoice::from(const QProcessEnvironment& env, const DisplayProbe& xAnswers) {
    PlatformChoice choice;
    const QString display = env.value(QStringLiteral("DISPLAY"));
    bool x11 = !display.isEmpty();
    const bool wayland = !env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
    choice.waylandSession = wayland || env.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland");
    choice.desktop = desktopOf(env);
    const QString asked = env.value(QStringLiteral("QT_QPA_PLATFORM"));
    // Any platform but xcb named by the user is left alone, without running the probe. The session
    // and desktop fields are already filled in by then.
    if (!asked.isEmpty() && !asked.startsWith(QLatin1String("xcb")))
        return choice;
    // Qt's X platform aborts the process when the server does not answer (a stale DISPLAY, an unreadable
    // Xauthority, a start racing the server): that is met like no display.
    const bool xDead = x11 && xAnswers && !xAnswers(display);
    if (xDead)
        x11 = false;
    if (!asked.isEmpty() && !xDead)
        return choice;
    // With a DISPLAY that does not answer and Wayland present, xDead is true and x11 false, so the
    // second branch picks wayland. With a single live display no branch applies and platform stays
    // empty.
    if (x11 && wayland) {
        choice.platform = "xcb";
    } else if (xDead && wayland) {
        choice.platform = "wayland";
    } else if (!x11 && !wayland) {
        choice.platform = "offscreen";
        choice.headless = true;
        choice.headlessReason =
            xDead ? QStringLiteral("the display %1 does not answer").arg(display) : QStringLiteral("no display");
    }
    return choice;
}

namespace {
std::optional<PlatformChoice>& decided() {
    static std::optional<PlatformChoice> choice;
    return choice;
}
} // namespace

const PlatformChoice& PlatformChoice::decide(const DisplayProbe& xAnswers) {
    if (!decided())
        decided() = from(QProcessEnvironment::systemEnvironment(), xAnswers);
    return *decided();
}

PlatformChoice PlatformChoice::current() {
    // No probe is passed here, so a DISPLAY that is set counts as answering, and the result is not
    // kept.
    return decided() ? *decided() : from(QProcessEnvironment::systemEnvironment());
}

} // namespace lumenvane
