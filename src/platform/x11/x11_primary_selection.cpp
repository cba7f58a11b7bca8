#include "platform/x11/x11_primary_selection.h"

#include "platform/x11/x11_windows.h"

#include <QFile>
#include <QFileInfo>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace tt::platform {

namespace {

// More than any selection a person captures; a larger one is refused.
constexpr long kMaximumBytes = 16 * 1024 * 1024;

using Clock = std::chrono::steady_clock;

// Waits for the next event on the connection until the deadline.
bool nextEvent(Display* display, Clock::time_point deadline, XEvent& event)
{
    while (!XPending(display)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
        if (poll(&descriptor, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
            return false;
        }
    }
    XNextEvent(display, &event);
    return true;
}

struct Chunk {
    Atom type = None;
    QByteArray bytes;
    bool ok = false;
};

// Reads and deletes the whole property.
Chunk takeProperty(Display* display, Window window, Atom property)
{
    Chunk chunk;
    long offset = 0;
    for (;;) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, property, offset, 1 << 20, False, AnyPropertyType, &type, &format,
                               &items, &after, &data)
            != Success) {
            return chunk;
        }
        chunk.type = type;
        if (data) {
            const long size = format == 8 ? long(items) : format == 16 ? long(items) * 2 : long(items) * 4;
            if (format == 8) {
                chunk.bytes.append(reinterpret_cast<const char*>(data), size);
            }
            XFree(data);
            offset += format == 8 ? long((items + 3) / 4) : long(items);
        }
        if (after == 0 || chunk.bytes.size() > kMaximumBytes) {
            break;
        }
    }
    XDeleteProperty(display, window, property);
    chunk.ok = chunk.bytes.size() <= kMaximumBytes;
    return chunk;
}

// One conversion of the selection to the target; nothing when the owner
// refuses it or does not finish in time.
std::optional<QByteArray> convert(Display* display, Window requestor, Atom target, Atom property,
                                  Clock::time_point deadline)
{
    const Atom incr = XInternAtom(display, "INCR", False);
    XDeleteProperty(display, requestor, property);
    XConvertSelection(display, XA_PRIMARY, target, property, requestor, CurrentTime);
    XFlush(display);
    XEvent event;
    for (;;) {
        if (!nextEvent(display, deadline, event)) {
            return std::nullopt;
        }
        if (event.type == SelectionNotify && event.xselection.requestor == requestor
            && event.xselection.selection == XA_PRIMARY) {
            break;
        }
    }
    if (event.xselection.property == None) {
        return std::nullopt;
    }
    Chunk first = takeProperty(display, requestor, property);
    if (!first.ok) {
        return std::nullopt;
    }
    if (first.type == target) {
        return first.bytes;
    }
    if (first.type != incr) {
        return std::nullopt;
    }
    // Incremental transfer: the owner writes pieces, each after we delete
    // the last one; an empty piece ends it.
    QByteArray whole;
    for (;;) {
        if (!nextEvent(display, deadline, event)) {
            return std::nullopt;
        }
        if (event.type != PropertyNotify || event.xproperty.window != requestor || event.xproperty.atom != property
            || event.xproperty.state != PropertyNewValue) {
            continue;
        }
        Chunk piece = takeProperty(display, requestor, property);
        XFlush(display);
        if (!piece.ok || whole.size() + piece.bytes.size() > kMaximumBytes) {
            return std::nullopt;
        }
        if (piece.bytes.isEmpty()) {
            return whole;
        }
        whole.append(piece.bytes);
    }
}

bool ownedByApplication(Display* display, Window owner, const selection::RunningApplication& application)
{
    if (application.processIdentifier > 0) {
        if (const auto ownerProcess = x11::windowProcess(display, owner)) {
            if (*ownerProcess == application.processIdentifier
                || processDescendsFrom(*ownerProcess, application.processIdentifier)) {
                return true;
            }
        }
    }
    if (application.windowIdentifier) {
        const auto ownerTop = x11::topLevelWindow(display, owner);
        const auto applicationTop = x11::topLevelWindow(display, *application.windowIdentifier);
        return ownerTop && applicationTop && *ownerTop == *applicationTop;
    }
    return false;
}

// The parent named in /proc/PID/stat ("pid (name) state ppid ..."; the
// name may hold spaces and parentheses).
std::optional<qint32> parentOf(const QString& procRoot, qint32 processIdentifier)
{
    QFile stat(procRoot + u'/' + QString::number(processIdentifier) + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray line = stat.read(4096);
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0) {
        return std::nullopt;
    }
    const QList<QByteArray> fields = line.mid(close + 1).simplified().split(' ');
    bool ok = false;
    const qint32 parent = fields.size() >= 2 ? fields[1].toInt(&ok) : 0;
    return ok ? std::optional<qint32>(parent) : std::nullopt;
}

std::optional<uint> ownerOf(const QString& procRoot, qint32 processIdentifier)
{
    const QFileInfo info(procRoot + u'/' + QString::number(processIdentifier));
    if (!info.exists()) {
        return std::nullopt;
    }
    return info.ownerId();
}

// Deeper than any terminal, shell and editor chain.
constexpr int kMaximumAncestry = 32;

} // namespace

bool processDescendsFrom(qint32 processIdentifier, qint32 ancestor, const QString& procRoot)
{
    if (processIdentifier <= 1 || ancestor <= 1 || processIdentifier == ancestor) {
        return false;
    }
    const auto user = ownerOf(procRoot, processIdentifier);
    if (!user || ownerOf(procRoot, ancestor) != user) {
        return false;
    }
    qint32 current = processIdentifier;
    for (int step = 0; step < kMaximumAncestry; ++step) {
        const auto parent = parentOf(procRoot, current);
        if (!parent || *parent <= 1) {
            return false;
        }
        if (*parent == ancestor) {
            return true;
        }
        current = *parent;
    }
    return false;
}

namespace {

// A window's title as its client set it (_NET_WM_NAME, else WM_NAME).
QByteArray windowTitle(Display* display, Window window)
{
    for (const char* name : {"_NET_WM_NAME", "WM_NAME"}) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False, AnyPropertyType,
                               &type, &format, &items, &after, &data)
                == Success
            && data) {
            QByteArray title(reinterpret_cast<const char*>(data), format == 8 ? long(items) : 0);
            XFree(data);
            if (type != None) {
                return title;
            }
        }
    }
    return {};
}

using Titles = std::map<Window, QByteArray>;

// The titles of the desktop's application windows (the window manager's
// list, else the root's children).
Titles windowTitles(Display* display)
{
    const Window root = DefaultRootWindow(display);
    std::vector<unsigned long> windows = x11::listProperty(display, root, "_NET_CLIENT_LIST", XA_WINDOW, 4096);
    if (windows.empty()) {
        Window rootReturn = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) && children) {
            windows.assign(children, children + count);
            XFree(children);
        }
    }
    Titles titles;
    for (const unsigned long window : windows) {
        titles.emplace(window, windowTitle(display, window));
    }
    return titles;
}

// Whether server time `later` comes after `earlier`; the server's
// millisecond clock wraps around every 49 days.
bool after(Time later, Time earlier)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(later) - static_cast<std::uint32_t>(earlier)) > 0;
}

} // namespace

// Listens, on a connection and thread of its own, for every change of the
// selection's owner, and keeps the window titles and the server time of
// that moment; and for every press of the primary pointer button, noting
// the window it was over and when.
class X11PrimarySelection::OwnerChanges {
public:
    OwnerChanges() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (wake_ >= 0) {
            thread_ = std::thread([this] { listen(); });
        }
    }

    ~OwnerChanges()
    {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = write(wake_, &one, sizeof one);
            thread_.join();
        }
        if (wake_ >= 0) {
            close(wake_);
        }
    }

    // Whether the window showed the same title when the selection last
    // changed hands as now; true when that is not known.
    bool sameDocumentAsAtSelection(Display* display, Window window) const
    {
        std::lock_guard lock(mutex_);
        if (!titles_) {
            return true;
        }
        const auto found = titles_->find(window);
        return found == titles_->end() || found->second == windowTitle(display, window);
    }

    // Whether the user pressed the primary button over the window since the
    // selection was last taken: a click clears a selection, or follows a
    // link to another page, and the application keeps owning PRIMARY with
    // the words of before. False when the selection was taken before this
    // listener started.
    bool clickedSinceSelection(Display* display, Window window) const
    {
        const auto top = x11::topLevelWindow(display, window);
        std::lock_guard lock(mutex_);
        if (!top || !takenAt_) {
            return false;
        }
        const auto pressed = lastPress_.find(*top);
        return pressed != lastPress_.end() && after(pressed->second, *takenAt_);
    }

private:
    void listen()
    {
        x11::Connection connection;
        Display* display = connection.display();
        int eventBase = 0;
        int errorBase = 0;
        if (!display || !XFixesQueryExtension(display, &eventBase, &errorBase)) {
            return;
        }
        const Window root = DefaultRootWindow(display);
        XFixesSelectSelectionInput(display, root, XA_PRIMARY, XFixesSetSelectionOwnerNotifyMask);
        const int inputOpcode = selectButtonPresses(display);
        XFlush(display);
        for (;;) {
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == eventBase + XFixesSelectionNotify) {
                    const auto& taken = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
                    Titles titles = windowTitles(display);
                    std::lock_guard lock(mutex_);
                    titles_ = std::move(titles);
                    // The time the owner gave, which is its own event's
                    // (the press that made a word selection); the server's
                    // when it gave none.
                    takenAt_ = taken.selection_timestamp != CurrentTime ? taken.selection_timestamp : taken.timestamp;
                } else if (inputOpcode && event.xcookie.type == GenericEvent && event.xcookie.extension == inputOpcode
                           && XGetEventData(display, &event.xcookie)) {
                    const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
                    const bool primaryPress = event.xcookie.evtype == XI_RawButtonPress && raw->detail == Button1;
                    const Time at = raw->time;
                    XFreeEventData(display, &event.xcookie);
                    if (primaryPress) {
                        notePress(display, root, at);
                    }
                }
            }
            pollfd descriptors[] = {{ConnectionNumber(display), POLLIN, 0}, {wake_, POLLIN, 0}};
            if (poll(descriptors, 2, -1) < 0 && errno != EINTR) {
                return;
            }
            if (descriptors[1].revents) {
                return;
            }
        }
    }

    // Raw presses reach the root window whichever client the pointer is
    // over, grabs included (XInput 2.2). The extension's opcode, or 0
    // without it: clicks are then not known.
    static int selectButtonPresses(Display* display)
    {
        int opcode = 0;
        int event = 0;
        int error = 0;
        int major = 2;
        int minor = 2;
        if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)
            || XIQueryVersion(display, &major, &minor) != Success) {
            return 0;
        }
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawButtonPress);
        XIEventMask mask{XIAllMasterDevices, int(sizeof(bits)), bits};
        XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
        return opcode;
    }

    // The window under the pointer now is the one pressed a moment ago.
    void notePress(Display* display, Window root, Time at)
    {
        Window rootReturn = None;
        Window child = None;
        int rootX = 0;
        int rootY = 0;
        int x = 0;
        int y = 0;
        unsigned int buttons = 0;
        if (!XQueryPointer(display, root, &rootReturn, &child, &rootX, &rootY, &x, &y, &buttons) || child == None) {
            return;
        }
        std::lock_guard lock(mutex_);
        lastPress_[child] = at;
    }

    int wake_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::optional<Titles> titles_;
    std::optional<Time> takenAt_;
    // The last primary-button press over each top-level window.
    std::map<Window, Time> lastPress_;
};

X11PrimarySelection::X11PrimarySelection() : changes_(std::make_unique<OwnerChanges>()) {}

X11PrimarySelection::~X11PrimarySelection() = default;

std::optional<QString> X11PrimarySelection::textOwnedBy(const selection::RunningApplication& application,
                                                        std::chrono::milliseconds timeout) const
{
    const Clock::time_point deadline = Clock::now() + timeout;
    x11::Connection connection;
    if (!connection) {
        return std::nullopt;
    }
    Display* display = connection.display();
    const Window owner = XGetSelectionOwner(display, XA_PRIMARY);
    if (owner == None || !ownedByApplication(display, owner, application)) {
        return std::nullopt;
    }
    if (application.windowIdentifier
        && (!changes_->sameDocumentAsAtSelection(display, Window(*application.windowIdentifier))
            || changes_->clickedSinceSelection(display, Window(*application.windowIdentifier)))) {
        return std::nullopt;
    }
    const Window requestor =
        XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(display, requestor, PropertyChangeMask);
    const Atom property = XInternAtom(display, "TT_PRIMARY_SELECTION", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    std::optional<QString> text;
    if (const auto bytes = convert(display, requestor, utf8, property, deadline)) {
        text = QString::fromUtf8(*bytes);
    } else if (const auto latin = convert(display, requestor, XA_STRING, property, deadline)) {
        text = QString::fromLatin1(*latin);
    }
    XDestroyWindow(display, requestor);
    return text;
}

std::optional<X11PrimarySelection::Owner> X11PrimarySelection::currentOwner()
{
    x11::Connection connection;
    if (!connection) {
        return std::nullopt;
    }
    const Window owner = XGetSelectionOwner(connection.display(), XA_PRIMARY);
    if (owner == None) {
        return std::nullopt;
    }
    return Owner{owner, x11::windowProcess(connection.display(), owner)};
}

} // namespace tt::platform
