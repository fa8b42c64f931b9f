#pragma once

#include "platform/GlobalShortcut.h"

#include <QObject>

#include <functional>

namespace lumenvane {

// One system-wide keyboard shortcut that runs `action` on each press, whichever application is in front.
//
// The action never runs inside the event dispatch: each press queues it on this object's thread (the
// main thread), in order. Destroying the HotKey releases the shortcut and drops presses still queued.
// When the shortcut cannot be registered, nothing is reported and nothing ever runs.
class HotKey : public QObject {
    Q_OBJECT
public:
    HotKey(GlobalShortcut& shortcuts, Qt::Key key, Qt::KeyboardModifiers modifiers, std::function<void()> action,
           QObject* parent = nullptr);
    ~HotKey() override;

    HotKey(const HotKey&) = delete;
    HotKey& operator=(const HotKey&) = delete;

    bool isRegistered() const { return m_id != 0; }

private:
    GlobalShortcut& m_shortcuts;
    GlobalShortcut::Id m_id = 0;
    std::function<void()> m_action;
};

} // namespace lumenvane
