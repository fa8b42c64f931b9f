#pragma once

#include "platform/GlobalShortcut.h"

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QList>

#include <cstdint>

struct xcb_connection_t;

namespace lumenvane {

// Global shortcuts on X11: passive key grabs on the root windows, through the application's own xcb
// connection, with the key events picked out in a native event filter.
//
// Each combination is grabbed four times (plain, with NumLock, with CapsLock, with both) so the lock
// keys do not get in the way. A grab refused with BadAccess means another application owns the
// combination: the registration fails quietly. Without an X11 connection (offscreen, Wayland) nothing
// is ever registered.
//
// The keycodes and the NumLock modifier are looked up again, and every combination grabbed anew, when the
// keyboard's mapping changes (another layout, NumLock moved to another modifier): the core MappingNotify,
// or XKB's new-keyboard and map notifications on a connection that uses XKB, as Qt's does.
//
// A press runs the action once, however long the key is held. Whether the key is still down is learnt
// from the server's raw key releases (XInput 2), which reach us whatever holds the keyboard: the key's
// own release goes to whoever holds the keyboard at that moment, which need not be us (our panel may
// close on the press and give the keyboard back before the key comes up).
class X11GlobalShortcut final : public GlobalShortcut, public QAbstractNativeEventFilter {
public:
    // Uses the connection of the running QGuiApplication, if it is on X11.
    X11GlobalShortcut();
    // Uses `connection` (or none); for tests. The filter still has to be installed on the application.
    explicit X11GlobalShortcut(xcb_connection_t* connection);
    ~X11GlobalShortcut() override;

    X11GlobalShortcut(const X11GlobalShortcut&) = delete;
    X11GlobalShortcut& operator=(const X11GlobalShortcut&) = delete;

    bool isAvailable() const { return m_connection != nullptr; }

    Id grab(Qt::Key key, Qt::KeyboardModifiers modifiers, std::function<void()> pressed) override;
    void ungrab(Id id) override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct Grab {
        uint32_t keysym = 0;
        QList<uint8_t> keycodes;
        uint16_t modifiers = 0;
        std::function<void()> pressed;
    };

    // Grabs every variant of `grab`; false when any was refused, which leaves none of them held.
    bool take(Grab& grab);
    void release(const Grab& grab);
    void mappingChanged();
    uint16_t findNumLockMask() const;
    QList<uint8_t> keycodesOf(uint32_t keysym) const;
    QList<uint32_t> roots() const;
    uint16_t lockMasks() const;
    void selectRawReleases(bool on);
    void keyReleased(uint8_t keycode, uint32_t time);

    xcb_connection_t* m_connection = nullptr;
    bool m_filterInstalled = false;
    uint16_t m_numLockMask = 0;
    // The XInput extension's major opcode; 0 without XInput 2.
    uint8_t m_xinputOpcode = 0;
    // The XKB extension's first event code; 0 without XKB.
    uint8_t m_xkbEvent = 0;
    Id m_nextId = 1;
    QHash<Id, Grab> m_grabs;
    // Auto-repeat: held keys, and the last release (a repeat's release and press share a time stamp).
    QList<uint8_t> m_held;
    uint8_t m_lastReleaseKey = 0;
    uint32_t m_lastReleaseTime = 0;
};

} // namespace lumenvane
