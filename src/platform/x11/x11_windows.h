#pragma once

#include <QByteArray>

#include <QPointF>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

typedef struct _XDisplay Display;

namespace tt::platform::x11 {

using WindowId = unsigned long;

// An X connection of its own for blocking work; closed when it goes. Each
// connection is used by one thread at a time. Errors of requests on such
// connections (a window that went away meanwhile) are ignored: the request
// then reports failure instead of ending the process.
class Connection {
public:
    // Opens the display named by DISPLAY.
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* display() const { return display_; }
    explicit operator bool() const { return display_ != nullptr; }

private:
    Display* display_ = nullptr;
};

// Makes X errors on this process's Xlib connections non-fatal (installed once).
void ignoreXErrors();

// The items of a 32-bit window property of the given type (at most the
// given number), or none.
std::vector<unsigned long> listProperty(Display* display, WindowId window, const char* name, unsigned long type,
                                        long maximumItems = 65536);

// The one item of a 32-bit window property of the given type.
std::optional<unsigned long> cardinalProperty(Display* display, WindowId window, const char* name,
                                              unsigned long type);

// The ancestor of the window just below the root (the window itself when it
// is one); nothing for the root or a window that does not exist.
std::optional<WindowId> topLevelWindow(Display* display, WindowId window);

// The process of the client that made the window, as the X server knows it
// (X-Resource); when the server cannot tell, the _NET_WM_PID of the window or
// of its nearest ancestor that has one.
std::optional<qint32> windowProcess(Display* display, WindowId window);

// Instance and class names (WM_CLASS) of the window or of its nearest ancestor
// that has them.
std::optional<QStringList> windowClass(Display* display, WindowId window);

// Asks the window manager (_NET_ACTIVE_WINDOW) to activate the window, as a
// request on the user's behalf so that it is not refused as focus stealing.
bool requestActivation(Display* display, WindowId window);
// Ties the window to a launch the desktop knows by `id` (a startup id, or a
// Wayland activation token, which XWayland desktops treat as one): the
// window's _NET_STARTUP_ID, then the startup-notification "remove" message
// that says the launch has its window. The window manager then judges the
// window's activation by that launch rather than as focus stealing.
bool announceStartup(Display* display, WindowId window, const QByteArray& id);

// Where the pointer is on the default screen, in root coordinates; nothing
// when the server does not answer.
std::optional<QPointF> pointerLocation(Display* display);

} // namespace tt::platform::x11
