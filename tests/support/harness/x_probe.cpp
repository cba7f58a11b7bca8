/*
 * Observes and drives an X11 display through a connection of its own. Window facts come from
 * properties and attributes read afresh on each call, and findWindow() supplies the window id that
 * most of the other queries and requests take. Keys and clicks are injected with XTest, while
 * activate() and maximize() only ask the window manager by client message. Those requests are
 * flushed, not awaited, so their effect has to be polled for, for instance with waitUntil() around
 * activeWindow() or isMaximized(). isOpen() must hold before most methods are called, because they
 * hand the connection straight to Xlib.
 */
#include "support/harness/x_probe.h"

#include "support/machine_pace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>

#include <algorithm>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace tt::test {

namespace {

// Reads a 32-bit-format property as a list of values, whether windows, atoms or plain numbers. A
// missing property, another format, another type or a window that has gone away all give an empty
// list, so callers need only one check.
std::vector<unsigned long> windowList(Display* display, Window window, const char* name, Atom type)
{
    std::vector<unsigned long> values;
    // With only_if_exists set, an atom that no client has interned comes back as None. No window
    // can then carry the property, so there is nothing to ask for.
    const Atom property = XInternAtom(display, name, True);
    if (property == None)
        return values;
    Atom actual = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 65536, False, type, &actual, &format, &items, &after, &data)
            == Success
        && data) {
        // Xlib hands out format 32 data as an array of C longs, even where a long has 64 bits.
        // Reading it as 32-bit integers would split each item in two on such a platform.
        if (format == 32) {
            const auto* longs = reinterpret_cast<const unsigned long*>(data);
            values.assign(longs, longs + items);
        }
        XFree(data);
    }
    return values;
}

} // namespace

// Tests the condition before the clock on each round, so it runs at least once even with a zero
// timeout, and a condition that comes true during the last sleep still counts as success.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= scaledDeadline(timeout).count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents() returns at once when nothing is pending; the sleep keeps the loop from
        // using a whole core while it waits.
        QThread::msleep(5);
    }
    return true;
}

// The error handler set here belongs to the process, not to this connection, so it also covers
// other Xlib connections. Xlib's default handler would exit on the first error.
XProbe::XProbe(const QString& display) : display_(XOpenDisplay(display.toLocal8Bit().constData()))
{
    // Windows come and go while they are looked at; a request about one that
    // went away fails instead of ending the process.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

XProbe::~XProbe()
{
    if (display_)
        XCloseDisplay(display_);
}

// Prefers the UTF-8 title of the window manager hints and falls back to the older WM_NAME when
// that is absent or empty. The result is empty when the window has neither.
QString XProbe::title(unsigned long window) const
{
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    const Atom name = XInternAtom(display_, "_NET_WM_NAME", False);
    Atom actual = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    QString text;
    // The length counts 32-bit units, so up to 4096 * 4 = 16384 bytes of title are read.
    if (XGetWindowProperty(display_, window, name, 0, 4096, False, utf8, &actual, &format, &items, &after, &data)
            == Success
        && data) {
        text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(items));
        XFree(data);
    }
    if (text.isEmpty()) {
        char* legacy = nullptr;
        if (XFetchName(display_, window, &legacy) && legacy) {
            text = QString::fromLocal8Bit(legacy);
            XFree(legacy);
        }
    }
    return text;
}

// Walks the window manager's client list and returns the first viewable match at once. A match
// that is not viewable is only remembered, and the first such one is returned if the walk finds
// nothing better.
std::optional<unsigned long> XProbe::findWindow(const QString& wanted, std::optional<qint64> process) const
{
    if (!display_)
        return std::nullopt;
    // A round trip makes the server process the requests already sent on this connection before
    // the list is read.
    XSync(display_, False);
    std::optional<unsigned long> hidden;
    for (unsigned long window : windowList(display_, DefaultRootWindow(display_), "_NET_CLIENT_LIST", XA_WINDOW)) {
        // When a process is named, a window without a process id does not match: an empty optional
        // differs from one that holds a value.
        if (title(window) != wanted || (process && processOf(window) != process))
            continue;
        if (isViewable(window))
            return window;
        if (!hidden)
            hidden = window;
    }
    return hidden;
}

// IsViewable requires the window and all its ancestors to be mapped, so a mapped window inside an
// unmapped frame does not count. A window that has gone away gives false.
bool XProbe::isViewable(unsigned long window) const
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
}

bool XProbe::isShown(const QString& wanted, std::optional<qint64> process) const
{
    const auto window = findWindow(wanted, process);
    // findWindow() may return a hidden window as its second choice, so finding one does not yet
    // prove that it is shown.
    return window && isViewable(*window);
}

std::optional<unsigned long> XProbe::activeWindow() const
{
    if (!display_)
        return std::nullopt;
    const auto active = windowList(display_, DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    // The window manager may publish window 0 to say that nothing is active; that is treated like
    // a missing property.
    if (active.empty() || active.front() == 0)
        return std::nullopt;
    return active.front();
}

std::optional<qint64> XProbe::processOf(unsigned long window) const
{
    const auto pid = windowList(display_, window, "_NET_WM_PID", XA_CARDINAL);
    if (pid.empty())
        return std::nullopt;
    return qint64(pid.front());
}

// Combines the window's own size with its origin translated to root coordinates. The x and y among
// the attributes would not do, since they are relative to the parent, which is the decoration
// frame once the window is reparented.
std::optional<QRect> XProbe::frame(unsigned long window) const
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes))
        return std::nullopt;
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return QRect(x, y, attributes.width, attributes.height);
}

std::optional<QRect> XProbe::decoratedFrame(unsigned long window) const
{
    if (!display_)
        return std::nullopt;
    // The window manager reparents a managed window into its frame: the
    // frame is the ancestor that sits directly on the root.
    Window current = window;
    // Climbs one parent at a time. For a client inside a wrapper inside a frame, the loop passes
    // client and wrapper and stops at the frame, whose parent is the root. A parent of 0 means the
    // root itself was passed in.
    for (;;) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, current, &root, &parent, &children, &count))
            return std::nullopt;
        // Only the parent is of interest, but Xlib allocates the child list on each query and the
        // caller has to free it.
        if (children)
            XFree(children);
        if (parent == root || parent == 0)
            break;
        current = parent;
    }
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, current, &attributes))
        return std::nullopt;
    // X reports width and height without the border, while x and y name the border's outer corner.
    // A window 800 wide with a border of 1 therefore covers 802 pixels. No translation is needed,
    // as the parent is the root.
    const int border = attributes.border_width;
    return QRect(attributes.x, attributes.y, attributes.width + 2 * border, attributes.height + 2 * border);
}

// Looks only at direct children of the root, which is where override-redirect windows stay because
// the window manager does not reparent them. Both sides must exceed 40 pixels, so a window of 300
// by 40 is not counted.
int XProbe::shownPopups() const
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    int shown = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.override_redirect
                && attributes.map_state == IsViewable && attributes.width > 40 && attributes.height > 40)
                ++shown;
        }
        XFree(children);
    }
    return shown;
}

std::optional<QRect> XProbe::trayArea() const
{
    // The tray host's visible panel (its selection owner is a hidden helper).
    std::optional<QRect> area;
    for (unsigned long window : windowList(display_, DefaultRootWindow(display_), "_NET_CLIENT_LIST", XA_WINDOW)) {
        XClassHint hint{nullptr, nullptr};
        if (!XGetClassHint(display_, window, &hint))
            continue;
        // The class has to be compared before the two strings of the hint are freed below.
        const bool tray = hint.res_class && QString::fromLocal8Bit(hint.res_class).compare(QLatin1String("trayer"), Qt::CaseInsensitive) == 0;
        XFree(hint.res_name);
        XFree(hint.res_class);
        const auto geometry = tray && isViewable(window) ? frame(window) : std::nullopt;
        // Among several matching windows the one with the largest area wins: 200 by 24 (4800)
        // replaces 10 by 10 (100). On a tie the earlier one stays.
        if (geometry && (!area || geometry->width() * geometry->height() > area->width() * area->height()))
            area = geometry;
    }
    return area;
}

// Searches the window trees below the tray hosts with an explicit stack, at any depth. The host
// windows themselves are not tested, only their descendants, and an icon must be viewable as well
// as belong to the process.
bool XProbe::showsTrayIconOf(qint64 process) const
{
    // The tray host embeds each icon's window somewhere inside its own.
    std::vector<Window> pending;
    for (unsigned long window : windowList(display_, DefaultRootWindow(display_), "_NET_CLIENT_LIST", XA_WINDOW)) {
        XClassHint hint{nullptr, nullptr};
        if (!XGetClassHint(display_, window, &hint))
            continue;
        if (hint.res_class && QString::fromLocal8Bit(hint.res_class).compare(QLatin1String("trayer"), Qt::CaseInsensitive) == 0)
            pending.push_back(window);
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    while (!pending.empty()) {
        const Window window = pending.back();
        pending.pop_back();
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        // An embedded window can vanish between being listed and being queried; the search then
        // goes on with the rest.
        if (!XQueryTree(display_, window, &root, &parent, &children, &count))
            continue;
        for (unsigned int i = 0; i < count; ++i) {
            if (processOf(children[i]) == process && isViewable(children[i])) {
                XFree(children);
                return true;
            }
            pending.push_back(children[i]);
        }
        if (children)
            XFree(children);
    }
    return false;
}

// Resolves the whole combination before it sends anything, so an unknown name, or an empty part as
// in "ctrl+", returns false without leaving a modifier held down.
bool XProbe::pressKeys(const QString& combination) const
{
    std::vector<KeyCode> codes;
    for (const QString& name : combination.split(QLatin1Char('+'))) {
        QString key = name;
        if (key == QLatin1String("ctrl"))
            key = QStringLiteral("Control_L");
        else if (key == QLatin1String("alt"))
            key = QStringLiteral("Alt_L");
        else if (key == QLatin1String("shift"))
            key = QStringLiteral("Shift_L");
        else if (key == QLatin1String("super"))
            key = QStringLiteral("Super_L");
        const KeySym symbol = XStringToKeysym(key.toLatin1().constData());
        // A keysym can be valid and still have no key in the current keyboard map; the code is
        // then 0 too.
        const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display_, symbol);
        if (code == 0)
            return false;
        codes.push_back(code);
    }
    for (KeyCode code : codes)
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
    // For "ctrl+alt+c" the keys go down as Control, Alt, c and come up as c, Alt, Control, so the
    // modifiers are held for as long as c is.
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        XTestFakeKeyEvent(display_, *it, False, CurrentTime);
    XFlush(display_);
    return true;
}

// Sends each character as its own press and release. A character that cannot be typed ends the
// call, but key events already queued for the ones before it are not taken back.
bool XProbe::typeText(const QString& text) const
{
    const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
    for (const QChar character : text) {
        // Printable ASCII keysyms are the characters' own codes.
        const KeySym symbol = character.unicode();
        if (symbol < 0x20 || symbol > 0x7e)
            return false;
        const KeyCode code = XKeysymToKeycode(display_, symbol);
        if (code == 0)
            return false;
        // Compares with what the key gives without modifiers. On a US layout "A" (0x41) sits on
        // the key whose plain symbol is "a" (0x61), so Shift is needed; "1" matches directly.
        const bool shifted = XkbKeycodeToKeysym(display_, code, 0, 0) != symbol;
        if (shifted)
            XTestFakeKeyEvent(display_, shift, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        if (shifted)
            XTestFakeKeyEvent(display_, shift, False, CurrentTime);
    }
    XFlush(display_);
    return true;
}

// The last name is the key and the ones before it must be modifiers. "ctrl+alt+b" becomes
// ControlMask | Mod1Mask with the key code of b. The server drops the grab when this connection
// closes.
bool XProbe::grabKeys(const QString& combination) const
{
    const QStringList names = combination.split(QLatin1Char('+'));
    unsigned int modifiers = 0;
    for (qsizetype i = 0; i + 1 < names.size(); ++i) {
        if (names[i] == QLatin1String("ctrl"))
            modifiers |= ControlMask;
        else if (names[i] == QLatin1String("alt"))
            modifiers |= Mod1Mask;
        else if (names[i] == QLatin1String("shift"))
            modifiers |= ShiftMask;
        else if (names[i] == QLatin1String("super"))
            modifiers |= Mod4Mask;
        else
            return false;
    }
    const KeySym symbol = XStringToKeysym(names.back().toLatin1().constData());
    const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display_, symbol);
    if (code == 0)
        return false;
    // A grab another client holds answers BadAccess, and only asynchronously.
    static bool refused = false;
    // An Xlib error handler is a plain function pointer, so the lambda cannot capture and reports
    // through a static. It must be cleared on each call, or an earlier refusal would carry over.
    refused = false;
    // Errors of earlier requests are delivered to the old handler here, so that they cannot be
    // mistaken for a refused grab.
    XSync(display_, False);
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent* error) {
        if (error->error_code == BadAccess)
            refused = true;
        return 0;
    });
    XGrabKey(display_, code, modifiers, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
    // Waits until the server has processed the grab, so that a BadAccess arrives while the
    // temporary handler is still installed.
    XSync(display_, False);
    XSetErrorHandler(previous);
    return !refused;
}

void XProbe::click(QPoint point, int button) const
{
    // Button events happen wherever the pointer is, so it is moved first. Screen -1 means the
    // screen the pointer is already on, and the point is in root coordinates.
    XTestFakeMotionEvent(display_, -1, point.x(), point.y(), CurrentTime);
    XTestFakeButtonEvent(display_, unsigned(button), True, CurrentTime);
    XTestFakeButtonEvent(display_, unsigned(button), False, CurrentTime);
    XFlush(display_);
}

// Sends the standard request to the root window, where the window manager listens; the window to
// activate is named inside the event. The window manager may decline it.
void XProbe::activate(unsigned long window) const
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    // Source indication 2 marks the request as coming from a pager or similar tool acting for the
    // user, not from an ordinary application.
    event.xclient.data.l[0] = 2;
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display_);
}

void XProbe::maximize(unsigned long window) const
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1; // add
    // One message can change two states, so both directions are requested together.
    event.xclient.data.l[1] = long(XInternAtom(display_, "_NET_WM_STATE_MAXIMIZED_VERT", False));
    event.xclient.data.l[2] = long(XInternAtom(display_, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
    event.xclient.data.l[3] = 2;
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display_);
}

// Both directions must be set; a window maximised only vertically gives false.
bool XProbe::isMaximized(unsigned long window) const
{
    const auto states = windowList(display_, window, "_NET_WM_STATE", XA_ATOM);
    const auto has = [&](const char* name) {
        return std::find(states.begin(), states.end(), XInternAtom(display_, name, False)) != states.end();
    };
    return has("_NET_WM_STATE_MAXIMIZED_VERT") && has("_NET_WM_STATE_MAXIMIZED_HORZ");
}

void XProbe::focus(unsigned long window) const
{
    XRaiseWindow(display_, window);
    // The server refuses focus to a window that is not viewable. The installed error handler
    // absorbs that error, so the call then has no effect.
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XFlush(display_);
}

} // namespace tt::test
