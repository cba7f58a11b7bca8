#pragma once

#include <QAbstractSocket>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

namespace tt {

// The connection under a realtime channel: a WebSocket that carries text
// messages. `disconnected` follows every end of a connection that was not
// already over (refused, failed handshake, closed by either side, aborted),
// also when the connection never opened, and abort() emits it before it
// returns.
class RealtimeSocket : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts connecting; a connection still open is dropped silently first.
    virtual void open(const QUrl& url) = 0;
    // Sends one text message; dropped unless the connection is open.
    virtual void sendTextMessage(const QString& message) = 0;
    // Ends the connection with a closing handshake (at once while it is still
    // being made).
    virtual void close() = 0;
    // Ends the connection at once.
    virtual void abort() = 0;
    virtual QAbstractSocket::SocketState state() const = 0;

Q_SIGNALS:
    void connected();
    void textMessageReceived(const QString& message);
    void disconnected();
};

// One message of the realtime feed (Phoenix protocol version 2): a JSON
// array of join reference, reference, topic, event and payload. A member of
// another type than the one it should have reads as empty.
struct RealtimeMessage {
    QString joinRef;
    QString ref;
    QString topic;
    QString event;
    QJsonObject payload;
};
// Nothing for a text that is no array of five.
std::optional<RealtimeMessage> parseRealtimeMessage(const QString& text);

// The connection for `url`: Qt's WebSocket for wss://, which brings the TLS
// stack, our own plain client for ws://, which keeps that stack out of a
// process that never uses it.
std::unique_ptr<RealtimeSocket> makeRealtimeSocket(const QUrl& url);

} // namespace tt
