/*
 * Turns raw XInput 2 button events into primaryButton signals. The constructor opens its own X
 * connection and creates the notifier only once the extension has answered, so an early return
 * leaves the object not watching. From then on, socket activity runs readEvents().
 */
#include "platform/x11/x11_pointer_button_watcher.h"

#include "platform/x11/x11_windows.h"

#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace tt::platform {

X11PointerButtonWatcher::X11PointerButtonWatcher(QObject* parent) : PointerButtonWatcher(parent)
{
    display_ = XOpenDisplay(nullptr);
    if (!display_)
        return;
    int event = 0;
    int error = 0;
    if (!XQueryExtension(display_, "XInputExtension", &inputOpcode_, &event, &error))
        return;
    // Raw events reach the root window even while another client holds a
    // grab from version 2.1 on.
    int major = 2;
    int minor = 2;
    if (XIQueryVersion(display_, &major, &minor) != Success)
        return;
    // One bit per event type: XI_RawButtonPress (15) is bit 7 of byte 1.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XIEventMask mask{XIAllMasterDevices, int(sizeof(bits)), bits};
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    // The notifier only waits for input, so the buffered selection request must be pushed out
    // here.
    XFlush(display_);
    notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &X11PointerButtonWatcher::readEvents);
}

X11PointerButtonWatcher::~X11PointerButtonWatcher()
{
    // Goes before the connection, whose descriptor it watches.
    notifier_.reset();
    if (display_)
        XCloseDisplay(display_);
}

std::optional<QPointF> X11PointerButtonWatcher::pointerLocation() const
{
    return x11::pointerLocation(display_);
}

void X11PointerButtonWatcher::readEvents()
{
    // Events already in Xlib's queue would not activate the notifier again, so the queue is
    // emptied.
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        XGenericEventCookie* cookie = &event.xcookie;
        // XGetEventData comes last, so skipped events have no data to free.
        if (cookie->type != GenericEvent || cookie->extension != inputOpcode_ || !XGetEventData(display_, cookie))
            continue;
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        // Both flags are worked out before XFreeEventData invalidates raw.
        const bool pressed = cookie->evtype == XI_RawButtonPress;
        const bool primary = (cookie->evtype == XI_RawButtonPress || cookie->evtype == XI_RawButtonRelease)
                             && raw->detail == Button1;
        XFreeEventData(display_, cookie);
        if (primary)
            emit primaryButton(pressed, pointerLocation());
    }
}

} // namespace tt::platform
