/*
 * Opens a connection to the named display and closes it, reporting whether the opening succeeded.
 */
#include "platform/x11/x11_display.h"

#include <X11/Xlib.h>

namespace tt::platform {

bool canOpenX11Display(const QByteArray& displayName)
{
    Display* connection = XOpenDisplay(displayName.constData());
    if (!connection)
        return false;
    XCloseDisplay(connection);
    return true;
}

} // namespace tt::platform
