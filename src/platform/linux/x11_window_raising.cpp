#include "platform/linux/x11_window_raising.h"

#include <X11/Xlib.h>
#include <memory>

namespace tt::platform {

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

} // namespace

bool requestX11WindowActivation(quint64 window)
{
    if (window == 0)
        return false;
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window);
    event.xclient.message_type = XInternAtom(display.get(), "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; // on the user's behalf
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display.get(), DefaultRootWindow(display.get()), False,
                                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display.get());
    return sent != 0;
}

} // namespace tt::platform
