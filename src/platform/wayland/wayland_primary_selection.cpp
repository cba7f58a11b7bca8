/*
 * Reads the text of a Wayland primary selection over a private connection to the compositor and
 * hands it out when the asked-for application owned it. A listening thread connects, binds a
 * data-control manager for the first seat, then records each new primary selection with its types
 * and the process that had the keyboard at that moment. Readers on other threads meet that state
 * under one timed mutex, ask the offer to write into a pipe, and read the pipe with the mutex
 * released. Set-up must succeed before a reader object exists; destruction wakes the thread and
 * joins it. A second class tries several such sources in order within one shared time limit.
 */
#include "platform/wayland/wayland_primary_selection.h"

#include "platform/x11/x11_primary_selection.h"

#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace tt::platform {

namespace {

using Clock = std::chrono::steady_clock;

// More than any selection a person captures; a larger one is refused.
constexpr qsizetype kMaximumBytes = 16 * 1024 * 1024;
// A compositor that has not answered the first questions by then is taken
// as offering nothing.
constexpr std::chrono::seconds kSetUpTime{3};

// The data-control protocol's objects as the wire knows them. wlroots'
// unstable protocol and its standard successor agree on every request and
// event, in the same order; only the names differ, and the primary
// selection came with the unstable one's second version.
struct ControlInterfaces {
    wl_interface manager;
    wl_interface device;
    wl_interface source;
    wl_interface offer;
};

// Request and event numbers.
enum : uint32_t {
    // Each number is the position of the request in its table below, which is how the wire
    // identifies it: get_data_device is the second entry of the manager's requests, hence 1.
    kManagerGetDataDevice = 1,
    kManagerDestroy = 2,
    kDeviceDestroy = 1,
    kOfferReceive = 0,
    kOfferDestroy = 1,
};

// Declared ahead because the definitions are circular: the interfaces point to message tables,
// those to type tables, and those back to the interfaces.
extern ControlInterfaces wlrControl;
extern ControlInterfaces extControl;

const wl_interface* wlrSourceTypes[] = {&wlrControl.source};
const wl_interface* wlrOfferTypes[] = {&wlrControl.offer};
const wl_interface* wlrDeviceTypes[] = {&wlrControl.device, &wl_seat_interface};
const wl_interface* extSourceTypes[] = {&extControl.source};
const wl_interface* extOfferTypes[] = {&extControl.offer};
const wl_interface* extDeviceTypes[] = {&extControl.device, &wl_seat_interface};
// Stands in for arguments that carry no object. libwayland expects one entry per argument, so two
// are enough for the longest signature used with it, "sh".
const wl_interface* noTypes[] = {nullptr, nullptr};

// In a signature, n is a new object, o an object, s a string and h a file descriptor; a question
// mark allows null, and a leading number is the version that introduced the message. "2?o" is thus
// a nullable object from version 2 on. The order of entries is the protocol's and must not change.
const wl_message wlrManagerRequests[] = {
    {"create_data_source", "n", wlrSourceTypes}, {"get_data_device", "no", wlrDeviceTypes}, {"destroy", "", noTypes}};
const wl_message wlrDeviceRequests[] = {
    {"set_selection", "?o", wlrSourceTypes}, {"destroy", "", noTypes}, {"set_primary_selection", "2?o", wlrSourceTypes}};
const wl_message wlrDeviceEvents[] = {{"data_offer", "n", wlrOfferTypes},
                                      {"selection", "?o", wlrOfferTypes},
                                      {"finished", "", noTypes},
                                      {"primary_selection", "2?o", wlrOfferTypes}};
const wl_message extManagerRequests[] = {
    {"create_data_source", "n", extSourceTypes}, {"get_data_device", "no", extDeviceTypes}, {"destroy", "", noTypes}};
const wl_message extDeviceRequests[] = {
    {"set_selection", "?o", extSourceTypes}, {"destroy", "", noTypes}, {"set_primary_selection", "?o", extSourceTypes}};
const wl_message extDeviceEvents[] = {{"data_offer", "n", extOfferTypes},
                                      {"selection", "?o", extOfferTypes},
                                      {"finished", "", noTypes},
                                      {"primary_selection", "?o", extOfferTypes}};
const wl_message sourceRequests[] = {{"offer", "s", noTypes}, {"destroy", "", noTypes}};
const wl_message sourceEvents[] = {{"send", "sh", noTypes}, {"cancelled", "", noTypes}};
const wl_message offerRequests[] = {{"receive", "sh", noTypes}, {"destroy", "", noTypes}};
const wl_message offerEvents[] = {{"offer", "s", noTypes}};

// Each entry holds name, highest version known here, request count and table, event count and
// table. The counts must match the array lengths, since libwayland indexes the tables by message
// number.
ControlInterfaces wlrControl{
    {"zwlr_data_control_manager_v1", 2, 3, wlrManagerRequests, 0, nullptr},
    {"zwlr_data_control_device_v1", 2, 3, wlrDeviceRequests, 4, wlrDeviceEvents},
    {"zwlr_data_control_source_v1", 1, 2, sourceRequests, 2, sourceEvents},
    {"zwlr_data_control_offer_v1", 1, 2, offerRequests, 1, offerEvents},
};
ControlInterfaces extControl{
    {"ext_data_control_manager_v1", 1, 3, extManagerRequests, 0, nullptr},
    {"ext_data_control_device_v1", 1, 3, extDeviceRequests, 4, extDeviceEvents},
    {"ext_data_control_source_v1", 1, 2, sourceRequests, 2, sourceEvents},
    {"ext_data_control_offer_v1", 1, 2, offerRequests, 1, offerEvents},
};

// The text types, best first: what Wayland, GTK, Qt and XWayland's bridge
// offer text as.
const char* const kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT", "STRING"};

// X11 defines STRING as Latin-1; the other types in the list are decoded as UTF-8.
bool isLatin1Type(const QByteArray& type)
{
    return type == "STRING";
}

} // namespace

// Owns the connection and its thread. The event handlers run on that thread with mutex_ held, so a
// reader sees offer, types and owner change together, not halfway.
class WaylandPrimarySelection::Listener {
public:
    explicit Listener(FocusedProcess focused)
        : focused_(std::move(focused)), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }

    ~Listener()
    {
        // The written counter makes the thread's poll return, which ends pump and leads to
        // tearDown. The join comes before the close because the thread still polls this
        // descriptor. A thread that ended by itself is still joinable and is joined the same way.
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = write(wake_, &one, sizeof one);
            thread_.join();
        }
        if (wake_ >= 0)
            close(wake_);
    }

    // Starts listening; false when the compositor offers nothing to read.
    bool start()
    {
        if (wake_ < 0)
            return false;
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(stateMutex_);
        // The predicate covers a thread that settled before the wait began as well as spurious
        // wake-ups. If the time runs out, setUp_ is still empty and counts as failure.
        settled_.wait_for(lock, kSetUpTime, [this] { return setUp_.has_value(); });
        return setUp_.value_or(false);
    }

    QString protocolName() const { return QString::fromLatin1(control_ ? control_->manager.name : ""); }

    // Gives nothing unless the selection changed while the given application, or a process
    // descended from it, had the keyboard. The one deadline covers both the wait for the lock and
    // the transfer.
    std::optional<QString> read(const selection::RunningApplication& application, Clock::time_point deadline)
    {
        std::unique_lock lock(mutex_, std::defer_lock);
        if (!lock.try_lock_until(deadline))
            return std::nullopt;
        // After finished or tearDown primary_ is null, so this check also keeps a late reader from
        // using a closed display_. The owner is empty for a selection that was already there at
        // set-up.
        if (!primary_ || application.processIdentifier <= 0 || !owner_)
            return std::nullopt;
        if (*owner_ != application.processIdentifier
            && !processDescendsFrom(qint32(*owner_), application.processIdentifier))
            return std::nullopt;
        QByteArray type;
        // The order of kTextTypes decides, not the order of the offer: one listing STRING before
        // UTF8_STRING is read as UTF8_STRING. An offer of images alone matches nothing and is
        // refused.
        for (const char* candidate : kTextTypes) {
            if (primaryTypes_.contains(QByteArray(candidate))) {
                type = candidate;
                break;
            }
        }
        if (type.isEmpty())
            return std::nullopt;
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return std::nullopt;
        wl_proxy_marshal_flags(primary_, kOfferReceive, nullptr, wl_proxy_get_version(primary_), 0, type.constData(),
                               ends[1]);
        // The request would otherwise sit in the client's buffer while this thread waits for the
        // text.
        wl_display_flush(display_);
        // libwayland sends a duplicate of the descriptor. While our own write end stayed open, the
        // pipe would not report its end and readAll would run into the deadline.
        close(ends[1]);
        // The transfer depends on another program and may be slow; releasing the lock lets the
        // listening thread go on dispatching. Nothing below touches shared state.
        lock.unlock();
        const auto bytes = readAll(ends[0], deadline);
        close(ends[0]);
        if (!bytes)
            return std::nullopt;
        return isLatin1Type(type) ? QString::fromLatin1(*bytes) : QString::fromUtf8(*bytes);
    }

private:
    // Returns the text only once the writer has closed its end; a deadline, an error or too much
    // data gives nothing instead of a partial text. A writer that closes at once gives an empty
    // array, which is a valid answer.
    static std::optional<QByteArray> readAll(int fd, Clock::time_point deadline)
    {
        QByteArray whole;
        char buffer[65536];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return std::nullopt;
            pollfd descriptor{fd, POLLIN, 0};
            const int ready = poll(&descriptor, 1, int(left));
            if (ready < 0 && errno != EINTR)
                return std::nullopt;
            // A time-out or an interrupted poll goes round again, where the remaining time is
            // worked out afresh.
            if (ready <= 0)
                continue;
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got == 0)
                return whole;
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                return std::nullopt;
            }
            whole.append(buffer, qsizetype(got));
            // Exactly 16 MiB still passes. The check follows the append, so the buffer exceeds the
            // limit by at most one 64 KiB read.
            if (whole.size() > kMaximumBytes)
                return std::nullopt;
        }
    }

    void settle(bool setUp)
    {
        std::lock_guard lock(stateMutex_);
        if (!setUp_) {
            setUp_ = setUp;
            settled_.notify_all();
        }
    }

    // The thread's whole life: connect, find the globals, bind the device, settle, listen, tear
    // down. A failure after connecting still reaches tearDown, which copes with whatever part was
    // created.
    void run()
    {
        display_ = wl_display_connect(nullptr);
        if (!display_) {
            settle(false);
            return;
        }
        registry_ = wl_display_get_registry(display_);
        static const wl_registry_listener registryListener{
            [](void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
                static_cast<Listener*>(data)->global(name, interface, version);
            },
            [](void*, wl_registry*, uint32_t) {}};
        wl_registry_add_listener(registry_, &registryListener, this);
        // Both round trips share this limit: if the first takes one second, the second has two
        // left.
        const auto setUpBy = Clock::now() + kSetUpTime;
        bool ok = roundtrip(setUpBy) && seat_ && control_;
        if (ok) {
            // Neither side may go beyond what it knows: a manager announced at version 3 is bound
            // at 2 when the table here says 2.
            const uint32_t version = std::min<uint32_t>(managerVersion_, uint32_t(control_->manager.version));
            manager_ = static_cast<wl_proxy*>(
                wl_registry_bind(registry_, managerName_, &control_->manager, version));
            // The null argument is the placeholder for the new object's id; the seat is the second
            // argument of "no".
            device_ = wl_proxy_marshal_flags(manager_, kManagerGetDataDevice, &control_->device, version, 0, nullptr,
                                             seat_);
            // libwayland picks the handler by event number, so the order must be that of the
            // device event tables: data_offer, selection, finished, primary_selection. The array
            // is static because the proxy keeps the pointer to it.
            static void (*const deviceEvents[])(void) = {
                reinterpret_cast<void (*)(void)>(+[](void* data, wl_proxy*, wl_proxy* offer) {
                    static_cast<Listener*>(data)->introduced(offer);
                }),
                reinterpret_cast<void (*)(void)>(+[](void* data, wl_proxy*, wl_proxy* offer) {
                    static_cast<Listener*>(data)->clipboard(offer);
                }),
                reinterpret_cast<void (*)(void)>(
                    +[](void* data, wl_proxy*) { static_cast<Listener*>(data)->finished(); }),
                reinterpret_cast<void (*)(void)>(+[](void* data, wl_proxy*, wl_proxy* offer) {
                    static_cast<Listener*>(data)->primarySelection(offer);
                }),
            };
            wl_proxy_add_listener(device_, const_cast<void (**)(void)>(deviceEvents), this);
            // The first primary selection comes as the device is bound.
            ok = roundtrip(setUpBy);
        }
        // The selection delivered during set-up has been handled by now, with listening_ still
        // false, so it has no owner. No event is dispatched between here and setting the flag.
        settle(ok);
        if (ok) {
            listening_ = true;
            listen();
        }
        tearDown();
    }

    // Called once per announced global, in whatever order the compositor chooses. The standard
    // protocol wins either way: it replaces an unstable one seen earlier and blocks one seen
    // later. An unstable manager at version 1 is passed over, as it has no primary selection. The
    // first seat is kept.
    void global(uint32_t name, const char* interface, uint32_t version)
    {
        if (std::strcmp(interface, wl_seat_interface.name) == 0 && !seat_) {
            seat_ = static_cast<wl_seat*>(wl_registry_bind(registry_, name, &wl_seat_interface, 1));
        } else if (std::strcmp(interface, extControl.manager.name) == 0) {
            control_ = &extControl;
            managerName_ = name;
            managerVersion_ = version;
        } else if (std::strcmp(interface, wlrControl.manager.name) == 0 && version >= 2 && control_ != &extControl) {
            control_ = &wlrControl;
            managerName_ = name;
            managerVersion_ = version;
        }
    }

    // The listener has to be attached now, before the offer's type events that follow are
    // dispatched.
    void introduced(wl_proxy* offer)
    {
        static void (*const offerEvents[])(void) = {
            reinterpret_cast<void (*)(void)>(+[](void* data, wl_proxy* offer, const char* type) {
                static_cast<Listener*>(data)->offered(offer, type);
            }),
        };
        wl_proxy_add_listener(offer, const_cast<void (**)(void)>(offerEvents), this);
        // Makes an empty entry, so that an offer which names no type is still found and destroyed
        // by finished.
        types_[offer];
    }

    void offered(wl_proxy* offer, const char* type) { types_[offer].append(QByteArray(type)); }

    // A null offer means an empty clipboard. Others are destroyed at once, or proxies and entries
    // in types_ would pile up with each copy.
    void clipboard(wl_proxy* offer)
    {
        // Only the primary selection is read; the clipboard is left alone.
        if (offer)
            destroyOffer(offer);
    }

    // Replaces the previous selection. With a null offer the state stays cleared, so read finds
    // nothing. The focus is asked for here, as the selection changes, because the keyboard may
    // have moved on by the time someone reads; the call runs with mutex_ held, so it must not lead
    // back into read.
    void primarySelection(wl_proxy* offer)
    {
        if (primary_ && primary_ != offer)
            destroyOffer(primary_);
        primary_ = offer;
        primaryTypes_.clear();
        owner_.reset();
        if (!offer)
            return;
        if (const auto found = types_.find(offer); found != types_.end())
            primaryTypes_ = found->second;
        // The selection there as this object starts was made by whoever
        // had the keyboard then, which nobody can tell now: words selected
        // in one window before another was brought forward are not that
        // other's. It stays unread until the next one.
        if (listening_ && focused_)
            owner_ = focused_();
    }

    // Serves both as the compositor's notice that the device is no longer valid and as a step of
    // tearDown. The thread goes on listening after the event, but reads find no selection.
    void finished()
    {
        // This also takes the offer out of types_, so the loop below does not destroy it a second
        // time.
        if (primary_)
            destroyOffer(primary_);
        primary_ = nullptr;
        owner_.reset();
        for (const auto& [offer, types] : types_)
            wl_proxy_marshal_flags(offer, kOfferDestroy, nullptr, wl_proxy_get_version(offer), WL_MARSHAL_FLAG_DESTROY);
        types_.clear();
        if (device_)
            wl_proxy_marshal_flags(device_, kDeviceDestroy, nullptr, wl_proxy_get_version(device_),
                                   WL_MARSHAL_FLAG_DESTROY);
        device_ = nullptr;
    }

    void destroyOffer(wl_proxy* offer)
    {
        // The map is keyed by address, which a later proxy may get again; a leftover entry would
        // lend it the old offer's types.
        types_.erase(offer);
        wl_proxy_marshal_flags(offer, kOfferDestroy, nullptr, wl_proxy_get_version(offer), WL_MARSHAL_FLAG_DESTROY);
    }

    // Dispatches, under the lock the readers take, until the compositor
    // has answered everything asked so far.
    bool roundtrip(Clock::time_point deadline)
    {
        bool done = false;
        wl_callback* callback = wl_display_sync(display_);
        static const wl_callback_listener doneListener{
            [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }};
        wl_callback_add_listener(callback, &doneListener, &done);
        const bool answered = pump(deadline, [&done] { return done; });
        // Needed on a time-out too: the listener points to the local done, and a late answer would
        // write to it after this function returned.
        wl_callback_destroy(callback);
        return answered;
    }

    void listen()
    {
        pump(Clock::time_point::max(), [] { return false; });
    }

    // Reads and dispatches events until `enough` holds, the deadline
    // passes, the connection fails or this object is ending.
    template <typename Enough>
    bool pump(Clock::time_point deadline, Enough enough)
    {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                // Preparing fails while events are still queued, so the queue is emptied first.
                // Once it succeeds, each way onward must either read or cancel, or other readers
                // of the display could block.
                while (wl_display_prepare_read(display_) != 0) {
                    if (wl_display_dispatch_pending(display_) < 0)
                        return false;
                }
            }
            // Tested after dispatching, since the handlers are what make the condition true. The
            // lock is already released, so readers can get in while this thread sleeps.
            if (enough()) {
                wl_display_cancel_read(display_);
                return true;
            }
            // Sends the requests made so far, such as the sync, before sleeping; the awaited
            // answer would not come otherwise.
            wl_display_flush(display_);
            int wait = -1;
            if (deadline != Clock::time_point::max()) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                // Less than a millisecond rounds down to 0 and counts as expired.
                if (left <= 0) {
                    wl_display_cancel_read(display_);
                    return false;
                }
                wait = int(left);
            }
            pollfd descriptors[] = {{wl_display_get_fd(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
            const int ready = poll(descriptors, 2, wait);
            if (ready < 0 && errno != EINTR) {
                wl_display_cancel_read(display_);
                return false;
            }
            // The eventfd is never read, so it stays signalled and any later pump ends as well.
            if (descriptors[1].revents) {
                wl_display_cancel_read(display_);
                return false;
            }
            // Incoming data is taken before a hang-up is considered, so the last events before a
            // disconnect are still dispatched. After a time-out or an interruption neither flag is
            // set: the read is cancelled and the loop starts over.
            if (descriptors[0].revents & POLLIN) {
                if (wl_display_read_events(display_) < 0)
                    return false;
            } else {
                wl_display_cancel_read(display_);
                if (descriptors[0].revents & (POLLERR | POLLHUP))
                    return false;
            }
            std::lock_guard lock(mutex_);
            if (wl_display_dispatch_pending(display_) < 0)
                return false;
        }
    }

    // Destroys the objects before the connection they belong to, and flushes so that the destroy
    // requests go out. Under the lock, a reader either finishes its request first or finds
    // primary_ null. control_ stays set, so protocolName still answers.
    void tearDown()
    {
        std::lock_guard lock(mutex_);
        if (display_) {
            if (device_ || primary_ || !types_.empty())
                finished();
            if (manager_)
                wl_proxy_marshal_flags(manager_, kManagerDestroy, nullptr, wl_proxy_get_version(manager_),
                                       WL_MARSHAL_FLAG_DESTROY);
            if (seat_)
                wl_seat_destroy(seat_);
            if (registry_)
                wl_registry_destroy(registry_);
            wl_display_flush(display_);
            wl_display_disconnect(display_);
        }
        display_ = nullptr;
    }

    FocusedProcess focused_;
    int wake_ = -1;
    std::thread thread_;

    // Guards setUp_ alone, apart from mutex_, so start can wait without holding up the dispatching
    // that set-up needs.
    std::mutex stateMutex_;
    std::condition_variable settled_;
    std::optional<bool> setUp_;

    // Held while events are dispatched and while a reader asks for the
    // selection's text.
    std::timed_mutex mutex_;
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    const ControlInterfaces* control_ = nullptr;
    uint32_t managerName_ = 0;
    uint32_t managerVersion_ = 0;
    wl_proxy* manager_ = nullptr;
    wl_proxy* device_ = nullptr;
    // Offers introduced and their types, until they are used or replaced.
    std::map<wl_proxy*, QList<QByteArray>> types_;
    // The current offer. It keeps its entry in types_ until destroyOffer removes it.
    wl_proxy* primary_ = nullptr;
    QList<QByteArray> primaryTypes_;
    // Whose window had the keyboard as the primary selection changed.
    std::optional<qint64> owner_;
    // Set up: every primary selection from now on is a change as it happens.
    // Touched by the listening thread only.
    bool listening_ = false;
};

// Returns null when there is no Wayland display or set-up fails; in the latter case the listener's
// destructor stops and joins the thread before this returns.
std::unique_ptr<WaylandPrimarySelection> WaylandPrimarySelection::connect(FocusedProcess focused)
{
    // With no name given, libwayland would try a default socket, so an unset or empty variable is
    // turned away first.
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return nullptr;
    auto listener = std::make_unique<Listener>(std::move(focused));
    if (!listener->start())
        return nullptr;
    return std::unique_ptr<WaylandPrimarySelection>(new WaylandPrimarySelection(std::move(listener)));
}

WaylandPrimarySelection::WaylandPrimarySelection(std::unique_ptr<Listener> listener) : listener_(std::move(listener)) {}

// Defined here, where Listener is a complete type; destroying it ends the thread.
WaylandPrimarySelection::~WaylandPrimarySelection() = default;

std::optional<QString> WaylandPrimarySelection::textOwnedBy(const selection::RunningApplication& application,
                                                            std::chrono::milliseconds timeout) const
{
    // A fixed point on the steady clock lets the steps of read share the time, unaffected by
    // changes to the system time.
    return listener_->read(application, Clock::now() + timeout);
}

QString WaylandPrimarySelection::protocolName() const
{
    return listener_->protocolName();
}

FirstPrimarySelection::FirstPrimarySelection(std::vector<std::unique_ptr<selection::PrimarySelection>> sources)
    : sources_(std::move(sources))
{
}

// Asks the sources in the order given, each with what is left of the time: out of 500 ms, a first
// source that takes 200 leaves 300 for the second, and one that takes all 500 leaves the second
// unasked. An empty text is still an answer and ends the search.
std::optional<QString> FirstPrimarySelection::textOwnedBy(const selection::RunningApplication& application,
                                                          std::chrono::milliseconds timeout) const
{
    const auto deadline = Clock::now() + timeout;
    for (const auto& source : sources_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        if (auto text = source->textOwnedBy(application, left))
            return text;
    }
    return std::nullopt;
}

} // namespace tt::platform
