#pragma once

#include <Qt>

#include <functional>

namespace lumenvane {

// System-wide keyboard shortcuts: a key combination that reaches us whichever application is in front.
class GlobalShortcut {
public:
    // 0 is never a valid registration.
    using Id = int;

    virtual ~GlobalShortcut() = default;

    // Registers `key` with exactly `modifiers` (Control, Alt, Shift, Meta); `pressed` runs inside the
    // event dispatch, once per press (holding the keys down does not repeat it). Returns 0 when nothing
    // was registered: no desktop facility for it, a key it cannot map, or another application owns it.
    virtual Id grab(Qt::Key key, Qt::KeyboardModifiers modifiers, std::function<void()> pressed) = 0;

    // Releases a registration; unknown ids and 0 are ignored.
    virtual void ungrab(Id id) = 0;
};

} // namespace lumenvane
