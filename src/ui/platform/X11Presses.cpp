#include "ui/platform/X11Presses.h"

#include "ui/platform/X11Connection.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <xcb/xinput.h>

namespace lumenvane {

namespace {

using x11::XcbReply;

// Buttons 4 to 7 are the wheel's steps.
bool isWheel(uint32_t button) {
    return button >= 4 && button <= 7;
}

} // namespace

X11Presses::X11Presses(QObject* parent) : QObject(parent) {
    // Only where the application itself runs on X11.
    if (!x11::applicationConnection())
        return;
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    const xcb_query_extension_reply_t* xinput = xcb_get_extension_data(c, &xcb_input_id);
    bool rawToAll = false;
    if (screens.rem && xinput && xinput->present) {
        // From 2.1 on, raw events reach every listener on the root window, grabs or not.
        XcbReply<xcb_input_xi_query_version_reply_t> version(
            xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 1), nullptr));
        rawToAll =
            version && (version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 1));
    }
    if (!rawToAll) {
        xcb_disconnect(c);
        return;
    }
    m_connection = c;
    m_root = screens.data->root;
    m_xinputOpcode = xinput->major_opcode;
    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS)};
    xcb_input_xi_select_events(c, m_root, 1, &selection.head);
    xcb_flush(c);
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &X11Presses::readEvents);
}

X11Presses::~X11Presses() {
    m_notifier.reset();
    if (m_connection)
        xcb_disconnect(m_connection);
}

void X11Presses::catchUp() {
    if (!m_connection)
        return;
    // The server answers after it has sent every event it made before this request came in.
    const XcbReply<xcb_get_input_focus_reply_t> roundTrip(
        xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    readEvents();
}

void X11Presses::readEvents() {
    if (!m_connection)
        return;
    // Also what an earlier wait for a reply read into the queue.
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        const XcbReply<xcb_generic_event_t> owned(event);
        if ((event->response_type & 0x7f) != XCB_GE_GENERIC)
            continue;
        const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
        if (generic->extension != m_xinputOpcode || generic->event_type != XCB_INPUT_RAW_BUTTON_PRESS)
            continue;
        const auto* raw = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event);
        if (isWheel(raw->detail))
            continue;
        // A raw event carries no position: the pointer's, asked at once, is where the press was.
        const XcbReply<xcb_query_pointer_reply_t> pointer(
            xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_root), nullptr));
        if (!pointer)
            continue;
        const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
        emit pressed((QPointF(pointer->root_x, pointer->root_y) / ratio).toPoint(), raw->time);
    }
    if (xcb_connection_has_error(m_connection)) {
        // The display went away; nothing more will come.
        m_notifier.reset();
        xcb_disconnect(m_connection);
        m_connection = nullptr;
    }
}

} // namespace lumenvane
