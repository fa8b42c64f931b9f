#pragma once

#include "platform/GlobalShortcut.h"

#include <QObject>

#include <functional>

namespace lumenvane {

// One system-wide keyboard shortcut that runs `action` on each press, whichever application is in front.
//
// The action never runs inside the event dispatch: each press queues it on this object's thread (the
// main thread), in order. Destroying the HotKey releases the shortcut and drops presses still queued.
// When the shortcut cannot be registered, nothing ever runs; binding() says so, for the settings to show.
class HotKey : public QObject {
    Q_OBJECT
public:
    HotKey(GlobalShortcut& shortcuts, Qt::Key key, Qt::KeyboardModifiers modifiers, std::function<void()> action,
           QObject* parent = nullptr);
    // Registers once told which facility the desktop offers (useShortcuts); the binding is pending until then.
    HotKey(Qt::Key key, Qt::KeyboardModifiers modifiers, std::function<void()> action, QObject* parent = nullptr);
    ~HotKey() override;

    HotKey(const HotKey&) = delete;
    HotKey& operator=(const HotKey&) = delete;

    // Registers through `shortcuts`, releasing an earlier registration; none: the desktop offers no way.
    void useShortcuts(GlobalShortcut* shortcuts);

    bool isRegistered() const { return m_id != 0; }
    QKeyCombination keys() const { return QKeyCombination(m_modifiers, m_key); }
    ShortcutBinding binding() const;

signals:
    void bindingChanged();

private:
    GlobalShortcut* m_shortcuts = nullptr;
    bool m_chosen = false;
    Qt::Key m_key;
    Qt::KeyboardModifiers m_modifiers;
    GlobalShortcut::Id m_id = 0;
    std::function<void()> m_action;
};

} // namespace lumenvane
