#include "core/agent_api/agent_api_server.h"

#include "core/agent_api/agent_api_http.h"
#include "core/agent_api/agent_api_server_worker.h"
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
