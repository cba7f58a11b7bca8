/*
 * Finds a process's window in the window manager's client lists and asks for it to be activated,
 * over an X connection that lives for this one call. The stacking list is tried first and the
 * plain client list second, and the last window in it whose _NET_WM_PID matches is taken.
 */
#include "platform/x11/x11_window_activation.h"

#include "platform/x11/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <optional>
#include <vector>

namespace tt::platform {

bool activateX11WindowOfProcess(qint32 processIdentifier)
{
    if (processIdentifier <= 0)
        return false;
    x11::Connection connection;
    if (!connection)
        return false;
    Display* display = connection.display();
    const Window root = DefaultRootWindow(display);
    // Bottom to top, so the last match is the window the user saw last.
    std::vector<unsigned long> windows = x11::listProperty(display, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    // This list is in mapping order, so here the last match is the newest window, not the
    // top-most.
    if (windows.empty())
        windows = x11::listProperty(display, root, "_NET_CLIENT_LIST", XA_WINDOW);
    std::optional<Window> target;
    for (const unsigned long window : windows) {
        const std::vector<unsigned long> pid = x11::listProperty(display, Window(window), "_NET_WM_PID", XA_CARDINAL);
        // A window without the property gives an empty list and is passed over.
        if (pid.size() == 1 && qint64(pid.front()) == processIdentifier)
            target = Window(window);
    }
    if (!target)
        return false;

    return x11::requestActivation(display, *target);
}

} // namespace tt::platform
