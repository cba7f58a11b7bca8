/*
 * Requests activation of one window by its id over a connection made for the call; a zero id or no
 * connection gives false.
 */
#include "platform/linux/x11_window_raising.h"

#include "platform/linux/x11_windows.h"

namespace tt::platform {

bool requestX11WindowActivation(quint64 window)
{
    if (window == 0)
        return false;
    x11::Connection connection;
    if (!connection)
        return false;
    return x11::requestActivation(connection.display(), x11::WindowId(window));
}

} // namespace tt::platform
