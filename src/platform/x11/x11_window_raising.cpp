/*
 * Sends one activation request for a known window over a short-lived X connection, announcing the
 * launch first when a startup id is given, because the window manager judges the activation by it.
 */
#include "platform/x11/x11_window_raising.h"

#include "platform/x11/x11_windows.h"

namespace tt::platform {

bool requestX11WindowActivation(quint64 window, const QByteArray& startupId)
{
    if (window == 0)
        return false;
    x11::Connection connection;
    if (!connection)
        return false;
    if (!startupId.isEmpty())
        x11::announceStartup(connection.display(), x11::WindowId(window), startupId);
    return x11::requestActivation(connection.display(), x11::WindowId(window));
}

} // namespace tt::platform
