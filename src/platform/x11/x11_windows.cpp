/*
 * Xlib helpers that read window properties, climb the window tree, find the process behind a
 * window and send messages to the window manager. The look-ups of process and class go through
 * nearestUpwards, which climbs by parentOf and stops at the first answer. Failures come back as
 * empty values or false. That relies on ignoreXErrors having replaced Xlib's default handler,
 * which ends the process, so Connection calls it before opening the display.
 */
#include "platform/x11/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <mutex>

namespace tt::platform::x11 {

namespace {

// Bounds the walk up the window tree.
constexpr int kMaximumDepth = 64;

// Xlib ignores the value returned here. A request that waits for a reply still tells its caller of
// the failure through its own result.
int ignoreError(Display* /*display*/, XErrorEvent* /*event*/)
{
    return 0;
}

// An empty result means the query failed, for instance because the window is gone. The root does
// have an answer: its parent is None.
std::optional<WindowId> parentOf(Display* display, WindowId window, WindowId* rootOut = nullptr)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) {
        return std::nullopt;
    }
    // Xlib allocates the list of children even though only the parent is wanted here; it is null
    // when there are none.
    if (children) {
        XFree(children);
    }
    if (rootOut) {
        *rootOut = root;
    }
    return parent;
}

// The first answer of `read` for the window and its ancestors below the root.
template <typename Read>
std::invoke_result_t<Read, WindowId> nearestUpwards(Display* display, WindowId window, Read read)
{
    // The window is read before its parent is looked up, so the starting window is asked even when
    // it is the root. The depth limit keeps the walk finite if the tree changes while it is being
    // climbed.
    for (int depth = 0; window != None && depth < kMaximumDepth; ++depth) {
        if (auto found = read(window)) {
            return found;
        }
        WindowId root = 0;
        const auto parent = parentOf(display, window, &root);
        // Stops below the root, so that a property of the root never answers for a window under
        // it.
        if (!parent || *parent == root || window == root) {
            break;
        }
        window = *parent;
    }
    return std::nullopt;
}

std::optional<qint32> clientProcess(Display* display, WindowId window)
{
    int eventBase = 0;
    int errorBase = 0;
    if (!XResQueryExtension(display, &eventBase, &errorBase)) {
        return std::nullopt;
    }
    // X-Resource accepts any resource of a client as a name for that client, so the window id is
    // enough.
    XResClientIdSpec wanted{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(display, 1, &wanted, &count, &values) != Success) {
        return std::nullopt;
    }
    std::optional<qint32> pid;
    for (long i = 0; i < count; ++i) {
        const pid_t value = XResGetClientPid(&values[i]);
        // An entry that carries no process id gives -1 and is passed over.
        if (value > 0) {
            pid = static_cast<qint32>(value);
            break;
        }
    }
    XResClientIdsDestroy(count, values);
    return pid;
}

} // namespace

void ignoreXErrors()
{
    // The handler belongs to the whole process, not to one connection, and call_once lets several
    // threads open connections at the same time.
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(ignoreError); });
}

Connection::Connection()
{
    ignoreXErrors();
    display_ = XOpenDisplay(nullptr);
}

Connection::~Connection()
{
    if (display_) {
        XCloseDisplay(display_);
    }
}

std::vector<unsigned long> listProperty(Display* display, WindowId window, const char* name, unsigned long type,
                                        long maximumItems)
{
    std::vector<unsigned long> values;
    // True means the name is only looked up, not created. A name that nobody has interned cannot
    // be a property of any window, so None ends the search early.
    const Atom property = XInternAtom(display, name, True);
    if (property == None) {
        return values;
    }
    Atom actualType = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, which for a format 32 property is the number of
    // items.
    if (XGetWindowProperty(display, window, property, 0, maximumItems, False, type, &actualType, &format, &items,
                           &after, &data)
            != Success
        || !data) {
        return values;
    }
    // On a type mismatch the server reports the real type and sends no items. Formats 8 and 16 are
    // laid out differently in memory and must not be read as longs.
    if (actualType == type && format == 32) {
        // Xlib hands 32-bit items over as longs.
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        values.assign(longs, longs + items);
    }
    XFree(data);
    return values;
}

std::optional<unsigned long> cardinalProperty(Display* display, WindowId window, const char* name,
                                              unsigned long type)
{
    // Only one item is asked for, so a longer property gives its first item rather than nothing.
    const std::vector<unsigned long> values = listProperty(display, window, name, type, 1);
    return values.size() == 1 ? std::optional<unsigned long>(values.front()) : std::nullopt;
}

// Under a window manager that puts windows into frames, the result is the frame and not the
// application's own window. A failed query at any step, or a chain deeper than kMaximumDepth,
// gives nothing.
std::optional<WindowId> topLevelWindow(Display* display, WindowId window)
{
    for (int depth = 0; window != None && depth < kMaximumDepth; ++depth) {
        WindowId root = 0;
        const auto parent = parentOf(display, window, &root);
        if (!parent || window == root) {
            return std::nullopt;
        }
        if (*parent == root) {
            return window;
        }
        window = *parent;
    }
    return std::nullopt;
}

std::optional<qint32> windowProcess(Display* display, WindowId window)
{
    if (window == None) {
        return std::nullopt;
    }
    // The server's own record goes first, because _NET_WM_PID is written by the client itself and
    // may be missing or wrong.
    if (const auto pid = clientProcess(display, window)) {
        return pid;
    }
    return nearestUpwards(display, window, [display](WindowId candidate) -> std::optional<qint32> {
        // Zero is not a usable process id, so the climb goes on to the parent.
        if (const auto pid = cardinalProperty(display, candidate, "_NET_WM_PID", XA_CARDINAL); pid && *pid > 0) {
            return static_cast<qint32>(*pid);
        }
        return std::nullopt;
    });
}

std::optional<QStringList> windowClass(Display* display, WindowId window)
{
    return nearestUpwards(display, window, [display](WindowId candidate) -> std::optional<QStringList> {
        XClassHint hint{nullptr, nullptr};
        if (!XGetClassHint(display, candidate, &hint)) {
            return std::nullopt;
        }
        // The instance name comes first and the class second, with an empty string for a missing
        // one. Both are copied before Xlib's memory is released below.
        QStringList names{QString::fromLocal8Bit(hint.res_name ? hint.res_name : ""),
                          QString::fromLocal8Bit(hint.res_class ? hint.res_class : "")};
        XFree(hint.res_name);
        XFree(hint.res_class);
        return names;
    });
}

bool requestActivation(Display* display, WindowId window)
{
    const Window root = DefaultRootWindow(display);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window);
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    // Source indication 2 stands for a pager or similar tool acting directly for the user; 1 would
    // mark an ordinary application, which the window manager is freer to refuse.
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    // The window manager listens on the root with these masks. A non-zero status says only that
    // the message was sent, not that the window was activated.
    const Status sent = XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
    return sent != 0;
}

bool announceStartup(Display* display, WindowId window, const QByteArray& id)
{
    if (id.isEmpty())
        return false;
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, Window(window), XInternAtom(display, "_NET_STARTUP_ID", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(id.constData()), int(id.size()));
    // The message travels in 20-byte pieces, the first as
    // _NET_STARTUP_INFO_BEGIN, the rest as _NET_STARTUP_INFO, ending in a
    // zero byte; quotes and backslashes in the id are escaped.
    QByteArray escaped;
    for (const char c : id) {
        if (c == '"' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    // An id of 20 plain characters makes 34 bytes with the wrapping and the final zero, so it
    // travels as one piece of 20 and one of 14.
    QByteArray message = "remove: ID=\"" + escaped + "\"";
    message.append('\0');
    const Window root = DefaultRootWindow(display);
    const Atom begin = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(display, "_NET_STARTUP_INFO", False);
    bool sent = true;
    for (qsizetype offset = 0; offset < message.size(); offset += 20) {
        // A fresh zeroed event for each piece leaves zero bytes, not remains of the previous
        // piece, behind a short last one.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = Window(window);
        event.xclient.message_type = offset == 0 ? begin : more;
        event.xclient.format = 8;
        const QByteArray piece = message.mid(offset, 20);
        std::copy(piece.begin(), piece.end(), event.xclient.data.b);
        // The send stands before the && so that the remaining pieces still go out after one has
        // failed.
        sent = XSendEvent(display, root, False, PropertyChangeMask, &event) != 0 && sent;
    }
    XFlush(display);
    return sent;
}

std::optional<QPointF> pointerLocation(Display* display)
{
    if (!display)
        return std::nullopt;
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned int buttons = 0;
    // The call also returns False when the pointer is on another screen, whose coordinates would
    // not fit this root.
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &windowX, &windowY,
                       &buttons))
        return std::nullopt;
    return QPointF(rootX, rootY);
}

} // namespace tt::platform::x11
