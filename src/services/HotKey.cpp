#include "services/HotKey.h"

#include <QTimer>

namespace lumenvane {

HotKey::HotKey(GlobalShortcut& shortcuts, Qt::Key key, Qt::KeyboardModifiers modifiers, std::function<void()> action,
               QObject* parent)
    : QObject(parent), m_shortcuts(shortcuts), m_action(std::move(action)) {
    m_id = m_shortcuts.grab(key, modifiers, [this] {
        // Run after the key event has been handled; `this` as context drops the call once we are gone.
        QTimer::singleShot(0, this, [this] {
            if (m_action)
                m_action();
        });
    });
}

HotKey::~HotKey() {
    m_shortcuts.ungrab(m_id);
}

} // namespace lumenvane
