#include "ui/platform/X11Display.h"

#include <xcb/xcb.h>

namespace lumenvane::X11Display {

bool answers(const QString& display) {
    const QByteArray name = display.toLocal8Bit();
    xcb_connection_t* connection = xcb_connect(name.constData(), nullptr);
    // A failed connection is an object too, in an error state; it is freed the same way.
    const bool ok = connection && xcb_connection_has_error(connection) == 0 && xcb_get_setup(connection);
    if (connection)
        xcb_disconnect(connection);
    return ok;
}

} // namespace lumenvane::X11Display
