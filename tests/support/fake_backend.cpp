/*
 * Plays an HTTP and WebSocket backend on one loopback port, driven by the event loop of the thread
 * it lives in. onReadyRead() gathers a connection's bytes until a request is whole, records it and
 * passes it to answer(), which asks the handler registered for its method and path; a request for
 * a held path waits for releaseHeld(). A connection that asks for an upgrade goes to the WebSocket
 * server instead, and its messages reach onWebSocket(), which keeps the list of joined channels
 * that broadcastChange() writes to.
 */
#include "support/fake_backend.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace tt::test {

QJsonObject FakeHttpRequest::json() const
{
    // A body that is not a JSON object, an empty one included, gives an empty object.
    return QJsonDocument::fromJson(body).object();
}

QString FakeHttpRequest::bearer() const
{
    const QByteArray value = header("authorization");
    // The scheme is matched with its case and one space: "Bearer abc" gives "abc", while "bearer
    // abc" gives an empty string.
    return value.startsWith("Bearer ") ? QString::fromUtf8(value.mid(7)) : QString();
}

FakeHttpResponse FakeHttpResponse::json(int status, const QJsonValue& value)
{
    QByteArray body;
    // QJsonDocument holds only an array or an object, so null is written by hand. A bare string,
    // number or boolean leaves the body empty.
    if (value.isArray()) {
        body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    } else if (value.isObject()) {
        body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    } else if (value.isNull()) {
        body = "null";
    }
    return {status, body};
}

FakeHttpResponse FakeHttpResponse::error(int status, const QString& code, const QString& message)
{
    return json(status, QJsonObject{{QStringLiteral("error_code"), code}, {QStringLiteral("msg"), message}});
}

FakeBackend::FakeBackend()
    : server_(new QTcpServer(this)), webSockets_(new QWebSocketServer(QStringLiteral("fake"), QWebSocketServer::NonSecureMode, this))
{
    // Port 0 lets the system pick a free one, so several fakes can run side by side. The choice is
    // kept in port_, because projectURL() and listenAgain() need it after the server has closed.
    server_->listen(QHostAddress::LocalHost, 0);
    port_ = server_->serverPort();
    connect(server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    // This server does not listen itself; its connections come from the handleConnection() call in
    // onReadyRead().
    connect(webSockets_, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket* socket = webSockets_->nextPendingConnection()) {
            socket->setParent(this);
            // Counted before the drop, so that a test can see how often a client it turns away has
            // tried.
            ++realtimeConnections;
            if (dropNewConnections) {
                socket->close();
                socket->deleteLater();
                continue;
            }
            sockets_.push_back(socket);
            connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& m) { onWebSocket(socket, m); });
            connect(socket, &QWebSocket::disconnected, this, [this, socket] {
                // The socket leaves both lists before it is deleted, so that broadcastChange() and
                // closeRealtimeConnections() do not meet it later.
                std::erase_if(joined_, [socket](const Joined& j) { return j.socket == socket; });
                std::erase(sockets_, socket);
                socket->deleteLater();
            });
        }
    });
}

FakeBackend::~FakeBackend() = default;

QString FakeBackend::projectURL() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

void FakeBackend::stopListening()
{
    // Refuses new connections only; those already taken up stay open.
    server_->close();
}

void FakeBackend::listenAgain()
{
    // The same port again, so that the projectURL() a client was given still holds.
    if (!server_->listen(QHostAddress::LocalHost, port_))
        qFatal("the fake backend could not listen at port %d again", int(port_));
}

void FakeBackend::on(const QByteArray& method, const QString& path, Handler handler)
{
    // A second handler for the same method and path replaces the first. The query takes no part in
    // the match: a request for "/a?x=1" is looked up as "/a".
    routes_[{method, path}] = std::move(handler);
}

std::vector<FakeHttpRequest> FakeBackend::requestsTo(const QString& path) const
{
    // Matches the exact path whatever the method, in order of arrival, with held and unrouted
    // requests included.
    std::vector<FakeHttpRequest> result;
    for (const auto& request : requests) {
        if (request.path == path) {
            result.push_back(request);
        }
    }
    return result;
}

void FakeBackend::onReadyRead(QTcpSocket* socket)
{
    // Only a connection without a buffer is inspected, and by peek(), which leaves the bytes in
    // the socket: if it turns out to be an upgrade, the WebSocket server has to read the handshake
    // itself.
    if (!buffers_.contains(socket)) {
        const QByteArray start = socket->peek(4096);
        if (!start.contains("\r\n\r\n")) {
            return;
        }
        if (start.toLower().contains("upgrade: websocket")) {
            // The WebSocket server takes the socket over, so this class must stop reading and
            // deleting it first; otherwise both would consume its bytes.
            disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
            disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            webSockets_->handleConnection(socket);
            return;
        }
    }
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        return;
    }
    FakeHttpRequest request;
    // Splitting at '\n' leaves the '\r' of each line end, which trimmed() removes below.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    request.method = requestLine.value(0);
    const QUrl target(QString::fromUtf8(requestLine.value(1)));
    request.path = target.path();
    request.query = QUrlQuery(target.query(QUrl::FullyEncoded));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0) {
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
    }
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    // The 4 is the blank line's "\r\n\r\n". With headerEnd at 96 and a Content-Length of 20, the
    // request is whole at 120 bytes; until then the buffer stays and the next readyRead adds to
    // it.
    if (buffer.size() < headerEnd + 4 + length) {
        return;
    }
    request.body = buffer.mid(headerEnd + 4, length);
    // The body has to be copied before this, as `buffer` refers into the entry erased here.
    buffers_.erase(socket);
    // Recorded before it is held or answered, so a test sees a held request at once and a handler
    // finds its own request in the list.
    requests.push_back(request);
    if (heldPaths_.contains(request.path)) {
        held_.emplace_back(socket, request);
        return;
    }
    answer(socket, request);
}

void FakeBackend::releaseHeld()
{
    // Cleared first, so requests that arrive from now on are answered directly. The waiting ones
    // are moved out, so that the loop does not walk a list that onReadyRead() may add to.
    heldPaths_.clear();
    auto waiting = std::move(held_);
    held_.clear();
    for (const auto& [socket, request] : waiting) {
        if (socket) {
            answer(socket, request);
        }
    }
}

void FakeBackend::answer(QTcpSocket* socket, const FakeHttpRequest& request)
{
    FakeHttpResponse response = FakeHttpResponse::error(404, QStringLiteral("not_found"), QStringLiteral("No route"));
    if (auto route = routes_.find({request.method, request.path}); route != routes_.end()) {
        response = route->second(request);
    }
    // A negative status leaves the connection open without an answer, so the client runs into its
    // own time-out.
    if (response.status < 0) {
        return;
    }
    // Status 0 cuts the connection without an answer, which the client sees as a network error.
    if (response.status == 0) {
        socket->abort();
        return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " Answer\r\n";
    out += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(response.body.size());
    out += "\r\nConnection: close\r\n\r\n" + response.body;
    // Captures by value, since a delayed write runs after this method has returned.
    // disconnectFromHost() lets the written bytes go out before it closes.
    const auto write = [socket, out] {
        socket->write(out);
        socket->disconnectFromHost();
    };
    if (response.delay > std::chrono::milliseconds::zero()) {
        // Gone with the socket when the client stops waiting first.
        QTimer::singleShot(response.delay, socket, write);
    } else {
        write();
    }
}

void FakeBackend::onWebSocket(QWebSocket* socket, const QString& message)
{
    // A message is an array of two references, the topic, the event and the payload. Text that is
    // no array parses to an empty one, whose elements read as undefined, so it is recorded but
    // gets no reply.
    const QJsonArray parts = QJsonDocument::fromJson(message.toUtf8()).array();
    realtimeMessages.push_back(parts);
    const QString topic = parts.at(2).toString();
    const QString event = parts.at(3).toString();
    auto reply = [&](const QString& status) {
        // The first two elements are sent back unchanged, which lets the client match the reply to
        // its request.
        const QJsonArray answer{parts.at(0), parts.at(1), topic, QStringLiteral("phx_reply"),
                                QJsonObject{{QStringLiteral("status"), status}, {QStringLiteral("response"), QJsonObject{}}}};
        socket->sendTextMessage(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)));
    };
    if (event == QLatin1String("phx_join")) {
        // With neither of the two values handled here, the join gets no reply and the channel is
        // not listed.
        if (joinAnswer == JoinAnswer::ok) {
            joined_.push_back({socket, topic, parts.at(0)});
            reply(QStringLiteral("ok"));
        } else if (joinAnswer == JoinAnswer::error) {
            reply(QStringLiteral("error"));
        }
    } else if (event == QLatin1String("phx_leave")) {
        // Removes every entry for the topic on this socket; a topic joined twice is listed twice
        // and gets each broadcast twice until then.
        std::erase_if(joined_, [&](const Joined& j) { return j.socket == socket && j.topic == topic; });
        reply(QStringLiteral("ok"));
    } else if (event == QLatin1String("heartbeat")) {
        reply(QStringLiteral("ok"));
    }
    // Emitted last, so that a listener finds the message recorded and the channel list up to date.
    Q_EMIT realtimeMessageReceived();
}

std::vector<QJsonArray> FakeBackend::realtimeMessagesOf(const QString& event) const
{
    std::vector<QJsonArray> result;
    for (const auto& message : realtimeMessages) {
        if (message.at(3).toString() == event) {
            result.push_back(message);
        }
    }
    return result;
}

void FakeBackend::broadcastChange()
{
    for (const auto& channel : joined_) {
        const QJsonObject data{{QStringLiteral("schema"), QStringLiteral("public")},
                               {QStringLiteral("table"), QStringLiteral("orlin_records")},
                               {QStringLiteral("type"), QStringLiteral("UPDATE")}};
        // joinRef is the reference the client sent with its join, which ties the change to that
        // channel. The null stands where a reply carries the reference of its request.
        const QJsonArray message{channel.joinRef, QJsonValue::Null, channel.topic, QStringLiteral("postgres_changes"),
                                 QJsonObject{{QStringLiteral("data"), data}, {QStringLiteral("ids"), QJsonArray{1}}}};
        channel.socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    }
}

void FakeBackend::closeRealtimeConnections()
{
    for (QWebSocket* socket : sockets_) {
        // Sends what is still queued, such as a broadcast made just before, ahead of the close.
        socket->flush();
        socket->close();
    }
}

QJsonObject FakeBackend::userJson(const QString& id, const std::optional<QString>& email, const QStringList& providers,
                                  const QString& createdAt)
{
    QJsonObject user{{QStringLiteral("id"), id}, {QStringLiteral("created_at"), createdAt}, {QStringLiteral("aud"), QStringLiteral("authenticated")}};
    // Without an email the key is absent rather than null; without providers, "identities" is
    // absent rather than an empty array.
    if (email) {
        user.insert(QStringLiteral("email"), *email);
    }
    if (!providers.isEmpty()) {
        QJsonArray identities;
        for (const QString& provider : providers) {
            identities.append(QJsonObject{{QStringLiteral("provider"), provider}});
        }
        user.insert(QStringLiteral("identities"), identities);
    }
    return user;
}

QJsonObject FakeBackend::sessionJson(const QString& accessToken, const QString& refreshToken, qint64 expiresIn, const QJsonObject& user)
{
    // The lifetime goes out unchecked, so 0 or a negative number can stage a session that has
    // already run out.
    return {{QStringLiteral("access_token"), accessToken},
            {QStringLiteral("refresh_token"), refreshToken},
            {QStringLiteral("token_type"), QStringLiteral("bearer")},
            {QStringLiteral("expires_in"), double(expiresIn)},
            {QStringLiteral("user"), user}};
}

} // namespace tt::test
