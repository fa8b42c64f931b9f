/*
 * Speaks to the X server and the window manager over the application's own xcb connection, and
 * does nothing or answers false where there is none. The free functions check the widget, take its
 * native window id and then read or write one property or send one message. ClickCatcher keeps
 * four windows that frame a hole: cover() creates them on first use, places and maps them, the
 * event filter turns a press on one into the callback, and release() only unmaps them so that the
 * next cover() can use them again. The destructor destroys them.
 */
#include "ui/platform/X11Windows.h"

#include "ui/platform/X11Connection.h"

#include <QCoreApplication>
#include <QWidget>

namespace lumenvane::X11Windows {

namespace {

using x11::applicationConnection;
using x11::atom;
using x11::XcbReply;

constexpr uint32_t kSourcePager = 2;

// A 32-bit visual (with alpha), for windows that the compositor draws as nothing at all; 0 without one.
xcb_visualid_t argbVisual(const xcb_screen_t* screen) {
    // Other depths are passed over because cover() creates its windows at depth 32, and X refuses
    // a window whose visual does not belong to its depth.
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
        if (d.data->depth != 32)
            continue;
        for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR)
                return v.data->visual_id;
    }
    return 0;
}

// Costs a round trip to the server; XCB_WINDOW_NONE when it fails, on which the callers give up.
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
    // A selection nobody owns still gets a reply, with XCB_WINDOW_NONE as its owner.
    return owner && owner->owner != XCB_WINDOW_NONE;
}

void activate(QWidget* window) {
    xcb_connection_t* c = applicationConnection();
    if (!c || !window || !window->isWindow())
        return;
    // winId() creates the native window if the widget has none yet, so this works before the first
    // show.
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
    // Sent to the root, not to the window: the two substructure masks route it to the window
    // manager, which learns from event.window which window is meant.
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

bool isActive(QWidget* window) {
    xcb_connection_t* c = applicationConnection();
    // Without the WA_WState_Created test, winId() below would create a native window merely to
    // answer a question.
    if (!c || !window || !window->isWindow() || !window->testAttribute(Qt::WA_WState_Created))
        return false;
    const auto id = xcb_window_t(window->winId());
    const xcb_window_t root = rootOf(c, id);
    if (root == XCB_WINDOW_NONE)
        return false;
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1), nullptr));
    // A missing property also yields a reply, with format 0 and no value, so both are checked
    // before the value is read.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return false;
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get())) == id;
}

void setStartupId(QWidget* window, const QByteArray& token) {
    xcb_connection_t* c = applicationConnection();
    if (!c || !window || !window->isWindow())
        return;
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t property = atom(c, "_NET_STARTUP_ID");
    // An empty token removes the property, so a window that is opened again does not keep the
    // token of an earlier request.
    if (token.isEmpty())
        xcb_delete_property(c, id, property);
    else
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, property, atom(c, "UTF8_STRING"), 8, uint32_t(token.size()),
                            token.constData());
    xcb_flush(c);
}

void setFrameExtents(QWidget* window, const QMargins& margins) {
    xcb_connection_t* c = applicationConnection();
    if (!c || !window || !window->isWindow())
        return;
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t property = atom(c, "_GTK_FRAME_EXTENTS");
    // left, right, top, bottom
    const uint32_t extents[4] = {uint32_t(margins.left()), uint32_t(margins.right()), uint32_t(margins.top()),
                                 uint32_t(margins.bottom())};
    // isNull() holds only when all four margins are 0. QMargins(8, 4, 8, 12), given as left, top,
    // right, bottom, is written as 8, 8, 4, 12.
    if (margins.isNull())
        xcb_delete_property(c, id, property);
    else
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, property, XCB_ATOM_CARDINAL, 32, 4, extents);
    xcb_flush(c);
}

ClickCatcher::ClickCatcher(std::function<void()> clicked) : m_clicked(std::move(clicked)) {}

ClickCatcher::~ClickCatcher() {
    if (m_filterInstalled && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    xcb_connection_t* c = applicationConnection();
    if (!c)
        return;
    for (const uint32_t window : m_windows)
        if (window != 0)
            xcb_destroy_window(c, window);
    if (m_colormap != 0)
        xcb_free_colormap(c, m_colormap);
    xcb_flush(c);
}

// May be called repeatedly: the filter, colormap and windows are made once, and later calls only
// move, raise, map or unmap the windows.
void ClickCatcher::cover(const QRect& area, const QRect& hole) {
    xcb_connection_t* c = applicationConnection();
    if (!c)
        return;
    if (!m_filterInstalled) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        m_filterInstalled = true;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t root = screen->root;
    // XWayland gives input-only windows no surface, so the compositor would send them nothing: these are
    // transparent windows (with a visual that has alpha) where there is one, which the compositor draws
    // as nothing.
    const xcb_visualid_t visual = argbVisual(screen);
    // A window whose visual differs from its parent's cannot inherit the parent's colormap;
    // creating it without a matching one fails with BadMatch.
    if (visual != 0 && m_colormap == 0) {
        m_colormap = xcb_generate_id(c);
        xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, m_colormap, root, visual);
    }
    // Above, below, left and right of the hole, each clipped to the area; an empty strip stays unmapped.
    const QRect inner = hole.intersected(area);
    // QRect's right() and bottom() are the last pixels inside. Area 0,0 100x80 with hole 20,10
    // 30x40 gives 0,0 100x10 above, 0,50 100x30 below, 0,10 20x40 left and 50,10 50x40 right.
    // Without a hole in the area, the first strip is the whole area.
    const QRect strips[4] = {
        QRect(area.left(), area.top(), area.width(), inner.isEmpty() ? area.height() : inner.top() - area.top()),
        inner.isEmpty() ? QRect()
                        : QRect(area.left(), inner.bottom() + 1, area.width(), area.bottom() - inner.bottom()),
        inner.isEmpty() ? QRect() : QRect(area.left(), inner.top(), inner.left() - area.left(), inner.height()),
        inner.isEmpty() ? QRect() : QRect(inner.right() + 1, inner.top(), area.right() - inner.right(), inner.height()),
    };
    for (int i = 0; i < 4; ++i) {
        if (m_windows[i] == 0) {
            m_windows[i] = xcb_generate_id(c);
            if (visual != 0) {
                // Values follow the order of the mask bits, lowest first. The border pixel is set
                // although the border is 0 wide, since the default copies the parent's border,
                // which needs equal depths.
                const uint32_t values[] = {0, 0, 1, XCB_EVENT_MASK_BUTTON_PRESS, m_colormap};
                xcb_create_window(c, 32, m_windows[i], root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                                  XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT |
                                      XCB_CW_EVENT_MASK | XCB_CW_COLORMAP,
                                  values);
            } else {
                const uint32_t values[] = {1, XCB_EVENT_MASK_BUTTON_PRESS};
                xcb_create_window(c, 0, m_windows[i], root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                                  XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
            }
        }
        const QRect& r = strips[i];
        // X rejects a width or height of 0, and an earlier call may have left this window mapped.
        if (r.width() <= 0 || r.height() <= 0) {
            xcb_unmap_window(c, m_windows[i]);
            continue;
        }
        const uint32_t geometry[] = {uint32_t(r.x()), uint32_t(r.y()), uint32_t(r.width()), uint32_t(r.height()),
                                     XCB_STACK_MODE_ABOVE};
        xcb_configure_window(c, m_windows[i],
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_STACK_MODE,
                             geometry);
        // Mapped only after it is configured, so it never appears at its initial 1x1 size.
        xcb_map_window(c, m_windows[i]);
    }
    xcb_flush(c);
    m_covering = true;
}

void ClickCatcher::release() {
    if (!m_covering)
        return;
    // Cleared before the connection is looked up, so the filter stops reporting even if the
    // connection is gone.
    m_covering = false;
    xcb_connection_t* c = applicationConnection();
    if (!c)
        return;
    for (const uint32_t window : m_windows)
        if (window != 0)
            xcb_unmap_window(c, window);
    xcb_flush(c);
}

bool ClickCatcher::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) {
    Q_UNUSED(result);
    // After release(), a press still waiting in the queue is passed on without running the
    // callback.
    if (!m_covering || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_BUTTON_PRESS)
        return false;
    const auto* press = reinterpret_cast<const xcb_button_press_event_t*>(event);
    for (const uint32_t window : m_windows)
        if (window != 0 && press->event == window) {
            // The callback may call release(), which leaves the window ids alone; returning true
            // keeps the press from Qt.
            if (m_clicked)
                m_clicked();
            return true;
        }
    return false;
}

} // namespace lumenvane::X11Windows
