#pragma once

#include "core/agent_api/agent_api_http.h"
#include "core/agent_api/agent_api_server.h"
#include "core/base/loopback_sockets.h"
#include "core/http/place_sharing.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <sys/types.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tt {

// Owns every socket and runs on the server's thread (its places, which
// connections it takes and which give way, are in
// agent_api_server_places.cpp): one epoll set holds the
// listener, a wake-up descriptor for the owner's commands and every
// connection, and the nearest deadline is the wait's time-out. No Qt object
// lives here, so a request costs a few system calls and no event-loop work.
class AgentAPIServerWorker {
public:
    AgentAPIServerWorker(AgentAPIServer* owner, const AgentAPIRouter& router, AgentAPIServerOptions options, int listenFd);

    ~AgentAPIServerWorker();

    AgentAPIServerWorker(const AgentAPIServerWorker&) = delete;
    AgentAPIServerWorker& operator=(const AgentAPIServerWorker&) = delete;

    bool ready() const { return epollFd_ >= 0 && wakeFd_ >= 0; }

    // The owner's side: each command runs on the server's thread, in order.
    void post(std::function<void()> command);

    // Runs until a command calls finish().
    void run();

    void stopAccepting();

    void finish() { finished_ = true; }

    void drop(quint64 id);

    // On the owner's thread: writes the answer of a routed request to its
    // socket, which the server's thread leaves alone until it takes up the
    // note left here. The client's reaction to the answer (its next request,
    // its close) wakes the server's thread anyway, and a wait never lasts
    // beyond kOwnedPoll while a connection is the owner's, so only an answer
    // that does not go out whole wakes it.
    void answerOnOwnersThread(const AgentAPIRoutedRequest& request, const AgentAPIHTTPResponse& response, bool listening);

    AgentAPIHandOvers handOvers() const;

    AgentAPIConnectionCounts counts() const;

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

    void watch(int fd, uint32_t events, quint64 key);

    void runCommands();

    // ---- deadlines ----------------------------------------------------------

    void setDeadline(quint64 id, Connection& c, std::optional<std::chrono::milliseconds> after);

    // Makes sure the wait ends by the connection's deadline.
    void schedule(quint64 id, Connection& c);

    int waitMilliseconds() const;

    // ---- answers written by the owner ----------------------------------------

    void leaveNote(Answered note, bool wake);

    // Ends the connection after its last answer, as writable() does: closed
    // at once when the client sent nothing more (nothing unread, so the
    // close cannot become a reset), else shut for sending and drained.
    static Outcome endAfterAnswer(const AgentAPIRoutedRequest& request);

    void takeAnswered();

    void expireDeadlines();

    // ---- connections --------------------------------------------------------

    void closeListener();

    // At most this many connections are taken in one round: a client that
    // opens connections faster than the server takes them would otherwise
    // hold it in this loop for good, and the requests it has read would
    // never be handed over. The listener is level-triggered, so what is left
    // waiting is taken in the next round.
    static constexpr int kAcceptsPerRound = 32;

    void acceptPending();

    static constexpr uid_t kUnknownPeer = uid_t(-1);

    // No user holds more than this many connections without a whole head:
    // the rest stay free for everybody else, even before a full server has
    // to choose.
    int freshPerPeer() const { return std::max(1, options_.maxConnections * 3 / 4); }

    int freshCount() const;

    // The users behind the connections still being read, for those not
    // asked about yet. A client that has closed its socket meanwhile counts
    // as an unknown user's, as it would had it closed before being taken.
    void learnPeers();

    int freshOf(uid_t peer) const;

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
    void makeRoom(uid_t newcomer);

    // The connections still being read, each with its claim to its place.
    std::vector<http::PlaceHolder<quint64>> placeHolders() const;

    // Closes the connection of `peer` that has the least claim to its
    // place; false when none of its connections can give way.
    bool makeRoomAmong(uid_t peer);

    // The connections taken in this round have not been read yet: their
    // first event comes with the next wait. Every older one has had what it
    // sent read at the start of this round.
    void readAcceptedThisRound();

    // Answered connections whose client has already gone may not have been
    // noticed yet (their end-of-stream event is still to come); closing them
    // first keeps them from taking the places of new clients.
    void reapLingering();

    void open(int fd, std::optional<uid_t> peer);

    Connection* find(quint64 id);

    void close(quint64 id);

    void readable(quint64 id, uint32_t events);

    // Reads until the request is whole, the socket is empty or the request
    // is refused. A read shorter than asked for empties the socket: whatever
    // arrives later raises a new event.
    void readRequest(quint64 id, Connection& c, uint32_t events);

    // The connections whose answer went out in this round and that wait for
    // their client's next request: each takes up what it already has, at
    // most one request each per round.
    void continuePending();

    // The answer is out and the client goes on: the connection waits for its
    // next request under the same limits as a new one (its head within the
    // head time-out, the whole request within the request time-out, the size
    // limit), starting with what the client already sent after the last one.
    void nextRequest(quint64 id, Connection& c);

    // What the bytes of the next request that came with the last one hold.
    // Answers whether the connection still waits for more of it.
    bool takeEarlyBytes(quint64 id, Connection& c, agent_api_http::RequestReader::Status status);

    // After the answer: whatever the client still sends is thrown away
    // until it closes its side, and then the connection is closed.
    void drain(quint64 id, Connection& c);

    // The client holds its body back until told to go on. Nothing else has
    // been sent on the connection, so the few bytes fit its send buffer.
    bool sendContinue(quint64 id, Connection& c);

    void handOver(quint64 id, Connection& c);

    // Only a request read whole, of a client that wants to go on, keeps its
    // connection, and only while the server takes new requests.
    bool keepsConnection(const Connection& c) const { return c.reader.keepsAlive() && listenFd_ >= 0 && !c.peerClosed; }

    void answer(quint64 id, Connection& c, const AgentAPIHTTPResponse& response);

    // The requests of one round go to the owner's thread together: one
    // wake-up of that thread however many there are.
    void handOverPending();

    void answerEarly(quint64 id, Connection& c, const AgentAPIHTTPResponse& response);

    void beginWriting(quint64 id, Connection& c, const QByteArray& bytes);

    void writable(quint64 id);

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

} // namespace tt
