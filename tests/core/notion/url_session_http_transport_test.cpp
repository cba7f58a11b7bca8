/*
 * Sends real HTTP exchanges through the Qt transport to a server on the loopback interface and
 * checks the bytes that go out, the response that comes back and the error each kind of failure
 * becomes. request() builds a call with the usual headers, LoopbackServer records and answers it,
 * and failureOf() turns the thrown error into a value to compare. Server and client share the
 * test's thread, so the server's handlers run only while runTask lets events through. Several
 * tests turn on whether a failed request may have reached the server, which a transport failure
 * carries beside its message.
 */
#include "core/notion/notion_request.h"
#include "core/notion/url_session_http_transport.h"
#include "orlin_error_printing.h"
#include "support/run_task.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <functional>

using namespace tt;

namespace {

// A one-connection-at-a-time HTTP server on the loopback interface. It
// collects each request (head and body, by Content-Length) and answers
// with the raw bytes `answer` gives, or never answers when they are empty.
class LoopbackServer {
public:
    explicit LoopbackServer(std::function<QByteArray(const QByteArray&)> answer) : answer_(std::move(answer))
    {
        // Port 0 lets the system pick a free port, so tests do not collide on a fixed one; url()
        // reads back the port chosen.
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        // The handler captures `this`, which holds because the server that emits the signal is a
        // member and its connections end with it.
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onData(socket); });
                // Deleted later rather than at once, since the signal can arrive while one of the
                // socket's own handlers is still running.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    // Valid only while the server listens, as the port reads 0 after close(). The path has to
    // bring its own leading slash.
    Url url(const QString& path) const
    {
        return *Url::parse(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
    }

    const QByteArrayList& requests() const { return requests_; }
    void close() { server_.close(); }

private:
    // Runs once per arriving chunk, not once per request: it returns early until the head and then
    // the whole body are in the buffer, and the next chunk resumes from there.
    void onData(QTcpSocket* socket)
    {
        QByteArray& buffer = buffers_[socket];
        buffer += socket->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            return;
        }
        // Stays 0 without a Content-Length, so a GET is complete as soon as its head is.
        qsizetype length = 0;
        for (const QByteArray& line : buffer.left(headEnd).split('\n')) {
            if (line.toLower().startsWith("content-length:")) {
                // 15 is the length of "content-length:". Trimming drops the space before the
                // number and the carriage return left by splitting at line feeds, which would
                // otherwise spoil the conversion.
                length = line.mid(15).trimmed().toLongLong();
            }
        }
        // The 4 is the blank line's "\r\n\r\n". With a head of 200 bytes and a body of 7, nothing
        // happens until 211 bytes have arrived.
        if (buffer.size() < headEnd + 4 + length) {
            return;
        }
        const QByteArray request = buffer.left(headEnd + 4 + length);
        buffer.remove(0, request.size());
        // Recorded before the answer is chosen, so a request that never gets a reply still shows
        // up in requests().
        requests_.append(request);
        const QByteArray reply = answer_(request);
        // An empty reply leaves the connection open and silent, which is what the timeout test
        // needs. Otherwise the close waits until the written bytes have gone out.
        if (!reply.isEmpty()) {
            socket->write(reply);
            socket->disconnectFromHost();
        }
    }

    QTcpServer server_;
    std::function<QByteArray(const QByteArray&)> answer_;
    // Kept per socket so that partial requests on different connections do not mix.
    std::map<QTcpSocket*, QByteArray> buffers_;
    QByteArrayList requests_;
};

HTTPRequest request(HTTPMethod method, Url url, std::optional<QByteArray> body = std::nullopt)
{
    HTTPHeaders headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer secret")},
                        {QStringLiteral("Notion-Version"), QStringLiteral("2026-03-11")},
                        {QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
    return HTTPRequest{method, std::move(url), std::move(headers), std::move(body)};
}

// If nothing is thrown, the test is marked as failed and a filler error is returned, one that none
// of the callers expects. Exceptions of other types pass through to the test.
OrlinError failureOf(URLSessionHTTPTransport& transport, HTTPRequest req)
{
    try {
        tt::test::runTask(transport.send(std::move(req)));
    } catch (const OrlinError& error) {
        return error;
    }
    ADD_FAILURE() << "the exchange did not fail";
    return OrlinError::invalidBody();
}

// Content-Length counts the line feed at the end: 24 bytes of JSON plus 1. The mixed-case
// X-Request-ID and its value let a test see that names are lower-cased and values are not.
const QByteArray kRateLimited = "HTTP/1.1 429 Too Many Requests\r\n"
                                "Retry-After: 7\r\n"
                                "X-Request-ID: Abc-123\r\n"
                                "Content-Type: application/json\r\n"
                                "Content-Length: 25\r\n"
                                "Connection: close\r\n"
                                "\r\n"
                                "{\"message\":\"slow down!\"}\n";

// A 429 comes back as an ordinary response, not as an error; turning a status into an error is the
// requester's work, shown in the next test.
TEST(URLSessionHTTPTransport, SendsTheRequestAndReturnsAnyStatusWithLowerCasedHeaders)
{
    LoopbackServer server([](const QByteArray&) { return kRateLimited; });
    QNetworkAccessManager session;
    URLSessionHTTPTransport transport(&session);

    const HTTPResponse response = tt::test::runTask(
        transport.send(request(HTTPMethod::patch, server.url(QStringLiteral("/v1/pages/abc")), QByteArray("{\"a\":1}"))));

    EXPECT_EQ(response.statusCode, 429);
    EXPECT_EQ(response.body, QByteArray("{\"message\":\"slow down!\"}\n"));
    EXPECT_EQ(response.headers.value(QStringLiteral("retry-after")), QStringLiteral("7"));
    EXPECT_EQ(response.headers.value(QStringLiteral("x-request-id")), QStringLiteral("Abc-123"));
    for (auto it = response.headers.cbegin(); it != response.headers.cend(); ++it) {
        EXPECT_EQ(it.key(), it.key().toLower());
    }

    // Asserted rather than expected, because first() below needs a non-empty list.
    ASSERT_EQ(server.requests().size(), 1);
    const QByteArray sent = server.requests().first();
    EXPECT_TRUE(sent.startsWith("PATCH /v1/pages/abc HTTP/1.1\r\n")) << sent.toStdString();
    EXPECT_TRUE(sent.contains("\r\nAuthorization: Bearer secret\r\n"));
    EXPECT_TRUE(sent.contains("\r\nNotion-Version: 2026-03-11\r\n"));
    EXPECT_TRUE(sent.contains("\r\nContent-Type: application/json\r\n"));
    // The body follows the blank line directly and nothing comes after it.
    EXPECT_TRUE(sent.endsWith("\r\n\r\n{\"a\":1}"));
}

// Joins the requester to the real transport, so the lower-cased header names of the one must be
// those the other looks up. The server tells the two calls apart by verb: a GET gets the 404,
// anything else the 429.
TEST(URLSessionHTTPTransport, NotionRequestsThroughTheRealTransport)
{
    LoopbackServer server([](const QByteArray& req) {
        return req.startsWith("GET ") ? QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}")
                                      : kRateLimited;
    });
    QNetworkAccessManager session;
    notion::NotionRequester requester(std::make_shared<URLSessionHTTPTransport>(&session), server.url(QStringLiteral("/v1")));

    try {
        tt::test::runTask(requester.send(HTTPMethod::post, QStringLiteral("pages"), QByteArray("{}"), QStringLiteral("t")));
        ADD_FAILURE() << "a 429 did not fail";
    } catch (const OrlinError& error) {
        // The header "Retry-After: 7" arrives here as 7.0 and ends up as "7 seconds" in the
        // message.
        EXPECT_EQ(error, OrlinError::rateLimited(7.0));
        EXPECT_EQ(error.errorDescription(), QStringLiteral("Notion is busy. Try again in 7 seconds."));
    }
    try {
        tt::test::runTask(requester.send(HTTPMethod::get, QStringLiteral("pages/x"), std::nullopt, QStringLiteral("t")));
        ADD_FAILURE() << "a 404 did not fail";
    } catch (const OrlinError& error) {
        EXPECT_EQ(error, OrlinError::destinationNotFound());
    }
    // Two calls, two requests: neither the 429 nor the 404 was retried by itself.
    ASSERT_EQ(server.requests().size(), 2);
    // A GET carries the three headers but no body.
    const QByteArray get = server.requests()[1];
    EXPECT_TRUE(get.startsWith("GET /v1/pages/x HTTP/1.1\r\n"));
    EXPECT_TRUE(get.contains("\r\nContent-Type: application/json\r\n"));
    EXPECT_TRUE(get.endsWith("\r\n\r\n"));
    EXPECT_FALSE(get.toLower().contains("content-length: 1"));
}

TEST(URLSessionHTTPTransport, NamesEqualAfterLowerCasingGiveOneHeader)
{
    LoopbackServer server([](const QByteArray&) {
        return QByteArray("HTTP/1.1 200 OK\r\nX-Dup: one\r\nx-dup: two\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    QNetworkAccessManager session;
    URLSessionHTTPTransport transport(&session);
    const HTTPResponse response =
        tt::test::runTask(transport.send(request(HTTPMethod::get, server.url(QStringLiteral("/v1/users/me")))));
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_TRUE(response.body.isEmpty());
    // The lookup is case-sensitive, so callers have to ask for the lower-case name.
    EXPECT_FALSE(response.headers.contains(QStringLiteral("X-Dup")));
    EXPECT_EQ(response.headers.count(QStringLiteral("x-dup")), 1);
    // Qt already joins repeated fields ("one, two"); the later value is never lost.
    EXPECT_TRUE(response.headers.value(QStringLiteral("x-dup")).endsWith(QStringLiteral("two")));
}

TEST(URLSessionHTTPTransport, ServerThatNeverAnswersTimesOut)
{
    LoopbackServer server([](const QByteArray&) { return QByteArray(); });
    QNetworkAccessManager session;
    // A short limit in place of the default keeps the test from waiting twenty seconds.
    URLSessionHTTPTransport transport(&session, std::chrono::milliseconds(300));

    const OrlinError error = failureOf(transport, request(HTTPMethod::get, server.url(QStringLiteral("/v1/pages/x"))));
    EXPECT_EQ(error, OrlinError::transportFailure(QStringLiteral("Network request failed.")));
    // The server did receive this request, as the count below confirms. A client that only sees
    // silence cannot tell, so a timeout has to count as possibly delivered.
    EXPECT_TRUE(error.requestMayHaveArrived());
    EXPECT_EQ(error.errorDescription(), QStringLiteral("The network request failed. The capture remains safe in TackTrove."));
    EXPECT_EQ(server.requests().size(), 1);
}

TEST(URLSessionHTTPTransport, DefaultTimeoutIsTwentySeconds)
{
    EXPECT_EQ(URLSessionHTTPTransport::kDefaultTimeout, std::chrono::seconds(20));
}

TEST(URLSessionHTTPTransport, RefusedConnectionIsATransportFailureThatSentNothing)
{
    LoopbackServer server([](const QByteArray&) { return kRateLimited; });
    // Taken before close(), while the port is still known. Afterwards nobody listens on it, so the
    // connection is refused.
    const Url url = server.url(QStringLiteral("/v1/search"));
    server.close();
    QNetworkAccessManager session;
    URLSessionHTTPTransport transport(&session);
    const OrlinError error = failureOf(transport, request(HTTPMethod::post, url, QByteArray("{}")));
    // The false says that the request cannot have arrived: without a connection, none of it was
    // sent.
    EXPECT_EQ(error, OrlinError::transportFailure(QStringLiteral("Network request failed."), false));
    EXPECT_FALSE(error.requestMayHaveArrived());
}

// Has its own server because LoopbackServer can answer or stay silent, but cannot cut the
// connection.
TEST(URLSessionHTTPTransport, AConnectionDroppedAfterTheRequestMayHaveDeliveredIt)
{
    // The server reads the whole request, then hangs up without answering.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server, &QTcpServer::newConnection, [&server] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                // "{}" is the body, the last part of the request, so the abort comes only once the
                // server has it. This is the counterpart to the refused connection: the same kind
                // of error, but possibly delivered.
                if (socket->readAll().contains("{}")) {
                    socket->abort();
                }
            });
        }
    });
    QNetworkAccessManager session;
    URLSessionHTTPTransport transport(&session);
    const Url url = *Url::parse(QStringLiteral("http://127.0.0.1:%1/v1/pages").arg(server.serverPort()));
    const OrlinError error = failureOf(transport, request(HTTPMethod::post, url, QByteArray("{}")));
    EXPECT_EQ(error.kind(), OrlinError::Case::transportFailure);
    EXPECT_TRUE(error.requestMayHaveArrived());
}

// Qt serves a data: address itself, without a server or an HTTP status. The exchange succeeds as
// far as Qt is concerned, and the missing status is what makes the answer invalid.
TEST(URLSessionHTTPTransport, AnswerThatIsNotHTTPIsInvalid)
{
    QNetworkAccessManager session;
    URLSessionHTTPTransport transport(&session);
    EXPECT_EQ(failureOf(transport, request(HTTPMethod::get, *Url::parse(QStringLiteral("data:text/plain,hello")))),
              OrlinError::invalidResponse());
}

// A line break inside a header would end it early and turn the rest into a header of its own, as
// "X-Injected: 1" would become. The cases cover a break within a value, one at its end, a NUL
// character and a break in the name.
TEST(URLSessionHTTPTransport, HeaderWithALineBreakIsNeverSent)
{
    LoopbackServer server([](const QByteArray&) { return kRateLimited; });
    QNetworkAccessManager session;
    URLSessionHTTPTransport transport(&session);
    const std::vector<std::pair<QString, QString>> unsafe = {
        {QStringLiteral("Authorization"), QStringLiteral("Bearer secret\r\nX-Injected: 1")},
        {QStringLiteral("Authorization"), QStringLiteral("Bearer secret\n")},
        {QStringLiteral("Authorization"), QStringLiteral("Bearer sec") + QChar(u'\0') + QStringLiteral("ret")},
        {QStringLiteral("X-Bad\r\nName"), QStringLiteral("v")},
    };
    for (const auto& [name, value] : unsafe) {
        SCOPED_TRACE(value.toStdString());
        // Built anew for each case, so that a request carries just one bad header; the insert
        // below replaces the good Authorization value in the first three cases.
        HTTPRequest req = request(HTTPMethod::post, server.url(QStringLiteral("/v1/pages")), QByteArray("{}"));
        req.headers.insert(name, value);
        EXPECT_EQ(failureOf(transport, req), OrlinError::transportFailure(QStringLiteral("Network request failed."), false));
    }
    // The server was listening throughout and would have recorded any request, so the refusal took
    // place before sending in all four cases.
    EXPECT_TRUE(server.requests().isEmpty());
}

// The manager is destroyed while the transport still refers to it. send() has to notice this and
// report a failure with nothing sent, just as for a refused connection; no server is needed.
TEST(URLSessionHTTPTransport, MissingSessionFailsLikeTheNetwork)
{
    auto session = std::make_unique<QNetworkAccessManager>();
    URLSessionHTTPTransport transport(session.get());
    session.reset();
    EXPECT_EQ(failureOf(transport, request(HTTPMethod::get, *Url::parse(QStringLiteral("http://127.0.0.1:9/")))),
              OrlinError::transportFailure(QStringLiteral("Network request failed."), false));
}

} // namespace
