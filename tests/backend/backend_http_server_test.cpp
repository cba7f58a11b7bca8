// The local backend's HTTP server against a process on this computer that
// has no key: it must not hold the connection places, make the server
// buffer bodies, or write lines of its own into the log. The server runs on
// a thread of its own, judging heads as the backend does, so that the test's
// clients may block.

#include "backend/context.h"
#include "backend/http_server.h"
#include "backend/log_text.h"
#include "support/backend_server_thread.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace tt::backend;

namespace {

// The one key shared by both sides: each server thread is started with it, and head() sends it
// when asked to.
const QString kKey = QStringLiteral("sb_publishable_local_test_key_0123456789");

// Echoes the path and the size of the body, so that a test can tell which request an answer
// belongs to and whether its body arrived whole.
QCoro::Task<HttpResponse> answer(HttpRequest request)
{
    co_return HttpResponse::json(200, QJsonObject{{QStringLiteral("path"), request.path},
                                                  {QStringLiteral("bodyBytes"), double(request.body.size())}});
}

// Builds a request head without its body. Each line in `extra` must end with CR LF, because the
// blank line that closes the head follows directly. A case that needs a wrong key passes `key` as
// false and brings its own apikey line in `extra`.
QByteArray head(const QByteArray& method, const QByteArray& path, bool key, const QByteArray& extra = {})
{
    QByteArray out = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (key) {
        out += "apikey: " + kKey.toUtf8() + "\r\n";
    }
    return out + extra + "\r\n";
}

// The status of the next answer on `socket`, read to its last byte and no
// further, so that the connection can carry another request; 0 when none
// came.
int readStatus(QTcpSocket& socket, QByteArray* body = nullptr, int waitMs = 20000)
{
    // One timer covers the head and the body together, so an answer that trickles in cannot
    // stretch the wait with each piece.
    QElapsedTimer timer;
    timer.start();
    // A wait of 200 ms that brings nothing is not yet the end: reading goes on while the
    // connection stands, and stops once it is closed with nothing left in the buffer.
    const auto more = [&] {
        return socket.bytesAvailable() > 0 || socket.waitForReadyRead(200) || socket.state() == QAbstractSocket::ConnectedState;
    };
    QList<QByteArray> lines;
    // The head ends at the first line that is empty after trimming, which is the bare CR LF.
    while (lines.isEmpty() || !lines.last().isEmpty()) {
        if (socket.canReadLine()) {
            lines.append(socket.readLine().trimmed());
        } else if (timer.elapsed() > waitMs || !more()) {
            return 0;
        }
    }
    // Stays 0 when the answer names no length, and then the status is returned straight after the
    // head.
    qint64 length = 0;
    for (const QByteArray& line : lines) {
        if (line.toLower().startsWith("content-length:")) {
            length = line.mid(15).trimmed().toLongLong();
        }
    }
    QByteArray received;
    while (received.size() < length) {
        // Asks for the missing bytes only. With two answers in the buffer, a plain readAll() would
        // swallow the start of the second, and the next call would find no status line.
        received += socket.read(length - received.size());
        if (received.size() < length && (timer.elapsed() > waitMs || !more())) {
            return 0;
        }
    }
    if (body != nullptr) {
        *body = received;
    }
    // "HTTP/1.1 200 OK" gives 200; a line without a second word gives 0, the same as no answer.
    return lines.first().split(' ').value(1).toInt();
}

// A failed connection is not reported here: the socket comes back unconnected, and the caller sees
// it as a status of 0.
std::unique_ptr<QTcpSocket> connectTo(quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QStringLiteral("127.0.0.1"), port);
    socket->waitForConnected(5000);
    return socket;
}

// Uses a connection of its own, which closes when the socket goes out of scope, so that a call
// leaves no place taken on the server.
int requestOnce(quint16 port, const QByteArray& bytes)
{
    auto socket = connectTo(port);
    socket->write(bytes);
    socket->waitForBytesWritten(5000);
    return readStatus(*socket);
}

// Measures this whole process, which is the right measure because the server runs on a thread
// inside it. Returns 0 when the figure cannot be read, which the caller has to rule out before it
// compares anything.
qint64 residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            // From "VmRSS:   23456 kB" this takes 23456: the label is cut off, the blanks trimmed,
            // and the first word kept.
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return 0;
}

} // namespace

// Opens 8 connections with the key, then 130 without it, and then asks three things: that new
// requests with the key are answered, that the first 8 still work, and that the server closes
// connections without the key down to its limit.
TEST(BackendHttpServer, ConnectionsWithoutTheKeyCannotTakeThePlacesOfTheApplication)
{
    // 130 idle keep-alive connections after one /health each used to leave
    // every request of the application a 503 for a minute.
    struct Attack {
        const char* name;
        QByteArray opening;
        bool answered;
    };
    // `answered` tells which openings bring an answer worth reading. Without it the two silent
    // cases could wait out the full 20 seconds of readStatus on each of 130 connections.
    const Attack attacks[] = {
        {"a request each, then idle", head("GET", "/auth/v1/health", false), true},
        {"nothing sent", QByteArray(), false},
        {"half a head", "GET /auth/v1/health HTTP/1.1\r\nHo", false},
    };
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.name);
        // Each case gets a fresh server, so connections held by one case do not count in the next.
        tt::test::BackendServerThread server(kKey, &answer);
        ASSERT_NE(server.port(), 0);

        // The application's own connections, idle between requests.
        std::vector<std::unique_ptr<QTcpSocket>> application;
        for (int i = 0; i < 8; ++i) {
            application.push_back(connectTo(server.port()));
            application.back()->write(head("GET", "/rest/v1/orlin_records?select=*", true));
            // Reading the answer makes sure that the server has seen the key on this connection
            // before the others arrive.
            ASSERT_EQ(readStatus(*application.back()), 200);
        }

        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 130; ++i) {
            held.push_back(connectTo(server.port()));
            if (!attack.opening.isEmpty()) {
                held.back()->write(attack.opening);
                held.back()->waitForBytesWritten(5000);
            }
            if (attack.answered) {
                // The result is ignored on purpose: the server may refuse or close any of these,
                // and only what is left for the application is judged.
                readStatus(*held.back());
            }
        }

        for (int i = 0; i < 15; ++i) {
            // Each of these is a new connection, so it needs a free place at the moment when the
            // held ones press hardest.
            EXPECT_EQ(requestOnce(server.port(), head("GET", "/auth/v1/user", true, "Connection: close\r\n")), 200) << "request " << i;
        }
        for (auto& socket : application) {
            socket->write(head("GET", "/rest/v1/orlin_records?select=*", true));
            EXPECT_EQ(readStatus(*socket), 200) << "a trusted connection was closed";
        }
        const auto stillHeld = [&held] {
            // A socket here learns that the server closed it only when its events are processed.
            // QTest::qWaitFor does that between its checks, so the count can fall while it waits.
            return std::count_if(held.begin(), held.end(),
                                 [](const auto& socket) { return socket->state() == QAbstractSocket::ConnectedState; });
        };
        EXPECT_TRUE(QTest::qWaitFor([&] { return stillHeld() <= HttpServer::kUntrustedConnectionLimit; }, 20000))
            << stillHeld() << " connections without the key are still open";
    }
}

TEST(BackendHttpServer, BodiesAreJudgedFromTheHeadBeforeAnyIsRead)
{
    tt::test::BackendServerThread server(kKey, &answer);
    ASSERT_NE(server.port(), 0);
    // Only heads are sent: an answer means the server did not wait for the
    // body it was told of.
    struct Case {
        const char* name;
        QByteArray head;
        int status;
    };
    // 4194304 is 4 MiB, and with the key one byte more gives 413. The sign-up route has a smaller
    // limit, as 1 MiB is already refused there. A huge length and a chunked body get 413 and 501
    // even without the key, so those verdicts do not wait for it. The wrong key has the right
    // length and differs in its last character only.
    const Case cases[] = {
        {"large body without the key", head("POST", "/rest/v1/rpc/f", false, "Content-Length: 4194304\r\n"), 401},
        {"small body without the key", head("POST", "/auth/v1/signup", false, "Content-Length: 10\r\n"), 401},
        {"wrong key", head("POST", "/rest/v1/rpc/f", false, "apikey: " + kKey.left(kKey.size() - 1).toUtf8() + "x\r\nContent-Length: 100\r\n"), 401},
        {"huge body without the key", head("POST", "/auth/v1/signup", false, "Content-Length: 99999999999\r\n"), 413},
        {"sign-up body past its route's limit", head("POST", "/auth/v1/signup", true, "Content-Length: 1048576\r\n"), 413},
        {"call body past the limit", head("POST", "/rest/v1/rpc/f", true, "Content-Length: 4194305\r\n"), 413},
        {"chunked body without the key", head("POST", "/rest/v1/rpc/f", false, "Transfer-Encoding: chunked\r\n"), 501},
    };
    for (const Case& c : cases) {
        // A server that waited for the announced body would send nothing, and the status would
        // come out as 0.
        EXPECT_EQ(requestOnce(server.port(), c.head), c.status) << c.name;
    }

    // What the application sends still goes through whole, also two
    // requests written at once.
    const QByteArray large(3 * 1024 * 1024, 'x');
    auto socket = connectTo(server.port());
    socket->write(head("POST", "/rest/v1/rpc/f", true, "Content-Length: " + QByteArray::number(large.size()) + "\r\n") + large);
    QByteArray body;
    ASSERT_EQ(readStatus(*socket, &body), 200);
    EXPECT_EQ(QJsonDocument::fromJson(body).object().value(QStringLiteral("bodyBytes")).toInt(), large.size());
    // The body is the 2 bytes "{}" and the next request follows without a gap, so the server must
    // stop at the announced length and keep the rest for the second request. This also reuses the
    // connection that carried the large body.
    socket->write(head("POST", "/auth/v1/token", true, "Content-Length: 2\r\n") + "{}" + head("GET", "/auth/v1/user", true));
    ASSERT_EQ(readStatus(*socket, &body), 200);
    EXPECT_EQ(QJsonDocument::fromJson(body).object().value(QStringLiteral("path")).toString(), QStringLiteral("/auth/v1/token"));
    ASSERT_EQ(readStatus(*socket, &body), 200);
    EXPECT_EQ(QJsonDocument::fromJson(body).object().value(QStringLiteral("path")).toString(), QStringLiteral("/auth/v1/user"));
}

TEST(BackendHttpServer, ClientsWithoutTheKeyCannotMakeTheServerHoldTheirBodies)
{
    // 120 connections each sending 4 MiB without the key took the backend
    // from 23 to 514 MB.
    tt::test::BackendServerThread server(kKey, &answer);
    ASSERT_NE(server.port(), 0);
    const QByteArray body(4 * 1024 * 1024, 'x');
    const QByteArray opening = head("POST", "/rest/v1/rpc/f", false, "Content-Length: " + QByteArray::number(body.size()) + "\r\n");
    // Taken after the 4 MiB body has been built, so the test's own copy is in the baseline and not
    // in the growth.
    const qint64 before = residentKilobytes();
    ASSERT_GT(before, 0);

    // `sent` counts the bytes of the body without the head; an fd of -1 marks a sender that the
    // server has cut off.
    struct Sender {
        int fd = -1;
        qsizetype sent = 0;
    };
    std::vector<Sender> senders;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 120; ++i) {
        // Plain system sockets are used because a QTcpSocket keeps unsent bytes in a buffer of
        // this process, which would count as growth of the server.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
        // The head is sent while the socket still blocks, so that it goes out whole. MSG_NOSIGNAL
        // turns a connection closed by the server into an error return; otherwise SIGPIPE would
        // end the test process.
        ASSERT_EQ(::send(fd, opening.constData(), size_t(opening.size()), MSG_NOSIGNAL), opening.size());
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        senders.push_back({fd, 0});
    }
    // Each sends its body but the last byte (the same bytes, so that the
    // test itself holds one copy) and stays, unless it is cut off.
    const qsizetype withheld = body.size() - 1;
    qint64 peak = before;
    QElapsedTimer timer;
    timer.start();
    // Each round waits until some socket can take more, then lets each sender push until its
    // socket is full. The loop ends when each sender is done or cut off, or after a minute.
    for (;;) {
        std::vector<pollfd> waiting;
        for (const Sender& sender : senders) {
            if (sender.fd >= 0 && sender.sent < withheld) {
                waiting.push_back({sender.fd, POLLOUT, 0});
            }
        }
        if (waiting.empty() || timer.elapsed() > 60000) {
            break;
        }
        ::poll(waiting.data(), waiting.size(), 200);
        for (Sender& sender : senders) {
            while (sender.fd >= 0 && sender.sent < withheld) {
                const ssize_t sent = ::send(sender.fd, body.constData() + sender.sent,
                                            size_t(std::min<qsizetype>(withheld - sender.sent, 256 * 1024)), MSG_NOSIGNAL);
                if (sent > 0) {
                    sender.sent += sent;
                } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    // The socket's buffer is full, so this sender keeps its place and goes on in
                    // the next round. Any other failure counts as being cut off.
                    break;
                } else {
                    ::close(sender.fd);
                    sender.fd = -1;
                }
            }
        }
        // Sampled in each round, because memory that is taken and given back before the end would
        // not show in one last reading.
        peak = std::max(peak, residentKilobytes());
    }
    // The server may still be reading what the system took in for it: give
    // it time to grow past the bound.
    constexpr qint64 kBoundKilobytes = 100 * 1024;
    // Waiting out the whole time is the passing case: nothing grew.
    [[maybe_unused]] const bool grewPastBound = QTest::qWaitFor(
        [&] {
            peak = std::max(peak, residentKilobytes());
            return peak - before >= kBoundKilobytes;
        },
        5000);
    for (const Sender& sender : senders) {
        if (sender.fd >= 0) {
            ::close(sender.fd);
        }
    }
    EXPECT_LT(peak - before, kBoundKilobytes) << "resident memory grew from " << before / 1024 << " MB to " << peak / 1024 << " MB";
    // Staying small is not enough: the server must also still answer a request with the key.
    EXPECT_EQ(requestOnce(server.port(), head("GET", "/auth/v1/user", true, "Connection: close\r\n")), 200);
}

TEST(BackendLogText, RequestValuesMakeOneBoundedLine)
{
    struct Case {
        const char* name;
        QString value;
        QString logged;
    };
    // The limit of 200 includes the mark of the cut: 199 letters and the one character U+2026.
    const QString cut = QString(199, u'a') + QChar(0x2026);
    // In the last two cases 198 letters leave two places, one of which the cut mark needs. An
    // escaped line break takes two characters and an emoji two UTF-16 units, so neither fits into
    // the one place left; it is dropped whole, and the result is 199 long.
    const Case cases[] = {
        {"plain", QStringLiteral("google"), QStringLiteral("google")},
        {"forged line", QStringLiteral("x\n2026-01-01T00:00:00.000Z forged\r"), QStringLiteral("x\\n2026-01-01T00:00:00.000Z forged\\r")},
        {"terminal escape and tab", QStringLiteral("\x1b[31mred\t"), QStringLiteral("\\x1b[31mred\\t")},
        {"backslash cannot forge an escape", QStringLiteral("a\\nb"), QStringLiteral("a\\\\nb")},
        {"line separator and right-to-left override", QString(QChar(0x2028)) + QChar(0x202e), QStringLiteral("\\u2028\\u202e")},
        {"letters beyond ASCII stay", QStringLiteral("Grüße 😀"), QStringLiteral("Grüße 😀")},
        {"long value", QString(500, u'a'), cut},
        {"exactly the limit", QString(200, u'a'), QString(200, u'a')},
        {"no escape is cut in half", QString(198, u'a') + QStringLiteral("\n\n"), QString(198, u'a') + QChar(0x2026)},
        {"no character is cut in half", QString(198, u'a') + QStringLiteral("😀😀"), QString(198, u'a') + QChar(0x2026)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(logText(c.value), c.logged) << c.name;
        EXPECT_LE(logText(c.value).size(), 200) << c.name;
    }
    // The limit can be given by the caller: at 4, three letters stay and the cut mark takes the
    // fourth place.
    EXPECT_EQ(logText(QStringLiteral("abcdef"), 4), QStringLiteral("abc") + QChar(0x2026));
}

TEST(BackendLogText, TheLogIsRotatedAtItsSizeKeepingOneOldFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("backend.log"));
    // Static, so that the lambda below can use it without a capture even though EXPECT_LE takes
    // its arguments by reference.
    static constexpr qint64 kRotateAt = 4096;
    LogFile log(path, kRotateAt);
    // Each line holds at least 70 bytes, so 300 of them make 21000 or more: the log passes its
    // 4096 several times, and older files have to disappear.
    for (int i = 0; i < 300; ++i) {
        log.append(QStringLiteral("line %1 ").arg(i, 4, 10, QLatin1Char('0')) + QString(60, u'x'));
    }
    log.append(QStringLiteral("last\nforged"));

    // Each line ends with a line break, so splitting leaves an empty last item; the last real line
    // is therefore at size() - 2.
    const auto lines = [](const QString& file) {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
        EXPECT_LE(f.size(), kRotateAt) << file.toStdString();
        return f.readAll().split('\n');
    };
    const QList<QByteArray> current = lines(path);
    const QList<QByteArray> old = lines(path + QStringLiteral(".1"));
    // Two files are the current one and ".1"; a third would mean that rotation piles up old logs.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2) << QDir(dir.path()).entryList(QDir::Files).join(u' ').toStdString();
    ASSERT_GE(current.size(), 2);
    EXPECT_TRUE(current.at(current.size() - 2).endsWith(" last\\nforged")) << current.at(current.size() - 2).toStdString();
    // The old file ends where the current one begins.
    ASSERT_GE(old.size(), 2);
    const int lastOld = old.at(old.size() - 2).split(' ').value(2).toInt();
    // Consecutive numbers across the two files show that no line is lost or written twice when the
    // log is rotated.
    EXPECT_EQ(current.first().split(' ').value(2).toInt(), lastOld + 1);
}
