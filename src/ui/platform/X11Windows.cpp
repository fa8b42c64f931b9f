#include "ui/platform/X11Windows.h"

#include "ui/platform/X11Connection.h"

#include <QWidget>

namespace lumenvane::X11Windows {

namespace {

using x11::applicationConnection;
using x11::XcbReply;

constexpr uint32_t kSourcePager = 2;

xcb_atom_t atom(xcb_connection_t* c, const char* name, bool onlyIfExists = false) {
    const XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, onlyIfExists, uint16_t(qstrlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_window_t rootOf(xcb_connection_t* c, xcb_window_t window) {
    const XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    return geometry ? geometry->root : xcb_window_t(XCB_WINDOW_NONE);
}

} // namespace

bool compositorRunning() {
    xcb_connection_t* c = applicationConnection();
    if (!c)
        return false;
    const xcb_atom_t selection = atom(c, "_NET_WM_CM_S0", true);
    if (selection == XCB_ATOM_NONE)
        return false;
    const XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
}

void activate(QWidget* window) {
    xcb_connection_t* c = applicationConnection();
    if (!c || !window || !window->isWindow())
        return;
    const auto id = xcb_window_t(window->winId());
    const xcb_window_t root = rootOf(c, id);
    if (root == XCB_WINDOW_NONE)
        return;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = id;
    event.type = atom(c, "_NET_ACTIVE_WINDOW");
    event.data.data32[0] = kSourcePager;
    event.data.data32[1] = XCB_CURRENT_TIME;
    event.data.data32[2] = XCB_WINDOW_NONE;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

void setStartupId(QWidget* window, const QByteArray& token) {
    xcb_connection_t* c = applicationConnection();
    if (!c || !window || !window->isWindow())
        return;
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t property = atom(c, "_NET_STARTUP_ID");
    if (token.isEmpty())
        xcb_delete_property(c, id, property);
    else
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, property, atom(c, "UTF8_STRING"), 8, uint32_t(token.size()),
                            token.constData());
    xcb_flush(c);
}

} // namespace lumenvane::X11Windows
