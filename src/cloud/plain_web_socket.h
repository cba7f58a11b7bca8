#pragma once

#include "cloud/realtime_socket.h"

#include <QByteArray>
#include <QByteArrayView>

class QTcpSocket;
class QTimer;

namespace tt {

namespace websocket {

// The server's answer to the opening handshake, read from the front of what
// the connection received.
enum class HandshakeAnswer {
    incomplete, // its head has not ended yet
    accepted,   // 101 with the upgrade, the connection and our accept key
    refused,    // anything else, also a head that never ends
};
struct HandshakeReading {
    HandshakeAnswer answer = HandshakeAnswer::incomplete;
    // The bytes of the answer's head (taken off the input unless incomplete);
    // frames may follow right behind it.
    qsizetype size = 0;
};
HandshakeReading readHandshakeAnswer(QByteArrayView input, QByteArrayView expectedAccept);

// The frames a server sends, read one at a time, with the fragments of a
// message joined. Keeps the message under way between calls.
class FrameReader {
public:
    struct Step {
        enum class Kind {
            incomplete, // the frame is still on its way
            broken,     // a broken rule: the connection is to be dropped
            ping,
            pong,
            close,
            fragment,   // a data frame taken that completes no text message
            message,    // a whole text message: `text`
        };
        Kind kind = Kind::incomplete;
        // The bytes of the frame, header and payload.
        qsizetype size = 0;
        // Ping, pong and close: the payload, inside the input given.
        QByteArrayView payload;
        QString text;
    };

    explicit FrameReader(qint64 messageLimit) : messageLimit_(messageLimit) {}

    // The frame at the front of `input`. With `assemble` false (the
    // connection is closing) data frames are checked and passed over.
    Step next(QByteArrayView input, bool assemble);
    // Drops the message under way.
    void reset();

private:
    qint64 messageLimit_;
    // A message whose final fragment has not arrived yet.
    bool inMessage_ = false;
    bool messageIsText_ = false;
    qint64 messageSize_ = 0;
    QByteArray message_;
};

} // namespace websocket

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
    QAbstractSocket::SocketState state_ = QAbstractSocket::UnconnectedState;
    // Counts connections and their ends, so that a handler that closes or
    // reopens the socket from inside a signal stops the reading of the old
    // connection's bytes.
    quint64 generation_ = 0;
    QUrl url_;
    QByteArray expectedAccept_;
    QByteArray input_;
    websocket::FrameReader reader_;
};

} // namespace tt
