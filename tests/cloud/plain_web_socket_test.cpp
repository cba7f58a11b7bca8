/*
 * Runs the PlainWebSocket client over real loopback connections, with client and server sharing
 * one event loop. The first group of tests talks to Qt's own WebSocket server and covers text,
 * pings, closing and reconnecting; the second uses a bare TCP server that sends hand-built bytes,
 * among them broken handshakes and frames. A recorder turns the client's signals into counters,
 * and each test waits by running the loop until the counters of both ends reach the expected
 * values. Servers, sockets and recorders are built afresh for each case, so no state passes
 * between cases.
 */
#include "cloud/plain_web_socket.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace tt {
namespace {

// Only a failing test waits this long; a passing one goes on as soon as its
// condition holds.
constexpr int kPatience = 30000;

// What the client under test reported.
struct Recorder {
    // Has to be attached before open(), or an early signal would go uncounted. Counters are used
    // instead of flags so that an end reported twice shows up as 2 and fails the test.
    explicit Recorder(PlainWebSocket& socket)
    {
        QObject::connect(&socket, &RealtimeSocket::connected, [this] { ++connected; });
        QObject::connect(&socket, &RealtimeSocket::textMessageReceived, [this](const QString& m) { messages.push_back(m); });
        QObject::connect(&socket, &RealtimeSocket::disconnected, [this] { ++disconnected; });
    }
    int connected = 0;
    int disconnected = 0;
    QStringList messages;
};

// ---- against Qt's own server ------------------------------------------------

// A server that echoes every text message, in frames of the given size.
struct EchoServer {
    // Port 0 lets the system pick a free port, which url() reads back. A frameSize of 0 leaves
    // Qt's own outgoing frame size in place.
    explicit EchoServer(qint64 frameSize = 0) : server(QStringLiteral("test"), QWebSocketServer::NonSecureMode)
    {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QWebSocketServer::newConnection, [this, frameSize] {
            // Takes connections until none is pending. peer is the latest one, so after a
            // reconnect it points at the new connection; as a QPointer it becomes null when that
            // socket is deleted.
            while (QWebSocket* socket = server.nextPendingConnection()) {
                peer = socket;
                if (frameSize > 0) {
                    socket->setOutgoingFrameSize(quint64(frameSize));
                }
                QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [this, socket](const QString& m) {
                    received.push_back(m);
                    if (echo) {
                        socket->sendTextMessage(m);
                    }
                });
                QObject::connect(socket, &QWebSocket::pong, socket, [this](quint64, const QByteArray& payload) { pongs.push_back(payload); });
                // The close code is stored before peerGone is set, because tests wait for peerGone
                // and read the code next.
                QObject::connect(socket, &QWebSocket::disconnected, socket, [this, socket] {
                    closeCode = socket->closeCode();
                    peerGone = true;
                });
            }
        });
    }
    QUrl url(const QString& pathAndQuery = QStringLiteral("/")) const
    {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(server.serverPort()).arg(pathAndQuery));
    }

    QWebSocketServer server;
    QPointer<QWebSocket> peer;
    bool echo = true;
    QStringList received;
    std::vector<QByteArray> pongs;
    bool peerGone = false;
    QWebSocketProtocol::CloseCode closeCode = QWebSocketProtocol::CloseCodeNormal;
};

TEST(PlainWebSocket, TextTravelsBothWaysWhateverItsSizeAndFraming)
{
    struct Case {
        const char* name;
        QString text;
        qint64 serverFrameSize; // 0: Qt's default (512 KiB)
    };
    // Holds characters of one to four UTF-8 bytes, the last one a surrogate pair in QString. It is
    // 16 bytes long, so 900 repeats make 14,400 bytes: above 125 and below 65,536, hence a 16-bit
    // length, and echoed in 512-byte frames it comes back as 29 of them.
    const QString accents = QStringLiteral("grüße ✓ \U0001F600");
    // The large case is 16 x 256 x 1024 = 4,194,304 bytes, which the server's default 512 KiB
    // frames split into 8.
    const std::vector<Case> cases{
        {"short", QStringLiteral("hello"), 0},
        {"empty", QString(), 0},
        {"not ASCII", accents, 0},
        {"16-bit length, fragmented by the server", accents.repeated(900), 512},
        // Arrives in many TCP reads and in frames with 64-bit lengths.
        {"4 MB in fragments", QStringLiteral("0123456789abcdef").repeated(256 * 1024), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EchoServer server(c.serverFrameSize);
        PlainWebSocket socket;
        Recorder recorder(socket);
        socket.open(server.url(QStringLiteral("/realtime/v1/websocket?apikey=k%20ey&vsn=2.0.0")));
        // open() only begins the connection; the handshake needs the event loop, which first runs
        // in the wait below.
        EXPECT_EQ(socket.state(), QAbstractSocket::ConnectingState);
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.connected == 1; }, kPatience));
        EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
        ASSERT_TRUE(server.peer);
        EXPECT_EQ(server.peer->requestUrl().path(), QStringLiteral("/realtime/v1/websocket"));
        // FullyEncoded compares the query as it was sent, so a client that decoded or re-encoded
        // the %20 would be caught.
        EXPECT_EQ(server.peer->requestUrl().query(QUrl::FullyEncoded), QStringLiteral("apikey=k%20ey&vsn=2.0.0"));

        socket.sendTextMessage(c.text);
        // Waits for the number of messages and not for their content, so the empty text must also
        // arrive as a message of its own.
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.messages.size() == 1; }, kPatience));
        EXPECT_TRUE(server.received == QStringList{c.text}); // no 4 MB in a failure's text
        EXPECT_TRUE(recorder.messages.front() == c.text);
        EXPECT_EQ(recorder.disconnected, 0);
    }
}

TEST(PlainWebSocket, AnswersPingsWithTheirPayload)
{
    EchoServer server;
    PlainWebSocket socket;
    Recorder recorder(socket);
    socket.open(server.url());
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.connected == 1; }, kPatience));
    // Both pings go out before the loop runs again, so the client has to answer each one, in order
    // and with its own payload.
    server.peer->ping("first");
    server.peer->ping("second");
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.pongs.size() == 2; }, kPatience));
    EXPECT_EQ(server.pongs, (std::vector<QByteArray>{"first", "second"}));
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
}

TEST(PlainWebSocket, EitherSideCanCloseAndTheEndIsReportedOnce)
{
    for (const bool serverCloses : {true, false}) {
        SCOPED_TRACE(serverCloses ? "the server closes" : "the client closes");
        EchoServer server;
        PlainWebSocket socket;
        Recorder recorder(socket);
        socket.open(server.url());
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.connected == 1; }, kPatience));
        if (serverCloses) {
            // The client is expected to answer with the code it was sent, so the server ends with
            // "going away"; when the client closes, the code is the normal one.
            server.peer->close(QWebSocketProtocol::CloseCodeGoingAway);
        } else {
            socket.close();
            // close() only starts the closing handshake, so the socket is still waiting for the
            // peer here. Text sent in this state must not reach the server, which the empty
            // received list below confirms.
            EXPECT_EQ(socket.state(), QAbstractSocket::ClosingState);
            socket.sendTextMessage(QStringLiteral("after the goodbye")); // dropped
        }
        // The two ends see the close in separate events, so both are awaited before either is
        // checked.
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.disconnected == 1 && server.peerGone; }, kPatience));
        EXPECT_EQ(socket.state(), QAbstractSocket::UnconnectedState);
        EXPECT_EQ(server.closeCode, serverCloses ? QWebSocketProtocol::CloseCodeGoingAway : QWebSocketProtocol::CloseCodeNormal);
        EXPECT_TRUE(server.received.isEmpty());

        // The same object connects again.
        socket.open(server.url());
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.connected == 2; }, kPatience));
        // No wait follows: abort() must emit disconnected while it runs. The count goes from 1 to
        // 2, so the first end was not reported again.
        socket.abort();
        EXPECT_EQ(recorder.disconnected, 2); // before abort() returned
    }
}

TEST(PlainWebSocket, ARefusedConnectionEndsAsDisconnected)
{
    // A port that was free a moment ago and is closed again.
    QTcpServer probe;
    // Listening and closing again yields a port number on which nothing accepts, so the connection
    // is refused. The client must report that as disconnected without a connected before it.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    PlainWebSocket socket;
    Recorder recorder(socket);
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.disconnected == 1; }, kPatience));
    EXPECT_EQ(recorder.connected, 0);
    EXPECT_EQ(socket.state(), QAbstractSocket::UnconnectedState);
}

// ---- against a server that plays by its own rules ---------------------------

QByteArray header(quint8 first, quint64 length, bool masked = false)
{
    // The first byte holds the final flag in its top bit and the opcode in its low four: 0x81 is a
    // complete text frame, 0x01 a text fragment with more to follow. Building the header alone
    // lets a case announce a length without sending the payload.
    QByteArray bytes(1, char(first));
    const char mask = masked ? char(0x80) : char(0);
    // Lengths below 126 fit into the second byte. Up to 65,535 that byte holds 126 and two
    // big-endian bytes follow: 2,000 is 0x07D0 and becomes 126, 0x07, 0xD0. Anything larger uses
    // 127 and eight bytes.
    if (length < 126) {
        bytes.append(char(mask | char(length)));
    } else if (length <= 0xFFFF) {
        bytes.append(char(mask | 126));
        bytes.append(char(length >> 8));
        bytes.append(char(length & 0xFF));
    } else {
        bytes.append(char(mask | 127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            bytes.append(char((length >> shift) & 0xFF));
        }
    }
    return bytes;
}

QByteArray frame(quint8 first, const QByteArray& payload)
{
    return header(first, quint64(payload.size())) + payload;
}

// Sets the mask bit and places the four mask bytes it announces before the payload. Only clients
// may mask, so a frame built here is one the client under test has to reject.
QByteArray maskedFrame(quint8 first, const QByteArray& payload)
{
    return header(first, quint64(payload.size()), true) + QByteArray(4, '\0') + payload; // a zero mask
}

// A closing frame's status code, big-endian.
QByteArray statusCode(int code)
{
    // For example 1001 is 0x03E9 and becomes the bytes 0x03 and 0xE9.
    QByteArray bytes;
    bytes.append(char(code >> 8));
    bytes.append(char(code & 0xFF));
    return bytes;
}

QByteArray closeFrame(int code)
{
    return frame(0x88, statusCode(code));
}

// The accept value is a parameter so that a case can pass on the right one or put in a wrong one.
QByteArray upgrade(const QByteArray& accept)
{
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept
           + "\r\n\r\n";
}

// A frame the client sent, unmasked.
struct ClientFrame {
    // The whole first byte, final flag and opcode together: 0x8A is a pong and 0x88 a closing
    // frame.
    quint8 first;
    QByteArray payload;
    bool operator==(const ClientFrame&) const = default;
};

// GoogleTest finds this by its name and argument type, and prints frames readably when a
// comparison fails.
void PrintTo(const ClientFrame& frame, std::ostream* out)
{
    *out << "{" << int(frame.first) << ", \"" << frame.payload.toStdString() << "\"}";
}

// Reads the client's frames; every one must be masked.
std::vector<ClientFrame> clientFrames(QByteArray bytes, bool* allMasked)
{
    std::vector<ClientFrame> frames;
    *allMasked = true;
    // Takes one frame off the front per round and stops when fewer than the two bytes of a minimal
    // header are left. The pointer is fetched anew each time because remove() changes the buffer.
    while (bytes.size() >= 2) {
        const auto* b = reinterpret_cast<const uchar*>(bytes.constData());
        quint64 length = b[1] & 0x7F;
        int at = 2;
        if (length == 126) {
            // Reads the length back the way header() writes it: 126, 0x07, 0xD0 gives 2,000 with
            // the payload area starting at byte 4.
            length = (quint64(b[2]) << 8) | b[3];
            at = 4;
        } else if (length == 127) {
            length = 0;
            for (int i = 2; i < 10; ++i) {
                length = (length << 8) | b[i];
            }
            at = 10;
        }
        const bool masked = b[1] & 0x80;
        *allMasked = *allMasked && masked;
        // The key sits between length and payload. Unmasking is an XOR with its four bytes in
        // turn, hence the index i & 3.
        const QByteArray key = masked ? bytes.mid(at, 4) : QByteArray(4, '\0');
        at += masked ? 4 : 0;
        QByteArray payload = bytes.mid(at, qsizetype(length));
        for (qsizetype i = 0; i < payload.size(); ++i) {
            payload[i] = char(payload[i] ^ key[i & 3]);
        }
        // The first byte is read through b, so this has to happen before the frame is removed from
        // the buffer.
        frames.push_back({b[0], payload});
        bytes.remove(0, at + qsizetype(length));
    }
    return frames;
}

// Answers the handshake with whatever a case makes of the right accept key,
// then records what the client sends until it goes.
struct ScriptedServer {
    explicit ScriptedServer(std::function<QByteArray(const QByteArray& accept)> answer)
    {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QTcpServer::newConnection, [this, answer] {
            QTcpSocket* socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, answer] {
                // Every read is appended before the early return below. The request may come in
                // pieces, so nothing is answered until its blank line is there; once answered,
                // later bytes simply gather as client frames.
                input += socket->readAll();
                const qsizetype end = input.indexOf("\r\n\r\n");
                if (answered || end < 0) {
                    return;
                }
                answered = true;
                request = input.left(end);
                // Cuts off the request with its four-byte end mark, leaving only frames in input
                // for clientFrames() to parse.
                input.remove(0, end + 4);
                QByteArray key;
                for (const QByteArray& line : request.split('\n')) {
                    if (line.toLower().startsWith("sec-websocket-key:")) {
                        // 18 is the length of the header name with its colon; trimmed() removes
                        // the space and the carriage return that splitting at the line feed leaves
                        // behind.
                        key = line.mid(18).trimmed();
                    }
                }
                // The WebSocket standard's accept value: SHA-1 over the client's key followed by
                // this fixed GUID, in Base64. The case receives the correct value and decides what
                // to do with it.
                const QByteArray salted = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
                socket->write(answer(QCryptographicHash::hash(salted, QCryptographicHash::Sha1).toBase64()));
            });
            // This server does not close connections itself, so peerGone means that the client
            // ended this one.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this] { peerGone = true; });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/socket").arg(server.serverPort())); }

    QTcpServer server;
    QByteArray input;
    QByteArray request;
    bool answered = false;
    bool peerGone = false;
};

TEST(PlainWebSocket, AServerThatBreaksTheProtocolIsDroppedAndWhatIsFineIsKept)
{
    using Answer = std::function<QByteArray(const QByteArray& accept)>;
    // connects separates the two kinds of trouble: a bad handshake must end without connected ever
    // being reported, a bad frame only after it was reported once. An empty clientSends means the
    // client drops the connection without a closing frame.
    struct Case {
        const char* name;
        Answer answer;
        bool connects;
        QStringList messages;
        std::vector<ClientFrame> clientSends; // after the handshake
    };
    // Only the header is sent and no payload follows, so the client has to refuse on the announced
    // length instead of waiting for the data.
    const QByteArray bigLength = header(0x81, 2000); // over the 1,000-byte limit of these cases
    const std::vector<Case> cases{
        // Handshakes.
        {"not 101", [](const QByteArray&) -> QByteArray { return QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); }, false, {}, {}},
        {"wrong accept", [](const QByteArray&) -> QByteArray { return upgrade("dGhlIHNhbXBsZSBub25jZQ==") + frame(0x81, "hi"); }, false, {}, {}},
        {"no upgrade header",
         [](const QByteArray& accept) -> QByteArray { return "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n"; },
         false, {}, {}},
        {"an extension nobody asked for",
         [](const QByteArray& accept) -> QByteArray {
             return "HTTP/1.1 101 OK\r\nUpgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\nSec-WebSocket-Extensions: permessage-deflate\r\n"
                    "Sec-WebSocket-Accept: " + accept + "\r\n\r\n";
         },
         false, {}, {}},
        {"a header without end", [](const QByteArray&) -> QByteArray { return "HTTP/1.1 101 OK\r\nX-Filler: " + QByteArray(20000, 'x'); }, false, {}, {}},
        // Frames.
        {"oversize frame, told in its header", [=](const QByteArray& a) -> QByteArray { return upgrade(a) + bigLength; }, true, {}, {}},
        {"oversize message across fragments",
         [](const QByteArray& a) -> QByteArray { return upgrade(a) + frame(0x01, QByteArray(600, 'a')) + frame(0x80, QByteArray(600, 'b')); }, true, {}, {}},
        {"a 64-bit length with its top bit set", [](const QByteArray& a) -> QByteArray { return upgrade(a) + header(0x81, quint64(1) << 63); }, true, {}, {}},
        {"reserved bits", [](const QByteArray& a) -> QByteArray { return upgrade(a) + frame(0xC1, "hi"); }, true, {}, {}},
        {"reserved opcode", [](const QByteArray& a) -> QByteArray { return upgrade(a) + frame(0x83, "hi"); }, true, {}, {}},
        {"masked by the server", [](const QByteArray& a) -> QByteArray { return upgrade(a) + maskedFrame(0x81, "hi"); }, true, {}, {}},
        {"fragmented ping", [](const QByteArray& a) -> QByteArray { return upgrade(a) + frame(0x09, "p"); }, true, {}, {}},
        {"ping over 125 bytes", [](const QByteArray& a) -> QByteArray { return upgrade(a) + frame(0x89, QByteArray(126, 'p')); }, true, {}, {}},
        {"continuation without a start", [](const QByteArray& a) -> QByteArray { return upgrade(a) + frame(0x80, "hi"); }, true, {}, {}},
        {"a new message inside a fragmented one",
         [](const QByteArray& a) -> QByteArray { return upgrade(a) + frame(0x01, "he") + frame(0x81, "llo"); }, true, {}, {}},
        {"text that is not UTF-8", [](const QByteArray& a) -> QByteArray { return upgrade(a) + frame(0x81, "\xC3\x28"); }, true, {}, {}},
        {"text cut inside a character", [](const QByteArray& a) -> QByteArray { return upgrade(a) + frame(0x81, "\xC3"); }, true, {}, {}},
        // What a sound server may do, ended by its closing frame.
        {"frames in the handshake's own packet, control frames between fragments, binary dropped",
         [](const QByteArray& a) -> QByteArray {
             // Traced through: the binary frame yields no message, "Hel", "lo " and "world" join
             // into "Hello world" despite the ping and pong between them, and "second" follows.
             // The client sends just two frames back, a pong carrying "p1" and a closing frame
             // repeating 1001.
             return upgrade(a) + frame(0x82, "binary") + frame(0x01, "Hel") + frame(0x89, "p1") + frame(0x8A, "unasked pong")
                    + frame(0x00, "lo ") + frame(0x80, "world") + frame(0x81, "second") + closeFrame(1001);
         },
         true, {QStringLiteral("Hello world"), QStringLiteral("second")}, {{0x8A, "p1"}, {0x88, statusCode(1001)}}},
        {"a closing frame without a code",
         [](const QByteArray& a) -> QByteArray { return upgrade(a) + frame(0x88, {}); }, true, {}, {{0x88, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.answer);
        // The limit of 1,000 bytes applies to the whole message: the two 600-byte fragments each
        // fit, but together they make 1,200 and must end the connection.
        PlainWebSocket socket(1000);
        Recorder recorder(socket);
        socket.open(server.url());
        const bool ended = QTest::qWaitFor([&] { return recorder.disconnected == 1 && server.peerGone; }, kPatience);
        EXPECT_TRUE(ended);
        // Goes on to the next case, where an ASSERT would leave the test and hide the results of
        // the rest.
        if (!ended) {
            continue;
        }
        EXPECT_EQ(recorder.connected, c.connects ? 1 : 0);
        EXPECT_EQ(recorder.messages, c.messages);
        EXPECT_EQ(socket.state(), QAbstractSocket::UnconnectedState);
        bool allMasked = false;
        // Must run before the check of allMasked, which it fills in. With no client frames
        // allMasked is true, so cases that expect silence pass that check as well.
        EXPECT_EQ(clientFrames(server.input, &allMasked), c.clientSends);
        EXPECT_TRUE(allMasked);
        // The request itself, as a WebSocket server expects it.
        EXPECT_TRUE(server.request.startsWith("GET /socket HTTP/1.1\r\n"));
        for (const char* line : {"Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Version: 13"}) {
            EXPECT_TRUE(server.request.contains(line)) << line;
        }
    }
}

} // namespace
} // namespace tt
