/*
 * Turns property changes on the root window into activeApplicationChanged signals. The constructor
 * opens the connection, subscribes and takes the first reading. From then on the socket notifier
 * runs readEvents, which drains the queue and has readActiveApplication renew current_ and emit
 * it.
 */
#include "platform/x11/x11_active_window_watcher.h"

#include "platform/x11/x11_frontmost_application.h"

#include <QSocketNotifier>

#include <X11/Xlib.h>

namespace tt::platform {

X11ActiveWindowWatcher::X11ActiveWindowWatcher(QObject* parent) : ActiveApplicationWatcher(parent)
{
    display_ = XOpenDisplay(nullptr);
    if (!display_)
        return;
    activeWindowAtom_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    XSelectInput(display_, DefaultRootWindow(display_), PropertyChangeMask);
    // Xlib buffers requests, and the notifier wakes only on incoming data, so the subscription has
    // to be pushed out now.
    XFlush(display_);
    notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &X11ActiveWindowWatcher::readEvents);
    current_ = X11FrontmostApplication().frontmostApplication();
}

X11ActiveWindowWatcher::~X11ActiveWindowWatcher()
{
    // The notifier watches the connection's descriptor, so it goes before XCloseDisplay closes it.
    notifier_.reset();
    if (display_)
        XCloseDisplay(display_);
}

void X11ActiveWindowWatcher::readEvents()
{
    bool changed = false;
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == PropertyNotify && event.xproperty.atom == activeWindowAtom_)
            changed = true;
    }
    // A burst of changes (a window manager often sets the property twice)
    // is read once.
    if (changed)
        readActiveApplication();
}

void X11ActiveWindowWatcher::readActiveApplication()
{
    current_ = X11FrontmostApplication().frontmostApplication();
    emit activeApplicationChanged(current_);
}

} // namespace tt::platform
