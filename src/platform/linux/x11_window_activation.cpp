/*
 * Brings a window of a given process to the front by asking the window manager. It lists the
 * managed windows from the root window, picks the topmost one whose process number matches, and
 * sends the root an activation message naming it. The connection lasts for one call.
 */
#include "platform/linux/x11_window_activation.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <memory>
#include <optional>
#include <vector>

namespace tt::platform {

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// Every item of a 32-bit window property of the given type.
std::vector<unsigned long> listProperty(Display* display, Window window, const char* name, Atom type)
{
    // An empty list stands for a missing property, a failed read and a wrong type or format alike,
    // so callers test only for emptiness or size.
    std::vector<unsigned long> values;
    const Atom property = XInternAtom(display, name, True);
    if (property == None)
        return values;
    Atom actualType = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 65536, False, type, &actualType, &format, &items, &after, &data)
            != Success
        || !data)
        return values;
    if (actualType == type && format == 32) {
        const auto* items32 = reinterpret_cast<const unsigned long*>(data);
        values.assign(items32, items32 + items);
    }
    XFree(data);
    return values;
}

} // namespace

bool activateX11WindowOfProcess(qint32 processIdentifier)
{
    if (processIdentifier <= 0)
        return false;
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display)
        return false;
    const Window root = DefaultRootWindow(display.get());
    // Bottom to top, so the last match is the window the user saw last.
    std::vector<unsigned long> windows = listProperty(display.get(), root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    // The fallback list is in the order the windows were mapped, not stacked, so there the last
    // match is the newest window.
    if (windows.empty())
        windows = listProperty(display.get(), root, "_NET_CLIENT_LIST", XA_WINDOW);
    std::optional<Window> target;
    for (const unsigned long window : windows) {
        const std::vector<unsigned long> pid = listProperty(display.get(), Window(window), "_NET_WM_PID", XA_CARDINAL);
        // No break here: a later match replaces an earlier one. If windows A, B, C are stacked
        // upwards and A and C belong to the process, C is chosen. A window without a process
        // number gives an empty list and is passed over.
        if (pid.size() == 1 && qint64(pid.front()) == processIdentifier)
            target = Window(window);
    }
    if (!target)
        return false;

    const Atom activeWindow = XInternAtom(display.get(), "_NET_ACTIVE_WINDOW", False);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = *target;
    event.xclient.message_type = activeWindow;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; // a request on the user's behalf: not refused as focus stealing
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    // The message goes to the root with these two masks because that is where a window manager
    // listens for such requests. A nonzero result means only that the event was sent, not that the
    // window came forward.
    const Status sent = XSendEvent(display.get(), root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display.get());
    return sent != 0;
}

} // namespace tt::platform
