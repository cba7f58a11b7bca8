// The agent API server's answers: written on its own thread, or by the
// owner's thread for the requests it routes, and how each connection ends
// or goes on after its answer.

#include "core/agent_api/agent_api_server_worker.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace tt {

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

void AgentAPIServerWorker::answer(quint64 id, Connection& c, const AgentAPIHTTPResponse& response)
{
    c.keepAlive = keepsConnection(c);
    beginWriting(id, c, agent_api_http::serializeResponse(response, c.keepAlive));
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
