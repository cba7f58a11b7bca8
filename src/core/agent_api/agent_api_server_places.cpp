// The agent API server's places: which connections it takes, and which
// give way when it is full, so that no user's flood of connections keeps
// another user's clients out.

#include "core/agent_api/agent_api_server_worker.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace tt {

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
    if (const auto chosen = http::placeFor(newcomer, placeHolders())) {
        close(*chosen);
    }
}

std::vector<http::PlaceHolder<quint64>> AgentAPIServerWorker::placeHolders() const
{
    // Of one user's connections still being read: a kept connection whose
    // client has sent nothing since its last answer is the cheapest to give
    // up (the client opens another when it has a request); then one without
    // a whole head, then one without its whole request. A client still
    // within its grace goes only when nobody else can: under a flood the
    // older connections turn over so fast that one taken a few milliseconds
    // ago may already be the oldest left. Connection ids only grow, so a
    // smaller id is an older connection.
    enum Rank { idle, withoutHead, incomplete, inGrace };
    const auto now = Clock::now();
    std::vector<http::PlaceHolder<quint64>> holders;
    for (const auto& [id, connection] : connections_) {
        if (connection.state != State::reading) {
            continue;
        }
        Rank rank = incomplete;
        if (connection.served > 0 && connection.reader.size() == 0) {
            rank = idle;
        } else if (!connection.headSeen) {
            rank = now - connection.opened < options_.headGrace ? inGrace : withoutHead;
        }
        holders.push_back({id, connection.peer, rank, id});
    }
    return holders;
}

bool AgentAPIServerWorker::makeRoomAmong(uid_t peer)
{
    const auto chosen = http::leastClaimOf(peer, placeHolders());
    if (!chosen) {
        return false;
    }
    close(*chosen);
    return true;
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

} // namespace tt
