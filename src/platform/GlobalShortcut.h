#pragma once

#include <QKeyCombination>
#include <QString>
#include <Qt>

#include <functional>
#include <optional>

namespace lumenvane {

// What the desktop made of a shortcut the application asked for.
struct ShortcutBinding {
    enum class State {
        pending,     // asked, no answer yet
        bound,       // the keys run it
        refused,     // the desktop or another application keeps the keys
        unavailable, // the desktop offers no way to bind a shortcut
    };
    State state = State::pending;
    // The keys that run it, as the desktop reports them: a combination, or the desktop's own words.
    std::optional<QKeyCombination> keys;
    QString description;

    friend bool operator==(const ShortcutBinding&, const ShortcutBinding&) = default;
};

// System-wide keyboard shortcuts: a key combination that reaches us whichever application is in front.
class GlobalShortcut {
public:
    // 0 is never a valid registration.
    using Id = int;

    virtual ~GlobalShortcut() = default;

    // Registers `key` with exactly `modifiers` (Control, Alt, Shift, Meta); `pressed` runs inside the
    // event dispatch, once per press (holding the keys down does not repeat it). Returns 0 when nothing
    // was registered: no desktop facility for it, a key it cannot map, or another application owns it.
    // A desktop that answers later registers at once and tells the outcome through binding().
    virtual Id grab(Qt::Key key, Qt::KeyboardModifiers modifiers, std::function<void()> pressed) = 0;

    // Releases a registration; unknown ids and 0 are ignored.
    virtual void ungrab(Id id) = 0;

    // What the desktop bound for `id`, where it says more than the registration itself (it answers
    // later, or binds other keys than asked); none means bound as asked.
    virtual std::optional<ShortcutBinding> binding(Id id) const {
        (void)id;
        return std::nullopt;
    }

    // Runs `changed` each time what binding() answers may have changed.
    void onBindingChanged(std::function<void()> changed) { m_bindingChanged = std::move(changed); }

protected:
    void bindingChanged() const {
        if (m_bindingChanged)
            m_bindingChanged();
    }

private:
    std::function<void()> m_bindingChanged;
};

} // namespace lumenvane
