#include "ui/platform/X11GlobalShortcut.h"

#include "ui/platform/X11Connection.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xinput.h>

namespace lumenvane {

namespace {

constexpr uint32_t kNumLockKeysym = 0xff7f;
// XKB's notifications share one event code; the second byte says which (XKBproto.h).
constexpr uint8_t kXkbNewKeyboardNotify = 0;
constexpr uint8_t kXkbMapNotify = 1;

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
    m_numLockMask = findNumLockMask();
    // Qt's connection uses XKB, and the server then tells it of layout changes in XKB's own events
    // rather than the core MappingNotify.
    const char xkbName[] = "XKEYBOARD";
    XcbReply<xcb_query_extension_reply_t> xkb(xcb_query_extension_reply(
        m_connection, xcb_query_extension(m_connection, sizeof xkbName - 1, xkbName), nullptr));
    if (xkb && xkb->present)
        m_xkbEvent = xkb->first_event;
    // Raw events reach the root window's listeners regardless of grabs from XInput 2.1 on. Asking for
    // the version again on a connection that already has one (Qt's) answers with an error we ignore:
    // the server then keeps the version the connection has, which is newer.
    const xcb_query_extension_reply_t* xinput = xcb_get_extension_data(m_connection, &xcb_input_id);
    if (xinput && xinput->present) {
        xcb_generic_error_t* refused = nullptr;
        XcbReply<xcb_input_xi_query_version_reply_t> version(
            xcb_input_xi_query_version_reply(m_connection, xcb_input_xi_query_version(m_connection, 2, 1), &refused));
        XcbReply<xcb_generic_error_t> ignored(refused);
        if (!version || version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 1))
            m_xinputOpcode = xinput->major_opcode;
    }
}

uint16_t X11GlobalShortcut::findNumLockMask() const {
    // NumLock sits on whichever modifier the keyboard map puts it; Mod2 almost everywhere.
    uint16_t mask = XCB_MOD_MASK_2;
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
                    mask = uint16_t(1u << mod);
            }
        }
    }
    return mask;
}

QList<uint8_t> X11GlobalShortcut::keycodesOf(uint32_t keysym) const {
    // A table of its own each time, so it is never older than the server's mapping.
    QList<uint8_t> keycodes;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(m_connection);
    if (std::unique_ptr<xcb_keycode_t, FreeDeleter> codes{xcb_key_symbols_get_keycode(symbols, keysym)}) {
        for (const xcb_keycode_t* c = codes.get(); *c != XCB_NO_SYMBOL; ++c) {
            if (!keycodes.contains(*c))
                keycodes.append(*c);
        }
    }
    xcb_key_symbols_free(symbols);
    return keycodes;
}

X11GlobalShortcut::~X11GlobalShortcut() {
    if (m_filterInstalled && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    for (const Grab& grab : std::as_const(m_grabs))
        release(grab);
    if (!m_grabs.isEmpty())
        selectRawReleases(false);
}

void X11GlobalShortcut::selectRawReleases(bool on) {
    if (!m_xinputOpcode)
        return;
    // Master devices only: Qt selects its own events on the root window for all devices, and a
    // selection replaces the connection's earlier one for the same device.
    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, on ? uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE) : 0u};
    for (const uint32_t root : roots())
        xcb_input_xi_select_events(m_connection, root, 1, &selection.head);
    xcb_flush(m_connection);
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
    grab.keysym = keysym;
    grab.modifiers = maskOf(modifiers);
    grab.pressed = std::move(pressed);
    grab.keycodes = keycodesOf(keysym);
    if (grab.keycodes.isEmpty() || !take(grab))
        return 0;
    if (m_grabs.isEmpty())
        selectRawReleases(true);
    const Id id = m_nextId++;
    m_grabs.insert(id, std::move(grab));
    return id;
}

bool X11GlobalShortcut::take(Grab& grab) {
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
        grab.keycodes.clear();
    }
    return !refused;
}

void X11GlobalShortcut::mappingChanged() {
    // One layout switch sends several notifications, and most changes of the map move none of our
    // keys: the grabs are renewed only when a keycode or the NumLock modifier has moved.
    const uint16_t numLockMask = findNumLockMask();
    QHash<Id, QList<uint8_t>> keycodes;
    bool moved = numLockMask != m_numLockMask;
    for (auto it = m_grabs.cbegin(); it != m_grabs.cend(); ++it) {
        keycodes.insert(it.key(), keycodesOf(it->keysym));
        moved = moved || keycodes.value(it.key()) != it->keycodes;
    }
    if (!moved)
        return;
    // Released under the old keycodes and NumLock modifier, taken under the new ones. A combination
    // another application took meanwhile stays ours in name only until the next change.
    for (const Grab& grab : std::as_const(m_grabs))
        release(grab);
    m_numLockMask = numLockMask;
    for (auto it = m_grabs.begin(); it != m_grabs.end(); ++it) {
        it->keycodes = keycodes.value(it.key());
        take(*it);
    }
    m_held.clear();
    m_lastReleaseKey = 0;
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
    if (m_grabs.isEmpty()) {
        selectRawReleases(false);
        m_held.clear();
    }
}

void X11GlobalShortcut::keyReleased(uint8_t keycode, uint32_t time) {
    m_held.removeAll(keycode);
    m_lastReleaseKey = keycode;
    m_lastReleaseTime = time;
}

bool X11GlobalShortcut::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!m_connection || eventType != "xcb_generic_event_t" || m_grabs.isEmpty())
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t type = event->response_type & 0x7f;
    // Seen, never taken: Qt follows the mapping too.
    if (type == XCB_MAPPING_NOTIFY) {
        if (reinterpret_cast<const xcb_mapping_notify_event_t*>(event)->request != XCB_MAPPING_POINTER)
            mappingChanged();
        return false;
    }
    if (m_xkbEvent && type == m_xkbEvent) {
        const uint8_t xkbType = reinterpret_cast<const uint8_t*>(event)[1];
        if (xkbType == kXkbNewKeyboardNotify || xkbType == kXkbMapNotify)
            mappingChanged();
        return false;
    }
    if (type == XCB_GE_GENERIC) {
        const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
        if (!m_xinputOpcode || generic->extension != m_xinputOpcode || generic->event_type != XCB_INPUT_RAW_KEY_RELEASE)
            return false;
        // Only we ask for raw releases; they are for no window of Qt's.
        const auto* raw = reinterpret_cast<const xcb_input_raw_key_release_event_t*>(event);
        if (raw->detail <= 0xff && m_held.contains(uint8_t(raw->detail)))
            keyReleased(uint8_t(raw->detail), raw->time);
        return true;
    }
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    if (type == XCB_KEY_RELEASE) {
        // Matched on the key alone: the modifiers may have been let go first. When the raw release
        // came first, the key's own release (same key, same time) is still ours to swallow.
        if (!m_held.contains(key->detail) && !(key->detail == m_lastReleaseKey && key->time == m_lastReleaseTime))
            return false;
        keyReleased(key->detail, key->time);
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
