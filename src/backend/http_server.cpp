#include "backend/http_server.h"

#include "core/base/loopback_sockets.h"
#include "core/http/head_reading.h"
#include "core/http/place_sharing.h"
#include "core/http/response_writing.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <exception>

namespace tt::backend {

namespace {

// What the failure being handled says of itself; call inside a catch block.
QString describeFailure()
{
    try {
        throw;
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return QStringLiteral("an unknown failure");
    }
}

constexpr int kHeadTimeoutMs = 10000;
constexpr int kRequestTimeoutMs = 30000;
constexpr int kIdleTimeoutMs = 60000;
constexpr int kUntrustedIdleTimeoutMs = 5000;
constexpr int kClosingTimeoutMs = 5000;
// What Qt holds of a socket's incoming bytes before it leaves the rest to
// the system, which then stops the sender: room for a whole head to be
// peeked at, and no more buffered for a client that is not being read.
constexpr qint64 kSocketReadBuffer = 64 * 1024;

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Answer";
    }
}

} // namespace

// Learns who is at the other end of each connection as it is taken, before
// a socket object is made of it: a connection the server would only close
// again costs no object, which keeps the server taking connections as fast
// as another user can open them.
class PeerTaggingServer final : public QTcpServer {
public:
    using Wanted = std::function<bool(uid_t peer, int pendingOfPeer)>;

    PeerTaggingServer(Wanted wanted, QObject* parent) : QTcpServer(parent), wanted_(std::move(wanted)) {}

    // The user of a socket handed out by nextPendingConnection().
    uid_t takePeer(QTcpSocket* socket)
    {
        const auto found = peers_.find(socket);
        if (found == peers_.end()) {
            return uid_t(-1);
        }
        const uid_t peer = found->second;
        peers_.erase(found);
        return peer;
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        const uid_t peer = owners_.ownerOf(int(descriptor)).value_or(uid_t(-1));
        const int pending = int(std::count_if(peers_.begin(), peers_.end(), [peer](const auto& entry) { return entry.second == peer; }));
        if (!wanted_(peer, pending)) {
            ::close(int(descriptor));
            return;
        }
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            ::close(int(descriptor));
            return;
        }
        peers_[socket] = peer;
        addPendingConnection(socket);
    }

private:
    Wanted wanted_;
    loopback::PeerOwners owners_;
    std::map<QTcpSocket*, uid_t> peers_;
};

bool HttpRequest::hasQuery(const QString& name) const
{
    for (const auto& item : query) {
        if (item.first == name) {
            return true;
        }
    }
    return false;
}

QString HttpRequest::queryValue(const QString& name) const
{
    for (const auto& item : query) {
        if (item.first == name) {
            return item.second;
        }
    }
    return {};
}

QString HttpRequest::bearer() const
{
    const QByteArray value = header("authorization");
    if (value.size() > 7 && value.left(7).toLower() == "bearer ") {
        return QString::fromLatin1(value.mid(7).trimmed());
    }
    return {};
}

HttpResponse HttpResponse::json(int status, const QJsonValue& value)
{
    QByteArray body;
    if (value.isArray()) {
        body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    } else if (value.isObject()) {
        body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    }
    return {status, QByteArrayLiteral("application/json"), body, {}};
}

HttpResponse HttpResponse::rawJson(int status, QByteArray body)
{
    return {status, QByteArrayLiteral("application/json"), std::move(body), {}};
}

HttpResponse HttpResponse::redirect(const QString& location)
{
    HttpResponse response{303, QByteArray(), QByteArray(), {}};
    // Whatever part of the address came from a request, nothing in it can
    // end the header line or the head: every byte a header cannot carry
    // as it is goes percent-encoded.
    QByteArray value;
    for (const char byte : location.toUtf8()) {
        const auto code = static_cast<unsigned char>(byte);
        if (code > 0x20 && code < 0x7f) {
            value += byte;
        } else {
            value += '%' + QByteArray::number(code, 16).toUpper().rightJustified(2, '0');
        }
    }
    response.headers.append({QByteArrayLiteral("Location"), value});
    return response;
}

HttpResponse HttpResponse::empty(int status)
{
    return {status, QByteArray(), QByteArray(), {}};
}

namespace {

// A head read the strict way, every header kept.
struct ReadHead {
    std::optional<HttpRequest> request; // when the request line and header lines can be read
    http::HeadFraming<QByteArrayView> framing;
};

ReadHead readHead(QByteArrayView head)
{
    ReadHead read;
    HttpRequest request;
    http::FramingFields<QByteArrayView> fields(http::Reading::strict);
    const auto line = http::walkHead(head, http::Reading::strict, http::isAsciiSpace,
                                     [&request, &fields](QByteArrayView name, QByteArrayView value) {
                                         fields.take(name, value);
                                         request.headers.insert(name.toByteArray().toLower(), value.toByteArray());
                                     });
    read.framing = fields.judge(line, http::isTabOrSpace, http::isAsciiSpace);
    if (!line) {
        return read;
    }
    request.method = line->method.toByteArray();
    const QByteArrayView target = line->target;
    const qsizetype question = target.indexOf('?');
    const QByteArray rawPath = (question < 0 ? target : target.first(question)).toByteArray();
    request.path = QUrl::fromPercentEncoding(rawPath);
    if (question >= 0) {
        for (const QByteArray& pair : target.sliced(question + 1).toByteArray().split('&')) {
            if (pair.isEmpty()) {
                continue;
            }
            const qsizetype equals = pair.indexOf('=');
            QByteArray name = equals < 0 ? pair : pair.left(equals);
            QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
            name.replace('+', ' ');
            value.replace('+', ' ');
            request.query.append({QUrl::fromPercentEncoding(name), QUrl::fromPercentEncoding(value)});
        }
    }
    read.request = std::move(request);
    return read;
}

} // namespace

std::optional<HttpRequest> parseHead(const QByteArray& head, qint64* contentLength)
{
    ReadHead read = readHead(head);
    if (read.framing.problem == http::HeadProblem::malformed || read.framing.problem == http::HeadProblem::badLength) {
        return std::nullopt;
    }
    *contentLength = read.framing.contentLength;
    return std::move(read.request);
}

RequestFrame frameRequest(const QByteArray& buffer, const HeadCheck& check)
{
    RequestFrame frame;
    const auto refuse = [&frame](int status, const char* message) {
        frame.status = RequestFrame::Status::refused;
        frame.refusal = status;
        frame.message = message;
        return frame;
    };
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0 ? buffer.size() > HttpServer::kHeadLimit : end > HttpServer::kHeadLimit) {
        return refuse(431, "The request head is too large.");
    }
    if (end < 0) {
        return frame;
    }
    ReadHead read = readHead(QByteArrayView(buffer).first(end));
    switch (read.framing.problem) {
    case http::HeadProblem::none: break;
    case http::HeadProblem::malformed:
    case http::HeadProblem::badLength: return refuse(400, "Malformed HTTP request.");
    case http::HeadProblem::chunked:
    case http::HeadProblem::unsupportedCoding:
        return refuse(501, "Chunked request bodies are not accepted; send a Content-Length.");
    }
    auto& request = read.request;
    const qint64 length = read.framing.contentLength;
    frame.keepAlive = read.framing.keepAlive;
    const HeadVerdict verdict = check ? check(*request) : HeadVerdict{};
    frame.keyed = verdict.keyed;
    // Said before a byte of the body is read, so that a client without the
    // key cannot make the backend hold anything for it.
    if (length > verdict.bodyLimit) {
        return refuse(413, "The request body is too large.");
    }
    if (length > 0 && !verdict.keyed) {
        return refuse(401, "Invalid API key");
    }
    frame.expected = end + 4 + length;
    if (buffer.size() < frame.expected) {
        frame.status = RequestFrame::Status::partialBody;
        return frame;
    }
    request->body = buffer.mid(end + 4, length);
    frame.status = RequestFrame::Status::complete;
    frame.request = std::move(request);
    frame.size = frame.expected;
    return frame;
}

HttpServer::HttpServer(Handler handler, UpgradeHandler upgrade, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), upgrade_(std::move(upgrade))
{
    // Another user's connections beyond its share of fresh places are
    // closed as they come: they would only take that user's own places.
    server_ = new PeerTaggingServer(
        [this](uid_t peer, int pendingOfPeer) { return peer == ::getuid() || freshOf(peer) + pendingOfPeer < kFreshPerPeer; }, this);
    server_->setMaxPendingConnections(kConnectionLimit);
    connect(server_, &QTcpServer::newConnection, this, &HttpServer::accept);
}

HttpServer::~HttpServer()
{
    close();
}

void HttpServer::setHeadCheck(HeadCheck check)
{
    headCheck_ = std::move(check);
}

void HttpServer::setFailureLog(std::function<void(const QString&)> log)
{
    failureLog_ = std::move(log);
}

bool HttpServer::listen(quint16 port)
{
    // Shared with the user's own sockets only: the application that runs
    // this backend holds the port while it restarts a backend that died, so
    // that no other user can take it and be sent the key meanwhile.
    const int fd = loopback::bindSharedPort(port, true);
    if (fd < 0) {
        return false;
    }
    if (!server_->setSocketDescriptor(fd)) {
        ::close(fd);
        return false;
    }
    return true;
}

quint16 HttpServer::port() const
{
    return server_->serverPort();
}

void HttpServer::close()
{
    server_->close();
    const auto sockets = connections_;
    for (const auto& entry : sockets) {
        entry.first->abort();
    }
}

void HttpServer::accept()
{
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        // Every local program connects from 127.0.0.1: the kernel says which
        // user each one is, and no user's flood of connections takes the
        // places of another user's clients.
        const uid_t peer = server_->takePeer(socket);
        if (freshOf(peer) >= kFreshPerPeer) {
            makeRoomAmong(peer);
        }
        // Every connection starts untrusted, the application's too: one
        // that sends nothing soon gives way to the next.
        const auto untrusted = std::count_if(connections_.begin(), connections_.end(),
                                             [](const auto& entry) { return !entry.second.trusted; });
        if (untrusted >= kUntrustedConnectionLimit && !makeRoomForUntrusted(peer)) {
            socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            continue;
        }
        socket->setReadBufferSize(kSocketReadBuffer);
        Connection& state = connections_[socket];
        state.peer = peer;
        state.waitingSince = ++clock_;
        state.timer = new QTimer(socket);
        state.timer->setSingleShot(true);
        connect(state.timer, &QTimer::timeout, this, [this, socket] {
            auto found = connections_.find(socket);
            if (found == connections_.end() || found->second.busy) {
                return;
            }
            if (found->second.closing || found->second.wait == Connection::Wait::idle) {
                forget(socket);
                return;
            }
            fail(socket, 408, "The request took too long.");
        });
        state.timer->start(kHeadTimeoutMs);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
    }
}

int HttpServer::freshOf(uid_t peer) const
{
    return int(std::count_if(connections_.begin(), connections_.end(), [peer](const auto& entry) {
        return entry.second.peer == peer && !entry.second.trusted && entry.second.fresh && !entry.second.busy;
    }));
}

std::vector<http::PlaceHolder<QTcpSocket*>> HttpServer::placeHolders() const
{
    // Trusted connections and requests being answered are never cut short;
    // of the rest, one that waits with nothing sent goes before one in the
    // middle of a request, and the one waiting longest first.
    std::vector<http::PlaceHolder<QTcpSocket*>> holders;
    for (const auto& [socket, state] : connections_) {
        if (state.trusted || state.busy) {
            continue;
        }
        const bool waiting = state.closing || state.wait == Connection::Wait::idle
                             || (state.buffer.isEmpty() && socket->bytesAvailable() == 0);
        holders.push_back({socket, state.peer, waiting ? 0 : 1, state.waitingSince});
    }
    return holders;
}

bool HttpServer::makeRoomForUntrusted(uid_t newcomer)
{
    // The place is taken from the user whose untrusted connections hold the
    // most places: another user's client that is slow to send keeps its
    // place.
    return giveWay(http::placeFor(newcomer, placeHolders()));
}

bool HttpServer::makeRoomAmong(uid_t peer)
{
    return giveWay(http::leastClaimOf(peer, placeHolders()));
}

bool HttpServer::giveWay(std::optional<QTcpSocket*> chosen)
{
    if (chosen) {
        forget(*chosen);
    }
    return chosen.has_value();
}

void HttpServer::forget(QTcpSocket* socket)
{
    auto found = connections_.find(socket);
    if (found == connections_.end()) {
        return;
    }
    connections_.erase(found);
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

void HttpServer::fail(QTcpSocket* socket, int status, const char* message)
{
    HttpResponse response = HttpResponse::json(status, QJsonObject{{QStringLiteral("code"), status},
                                                                   {QStringLiteral("msg"), QString::fromLatin1(message)}});
    write(socket, response, false);
}

void HttpServer::onReadyRead(QTcpSocket* socket)
{
    auto found = connections_.find(socket);
    if (found == connections_.end()) {
        return;
    }
    Connection& state = found->second;
    if (state.closing) {
        socket->readAll();
        return;
    }
    if (state.fresh) {
        // An upgrade must reach the WebSocket side with its handshake unread.
        const QByteArray start = socket->peek(kHeadLimit + 4);
        const qsizetype end = start.indexOf("\r\n\r\n");
        if (end < 0) {
            if (start.size() > kHeadLimit) {
                fail(socket, 431, "The request head is too large.");
            }
            return;
        }
        state.fresh = false;
        qint64 length = 0;
        const auto head = parseHead(start.left(end), &length);
        if (head && head->header("upgrade").toLower() == "websocket") {
            state.timer->stop();
            // The WebSocket side reads the socket from now on, even while
            // it is being handed over, and has limits of its own.
            disconnect(socket, nullptr, this, nullptr);
            socket->setReadBufferSize(0);
            auto answer = upgrade_(socket, *head);
            if (!answer) {
                QTimer* timer = state.timer;
                connections_.erase(socket);
                delete timer;
                return;
            }
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
            socket->readAll();
            write(socket, *answer, false);
            return;
        }
    }
    pump(socket);
}

void HttpServer::pump(QTcpSocket* socket)
{
    // Reads no further than the request at the front allows: a head, and
    // once the head has passed, the body it announced. While a request is
    // being answered nothing is read, and the system holds back the sender.
    for (;;) {
        auto found = connections_.find(socket);
        if (found == connections_.end()) {
            return;
        }
        Connection& state = found->second;
        if (state.busy || state.closing) {
            return;
        }
        const qsizetype allowed = state.expected > 0 ? state.expected : kHeadLimit + 4;
        const qint64 room = std::min<qint64>(allowed - state.buffer.size(), socket->bytesAvailable());
        if (room > 0) {
            state.buffer += socket->read(room);
        }
        process(socket);
        if (room <= 0) {
            return;
        }
    }
}

void HttpServer::process(QTcpSocket* socket)
{
    auto found = connections_.find(socket);
    if (found == connections_.end()) {
        return;
    }
    Connection& state = found->second;
    if (state.busy || state.closing || state.buffer.isEmpty()) {
        return;
    }
    if (state.wait == Connection::Wait::idle || !state.timer->isActive()) {
        state.wait = Connection::Wait::head;
        state.timer->start(kHeadTimeoutMs);
    }
    RequestFrame frame = frameRequest(state.buffer, headCheck_);
    if (frame.expected > 0) {
        state.expected = frame.expected;
        if (frame.keyed && !state.trusted) {
            const auto trusted = std::count_if(connections_.begin(), connections_.end(),
                                               [](const auto& entry) { return entry.second.trusted; });
            if (trusted >= kConnectionLimit) {
                fail(socket, 503, "The backend has too many connections.");
                return;
            }
            state.trusted = true;
        }
    }
    switch (frame.status) {
    case RequestFrame::Status::partialHead:
        return;
    case RequestFrame::Status::refused:
        fail(socket, frame.refusal, frame.message);
        return;
    case RequestFrame::Status::partialBody:
        if (state.wait == Connection::Wait::head) {
            state.wait = Connection::Wait::body;
            state.timer->start(kRequestTimeoutMs);
        }
        return;
    case RequestFrame::Status::complete:
        break;
    }
    state.buffer.remove(0, frame.size);
    if (state.buffer.capacity() > 4 * kHeadLimit) {
        state.buffer.squeeze(); // a large body's room is not kept for the connection's life
    }
    state.expected = 0;
    state.busy = true;
    state.wait = Connection::Wait::none;
    state.timer->stop();
    dispatch(socket, std::move(*frame.request), frame.keepAlive);
}

QCoro::Task<void> HttpServer::dispatch(QTcpSocket* socket, HttpRequest request, bool keepAlive)
{
    QPointer<QTcpSocket> guard(socket);
    QPointer<HttpServer> self(this);
    HttpResponse response;
    try {
        response = co_await handler_(std::move(request));
    } catch (...) {
        if (failureLog_) {
            failureLog_(QStringLiteral("A request failed without an answer: ") + describeFailure());
        }
        response = HttpResponse::json(500, QJsonObject{{QStringLiteral("code"), 500},
                                                       {QStringLiteral("msg"), QStringLiteral("The backend failed to answer.")}});
    }
    if (!self || !guard || !connections_.contains(socket)) {
        co_return;
    }
    write(socket, response, keepAlive);
    auto found = connections_.find(socket);
    if (found != connections_.end() && !found->second.closing) {
        Connection& state = found->second;
        state.busy = false;
        state.wait = Connection::Wait::idle;
        state.waitingSince = ++clock_;
        state.timer->start(state.trusted ? kIdleTimeoutMs : kUntrustedIdleTimeoutMs);
        // The next request may already wait in the socket; read it on a
        // later turn rather than inside this one.
        QMetaObject::invokeMethod(
            this,
            [this, guard] {
                if (guard) {
                    pump(guard);
                }
            },
            Qt::QueuedConnection);
    }
}

void HttpServer::write(QTcpSocket* socket, const HttpResponse& response, bool keepAlive)
{
    // A header that would break its line would let a request write headers
    // (or a whole answer) of its own: such an answer is never sent.
    const bool headersFit = !http::breaksHeaderLine(response.contentType)
                            && std::none_of(response.headers.begin(), response.headers.end(), [](const auto& header) {
                                   return http::breaksHeaderLine(header.first) || http::breaksHeaderLine(header.second);
                               });
    if (!headersFit) {
        fail(socket, 500, "The backend failed to answer.");
        return;
    }
    http::ResponseWriter out(response.status, reason(response.status), response.body.size(), response.headers.size() + 4);
    if (!response.contentType.isEmpty()) {
        out.header("Content-Type", response.contentType);
    }
    out.header("Content-Length", QByteArray::number(response.body.size()));
    out.header("Cache-Control", "no-store");
    for (const auto& [name, value] : response.headers) {
        out.header(name, value);
    }
    if (!keepAlive) {
        out.header("Connection", "close");
    }
    socket->write(out.finish(response.body));
    if (!keepAlive) {
        auto found = connections_.find(socket);
        if (found != connections_.end()) {
            found->second.closing = true;
            found->second.busy = false;
            found->second.wait = Connection::Wait::none;
            found->second.waitingSince = ++clock_;
            found->second.timer->start(kClosingTimeoutMs); // a client that never reads is dropped
        }
        socket->disconnectFromHost();
    }
}

} // namespace tt::backend
