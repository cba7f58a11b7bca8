#pragma once

// The loopback HTTP/1.1 server of the agent API.
//
// It runs its sockets on a thread of its own, with plain POSIX sockets in
// one epoll set: a Qt socket closes itself when the peer shuts down its
// sending side, so a client that sends its request and then half-closes
// could never read the answer. Each parsed request is answered on the
// server's thread; only the creation of a record is handed to the thread
// that owns the server (the main thread, where the record-creation handler
// runs). That thread writes the answer to the socket itself and leaves a
// note for the server's thread, which takes it up when it next looks: a
// request crosses between the threads once.
//
// Connections persist (HTTP/1.1 keep-alive): after an answer the client may
// send its next request on the same connection, under the same limits as a
// first one. A request with "Connection: close" (or an HTTP/1.0 request
// without "Connection: keep-alive") is the connection's last; its answer
// says "Connection: close", as does every answer the server gives on its
// own to a request it cannot read.

#include "core/agent_api/agent_api_router.h"
#include "core/base/error.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tt {

class AgentAPIServerWorker;

struct AgentAPIServerOptions {
    // 0 binds any free port; port() then tells which.
    quint16 port = 32145;
    // A client must deliver its request head, and then the whole request,
    // within these times of connecting, or its connection is closed.
    std::chrono::milliseconds headTimeout{10000};
    std::chrono::milliseconds requestTimeout{30000};
    // After an answer the server stops sending and reads whatever the client
    // still sends, for at most this long, before it closes; closing at once
    // with unread bytes would reset the connection and could destroy the
    // answer before the client has read it.
    std::chrono::milliseconds lingerTimeout{2000};
    // A full server makes room for a new client by closing an unfinished
    // request (see the worker); beyond this many open connections, when no
    // request can give way, the new one is closed as soon as accepted.
    int maxConnections = 64;
    // A connection is judged to lack its head only once it has been open this
    // long: a client sends its head right after connecting, but the server may
    // take the connection before the bytes arrive.
    std::chrono::milliseconds headGrace{1000};
};

inline constexpr quint16 kAgentAPIPort = 32145;

// The listening socket could not be set up (the port is taken, for example).
class AgentAPIServerError : public Error {
public:
    enum class Kind {
        unavailable,
        // Another user's socket holds the port on a loopback address
        // (listening or only bound, IPv4 or IPv6): the user's agents would
        // send it their token.
        portHeldByAnotherUser,
    };
    explicit AgentAPIServerError(QString description, Kind kind = Kind::unavailable)
        : description_(std::move(description)), kind_(kind)
    {
    }
    QString errorDescription() const override { return description_; }
    Kind kind() const { return kind_; }

    // Names the address taken: 127.0.0.1, or [::1] when only that is.
    static QString portHeldByAnotherUserText(quint16 port, bool ipv6 = false);

private:
    QString description_;
    Kind kind_;
};

// What the server's open connections are doing, as its own thread sees them.
struct AgentAPIConnectionCounts {
    int open = 0;
    int withoutHead = 0;  // still reading, no whole head yet
    int unfinished = 0;   // still reading, head whole, body not
    int answering = 0;    // routed, being answered or draining
};

// Work that crossed between the server's thread and its owner's.
struct AgentAPIHandOvers {
    quint64 toOwner = 0;        // wake-ups of the owner's thread with requests to route
    quint64 requests = 0;       // the requests they carried
    quint64 toServerThread = 0; // answers the owner could not write whole, connections it dropped
};

// A request whose record the owner's thread creates and answers itself.
struct AgentAPIRoutedRequest {
    quint64 connection = 0;
    int fd = -1;
    CaptureDraft draft;
    // The client may send another request on the connection after this one.
    bool keepAlive = false;
    // Nothing the client sent beyond this request has been read or announced.
    bool nothingMore = false;
};

class AgentAPIServer final : public QObject {
public:
    // running, and the description of a failure when not running.
    using StateChange = std::function<void(bool running, std::optional<QString> error)>;

    AgentAPIServer(QString token, AgentAPICreateRecord createRecord, AgentAPIServerOptions options = {},
                   AgentAPISafeMessage safeMessage = {});
    // Stops the server and closes every connection, routed or not.
    ~AgentAPIServer() override;

    AgentAPIServer(const AgentAPIServer&) = delete;
    AgentAPIServer& operator=(const AgentAPIServer&) = delete;

    // Listens on 127.0.0.1 (IPv4 loopback only), and keeps [::1] on the same
    // port bound so that no other user can take it. Throws
    // AgentAPIServerError when the socket cannot be set up, or when another
    // user holds the port; reports running through `onStateChange` on
    // success. A server is started once.
    void start(StateChange onStateChange = {});

    // Stops listening and closes every connection whose request has not yet
    // been handed to the router, so that a request arriving after the stop
    // (with a token that has just been replaced, for example) is never
    // answered. Requests already being routed still get their answer.
    void stop();

    // The error a start would meet because another user of this computer
    // holds `port` on 127.0.0.1 or [::1]; none for port 0.
    static std::optional<AgentAPIServerError> portHeldByAnotherUser(quint16 port);

    bool isRunning() const { return running_; }
    // Asked of the server's thread and waited for; callable from any thread.
    // Empty when the server is not started.
    AgentAPIConnectionCounts connectionCounts() const;
    // The bound port once started.
    quint16 port() const { return port_; }
    // Counted since the start; callable from any thread.
    AgentAPIHandOvers handOvers() const;

private:
    friend class AgentAPIServerWorker;

    // Called on the owner's thread by the worker.
    void routeRequest(AgentAPIRoutedRequest request);
    void answer(const AgentAPIRoutedRequest& request, const AgentAPIHTTPResponse& response);
    void dropConnection(quint64 connection);
    std::optional<AgentAPIServerError> holdIPv6Address();
    void releaseIPv6Address();

    AgentAPIRouter router_;
    AgentAPIServerOptions options_;
    std::unique_ptr<QThread> thread_;
    std::unique_ptr<AgentAPIServerWorker> worker_;
    bool started_ = false;
    bool running_ = false;
    quint16 port_ = 0;
    int ipv6Fd_ = -1;
};

} // namespace tt
