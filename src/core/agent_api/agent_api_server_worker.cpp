#include "core/agent_api/agent_api_server_worker.h"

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

} // namespace tt
