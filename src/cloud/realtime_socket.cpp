/*
 * Chooses the WebSocket client for a realtime channel by URL scheme and turns received text into
 * RealtimeMessage values. The Qt-backed client forwards calls down to a QWebSocket and passes its
 * signals up, so callers see either client through RealtimeSocket alone. Parsing keeps no state
 * and does not depend on which client delivered the text.
 */
#include "cloud/realtime_socket.h"

#include "cloud/plain_web_socket.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QWebSocket>

namespace tt {

namespace {

// Qt's client. Constructing a QWebSocket loads the TLS backend and OpenSSL
// (several MB) whatever the URL, so only a wss:// channel makes one.
class SecureRealtimeSocket final : public RealtimeSocket {
public:
    // The QObject parent owns the socket, so the raw pointer needs no delete.
    SecureRealtimeSocket() : socket_(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this))
    {
        connect(socket_, &QWebSocket::connected, this, &RealtimeSocket::connected);
        connect(socket_, &QWebSocket::textMessageReceived, this, &RealtimeSocket::textMessageReceived);
        connect(socket_, &QWebSocket::disconnected, this, &RealtimeSocket::disconnected);
    }

    void open(const QUrl& url) override { socket_->open(url); }
    void sendTextMessage(const QString& message) override { socket_->sendTextMessage(message); }
    void close() override { socket_->close(); }
    void abort() override { socket_->abort(); }
    QAbstractSocket::SocketState state() const override { return socket_->state(); }

private:
    QWebSocket* socket_;
};

} // namespace

std::optional<RealtimeMessage> parseRealtimeMessage(const QString& text)
{
    // Text that is not JSON, or holds an object such as {"a":1}, gives an empty array here, so the
    // size test rejects it too.
    const QJsonArray parts = QJsonDocument::fromJson(text.toUtf8()).array();
    if (parts.size() != 5) {
        return std::nullopt;
    }
    return RealtimeMessage{parts.at(0).toString(), parts.at(1).toString(), parts.at(2).toString(), parts.at(3).toString(),
                           parts.at(4).toObject()};
}

std::unique_ptr<RealtimeSocket> makeRealtimeSocket(const QUrl& url)
{
    if (url.scheme().compare(QLatin1String("wss"), Qt::CaseInsensitive) == 0) {
        return std::make_unique<SecureRealtimeSocket>();
    }
    return std::make_unique<PlainWebSocket>();
}

} // namespace tt
