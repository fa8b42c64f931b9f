/*
 * Holds at most one grab with the shortcut facility it was last given, and derives the reported
 * state from three fields: whether a choice of facility was made, which one it is, and the id its
 * grab returned. A new choice detaches from the old facility before grabbing from the new one,
 * then tells listeners to read the binding again.
 */
#include "services/HotKey.h"

#include <QTimer>

namespace lumenvane {

HotKey::HotKey(GlobalShortcut& shortcuts, Qt::Key key, Qt::KeyboardModifiers modifiers, std::function<void()> action,
               QObject* parent)
    : HotKey(key, modifiers, std::move(action), parent) {
    useShortcuts(&shortcuts);
}

HotKey::HotKey(Qt::Key key, Qt::KeyboardModifiers modifiers, std::function<void()> action, QObject* parent)
    : QObject(parent), m_key(key), m_modifiers(modifiers), m_action(std::move(action)) {}

HotKey::~HotKey() {
    if (m_shortcuts) {
        // The callback holds a bare `this`, so it is cleared before the release and cannot emit
        // from a half-destroyed object.
        m_shortcuts->onBindingChanged({});
        m_shortcuts->ungrab(m_id);
    }
}

void HotKey::useShortcuts(GlobalShortcut* shortcuts) {
    if (m_shortcuts) {
        m_shortcuts->onBindingChanged({});
        m_shortcuts->ungrab(m_id);
    }
    m_id = 0;
    m_chosen = true;
    m_shortcuts = shortcuts;
    if (m_shortcuts) {
        m_shortcuts->onBindingChanged([this] { emit bindingChanged(); });
        m_id = m_shortcuts->grab(m_key, m_modifiers, [this] {
            // Run after the key event has been handled; `this` as context drops the call once we are gone.
            QTimer::singleShot(0, this, [this] {
                if (m_action)
                    m_action();
            });
        });
    }
    emit bindingChanged();
}

ShortcutBinding HotKey::binding() const {
    using State = ShortcutBinding::State;
    if (!m_chosen)
        return {};
    if (!m_shortcuts)
        return {State::unavailable, std::nullopt, {}};
    if (m_id == 0)
        return {State::refused, std::nullopt, {}};
    if (const std::optional<ShortcutBinding> told = m_shortcuts->binding(m_id))
        return *told;
    return {State::bound, keys(), {}};
}

} // namespace lumenvane
