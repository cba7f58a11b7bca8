#pragma once

#include "cloud/realtime_socket.h"

#include <QByteArray>
#include <QByteArrayView>

class QTcpSocket;
class QTimer;

namespace tt {

// A WebSocket client (RFC 6455, version 13) over a plain TCP connection, for
// ws:// URLs only: no extensions, no subprotocol, text messages delivered
// whole (fragments joined, control frames between them answered), binary
// messages read and dropped. A broken rule of the protocol — a refused or
// unreadable handshake, a wrong accept key, a masked or reserved frame, a
// message over the limit — drops the connection at once (disconnected).
class PlainWebSocket final : public RealtimeSocket {
    Q_OBJECT
public:
    static constexpr qint64 kDefaultMessageLimit = 16 * 1024 * 1024;

    explicit PlainWebSocket(qint64 messageLimit = kDefaultMessageLimit);
    ~PlainWebSocket() override;

    void open(const QUrl& url) override;
    void sendTextMessage(const QString& message) override;
    void close() override;
    void abort() override;
    QAbstractSocket::SocketState state() const override { return state_; }

private:
    enum class Progress { incomplete, done, failed };

    void onTcpConnected();
    void onReadyRead();
    Progress takeHandshake();
    void takeFrames();
    void sendFrame(quint8 opcode, QByteArrayView payload);
    void fail();
    void finish();
    void resetMessage();

    QTcpSocket* tcp_;
    QTimer* closingTimeout_;
    qint64 messageLimit_;
    QAbstractSocket::SocketState state_ = QAbstractSocket::UnconnectedState;
    // Counts connections and their ends, so that a handler that closes or
    // reopens the socket from inside a signal stops the reading of the old
    // connection's bytes.
    quint64 generation_ = 0;
    QUrl url_;
    QByteArray expectedAccept_;
    QByteArray input_;
    // A message whose final fragment has not arrived yet.
    bool inMessage_ = false;
    bool messageIsText_ = false;
    qint64 messageSize_ = 0;
    QByteArray message_;
};

} // namespace tt
