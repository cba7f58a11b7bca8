#include "core/agent_api/agent_api_server.h"

#include "core/agent_api/agent_api_http.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>

namespace tt {

namespace {

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The answer of one routed request is written back from the owner's thread
// through this task; it never throws and touches the server only while the
// server still exists.
QCoro::Task<> routeAndAnswer(QPointer<AgentAPIServer> server, AgentAPIRouter router, quint64 connection,
                             AgentAPIHTTPRequest request, std::function<void(AgentAPIServer*, quint64, const AgentAPIHTTPResponse&)> deliver)
{
    AgentAPIHTTPResponse response;
    try {
        response = co_await router.response(std::move(request));
    } catch (...) {
        response = agent_api_http::plainResponse(500, "");
    }
    if (server) {
        deliver(server.data(), connection, response);
    }
}

} // namespace

// Lives on the server's thread and owns every socket.
class AgentAPIServerWorker : public QObject {
public:
    AgentAPIServerWorker(AgentAPIServer* owner, AgentAPIServerOptions options) : owner_(owner), options_(options) {}

    void install(int listenFd)
    {
        listenFd_ = listenFd;
        listenNotifier_ = new QSocketNotifier(listenFd_, QSocketNotifier::Read, this);
        connect(listenNotifier_, &QSocketNotifier::activated, this, [this] { acceptPending(); });
    }

    void stopAccepting()
    {
        closeListener();
        std::vector<quint64> unrouted;
        for (const auto& [id, connection] : connections_) {
            if (connection->state == State::reading) {
                unrouted.push_back(id);
            }
        }
        for (quint64 id : unrouted) {
            close(id);
        }
    }

    void shutdown()
    {
        closeListener();
        while (!connections_.empty()) {
            close(connections_.begin()->first);
        }
        // Hand the object back so that its owner can delete it once this
        // thread has ended.
        moveToThread(QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr);
    }

    void respond(quint64 id, const QByteArray& bytes)
    {
        auto it = connections_.find(id);
        if (it == connections_.end() || it->second->state != State::routing) {
            return;
        }
        beginWriting(*it->second, bytes);
    }

    void drop(quint64 id) { close(id); }

private:
    enum class State { reading, routing, writing, lingering };

    struct Connection {
        quint64 id = 0;
        int fd = -1;
        State state = State::reading;
        agent_api_http::RequestReader reader;
        QElapsedTimer age;
        bool headSeen = false;
        bool peerClosed = false;
        QByteArray outgoing;
        qsizetype written = 0;
        QSocketNotifier* readNotifier = nullptr;
        QSocketNotifier* writeNotifier = nullptr;
        QTimer* timer = nullptr;
    };

    void closeListener()
    {
        if (listenNotifier_) {
            listenNotifier_->setEnabled(false);
            delete listenNotifier_;
            listenNotifier_ = nullptr;
        }
        if (listenFd_ >= 0) {
            ::close(listenFd_);
            listenFd_ = -1;
        }
    }

    void acceptPending()
    {
        for (;;) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                // EAGAIN: nothing more waiting. Anything else (a connection
                // aborted before it was taken, descriptors exhausted) leaves
                // the listener as it is; the next readiness tries again.
                return;
            }
            if (int(connections_.size()) >= options_.maxConnections) {
                reapLingering();
            }
            if (int(connections_.size()) >= options_.maxConnections) {
                ::close(fd);
                continue;
            }
            open(fd);
        }
    }

    // Answered connections whose client has already gone may not have been
    // noticed yet (their end-of-stream event is still queued); closing them
    // first keeps them from taking the places of new clients.
    void reapLingering()
    {
        std::vector<quint64> finished;
        for (const auto& [id, connection] : connections_) {
            if (connection->state != State::lingering) {
                continue;
            }
            char discard[4096];
            ssize_t n = 0;
            do {
                n = ::recv(connection->fd, discard, sizeof discard, MSG_DONTWAIT);
            } while (n > 0);
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                finished.push_back(id);
            }
        }
        for (quint64 id : finished) {
            close(id);
        }
    }

    void open(int fd)
    {
        auto connection = std::make_unique<Connection>();
        Connection& c = *connection;
        c.id = nextId_++;
        c.fd = fd;
        c.age.start();
        c.readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        c.writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        c.writeNotifier->setEnabled(false);
        c.timer = new QTimer(this);
        c.timer->setSingleShot(true);
        const quint64 id = c.id;
        connect(c.readNotifier, &QSocketNotifier::activated, this, [this, id] { readable(id); });
        connect(c.writeNotifier, &QSocketNotifier::activated, this, [this, id] { writable(id); });
        connect(c.timer, &QTimer::timeout, this, [this, id] { close(id); });
        c.timer->start(options_.headTimeout);
        connections_.emplace(id, std::move(connection));
    }

    Connection* find(quint64 id)
    {
        auto it = connections_.find(id);
        return it == connections_.end() ? nullptr : it->second.get();
    }

    void close(quint64 id)
    {
        auto it = connections_.find(id);
        if (it == connections_.end()) {
            return;
        }
        std::unique_ptr<Connection> connection = std::move(it->second);
        connections_.erase(it);
        // Notifiers must be gone before the descriptor is released, or a
        // reused descriptor number could wake a stale notifier.
        delete connection->readNotifier;
        delete connection->writeNotifier;
        delete connection->timer;
        ::close(connection->fd);
    }

    void readable(quint64 id)
    {
        Connection* c = find(id);
        if (!c) {
            return;
        }
        char chunk[agent_api_http::kReadChunk];
        const ssize_t n = ::recv(c->fd, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return;
        }
        if (c->state != State::reading) {
            // Draining after the answer: whatever arrives is thrown away.
            if (n <= 0) {
                c->peerClosed = true;
                c->readNotifier->setEnabled(false);
                if (c->state == State::lingering) {
                    close(id);
                }
            }
            return;
        }
        if (n <= 0) {
            c->peerClosed = true;
            c->readNotifier->setEnabled(false);
            answerEarly(*c, agent_api_http::plainResponse(400, agent_api_http::kMalformedBody));
            return;
        }
        using Status = agent_api_http::RequestReader::Status;
        switch (c->reader.append(QByteArrayView(chunk, n))) {
        case Status::tooLarge:
            answerEarly(*c, agent_api_http::plainResponse(413, agent_api_http::kTooLargeBody));
            return;
        case Status::complete:
            handOver(*c);
            return;
        case Status::incomplete:
            if (!c->headSeen && c->reader.headReceived()) {
                c->headSeen = true;
                const auto spent = std::chrono::milliseconds(c->age.elapsed());
                c->timer->start(std::max(std::chrono::milliseconds(0), options_.requestTimeout - spent));
            }
            return;
        }
    }

    void handOver(Connection& c)
    {
        c.state = State::routing;
        c.readNotifier->setEnabled(false);
        // Routing may take as long as the handler needs.
        c.timer->stop();
        AgentAPIServer* owner = owner_;
        const quint64 id = c.id;
        AgentAPIHTTPRequest request = c.reader.request();
        QMetaObject::invokeMethod(
            owner, [owner, id, request] { owner->routeRequest(id, request); }, Qt::QueuedConnection);
    }

    void answerEarly(Connection& c, const AgentAPIHTTPResponse& response)
    {
        beginWriting(c, agent_api_http::serializeResponse(response));
    }

    void beginWriting(Connection& c, const QByteArray& bytes)
    {
        c.state = State::writing;
        c.outgoing = bytes;
        c.written = 0;
        // Keep reading (and discarding) while writing, so that a client still
        // sending never fills our receive buffer and blocks on us.
        c.readNotifier->setEnabled(!c.peerClosed);
        c.timer->start(options_.lingerTimeout);
        writable(c.id);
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
                    c->writeNotifier->setEnabled(true);
                    return;
                }
                close(id); // the peer is gone; nothing left to tell it
                return;
            }
            c->written += n;
        }
        c->writeNotifier->setEnabled(false);
        c->state = State::lingering;
        ::shutdown(c->fd, SHUT_WR);
        if (c->peerClosed) {
            close(id);
        }
    }

    AgentAPIServer* owner_;
    AgentAPIServerOptions options_;
    int listenFd_ = -1;
    QSocketNotifier* listenNotifier_ = nullptr;
    quint64 nextId_ = 1;
    std::unordered_map<quint64, std::unique_ptr<Connection>> connections_;
};

AgentAPIServer::AgentAPIServer(QString token, AgentAPICreateRecord createRecord, AgentAPIServerOptions options,
                               AgentAPISafeMessage safeMessage)
    : router_(std::move(token), std::move(createRecord), std::move(safeMessage)), options_(options)
{
    thread_.setObjectName(QStringLiteral("com.orlin.app.agent-api"));
}

AgentAPIServer::~AgentAPIServer()
{
    running_ = false;
    if (worker_) {
        AgentAPIServerWorker* worker = worker_;
        QMetaObject::invokeMethod(worker, [worker] { worker->shutdown(); }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
        delete worker;
        worker_ = nullptr;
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

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options_.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(fd);
        throw AgentAPIServerError(QStringLiteral("The agent API could not listen on 127.0.0.1:%1: %2")
                                      .arg(options_.port)
                                      .arg(systemErrorText(error)));
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);

    worker_ = new AgentAPIServerWorker(this, options_);
    worker_->moveToThread(&thread_);
    thread_.start();
    AgentAPIServerWorker* worker = worker_;
    QMetaObject::invokeMethod(worker, [worker, fd] { worker->install(fd); }, Qt::BlockingQueuedConnection);
    started_ = true;
    running_ = true;
    if (onStateChange) {
        onStateChange(true, std::nullopt);
    }
}

void AgentAPIServer::stop()
{
    if (!running_) {
        return;
    }
    running_ = false;
    AgentAPIServerWorker* worker = worker_;
    QMetaObject::invokeMethod(worker, [worker] { worker->stopAccepting(); }, Qt::BlockingQueuedConnection);
}

void AgentAPIServer::routeRequest(quint64 connection, AgentAPIHTTPRequest request)
{
    if (!running_) {
        // Handed over just before the stop: it is not routed with a token
        // that may no longer be valid.
        dropConnection(connection);
        return;
    }
    routeAndAnswer(QPointer<AgentAPIServer>(this), router_, connection, std::move(request),
                   [](AgentAPIServer* server, quint64 id, const AgentAPIHTTPResponse& response) { server->answer(id, response); });
}

void AgentAPIServer::answer(quint64 connection, const AgentAPIHTTPResponse& response)
{
    if (!worker_) {
        return;
    }
    AgentAPIServerWorker* worker = worker_;
    const QByteArray bytes = agent_api_http::serializeResponse(response);
    QMetaObject::invokeMethod(worker, [worker, connection, bytes] { worker->respond(connection, bytes); }, Qt::QueuedConnection);
}

void AgentAPIServer::dropConnection(quint64 connection)
{
    if (!worker_) {
        return;
    }
    AgentAPIServerWorker* worker = worker_;
    QMetaObject::invokeMethod(worker, [worker, connection] { worker->drop(connection); }, Qt::QueuedConnection);
}

} // namespace tt
