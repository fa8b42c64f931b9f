#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

#include <functional>

namespace lumenvane {

// What the session offers, decided once at start and handed to whoever needs it: which Qt platform the
// application starts on, whether it runs headless, whether the desktop runs a Wayland session (which
// decides how the panel is shown and how the hot key is bound) and which desktop it is.
//
// Wayland lets no client place a panel at a point or grab a shortcut, so where both displays exist and
// the user chose nothing, X11 (XWayland) is used. With no display at all, or an X display that does not
// answer, the application runs headless: sources, webhook and notifications only.
struct PlatformChoice {
    enum class Desktop { other, gnome, kde };

    QByteArray platform; // for QT_QPA_PLATFORM; empty leaves the choice as it is
    bool headless = false;
    // Why it runs headless, for the one line said at start; empty otherwise.
    QString headlessReason;
    // The desktop runs a Wayland session, whatever platform the application itself is on. Through
    // XWayland the pointer's position is known only over X windows, and X grabs see only the keys sent
    // to X windows.
    bool waylandSession = false;
    Desktop desktop = Desktop::other;

    // Whether an X server answers at `display`; none: not asked (taken as answering).
    using DisplayProbe = std::function<bool(const QString& display)>;

    static PlatformChoice from(const QProcessEnvironment& env, const DisplayProbe& xAnswers = {});

    // Decides the choice for this process from its environment, once: main calls it, with the probe,
    // before anything else runs; later calls return the same.
    static const PlatformChoice& decide(const DisplayProbe& xAnswers);
    // The choice decided for this process; where none was (a test that builds a part alone), the one the
    // environment gives now.
    static PlatformChoice current();
};

} // namespace lumenvane
