#include "ui/platform/TaskbarHints.h"

#include "ui/platform/X11Connection.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace lumenvane::TaskbarHints {

namespace {

using x11::applicationConnection;
using x11::atom;
using x11::FreeDeleter;
using x11::XcbReply;

constexpr uint32_t kRemove = 0;
constexpr uint32_t kAdd = 1;
constexpr uint32_t kSourceApplication = 1;

// The window named by a window property, or none.
xcb_window_t windowProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    const XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return XCB_WINDOW_NONE;
    return *static_cast<xcb_window_t*>(xcb_get_property_value(reply.get()));
}

// An EWMH window manager is running: the root names a check window that names itself (a manager that
// died leaves the root's property behind, pointing at a window that is gone).
bool managerRunning(xcb_connection_t* c, xcb_window_t root) {
    const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
    const xcb_window_t child = windowProperty(c, root, check);
    return child != XCB_WINDOW_NONE && windowProperty(c, child, check) == child;
}

void writeProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t state, const QList<xcb_atom_t>& hints,
                   bool listed) {
    QList<xcb_atom_t> states;
    const XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, state, XCB_ATOM_ATOM, 0, 1024), nullptr));
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        const int count = xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_atom_t));
        for (int i = 0; i < count; ++i)
            if (!hints.contains(values[i]))
                states.append(values[i]);
    }
    if (!listed)
        states.append(hints);
    if (states.isEmpty())
        xcb_delete_property(c, window, state);
    else
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32, uint32_t(states.size()),
                            states.constData());
}

// Applies the states on each showing of the widget it watches; lives as the widget's child.
class ShowWatcher : public QObject {
public:
    ShowWatcher(QWidget* dialog, std::function<bool()> listed) : QObject(dialog), m_listed(std::move(listed)) {
        dialog->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        // As for the application's windows: the show event comes before the map request, and a
        // manager still handling an earlier unmap may clear the states, so they are asked for again.
        QPointer<QWidget> dialog = static_cast<QWidget*>(watched);
        apply(dialog, m_listed(), false);
        QMetaObject::invokeMethod(
            this,
            [this, dialog] {
                if (dialog && dialog->isVisible())
                    apply(dialog, m_listed(), true);
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    std::function<bool()> m_listed;
};

} // namespace

void applyOnShow(QWidget* dialog, std::function<bool()> listed) {
    if (dialog && listed)
        new ShowWatcher(dialog, std::move(listed));
}

void apply(QWidget* window, bool listed, bool managed) {
    xcb_connection_t* c = applicationConnection();
    if (!c || !window || !window->isWindow())
        return;
    const auto id = xcb_window_t(window->winId());
    const XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
    if (!geometry)
        return;
    const xcb_window_t root = geometry->root;
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    // KWin's window switcher ignores the first two and follows KDE's own state.
    const QList<xcb_atom_t> hints = {atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), atom(c, "_NET_WM_STATE_SKIP_PAGER"),
                                     atom(c, "_KDE_NET_WM_STATE_SKIP_SWITCHER")};

    if (!managed || !managerRunning(c, root)) {
        writeProperty(c, id, state, hints, listed);
    } else {
        // The manager owns the property of a managed window: ask it (EWMH _NET_WM_STATE client message),
        // two states a message.
        for (qsizetype i = 0; i < hints.size(); i += 2) {
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = id;
            event.type = state;
            event.data.data32[0] = listed ? kRemove : kAdd;
            event.data.data32[1] = hints.at(i);
            event.data.data32[2] = i + 1 < hints.size() ? hints.at(i + 1) : xcb_atom_t(XCB_ATOM_NONE);
            event.data.data32[3] = kSourceApplication;
            xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&event));
        }
    }
    xcb_flush(c);
}

} // namespace lumenvane::TaskbarHints
