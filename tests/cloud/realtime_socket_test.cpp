// A process of its own: whether the TLS stack is loaded can only be judged
// before anything else in the process loaded it.
#include "cloud/plain_web_socket.h"
#include "cloud/realtime_socket.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>
#include <string>

namespace tt {
namespace {

// The TLS libraries and plugins mapped into this process, one a line.
std::string tlsMappings()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) {
        return "(unreadable maps)";
    }
    QStringList found;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const QString path = QString::fromUtf8(line.mid(line.indexOf('/')));
        if (line.contains('/') && (path.contains(QLatin1String("libssl")) || path.contains(QLatin1String("libcrypto"))
                                   || path.contains(QLatin1String("/plugins/tls/")))
            && !found.contains(path)) {
            found.push_back(path);
        }
    }
    return found.join(QLatin1Char('\n')).toStdString();
}

TEST(RealtimeSocket, APlainConnectionLeavesTheTlsStackUnloadedAndOnlyWssLoadsIt)
{
    ASSERT_EQ(tlsMappings(), "") << "loaded before the test began";

    // A server that accepts the handshake and says one thing.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server, &QTcpServer::newConnection, [&server] {
        QTcpSocket* peer = server.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, peer, [peer] {
            const QByteArray request = peer->peek(peer->bytesAvailable());
            if (!request.contains("\r\n\r\n")) {
                return;
            }
            peer->readAll();
            const qsizetype at = request.indexOf("Sec-WebSocket-Key: ") + 19;
            const QByteArray salted = request.mid(at, request.indexOf('\r', at) - at) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
            peer->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
                        + QCryptographicHash::hash(salted, QCryptographicHash::Sha1).toBase64() + "\r\n\r\n\x81\x05hello");
        });
    });

    std::unique_ptr<RealtimeSocket> plain = makeRealtimeSocket(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server.serverPort())));
    EXPECT_NE(dynamic_cast<PlainWebSocket*>(plain.get()), nullptr);
    QStringList messages;
    QObject::connect(plain.get(), &RealtimeSocket::textMessageReceived, [&messages](const QString& m) { messages.push_back(m); });
    plain->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server.serverPort())));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.isEmpty(); }, 30000));
    EXPECT_EQ(messages, QStringList{QStringLiteral("hello")});
    plain->sendTextMessage(QStringLiteral("and back"));
    EXPECT_EQ(tlsMappings(), "");

    // Qt's client, for wss://, brings the stack as it is made (which shows
    // that the check above would see it).
    const std::unique_ptr<RealtimeSocket> secure = makeRealtimeSocket(QUrl(QStringLiteral("wss://example.invalid/")));
    EXPECT_EQ(dynamic_cast<PlainWebSocket*>(secure.get()), nullptr);
    EXPECT_NE(tlsMappings(), "");
}

} // namespace
} // namespace tt
