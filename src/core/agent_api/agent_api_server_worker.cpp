#include "core/agent_api/agent_api_server_worker.h"

#include "core/base/giving_way.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <variant>

namespace tt {

AgentAPIServerWorker::AgentAPIServerWorker(AgentAPIServer* owner, const AgentAPIRouter& router, AgentAPIServerOptions options, int listenFd)
    : owner_(owner), router_(router), options_(options), listenFd_(listenFd),
      healthAnswers_{agent_api_http::serializeResponse(AgentAPIRouter::healthResponse(), false),
                     agent_api_http::serializeResponse(AgentAPIRouter::healthResponse(), true)}
{
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    watch(listenFd_, EPOLLIN, kListenerKey);
    watch(wakeFd_, EPOLLIN, kWakeKey);
}

AgentAPIServerWorker::~AgentAPIServerWorker()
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

void AgentAPIServerWorker::post(std::function<void()> command)
{
    {
        std::lock_guard guard(commandsLock_);
        commands_.push_back(std::move(command));
    }
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void AgentAPIServerWorker::run()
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

void AgentAPIServerWorker::stopAccepting()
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

void AgentAPIServerWorker::drop(quint64 id)
{
    ++handOvers_.toServerThread;
    close(id);
}

void AgentAPIServerWorker::answerOnOwnersThread(const AgentAPIRoutedRequest& request, const AgentAPIHTTPResponse& response, bool listening)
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

AgentAPIHandOvers AgentAPIServerWorker::handOvers() const
{
    return AgentAPIHandOvers{handOvers_.toOwner.load(), handOvers_.requests.load(), handOvers_.toServerThread.load()};
}

AgentAPIConnectionCounts AgentAPIServerWorker::counts() const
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

void AgentAPIServerWorker::watch(int fd, uint32_t events, quint64 key)
{
    epoll_event event{};
    event.events = events;
    event.data.u64 = key;
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event);
}

void AgentAPIServerWorker::runCommands()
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

void AgentAPIServerWorker::setDeadline(quint64 id, Connection& c, std::optional<std::chrono::milliseconds> after)
{
    c.deadline.reset();
    if (after) {
        c.deadline = Clock::now() + *after;
    }
    schedule(id, c);
}

void AgentAPIServerWorker::schedule(quint64 id, Connection& c)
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

int AgentAPIServerWorker::waitMilliseconds() const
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

void AgentAPIServerWorker::leaveNote(Answered note, bool wake)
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

AgentAPIServerWorker::Outcome AgentAPIServerWorker::endAfterAnswer(const AgentAPIRoutedRequest& request)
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

void AgentAPIServerWorker::takeAnswered()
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

void AgentAPIServerWorker::expireDeadlines()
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

void AgentAPIServerWorker::closeListener()
{
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
    }
}

void AgentAPIServerWorker::acceptPending()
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

int AgentAPIServerWorker::freshCount() const
{
    return int(std::count_if(connections_.begin(), connections_.end(), [](const auto& entry) {
        return entry.second.state == State::reading && !entry.second.headSeen;
    }));
}

void AgentAPIServerWorker::learnPeers()
{
    for (auto& [id, connection] : connections_) {
        if (!connection.peerKnown && connection.state == State::reading) {
            connection.peer = peerOwners_.ownerOf(connection.fd).value_or(kUnknownPeer);
            connection.peerKnown = true;
        }
    }
}

int AgentAPIServerWorker::freshOf(uid_t peer) const
{
    return int(std::count_if(connections_.begin(), connections_.end(), [peer](const auto& entry) {
        return entry.second.peer == peer && entry.second.state == State::reading && !entry.second.headSeen;
    }));
}

void AgentAPIServerWorker::makeRoom(uid_t newcomer)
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

bool AgentAPIServerWorker::makeRoomAmong(uid_t peer)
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

void AgentAPIServerWorker::readAcceptedThisRound()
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

void AgentAPIServerWorker::reapLingering()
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

void AgentAPIServerWorker::open(int fd, std::optional<uid_t> peer)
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

AgentAPIServerWorker::Connection* AgentAPIServerWorker::find(quint64 id)
{
    auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : &it->second;
}

void AgentAPIServerWorker::close(quint64 id)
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

void AgentAPIServerWorker::readable(quint64 id, uint32_t events)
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

void AgentAPIServerWorker::readRequest(quint64 id, Connection& c, uint32_t events)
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

void AgentAPIServerWorker::continuePending()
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

void AgentAPIServerWorker::nextRequest(quint64 id, Connection& c)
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

bool AgentAPIServerWorker::takeEarlyBytes(quint64 id, Connection& c, agent_api_http::RequestReader::Status status)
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

void AgentAPIServerWorker::drain(quint64 id, Connection& c)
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

bool AgentAPIServerWorker::sendContinue(quint64 id, Connection& c)
{
    const qsizetype size = qsizetype(sizeof agent_api_http::kContinue) - 1;
    if (::send(c.fd, agent_api_http::kContinue, size_t(size), MSG_NOSIGNAL) != ssize_t(size)) {
        close(id);
        return false;
    }
    return true;
}

void AgentAPIServerWorker::handOver(quint64 id, Connection& c)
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

void AgentAPIServerWorker::answer(quint64 id, Connection& c, const AgentAPIHTTPResponse& response)
{
    c.keepAlive = keepsConnection(c);
    beginWriting(id, c, agent_api_http::serializeResponse(response, c.keepAlive));
}

void AgentAPIServerWorker::handOverPending()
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

void AgentAPIServerWorker::answerEarly(quint64 id, Connection& c, const AgentAPIHTTPResponse& response)
{
    // The rest of what the client sent cannot be framed: the connection ends.
    c.keepAlive = false;
    beginWriting(id, c, agent_api_http::serializeResponse(response));
}

void AgentAPIServerWorker::beginWriting(quint64 id, Connection& c, const QByteArray& bytes)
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

void AgentAPIServerWorker::writable(quint64 id)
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

} // namespace tt
