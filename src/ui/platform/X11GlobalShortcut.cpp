#include "ui/platform/X11GlobalShortcut.h"

#include "ui/platform/X11Connection.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace lumenvane {

namespace {

constexpr uint32_t kNumLockKeysym = 0xff7f;
constexpr uint8_t kBadAccess = 10;

// The keysym of a key we can grab: letters, digits and function keys.
uint32_t keysymOf(Qt::Key key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return 0x61 + uint32_t(key - Qt::Key_A); // lower-case keysyms: the unshifted key
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return 0x30 + uint32_t(key - Qt::Key_0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return 0xffbe + uint32_t(key - Qt::Key_F1);
    return 0;
}

uint16_t maskOf(Qt::KeyboardModifiers modifiers) {
    uint16_t mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Qt::AltModifier)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & Qt::MetaModifier)
        mask |= XCB_MOD_MASK_4;
    return mask;
}

using x11::applicationConnection;
using x11::FreeDeleter;
using x11::XcbReply;

} // namespace

X11GlobalShortcut::X11GlobalShortcut() : X11GlobalShortcut(applicationConnection()) {
    if (m_connection && QCoreApplication::instance()) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        m_filterInstalled = true;
    }
}

X11GlobalShortcut::X11GlobalShortcut(xcb_connection_t* connection) : m_connection(connection) {
    if (m_connection && xcb_connection_has_error(m_connection))
        m_connection = nullptr;
    if (!m_connection)
        return;
    // NumLock sits on whichever modifier the keyboard map puts it; Mod2 almost everywhere.
    m_numLockMask = XCB_MOD_MASK_2;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(m_connection);
    std::unique_ptr<xcb_keycode_t, FreeDeleter> numLock(xcb_key_symbols_get_keycode(symbols, kNumLockKeysym));
    xcb_key_symbols_free(symbols);
    XcbReply<xcb_get_modifier_mapping_reply_t> map(
        xcb_get_modifier_mapping_reply(m_connection, xcb_get_modifier_mapping(m_connection), nullptr));
    if (numLock && map) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
        const int perModifier = map->keycodes_per_modifier;
        for (int mod = 0; mod < 8; ++mod) {
            for (int i = 0; i < perModifier; ++i) {
                if (codes[mod * perModifier + i] == *numLock)
                    m_numLockMask = uint16_t(1u << mod);
            }
        }
    }
}

X11GlobalShortcut::~X11GlobalShortcut() {
    if (m_filterInstalled && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    for (const Grab& grab : std::as_const(m_grabs))
        release(grab);
}

uint16_t X11GlobalShortcut::lockMasks() const {
    return uint16_t(m_numLockMask | XCB_MOD_MASK_LOCK);
}

QList<uint32_t> X11GlobalShortcut::roots() const {
    QList<uint32_t> result;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(m_connection)); it.rem; xcb_screen_next(&it))
        result.append(it.data->root);
    return result;
}

GlobalShortcut::Id X11GlobalShortcut::grab(Qt::Key key, Qt::KeyboardModifiers modifiers,
                                           std::function<void()> pressed) {
    const uint32_t keysym = keysymOf(key);
    if (!m_connection || keysym == 0)
        return 0;

    Grab grab;
    grab.modifiers = maskOf(modifiers);
    grab.pressed = std::move(pressed);
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(m_connection);
    if (std::unique_ptr<xcb_keycode_t, FreeDeleter> codes{xcb_key_symbols_get_keycode(symbols, keysym)}) {
        for (const xcb_keycode_t* c = codes.get(); *c != XCB_NO_SYMBOL; ++c) {
            if (!grab.keycodes.contains(*c))
                grab.keycodes.append(*c);
        }
    }
    xcb_key_symbols_free(symbols);
    if (grab.keycodes.isEmpty())
        return 0;

    const uint16_t variants[] = {0, m_numLockMask, XCB_MOD_MASK_LOCK, lockMasks()};
    QList<xcb_void_cookie_t> cookies;
    for (const uint32_t root : roots()) {
        for (const uint8_t keycode : std::as_const(grab.keycodes)) {
            for (const uint16_t extra : variants)
                cookies.append(xcb_grab_key_checked(m_connection, 1, root, uint16_t(grab.modifiers | extra), keycode,
                                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
    }
    bool refused = false;
    for (const xcb_void_cookie_t cookie : std::as_const(cookies)) {
        // BadAccess: another client holds this combination. Anything else is as final; either way the
        // shortcut is all or nothing, so a lock key never decides whether it works.
        XcbReply<xcb_generic_error_t> error(xcb_request_check(m_connection, cookie));
        if (error)
            refused = true;
    }
    if (refused) {
        release(grab);
        return 0;
    }
    const Id id = m_nextId++;
    m_grabs.insert(id, std::move(grab));
    return id;
}

void X11GlobalShortcut::release(const Grab& grab) {
    const uint16_t variants[] = {0, m_numLockMask, XCB_MOD_MASK_LOCK, lockMasks()};
    for (const uint32_t root : roots()) {
        for (const uint8_t keycode : grab.keycodes) {
            for (const uint16_t extra : variants)
                xcb_ungrab_key(m_connection, keycode, root, uint16_t(grab.modifiers | extra));
        }
    }
    xcb_flush(m_connection);
}

void X11GlobalShortcut::ungrab(Id id) {
    const auto it = m_grabs.find(id);
    if (it == m_grabs.end())
        return;
    const Grab grab = std::move(*it);
    m_grabs.erase(it);
    release(grab);
}

bool X11GlobalShortcut::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!m_connection || eventType != "xcb_generic_event_t" || m_grabs.isEmpty())
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    if (type == XCB_KEY_RELEASE) {
        // Matched on the key alone: the modifiers may have been let go first.
        if (!m_held.contains(key->detail))
            return false;
        m_held.removeAll(key->detail);
        m_lastReleaseKey = key->detail;
        m_lastReleaseTime = key->time;
        return true;
    }
    const uint16_t state = key->state & ~lockMasks() & 0xff;
    for (auto it = m_grabs.cbegin(); it != m_grabs.cend(); ++it) {
        if (!it->keycodes.contains(key->detail) || state != it->modifiers)
            continue;
        // A held key repeats either as presses alone or as release-press pairs with one time stamp.
        const bool repeat =
            m_held.contains(key->detail) || (key->detail == m_lastReleaseKey && key->time == m_lastReleaseTime);
        if (!m_held.contains(key->detail))
            m_held.append(key->detail);
        if (!repeat) {
            const std::function<void()> pressed = it->pressed; // the callback may ungrab
            if (pressed)
                pressed();
        }
        return true;
    }
    return false;
}

} // namespace lumenvane
