// The browser routes of the local backend take their redirect from the
// request, without a key: whatever the request holds, every answer has the
// header lines the backend wrote and no other. The authentication service
// runs without a database, which these routes do not reach.

#include "backend/auth_service.h"
#include "backend/context.h"
#include "backend/http_server.h"

#include <QTcpSocket>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

using namespace tt::backend;

namespace {

// Runs an AuthService behind a real HttpServer on a thread with its own event loop, so that the
// test's thread may block on its client sockets. The constructor returns only after listening has
// been tried; port() stays 0 when that failed, so a test must check it before it connects.
class AuthServerThread {
public:
    AuthServerThread()
    {
        // The context is filled before the thread starts, so the services built on that thread
        // read settled values and no lock is needed.
        context_.publishableKey = QStringLiteral("sb_publishable_local_test_key_0123456789");
        context_.publicURL = QStringLiteral("http://127.0.0.1:1");
        // The cases below build on these two addresses and vary only what follows them, so the
        // redirect itself is allowed and the added bytes are what is judged.
        context_.redirectURLs = {QStringLiteral("orlin-commercial://auth/callback"), QStringLiteral("http://localhost:3000/welcome")};
        context_.log = [](const QString&) {};
        context_.announce = [](const QString&) {};
        // The anchor does no work itself: a queued call runs on the thread its receiver lives on,
        // so an object moved there is what brings the lambdas onto it. The blocking kind would
        // deadlock if the receiver still lived on the calling thread.
        anchor_.moveToThread(&thread_);
        thread_.start();
        QMetaObject::invokeMethod(
            &anchor_,
            [this] {
                auth_ = std::make_unique<AuthService>(&context_);
                server_ = new HttpServer([this](HttpRequest request) { return auth_->handle(std::move(request)); },
                                         [](QTcpSocket*, const HttpRequest&) { return std::optional(HttpResponse::empty(404)); });
                // Set before listen(), so that no connection is accepted without the head check.
                server_->setHeadCheck([this](const HttpRequest& head) { return checkHead(context_, head); });
                // Port 0 lets the system choose a free one, so test runs side by side do not
                // collide; the real number is read back afterwards.
                if (server_->listen(0)) {
                    port_ = server_->port();
                }
            },
            Qt::BlockingQueuedConnection);
    }
    ~AuthServerThread()
    {
        // The server goes first because its handler calls auth_. Both are destroyed on their own
        // thread while its event loop still runs, and only then is the thread stopped; a QThread
        // destroyed while running aborts the program.
        QMetaObject::invokeMethod(&anchor_, [this] { delete server_; auth_.reset(); }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    quint16 port() const { return port_; }

private:
    BackendContext context_;
    QThread thread_;
    QObject anchor_;
    std::unique_ptr<AuthService> auth_;
    // Owned by this class, but deleted by hand in the destructor's lambda, since a member's own
    // destruction would happen on the test's thread.
    HttpServer* server_ = nullptr;
    // Written on the server's thread and read on the test's; the blocking call in the constructor
    // puts the write before any read.
    quint16 port_ = 0;
};

// The head of the answer to `target`, as sent.
QByteArray answerHead(quint16 port, const QByteArray& target)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(5000)) {
        return {};
    }
    // The target goes into the request line as it stands, so the cases must carry their control
    // bytes percent-encoded; a raw line break here would only split the request itself.
    socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray received;
    // The wait also fails once the server has closed, so bytes that are already buffered are asked
    // for separately and still read.
    while (!received.contains("\r\n\r\n") && (socket.waitForReadyRead(5000) || socket.bytesAvailable() > 0)) {
        received += socket.readAll();
    }
    // Keeps the line end of the last header and drops the blank line: "A: b\r\n\r\nbody" becomes
    // "A: b\r\n".
    return received.left(received.indexOf("\r\n\r\n") + 2);
}

} // namespace

TEST(BackendHeaderInjection, ARedirectNeverBreaksItsHeaderLine)
{
    AuthServerThread server;
    ASSERT_NE(server.port(), 0);
    struct Case {
        const char* name;
        QByteArray target;
        // The answer's Location starts so, when the request names an
        // allowed redirect; empty when no redirect is expected.
        QByteArray location;
    };
    // In the targets %0D%0A stands for CR LF, %00 for NUL and %23 for '#'. Each expected start
    // ends before the encoded bytes, so the cases leave open how the backend writes those. In the
    // fragment case the error's query must follow the path directly, so nothing of the fragment
    // may stand before it.
    const Case cases[] = {
        {"CR LF in an allowed redirect's query",
         "/auth/v1/authorize?provider=google&redirect_to=orlin-commercial://auth/callback?a%0D%0ASet-Cookie:%20x=1",
         "orlin-commercial://auth/callback?a"},
        {"a bare LF", "/auth/v1/authorize?provider=google&redirect_to=orlin-commercial://auth/callback?a%0ASet-Cookie:%20x=1",
         "orlin-commercial://auth/callback?a"},
        {"a bare CR", "/auth/v1/authorize?provider=google&redirect_to=orlin-commercial://auth/callback?a%0DSet-Cookie:%20x=1",
         "orlin-commercial://auth/callback?a"},
        {"NUL and a line break in the fragment",
         "/auth/v1/authorize?provider=google&redirect_to=orlin-commercial://auth/callback%23x%00%0D%0ASet-Cookie:%20x=1",
         "orlin-commercial://auth/callback?error=access_denied"},
        {"a line break after an allowed web address",
         "/auth/v1/authorize?provider=google&redirect_to=http://localhost:3000/welcome?next=%0D%0ASet-Cookie:%20x=1",
         "http://localhost:3000/welcome?next="},
        {"the link route", "/auth/v1/verify?type=magiclink&token=x&redirect_to=orlin-commercial://auth/callback?a%0D%0ASet-Cookie:%20x=1",
         "orlin-commercial://auth/callback"},
        {"the link route, a bad type", "/auth/v1/verify?type=x%0D%0ASet-Cookie:%20y=1&token=x&redirect_to=orlin-commercial://auth/callback?b%0ASet-Cookie:%20x=1",
         "orlin-commercial://auth/callback"},
        {"a redirect that is not allowed", "/auth/v1/authorize?provider=google&redirect_to=http://example.com/%0D%0ASet-Cookie:%20x=1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray head = answerHead(server.port(), c.target);
        ASSERT_FALSE(head.isEmpty());
        // Every line of the head is one the backend writes.
        for (const QByteArray& line : head.split('\n')) {
            // Splitting at LF leaves the CR of a proper line end in place. With that one removed,
            // a CR that is still found stands alone inside the line.
            const QByteArray text = line.endsWith('\r') ? line.chopped(1) : line;
            if (text.isEmpty() || text.startsWith("HTTP/1.1 ")) {
                continue;
            }
            EXPECT_FALSE(text.contains('\r')) << head.constData();
            // The name is held against a list of those expected instead of a search for the
            // injected one, so a stray line of any other name fails as well.
            const QByteArray name = text.left(text.indexOf(':')).toLower();
            EXPECT_TRUE(name == "content-type" || name == "content-length" || name == "cache-control" || name == "location"
                        || name == "connection")
                << head.constData();
        }
        // Only a Set-Cookie at the start of a line counts: the same text may rightly stay,
        // encoded, inside the Location value.
        EXPECT_FALSE(head.toLower().contains("\nset-cookie")) << head.constData();
        if (c.location.isEmpty()) {
            EXPECT_TRUE(head.startsWith("HTTP/1.1 400")) << head.constData();
            continue;
        }
        ASSERT_TRUE(head.startsWith("HTTP/1.1 303")) << head.constData();
        const qsizetype at = head.indexOf("\r\nLocation: ");
        ASSERT_GE(at, 0);
        // The mark "\r\nLocation: " is 12 bytes long, so the value starts at at + 12. The search
        // for its end starts at at + 2, past the line break that opens the mark.
        const QByteArray location = head.mid(at + 12, head.indexOf("\r\n", at + 2) - at - 12);
        EXPECT_TRUE(location.startsWith(c.location)) << location.constData();
        for (const char byte : location) {
            // Allows 0x21 to 0x7e, which leaves out space, control bytes and DEL. Bytes from 0x80
            // up fail too: as a signed char they are negative, as an unsigned one they are too
            // large.
            EXPECT_TRUE(byte > 0x20 && byte < 0x7f) << location.constData();
        }
        // Strict mode refuses a malformed address, where the tolerant default would repair it and
        // hide the mistake.
        EXPECT_TRUE(QUrl(QString::fromLatin1(location), QUrl::StrictMode).isValid()) << location.constData();
    }
}

// Drives HttpServer without the authentication service, so that the check on header values is
// shown to lie in the server itself and not in one route.
TEST(BackendHeaderInjection, AHeaderThatWouldBreakItsLineIsNeverSent)
{
    // Whatever a route puts in a header, the server sends no line of it.
    QThread thread;
    QObject anchor;
    anchor.moveToThread(&thread);
    thread.start();
    HttpServer* server = nullptr;
    quint16 port = 0;
    QMetaObject::invokeMethod(
        &anchor,
        [&] {
            server = new HttpServer(
                [](HttpRequest) -> QCoro::Task<HttpResponse> {
                    HttpResponse response = HttpResponse::empty(204);
                    // Written out as it stands, this single value would become two header lines,
                    // "Retry-After: 1" and "Set-Cookie: x=1".
                    response.headers.append({QByteArrayLiteral("Retry-After"), QByteArrayLiteral("1\r\nSet-Cookie: x=1")});
                    co_return response;
                },
                [](QTcpSocket*, const HttpRequest&) { return std::optional(HttpResponse::empty(404)); });
            // When listening fails the port stays 0, answerHead cannot connect, and the
            // expectation of a 500 fails on the empty head.
            port = server->listen(0) ? server->port() : 0;
        },
        Qt::BlockingQueuedConnection);
    const QByteArray head = answerHead(port, "/auth/v1/anything");
    // The whole answer is replaced by a 500; the handler's 204 is not sent with the header merely
    // left out.
    EXPECT_TRUE(head.startsWith("HTTP/1.1 500")) << head.constData();
    EXPECT_FALSE(head.toLower().contains("set-cookie")) << head.constData();
    QMetaObject::invokeMethod(&anchor, [&] { delete server; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}
