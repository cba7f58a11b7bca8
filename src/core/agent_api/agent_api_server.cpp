#include "core/agent_api/agent_api_server.h"

#include "core/agent_api/agent_api_http.h"
#include "core/async/handled_failure.h"
#include "core/base/giving_way.h"
#include "core/base/loopback_sockets.h"

#include <QPointer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace tt {

namespace {

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The record of one request is created on the owner's thread, which also
// writes its answer; it never throws and touches the server only while the
// server still exists.
QCoro::Task<> routeAndAnswer(QPointer<AgentAPIServer> server, AgentAPIRouter router, AgentAPIRoutedRequest request,
                             std::function<void(AgentAPIServer*, const AgentAPIRoutedRequest&, const AgentAPIHTTPResponse&)> deliver)
{
    AgentAPIHTTPResponse response;
    try {
        response = co_await router.create(std::move(request.draft));
    } catch (...) {
        logHandledFailure(servicesLog(), "route an agent's request (it is answered 500)");
        response = agent_api_http::plainResponse(500, "");
    }
    if (server) {
        deliver(server.data(), request, response);
    }
}

} // namespace

// Owns every socket and runs on the server's thread: one epoll set holds the
// listener, a wake-up descriptor for the owner's commands and every
// connection, and the nearest deadline is the wait's time-out. No Qt object
// lives here, so a request costs a few system calls and no event-loop work.
class AgentAPIServerWorker {
public:
    AgentAPIServerWorker(AgentAPIServer* owner, const AgentAPIRouter& router, AgentAPIServerOptions options, int listenFd)
        : owner_(owner), router_(router), options_(options), listenFd_(listenFd),
          healthAnswers_{agent_api_http::serializeResponse(AgentAPIRouter::healthResponse(), false),
                         agent_api_http::serializeResponse(AgentAPIRouter::healthResponse(), true)}
    {
        epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
        wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        watch(listenFd_, EPOLLIN, kListenerKey);
        watch(wakeFd_, EPOLLIN, kWakeKey);
    }

    ~AgentAPIServerWorker()
    {
        // Descriptors the owner has closed must not be closed again: their
        // numbers may already belong to something else.
        takeAnswered();
        closeListener();
        while (!connections_.empty()) {
            close(connections_.begin()->first);
        }
        ::close(wakeFd_);
        ::close(epollFd_);
    }

    AgentAPIServerWorker(const AgentAPIServerWorker&) = delete;
    AgentAPIServerWorker& operator=(const AgentAPIServerWorker&) = delete;

    bool ready() const { return epollFd_ >= 0 && wakeFd_ >= 0; }

    // The owner's side: each command runs on the server's thread, in order.
    void post(std::function<void()> command)
    {
        {
            std::lock_guard guard(commandsLock_);
            commands_.push_back(std::move(command));
        }
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }

    // Runs until a command calls finish().
    void run()
    {
        epoll_event events[64];
        while (!finished_) {
            const int n = ::epoll_wait(epollFd_, events, int(std::size(events)), waitMilliseconds());
            takeAnswered();
            // New connections are taken after the bytes of this round are
            // read: a full server judges which request is unfinished only
            // from what it has read, and a head already waiting in the
            // kernel must not count as missing.
            bool listenerReady = false;
            for (int i = 0; i < n && !finished_; ++i) {
                const quint64 key = events[i].data.u64;
                if (key == kListenerKey) {
                    listenerReady = true;
                } else if (key == kWakeKey) {
                    runCommands();
                } else {
                    if (events[i].events & EPOLLOUT) {
                        writable(key);
                    }
                    if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) {
                        readable(key, events[i].events);
                    }
                }
            }
            if (listenerReady && !finished_) {
                acceptPending();
            }
            continuePending();
            handOverPending();
            expireDeadlines();
        }
    }

    void stopAccepting()
    {
        closeListener();
        std::vector<quint64> unrouted;
        for (const auto& [id, connection] : connections_) {
            if (connection.state == State::reading) {
                unrouted.push_back(id);
            }
        }
        for (quint64 id : unrouted) {
            close(id);
        }
    }

    void finish() { finished_ = true; }

    void drop(quint64 id)
    {
        ++handOvers_.toServerThread;
        close(id);
    }

    // On the owner's thread: writes the answer of a routed request to its
    // socket, which the server's thread leaves alone until it takes up the
    // note left here. The client's reaction to the answer (its next request,
    // its close) wakes the server's thread anyway, and a wait never lasts
    // beyond kOwnedPoll while a connection is the owner's, so only an answer
    // that does not go out whole wakes it.
    void answerOnOwnersThread(const AgentAPIRoutedRequest& request, const AgentAPIHTTPResponse& response, bool listening)
    {
        Answered note{request.connection, Outcome::kept, request.keepAlive && listening, {}};
        const QByteArray bytes = agent_api_http::serializeResponse(response, note.keepAlive);
        const ssize_t n = ::send(request.fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == ssize_t(bytes.size())) {
            if (!note.keepAlive) {
                note.outcome = endAfterAnswer(request);
            }
            leaveNote(std::move(note), false);
            return;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            note.outcome = Outcome::failed;
        } else {
            note.outcome = Outcome::unsent;
            note.rest = bytes.mid(std::max<qsizetype>(0, qsizetype(n)));
        }
        leaveNote(std::move(note), true);
    }

    AgentAPIHandOvers handOvers() const
    {
        return AgentAPIHandOvers{handOvers_.toOwner.load(), handOvers_.requests.load(), handOvers_.toServerThread.load()};
    }

    AgentAPIConnectionCounts counts() const
    {
        AgentAPIConnectionCounts counts;
        for (const auto& [id, connection] : connections_) {
            ++counts.open;
            if (connection.state != State::reading) {
                ++counts.answering;
            } else if (connection.headSeen) {
                ++counts.unfinished;
            } else {
                ++counts.withoutHead;
            }
        }
        return counts;
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr quint64 kListenerKey = 0;
    static constexpr quint64 kWakeKey = 1;

    // routing: answered here or about to read the next request;
    // owned: handed to the owner's thread, which writes the answer.
    enum class State { reading, routing, owned, writing, lingering };

    // What the owner did with a connection it answered.
    enum class Outcome {
        kept,      // answer written whole; the client may go on
        closed,    // answer written whole and the descriptor closed
        lingering, // answer written whole, sending side shut; drain, then close
        unsent,    // the socket took only part: `rest` is to be written here
        failed,    // the client is gone
    };
    struct Answered {
        quint64 id = 0;
        Outcome outcome = Outcome::kept;
        bool keepAlive = false;
        QByteArray rest;
    };

    // While a connection is the owner's, the wait ends at least this often
    // to take up its note: the deadlines that follow an answer (the linger,
    // the head time-out of a kept connection) start from there.
    static constexpr int kOwnedPoll = 20;

    struct Connection {
        int fd = -1;
        State state = State::reading;
        agent_api_http::RequestReader reader;
        bool headSeen = false;
        bool peerClosed = false;
        bool continueSent = false;
        // Edge-triggered: input that arrived while it was not read (during
        // routing, say) is remembered here, since no second event comes.
        bool inputWaiting = false;
        Clock::time_point opened;
        // When the connection is closed unless something happens first.
        std::optional<Clock::time_point> deadline;
        // Its entry in `deadlines_`, never later than `deadline`: a deadline
        // that moves later (each answer on a kept connection) leaves the
        // entry alone, which is moved on only when it comes due.
        std::optional<Clock::time_point> scheduled;
        QByteArray outgoing;
        qsizetype written = 0;
        // The answer being written leaves the connection open for the
        // client's next request.
        bool keepAlive = false;
        // Requests answered on this connection so far.
        int served = 0;
        // The user whose program is at the other end, once asked.
        uid_t peer = uid_t(-1);
        bool peerKnown = false;
    };

    void watch(int fd, uint32_t events, quint64 key)
    {
        epoll_event event{};
        event.events = events;
        event.data.u64 = key;
        ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event);
    }

    void runCommands()
    {
        takeAnswered();
        quint64 count = 0;
        [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
        std::vector<std::function<void()>> pending;
        {
            std::lock_guard guard(commandsLock_);
            pending.swap(commands_);
        }
        for (auto& command : pending) {
            command();
        }
    }

    // ---- deadlines ----------------------------------------------------------

    void setDeadline(quint64 id, Connection& c, std::optional<std::chrono::milliseconds> after)
    {
        c.deadline.reset();
        if (after) {
            c.deadline = Clock::now() + *after;
        }
        schedule(id, c);
    }

    // Makes sure the wait ends by the connection's deadline.
    void schedule(quint64 id, Connection& c)
    {
        if (!c.deadline || (c.scheduled && *c.scheduled <= *c.deadline)) {
            return;
        }
        if (c.scheduled) {
            deadlines_.erase({*c.scheduled, id});
        }
        c.scheduled = c.deadline;
        deadlines_.insert({*c.scheduled, id});
    }

    int waitMilliseconds() const
    {
        if (!continuing_.empty()) {
            return 0;
        }
        const int cap = owned_ > 0 ? kOwnedPoll : -1;
        if (deadlines_.empty()) {
            return cap;
        }
        const auto left = deadlines_.begin()->first - Clock::now();
        if (left <= Clock::duration::zero()) {
            return 0;
        }
        // Rounded up, so that the wait never ends just before the deadline.
        const int wait = int(std::min<qint64>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 24 * 3600 * 1000));
        return cap < 0 ? wait : std::min(wait, cap);
    }

    // ---- answers written by the owner ----------------------------------------

    void leaveNote(Answered note, bool wake)
    {
        {
            std::lock_guard guard(answeredLock_);
            answered_.push_back(std::move(note));
            answeredWaiting_.store(true, std::memory_order_release);
        }
        if (wake) {
            ++handOvers_.toServerThread;
            const quint64 one = 1;
            [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
        }
    }

    // Ends the connection after its last answer, as writable() does: closed
    // at once when the client sent nothing more (nothing unread, so the
    // close cannot become a reset), else shut for sending and drained.
    static Outcome endAfterAnswer(const AgentAPIRoutedRequest& request)
    {
        if (request.nothingMore) {
            char probe;
            const ssize_t n = ::recv(request.fd, &probe, 1, MSG_DONTWAIT | MSG_PEEK);
            if (n == 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
                ::close(request.fd);
                return Outcome::closed;
            }
        }
        ::shutdown(request.fd, SHUT_WR);
        return Outcome::lingering;
    }

    void takeAnswered()
    {
        if (!answeredWaiting_.load(std::memory_order_acquire)) {
            return;
        }
        std::vector<Answered> notes;
        {
            std::lock_guard guard(answeredLock_);
            notes.swap(answered_);
            answeredWaiting_.store(false, std::memory_order_relaxed);
        }
        for (Answered& note : notes) {
            auto it = connections_.find(note.id);
            if (it == connections_.end() || it->second.state != State::owned) {
                continue;
            }
            Connection& c = it->second;
            --owned_;
            c.state = State::routing;
            c.keepAlive = note.keepAlive;
            switch (note.outcome) {
            case Outcome::kept:
                continuing_.push_back(note.id);
                break;
            case Outcome::closed:
                connections_.erase(it);
                break;
            case Outcome::lingering:
                c.state = State::lingering;
                setDeadline(note.id, c, options_.lingerTimeout);
                if (c.peerClosed) {
                    close(note.id);
                } else {
                    drain(note.id, c);
                }
                break;
            case Outcome::unsent:
                beginWriting(note.id, c, note.rest);
                break;
            case Outcome::failed:
                close(note.id);
                break;
            }
        }
    }

    void expireDeadlines()
    {
        const auto now = Clock::now();
        while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
            const quint64 id = deadlines_.begin()->second;
            deadlines_.erase(deadlines_.begin());
            Connection* c = find(id);
            if (!c) {
                continue;
            }
            c->scheduled.reset();
            if (c->deadline && *c->deadline <= now) {
                close(id);
            } else {
                schedule(id, *c);
            }
        }
    }

    // ---- connections --------------------------------------------------------

    void closeListener()
    {
        if (listenFd_ >= 0) {
            ::close(listenFd_);
            listenFd_ = -1;
        }
    }

    // At most this many connections are taken in one round: a client that
    // opens connections faster than the server takes them would otherwise
    // hold it in this loop for good, and the requests it has read would
    // never be handed over. The listener is level-triggered, so what is left
    // waiting is taken in the next round.
    static constexpr int kAcceptsPerRound = 32;

    void acceptPending()
    {
        roundFirstId_ = nextId_;
        for (int taken = 0; listenFd_ >= 0 && taken < kAcceptsPerRound; ++taken) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                // EAGAIN: nothing more waiting. Anything else (a connection
                // aborted before it was taken, descriptors exhausted) leaves
                // the listener as it is; the next readiness tries again.
                return;
            }
            // Every local program connects from 127.0.0.1: the kernel says
            // which user each one is, and no user's flood of connections
            // takes the places of another user's clients. Asking costs more
            // than the rest of a short request, so it is asked only once
            // places are contested: below freshPerPeer() connections without
            // a head no user can hold too many, and below maxConnections
            // nobody has to give way.
            std::optional<uid_t> peer;
            const auto contested = [&] {
                if (!peer) {
                    peer = peerOwners_.ownerOf(fd).value_or(kUnknownPeer);
                }
                learnPeers();
            };
            if (freshCount() >= freshPerPeer()) {
                contested();
                if (freshOf(*peer) >= freshPerPeer()) {
                    // Judged on what they have sent: the ones taken in this
                    // round have not been read yet.
                    readAcceptedThisRound();
                    if (freshOf(*peer) >= freshPerPeer()) {
                        makeRoomAmong(*peer);
                    }
                }
            }
            if (int(connections_.size()) >= options_.maxConnections) {
                contested();
                makeRoom(*peer);
            }
            if (int(connections_.size()) >= options_.maxConnections) {
                ::close(fd);
                continue;
            }
            open(fd, peer);
        }
    }

    static constexpr uid_t kUnknownPeer = uid_t(-1);

    // No user holds more than this many connections without a whole head:
    // the rest stay free for everybody else, even before a full server has
    // to choose.
    int freshPerPeer() const { return std::max(1, options_.maxConnections * 3 / 4); }

    int freshCount() const
    {
        return int(std::count_if(connections_.begin(), connections_.end(), [](const auto& entry) {
            return entry.second.state == State::reading && !entry.second.headSeen;
        }));
    }

    // The users behind the connections still being read, for those not
    // asked about yet. A client that has closed its socket meanwhile counts
    // as an unknown user's, as it would had it closed before being taken.
    void learnPeers()
    {
        for (auto& [id, connection] : connections_) {
            if (!connection.peerKnown && connection.state == State::reading) {
                connection.peer = peerOwners_.ownerOf(connection.fd).value_or(kUnknownPeer);
                connection.peerKnown = true;
            }
        }
    }

    int freshOf(uid_t peer) const
    {
        return int(std::count_if(connections_.begin(), connections_.end(), [peer](const auto& entry) {
            return entry.second.peer == peer && entry.second.state == State::reading && !entry.second.headSeen;
        }));
    }

    // A full server first closes answered connections whose client has gone
    // unnoticed, then reads what the connections taken in this round have
    // sent (a whole request goes to the router and is no longer a candidate),
    // and only then closes the connection that has waited longest without a
    // whole head, else the one that has waited longest without its whole
    // request. Clients that hold connections open without finishing their
    // requests can then never keep out a client that has one to send. A
    // connection younger than the head grace is not judged as headless: its
    // client has had no time to send anything, and it goes last.
    //
    // The place is taken from the user whose clients hold the most places
    // still being read (the newcomer counted with its own): a flood of
    // connections from one user then turns over that user's places only,
    // however young its connections are, and a client of another user that
    // is slow to send keeps its place.
    void makeRoom(uid_t newcomer)
    {
        takeAnswered();
        reapLingering();
        if (int(connections_.size()) < options_.maxConnections) {
            return;
        }
        readAcceptedThisRound();
        if (int(connections_.size()) < options_.maxConnections) {
            return;
        }
        std::vector<uid_t> holders;
        for (const auto& [id, connection] : connections_) {
            if (connection.state == State::reading) {
                holders.push_back(connection.peer);
            }
        }
        for (const uid_t peer : loopback::givingWayOrder(newcomer, holders)) {
            if (makeRoomAmong(peer)) {
                return;
            }
        }
    }

    // Closes the connection of `peer` that has the least claim to its
    // place; false when none of its connections can give way.
    bool makeRoomAmong(uid_t peer)
    {
        const auto now = Clock::now();
        std::optional<quint64> oldestWithoutHead;
        std::optional<quint64> oldestIncomplete;
        std::optional<quint64> oldestInGrace;
        std::optional<quint64> oldestIdle;
        for (const auto& [id, connection] : connections_) {
            if (connection.state != State::reading || connection.peer != peer) {
                continue;
            }
            // A kept connection whose client has sent nothing since its last
            // answer is the cheapest to give up: the client opens another
            // when it has a request.
            if (connection.served > 0 && connection.reader.size() == 0) {
                if (!oldestIdle || id < *oldestIdle) {
                    oldestIdle = id;
                }
                continue;
            }
            const bool inGrace = !connection.headSeen && now - connection.opened < options_.headGrace;
            auto& slot = inGrace ? oldestInGrace : connection.headSeen ? oldestIncomplete : oldestWithoutHead;
            if (!slot || id < *slot) {
                slot = id;
            }
        }
        // A client still within its grace goes only when nobody else can:
        // under a flood the older connections turn over so fast that one
        // taken a few milliseconds ago may already be the oldest left.
        if (const auto victim = oldestIdle ? oldestIdle
                                : oldestWithoutHead ? oldestWithoutHead
                                : oldestIncomplete ? oldestIncomplete
                                                   : oldestInGrace) {
            close(*victim);
            return true;
        }
        return false;
    }

    // The connections taken in this round have not been read yet: their
    // first event comes with the next wait. Every older one has had what it
    // sent read at the start of this round.
    void readAcceptedThisRound()
    {
        std::vector<quint64> unread;
        for (const auto& [id, connection] : connections_) {
            if (id >= roundFirstId_ && connection.state == State::reading) {
                unread.push_back(id);
            }
        }
        for (quint64 id : unread) {
            if (Connection* c = find(id)) {
                readRequest(id, *c, 0);
            }
        }
    }

    // Answered connections whose client has already gone may not have been
    // noticed yet (their end-of-stream event is still to come); closing them
    // first keeps them from taking the places of new clients.
    void reapLingering()
    {
        std::vector<quint64> finished;
        for (const auto& [id, connection] : connections_) {
            if (connection.state != State::lingering) {
                continue;
            }
            char discard[4096];
            ssize_t n = 0;
            do {
                n = ::recv(connection.fd, discard, sizeof discard, MSG_DONTWAIT);
            } while (n > 0);
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                finished.push_back(id);
            }
        }
        for (quint64 id : finished) {
            close(id);
        }
    }

    void open(int fd, std::optional<uid_t> peer)
    {
        // Connection ids only grow, so a smaller id is an older connection.
        const quint64 id = nextId_++;
        Connection& c = connections_[id];
        c.fd = fd;
        c.peer = peer.value_or(kUnknownPeer);
        c.peerKnown = peer.has_value();
        c.opened = Clock::now();
        setDeadline(id, c, options_.headTimeout);
        // Edge-triggered for reading and writing both, registered once: a
        // connection then costs no further epoll calls. Bytes already there
        // are reported by the next wait.
        watch(fd, EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET, id);
    }

    Connection* find(quint64 id)
    {
        auto it = connections_.find(id);
        return it == connections_.end() ? nullptr : &it->second;
    }

    void close(quint64 id)
    {
        auto it = connections_.find(id);
        if (it == connections_.end()) {
            return;
        }
        if (it->second.scheduled) {
            deadlines_.erase({*it->second.scheduled, id});
        }
        if (it->second.state == State::owned) {
            --owned_;
        }
        // Closing the descriptor also takes it out of the epoll set; events
        // already fetched for it find no connection under its id.
        ::close(it->second.fd);
        connections_.erase(it);
    }

    void readable(quint64 id, uint32_t events)
    {
        Connection* c = find(id);
        if (!c) {
            return;
        }
        switch (c->state) {
        case State::reading: readRequest(id, *c, events); return;
        case State::routing: c->inputWaiting = true; return;
        case State::owned:
            // Perhaps the client's answer to what the owner wrote.
            takeAnswered();
            c = find(id);
            if (c && c->state == State::owned) {
                c->inputWaiting = true;
            } else if (c) {
                readable(id, events);
            }
            return;
        case State::writing:
            if (c->keepAlive) {
                // The client's next request: read once this answer is out.
                c->inputWaiting = true;
                return;
            }
            drain(id, *c);
            return;
        case State::lingering: drain(id, *c); return;
        }
    }

    // Reads until the request is whole, the socket is empty or the request
    // is refused. A read shorter than asked for empties the socket: whatever
    // arrives later raises a new event.
    void readRequest(quint64 id, Connection& c, uint32_t events)
    {
        char chunk[agent_api_http::kReadChunk];
        for (;;) {
            const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                return;
            }
            if (n <= 0) {
                c.peerClosed = true;
                if (c.served > 0 && c.reader.size() == 0) {
                    // A client done with a connection it kept: nothing to answer.
                    close(id);
                    return;
                }
                answerEarly(id, c, agent_api_http::plainResponse(400, agent_api_http::kMalformedBody));
                return;
            }
            // What is left in the socket (or its end) is for the draining
            // after the answer.
            c.inputWaiting = n == ssize_t(sizeof chunk) || (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR));
            using Status = agent_api_http::RequestReader::Status;
            switch (c.reader.append(QByteArrayView(chunk, n))) {
            case Status::tooLarge:
                answerEarly(id, c, agent_api_http::plainResponse(413, agent_api_http::kTooLargeBody));
                return;
            case Status::refused:
                answerEarly(id, c, agent_api_http::refusal(c.reader.problem()));
                return;
            case Status::complete:
                handOver(id, c);
                return;
            case Status::incomplete:
                if (!c.headSeen && c.reader.headReceived()) {
                    c.headSeen = true;
                    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - c.opened);
                    setDeadline(id, c, std::max(std::chrono::milliseconds(0), options_.requestTimeout - spent));
                }
                if (c.reader.wantsContinue() && !c.continueSent) {
                    c.continueSent = true;
                    if (!sendContinue(id, c)) {
                        return;
                    }
                }
                break;
            }
            // A short read emptied the socket, unless the peer's end came
            // with this event: it is found by reading on.
            if (n < ssize_t(sizeof chunk) && !(events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
                return;
            }
        }
    }

    // The connections whose answer went out in this round and that wait for
    // their client's next request: each takes up what it already has, at
    // most one request each per round.
    void continuePending()
    {
        // Swapped with a list kept for the purpose, so that neither
        // allocates again round after round.
        continuingNow_.swap(continuing_);
        for (quint64 id : continuingNow_) {
            if (Connection* c = find(id)) {
                nextRequest(id, *c);
            }
        }
        continuingNow_.clear();
    }

    // The answer is out and the client goes on: the connection waits for its
    // next request under the same limits as a new one (its head within the
    // head time-out, the whole request within the request time-out, the size
    // limit), starting with what the client already sent after the last one.
    void nextRequest(quint64 id, Connection& c)
    {
        if (listenFd_ < 0) {
            // Stopped meanwhile: no request read from now on is answered.
            close(id);
            return;
        }
        ++c.served;
        c.state = State::reading;
        c.keepAlive = false;
        c.headSeen = false;
        c.continueSent = false;
        c.opened = Clock::now();
        setDeadline(id, c, options_.headTimeout);
        if (!takeEarlyBytes(id, c, c.reader.startNext())) {
            return;
        }
        if (c.inputWaiting || c.peerClosed) {
            c.inputWaiting = false;
            readRequest(id, c, c.peerClosed ? uint32_t(EPOLLRDHUP) : 0u);
        }
    }

    // What the bytes of the next request that came with the last one hold.
    // Answers whether the connection still waits for more of it.
    bool takeEarlyBytes(quint64 id, Connection& c, agent_api_http::RequestReader::Status status)
    {
        using Status = agent_api_http::RequestReader::Status;
        switch (status) {
        case Status::tooLarge:
            answerEarly(id, c, agent_api_http::plainResponse(413, agent_api_http::kTooLargeBody));
            return false;
        case Status::refused:
            answerEarly(id, c, agent_api_http::refusal(c.reader.problem()));
            return false;
        case Status::complete:
            handOver(id, c);
            return false;
        case Status::incomplete:
            if (c.reader.headReceived()) {
                c.headSeen = true;
                setDeadline(id, c, options_.requestTimeout);
            }
            if (c.reader.wantsContinue() && !c.continueSent) {
                c.continueSent = true;
                return sendContinue(id, c);
            }
            return true;
        }
        return true;
    }

    // After the answer: whatever the client still sends is thrown away
    // until it closes its side, and then the connection is closed.
    void drain(quint64 id, Connection& c)
    {
        c.inputWaiting = false;
        char discard[agent_api_http::kReadChunk];
        for (;;) {
            const ssize_t n = ::recv(c.fd, discard, sizeof discard, 0);
            if (n > 0) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                return;
            }
            c.peerClosed = true;
            if (c.state == State::lingering || n < 0) {
                close(id);
            }
            return;
        }
    }

    // The client holds its body back until told to go on. Nothing else has
    // been sent on the connection, so the few bytes fit its send buffer.
    bool sendContinue(quint64 id, Connection& c)
    {
        const qsizetype size = qsizetype(sizeof agent_api_http::kContinue) - 1;
        if (::send(c.fd, agent_api_http::kContinue, size_t(size), MSG_NOSIGNAL) != ssize_t(size)) {
            close(id);
            return false;
        }
        return true;
    }

    void handOver(quint64 id, Connection& c)
    {
        c.state = State::routing;
        // Routing may take as long as the handler needs; the client's bytes
        // wait in the socket meanwhile.
        setDeadline(id, c, std::nullopt);
        // The health check, the request agents send most, is told from the
        // head's bytes and answered with bytes made once.
        if (c.reader.isFor(AgentAPIRouter::kHealthMethod, AgentAPIRouter::kHealthPath)) {
            c.keepAlive = keepsConnection(c);
            beginWriting(id, c, healthAnswers_[c.keepAlive ? 1 : 0]);
            return;
        }
        // Everything but the creation of a record is answered here, without
        // a trip to the owner's thread and back.
        AgentAPIRouter::Answer decided = router_.answer(c.reader.request());
        if (auto* response = std::get_if<AgentAPIHTTPResponse>(&decided)) {
            answer(id, c, *response);
            return;
        }
        c.state = State::owned;
        ++owned_;
        toRoute_.push_back(AgentAPIRoutedRequest{id, c.fd, std::get<CaptureDraft>(std::move(decided)),
                                                 c.reader.keepsAlive() && !c.peerClosed,
                                                 !c.peerClosed && !c.inputWaiting && !c.reader.hasBytesBeyondRequest()});
    }

    // Only a request read whole, of a client that wants to go on, keeps its
    // connection, and only while the server takes new requests.
    bool keepsConnection(const Connection& c) const { return c.reader.keepsAlive() && listenFd_ >= 0 && !c.peerClosed; }

    void answer(quint64 id, Connection& c, const AgentAPIHTTPResponse& response)
    {
        c.keepAlive = keepsConnection(c);
        beginWriting(id, c, agent_api_http::serializeResponse(response, c.keepAlive));
    }

    // The requests of one round go to the owner's thread together: one
    // wake-up of that thread however many there are.
    void handOverPending()
    {
        if (toRoute_.empty()) {
            return;
        }
        ++handOvers_.toOwner;
        handOvers_.requests += toRoute_.size();
        AgentAPIServer* owner = owner_;
        QMetaObject::invokeMethod(
            owner,
            [owner, requests = std::exchange(toRoute_, {})]() mutable {
                for (auto& request : requests) {
                    owner->routeRequest(std::move(request));
                }
            },
            Qt::QueuedConnection);
    }

    void answerEarly(quint64 id, Connection& c, const AgentAPIHTTPResponse& response)
    {
        // The rest of what the client sent cannot be framed: the connection ends.
        c.keepAlive = false;
        beginWriting(id, c, agent_api_http::serializeResponse(response));
    }

    void beginWriting(quint64 id, Connection& c, const QByteArray& bytes)
    {
        c.state = State::writing;
        c.outgoing = bytes;
        c.written = 0;
        // The linger time runs from here; it goes on the schedule only if
        // the connection is still to be ended: an answer that goes out whole
        // to a client that goes on never needs it.
        c.deadline = Clock::now() + options_.lingerTimeout;
        writable(id);
        if (Connection* after = find(id)) {
            schedule(id, *after);
        }
    }

    void writable(quint64 id)
    {
        Connection* c = find(id);
        if (!c || c->state != State::writing) {
            return;
        }
        while (c->written < c->outgoing.size()) {
            const ssize_t n = ::send(c->fd, c->outgoing.constData() + c->written, size_t(c->outgoing.size() - c->written),
                                     MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                    return; // the next EPOLLOUT edge goes on
                }
                close(id); // the peer is gone; nothing left to tell it
                return;
            }
            c->written += n;
        }
        c->outgoing = QByteArray();
        if (c->keepAlive && listenFd_ >= 0) {
            // Taken up after this round's events, not from here: a client
            // that sent many requests at once would otherwise be served
            // one inside the other, deeper with each.
            c->state = State::routing;
            c->deadline.reset();
            continuing_.push_back(id);
            return;
        }
        c->state = State::lingering;
        // The usual case: the client sent its request and nothing more, and
        // nothing is waiting in the socket. Closing then sends the end of
        // stream after the answer; there is nothing unread that would turn
        // the close into a reset.
        if (!c->peerClosed && !c->inputWaiting && c->reader.status() == agent_api_http::RequestReader::Status::complete &&
            !c->reader.hasBytesBeyondRequest()) {
            char probe;
            const ssize_t n = ::recv(c->fd, &probe, 1, MSG_DONTWAIT | MSG_PEEK);
            if (n == 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
                close(id);
                return;
            }
        }
        ::shutdown(c->fd, SHUT_WR);
        if (c->peerClosed) {
            close(id);
            return;
        }
        // Anyone else is drained until it closes its side (or the linger
        // time ends); input that came while the request was routed raised
        // no new event.
        drain(id, *c);
    }

    AgentAPIServer* owner_;
    // Read only: its token and handlers never change once the server exists.
    const AgentAPIRouter& router_;
    AgentAPIServerOptions options_;
    int listenFd_ = -1;
    int epollFd_ = -1;
    int wakeFd_ = -1;
    bool finished_ = false;
    quint64 nextId_ = 2; // 0 and 1 are the listener's and the wake-up's keys
    quint64 roundFirstId_ = 2;
    std::unordered_map<quint64, Connection> connections_;
    loopback::PeerOwners peerOwners_;
    std::set<std::pair<Clock::time_point, quint64>> deadlines_;
    std::mutex commandsLock_;
    std::vector<std::function<void()>> commands_;
    std::vector<AgentAPIRoutedRequest> toRoute_;
    std::vector<quint64> continuing_;
    std::vector<quint64> continuingNow_;
    // The health check's answer, to close the connection and to keep it.
    const QByteArray healthAnswers_[2];
    int owned_ = 0; // connections in State::owned
    std::mutex answeredLock_;
    std::vector<Answered> answered_;
    std::atomic<bool> answeredWaiting_{false};
    struct {
        std::atomic<quint64> toOwner{0};
        std::atomic<quint64> requests{0};
        std::atomic<quint64> toServerThread{0};
    } handOvers_;
};

QString AgentAPIServerError::portHeldByAnotherUserText(quint16 port, bool ipv6)
{
    return QStringLiteral("The agent API is off: another user of this computer holds its address (%1:%2), and agents "
                          "calling there would hand that user their token.")
        .arg(ipv6 ? QStringLiteral("[::1]") : QStringLiteral("127.0.0.1"))
        .arg(port);
}

std::optional<AgentAPIServerError> AgentAPIServer::portHeldByAnotherUser(quint16 port)
{
    if (port == 0) {
        return std::nullopt;
    }
    std::optional<AgentAPIServerError> held;
    for (const loopback::HeldAddress& socket : loopback::socketsHolding(port)) {
        if (socket.uid == ::getuid()) {
            continue;
        }
        // The IPv4 address is named first: agents are told to call it.
        if (!held || !socket.ipv6) {
            held.emplace(AgentAPIServerError::portHeldByAnotherUserText(port, socket.ipv6),
                         AgentAPIServerError::Kind::portHeldByAnotherUser);
        }
        if (!socket.ipv6) {
            break;
        }
    }
    return held;
}

AgentAPIServer::AgentAPIServer(QString token, AgentAPICreateRecord createRecord, AgentAPIServerOptions options,
                               AgentAPISafeMessage safeMessage)
    : router_(std::move(token), std::move(createRecord), std::move(safeMessage)), options_(options)
{
}

AgentAPIServer::~AgentAPIServer()
{
    running_ = false;
    releaseIPv6Address();
    if (worker_) {
        AgentAPIServerWorker* worker = worker_.get();
        worker->post([worker] { worker->finish(); });
        thread_->wait();
        worker_.reset();
    }
}

void AgentAPIServer::start(StateChange onStateChange)
{
    if (started_) {
        return;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw AgentAPIServerError(QStringLiteral("The agent API could not open a socket: %1").arg(systemErrorText(errno)));
    }
    // A restarted server must not wait for the old connections' TIME_WAIT.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);

    // Every local user may bind a loopback port, with or without listening
    // on it yet: whoever came first would get the token of each agent that
    // calls, on 127.0.0.1 or on [::1] (where "localhost" may lead).
    if (auto held = portHeldByAnotherUser(options_.port)) {
        ::close(fd);
        throw *held;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options_.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(fd);
        if (auto held = error == EADDRINUSE ? portHeldByAnotherUser(options_.port) : std::nullopt) {
            throw *held;
        }
        throw AgentAPIServerError(QStringLiteral("The agent API could not listen on 127.0.0.1:%1: %2")
                                      .arg(options_.port)
                                      .arg(systemErrorText(error)));
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (auto held = holdIPv6Address()) {
        ::close(fd);
        throw *held;
    }

    auto worker = std::make_unique<AgentAPIServerWorker>(this, router_, options_, fd);
    if (!worker->ready()) {
        const int error = errno;
        worker.reset(); // closes the listener
        releaseIPv6Address();
        throw AgentAPIServerError(QStringLiteral("The agent API could not start: %1").arg(systemErrorText(error)));
    }
    worker_ = std::move(worker);
    AgentAPIServerWorker* running = worker_.get();
    thread_.reset(QThread::create([running] { running->run(); }));
    thread_->setObjectName(QStringLiteral("com.orlin.app.agent-api"));
    thread_->start();
    started_ = true;
    running_ = true;
    if (onStateChange) {
        onStateChange(true, std::nullopt);
    }
}

std::optional<AgentAPIServerError> AgentAPIServer::holdIPv6Address()
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt; // no IPv6 here: nobody else can have [::1] either
    }
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    // Bound, never listening and without SO_REUSEADDR: a client of [::1] is
    // refused and tries 127.0.0.1, and no other socket can bind the address
    // while the server runs.
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port_);
    address.sin6_addr = in6addr_loopback;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EADDRINUSE) {
            if (auto held = portHeldByAnotherUser(port_)) {
                return held;
            }
        }
        return std::nullopt;
    }
    ipv6Fd_ = fd;
    return std::nullopt;
}

void AgentAPIServer::releaseIPv6Address()
{
    if (ipv6Fd_ >= 0) {
        ::close(ipv6Fd_);
        ipv6Fd_ = -1;
    }
}

void AgentAPIServer::stop()
{
    if (!running_) {
        return;
    }
    running_ = false;
    releaseIPv6Address();
    // Waits until the listener and the unrouted connections are closed, so
    // that nothing arriving after stop() returns is ever answered.
    AgentAPIServerWorker* worker = worker_.get();
    std::promise<void> done;
    worker->post([worker, &done] {
        worker->stopAccepting();
        done.set_value();
    });
    done.get_future().wait();
}

AgentAPIConnectionCounts AgentAPIServer::connectionCounts() const
{
    if (!worker_) {
        return {};
    }
    AgentAPIServerWorker* worker = worker_.get();
    std::promise<AgentAPIConnectionCounts> counted;
    worker->post([worker, &counted] { counted.set_value(worker->counts()); });
    return counted.get_future().get();
}

void AgentAPIServer::routeRequest(AgentAPIRoutedRequest request)
{
    if (!running_) {
        // Handed over just before the stop: it is not routed with a token
        // that may no longer be valid.
        dropConnection(request.connection);
        return;
    }
    routeAndAnswer(QPointer<AgentAPIServer>(this), router_, std::move(request),
                   [](AgentAPIServer* server, const AgentAPIRoutedRequest& routed, const AgentAPIHTTPResponse& response) {
                       server->answer(routed, response);
                   });
}

void AgentAPIServer::answer(const AgentAPIRoutedRequest& request, const AgentAPIHTTPResponse& response)
{
    if (!worker_) {
        return;
    }
    worker_->answerOnOwnersThread(request, response, running_);
}

AgentAPIHandOvers AgentAPIServer::handOvers() const
{
    return worker_ ? worker_->handOvers() : AgentAPIHandOvers{};
}

void AgentAPIServer::dropConnection(quint64 connection)
{
    if (!worker_) {
        return;
    }
    AgentAPIServerWorker* worker = worker_.get();
    worker->post([worker, connection] { worker->drop(connection); });
}

} // namespace tt
