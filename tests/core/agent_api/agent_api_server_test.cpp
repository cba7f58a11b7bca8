#include "core/agent_api/agent_api_http.h"
#include "core/agent_api/agent_api_server.h"
#include "support/loopback_client.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <gtest/gtest.h>
#include <atomic>
#include <deque>
#include <thread>
#include <memory>
#include <stdexcept>

using namespace tt;
using namespace tt::test;
using namespace std::chrono_literals;

namespace {

const QString kToken = QStringLiteral("feedfacefeedfacefeedfacefeedfacefeedfacefeedfacefeedfacefeedface");
const QByteArray kTaskBody = R"({"title":"Write the report","priority":"high"})";

QByteArray createRequest(const QByteArray& path = "/v1/tasks", const QByteArray& body = kTaskBody,
                         const QString& token = kToken)
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer " + token.toUtf8() +
           "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Each of these is the last request of its connection.
const QByteArray kHealth = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// Keeps every draft; answers at once unless held.
struct Handler {
    std::vector<CaptureDraft> drafts;
    bool hold = false;
    std::function<void()> fail;

    AgentAPICreateRecord function()
    {
        return [this](CaptureDraft draft) -> QCoro::Task<AgentAPIRecordResponse> {
            drafts.push_back(draft);
            while (hold) {
                co_await QCoro::sleepFor(5ms);
            }
            if (fail) {
                fail();
            }
            AgentAPIRecordResponse record;
            record.id = QUuid::createUuid();
            record.type = draft.type;
            record.title = draft.title;
            record.notes = draft.body;
            record.priority = draft.priority;
            record.createdAt = QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);
            co_return record;
        };
    }
};

struct Fixture {
    explicit Fixture(AgentAPIServerOptions options = testOptions())
        : server(std::make_unique<AgentAPIServer>(kToken, handler.function(), options))
    {
        server->start();
        port = server->port();
    }

    static AgentAPIServerOptions testOptions()
    {
        AgentAPIServerOptions options;
        options.port = 0;
        return options;
    }

    // A request that ends its connection: "Connection: close" goes after the
    // request line of an HTTP/1.1 request that does not say it already.
    static QByteArray lastOfItsConnection(QByteArray bytes)
    {
        const qsizetype lineEnd = bytes.indexOf("\r\n");
        const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
        if (lineEnd < 0 || !bytes.left(lineEnd).endsWith(" HTTP/1.1") ||
            bytes.left(headEnd < 0 ? bytes.size() : headEnd).toLower().contains("\r\nconnection:")) {
            return bytes;
        }
        return bytes.insert(lineEnd + 2, "Connection: close\r\n");
    }

    // One connection: send the bytes (optionally half-closing), read everything.
    LoopbackClient::Received exchange(const QByteArray& request, bool halfClose = false)
    {
        const quint16 p = port;
        const QByteArray bytes = lastOfItsConnection(request);
        return offMainThread([p, bytes, halfClose] {
            LoopbackClient client(p);
            client.send(bytes);
            if (halfClose) {
                client.shutdownWrite();
            }
            return client.readAll();
        });
    }

    HttpAnswer answer(const QByteArray& bytes, bool halfClose = false)
    {
        const auto received = exchange(bytes, halfClose);
        EXPECT_TRUE(received.closed) << "the server closes after its one answer";
        const auto parsed = parseAnswer(received.bytes);
        EXPECT_TRUE(parsed.has_value()) << received.bytes.constData();
        return parsed.value_or(HttpAnswer{});
    }

    Handler handler;
    std::unique_ptr<AgentAPIServer> server;
    quint16 port = 0;
};

QString errorCode(const HttpAnswer& a)
{
    return QJsonDocument::fromJson(a.body).object().value("error").toObject().value("code").toString();
}

} // namespace

TEST(AgentAPIServer, SplitReadsAreAnsweredOnceTheBodyHasArrived)
{
    Fixture f;
    const QByteArray request = createRequest();
    const qsizetype headEnd = request.indexOf("\r\n\r\n") + 4;
    const quint16 port = f.port;
    const auto received = offMainThread([&] {
        LoopbackClient client(port);
        // A second request on the same connection is never read. It comes
        // with the body's last bytes: sent on its own, it could reach the
        // server just as the server closes after its answer, which turns the
        // close into a reset, as it would for any client that sends more
        // after asking for the connection to end.
        const QList<QByteArray> pieces = {request.left(7), request.mid(7, 30), request.mid(37, headEnd - 37 - 2),
                                          request.mid(headEnd - 2, 2 + 5), request.mid(headEnd + 5) + kHealth};
        for (const QByteArray& piece : pieces) {
            client.send(piece);
            QThread::msleep(30);
        }
        return client.readAll();
    });
    EXPECT_TRUE(received.closed);
    const auto answer = parseAnswer(received.bytes);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 201);
    EXPECT_EQ(received.bytes.count("HTTP/1.1"), 1);
    ASSERT_EQ(f.handler.drafts.size(), 1u);
    EXPECT_EQ(f.handler.drafts[0].title, QStringLiteral("Write the report"));
    EXPECT_EQ(f.handler.drafts[0].priority, TaskPriority::high);
}

TEST(AgentAPIServer, ClientThatHalfClosesStillGetsItsAnswer)
{
    Fixture f;
    const HttpAnswer answer = f.answer(createRequest(), /*halfClose=*/true);
    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(QJsonDocument::fromJson(answer.body).object().value("title").toString(), QStringLiteral("Write the report"));
}

TEST(AgentAPIServer, ExactlyTheLimitIsParsedAndOneByteMoreIsRefused)
{
    Fixture f;
    auto requestOfSize = [](qsizetype total) {
        const QByteArray head = "GET /v1/health HTTP/1.1\r\nConnection: close\r\nContent-Length: ";
        qsizetype length = 0;
        for (int i = 0; i < 3; ++i) {
            length = total - (head.size() + QByteArray::number(length).size() + 4);
        }
        return head + QByteArray::number(length) + "\r\n\r\n" + QByteArray(length, 'x');
    };
    const QByteArray atLimit = requestOfSize(agent_api_http::kRequestLimit);
    ASSERT_EQ(atLimit.size(), agent_api_http::kRequestLimit);
    EXPECT_EQ(f.answer(atLimit).status, 200);

    const HttpAnswer refused = f.answer(atLimit + "x");
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(refused.reason, QStringLiteral("Content Too Large"));
    EXPECT_EQ(refused.body, QByteArray("Request body is too large."));
    EXPECT_EQ(refused.headerNames(), (QStringList{"Cache-Control", "Connection", "Content-Length"}));
}

TEST(AgentAPIServer, EarlyAnswerIsReadableWhileTheClientIsStillSending)
{
    // The client keeps sending after the server has refused the request.
    // Closing with those bytes unread resets the connection: the client's
    // next send fails and it never gets to read the 413.
    AgentAPIServerOptions options = Fixture::testOptions();
    options.lingerTimeout = 20s;
    Fixture f(options);
    const quint16 port = f.port;
    struct Outcome {
        bool answerArrived = false;
        bool laterSendsOk = false;
        LoopbackClient::Received received;
    };
    const Outcome outcome = offMainThread([port] {
        Outcome o;
        LoopbackClient client(port);
        const QByteArray head = "POST /v1/tasks HTTP/1.1\r\nContent-Length: 4000000\r\n\r\n";
        client.send(head);
        client.send(QByteArray(agent_api_http::kRequestLimit, 'z'));
        o.answerArrived = !client.silentFor(15s);
        bool ok = true;
        for (int i = 0; i < 3 && ok; ++i) {
            QThread::msleep(100);
            ok = client.send(QByteArray(64 * 1024, 'z'));
        }
        o.laterSendsOk = ok;
        client.shutdownWrite();
        o.received = client.readAll();
        return o;
    });
    EXPECT_TRUE(outcome.answerArrived);
    EXPECT_TRUE(outcome.laterSendsOk);
    EXPECT_FALSE(outcome.received.reset);
    EXPECT_TRUE(outcome.received.closed);
    const auto answer = parseAnswer(outcome.received.bytes);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 413);
    EXPECT_EQ(answer->body, QByteArray("Request body is too large."));
}

// Bytes that never make a head are answered once the peer ends its side.
TEST(AgentAPIServer, BytesWithoutAHeadAreAnsweredWhenThePeerEndsItsSide)
{
    Fixture f;
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"bare LF", "GET /v1/health HTTP/1.1\nHost: x\n\n"},
        {"nothing at all", ""},
    };
    for (const auto& [name, bytes] : cases) {
        const quint16 port = f.port;
        const auto [silent, received] = offMainThread([port, bytes = bytes] {
            LoopbackClient client(port);
            client.send(bytes);
            const bool quiet = client.silentFor(150ms);
            client.shutdownWrite();
            return std::make_pair(quiet, client.readAll());
        });
        EXPECT_TRUE(silent) << name;
        const auto answer = parseAnswer(received.bytes);
        ASSERT_TRUE(answer.has_value()) << name;
        EXPECT_EQ(answer->status, 400) << name;
        EXPECT_EQ(answer->reason, QStringLiteral("Bad Request")) << name;
        EXPECT_EQ(answer->body, QByteArray("Malformed HTTP request.")) << name;
        EXPECT_EQ(answer->headerNames(), (QStringList{"Cache-Control", "Connection", "Content-Length"})) << name;
    }
    EXPECT_TRUE(f.handler.drafts.empty());
}

// A head that cannot be served is answered as soon as it has arrived, with
// the connection still open on the client's side, and then closed.
TEST(AgentAPIServer, HeadsThatCannotBeServedAreAnsweredAtOnce)
{
    Fixture f;
    struct Case {
        const char* name;
        QByteArray head;
        int status;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"not UTF-8", "GET /v1/\xc3\x28 HTTP/1.1", 400, "Bad Request"},
        {"single word", "HEALTH", 400, "Bad Request"},
        {"negative length", "POST /v1/tasks HTTP/1.1\r\nContent-Length: -1", 400, "Bad Request"},
        {"length in letters", "POST /v1/tasks HTTP/1.1\r\nContent-Length: twelve", 400, "Bad Request"},
        {"lengths that differ", "POST /v1/tasks HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3", 400, "Bad Request"},
        {"chunked", "POST /v1/tasks HTTP/1.1\r\nTransfer-Encoding: chunked", 411, "Length Required"},
        {"another coding", "POST /v1/tasks HTTP/1.1\r\nTransfer-Encoding: gzip", 501, "Not Implemented"},
        {"length beyond 64 bits", "POST /v1/tasks HTTP/1.1\r\nContent-Length: 99999999999999999999999", 413, "Content Too Large"},
        {"largest 64-bit length", "POST /v1/tasks HTTP/1.1\r\nContent-Length: 9223372036854775807", 413, "Content Too Large"},
        {"two megabytes announced", "POST /v1/tasks HTTP/1.1\r\nContent-Length: 2097152", 413, "Content Too Large"},
    };
    for (const auto& c : cases) {
        const quint16 port = f.port;
        const auto received = offMainThread([port, bytes = c.head + "\r\n\r\n"] {
            LoopbackClient client(port);
            client.send(bytes);
            return client.readAll(5s); // the client keeps its side open
        });
        EXPECT_TRUE(received.closed) << c.name;
        const auto answer = parseAnswer(received.bytes);
        ASSERT_TRUE(answer.has_value()) << c.name;
        EXPECT_EQ(answer->status, c.status) << c.name;
        EXPECT_EQ(answer->reason, QString::fromUtf8(c.reason)) << c.name;
        EXPECT_EQ(answer->headerNames(), (QStringList{"Cache-Control", "Connection", "Content-Length"})) << c.name;
    }
    EXPECT_TRUE(f.handler.drafts.empty());
}

// A client that asks to be told before it sends its body ("Expect:
// 100-continue", which curl sends with a body over 1 kB) hears "100 Continue"
// at once when its head is good, or the refusal at once when it is not.
TEST(AgentAPIServer, ExpectContinueIsAnsweredAtOnce)
{
    Fixture f;
    const quint16 port = f.port;
    const QByteArray body = R"({"title":"Write the report","notes":")" + QByteArray(2000, 'n') + R"("})";
    const QByteArray head = "POST /v1/tasks HTTP/1.1\r\nConnection: close\r\nAuthorization: Bearer " + kToken.toUtf8() +
                            "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " +
                            QByteArray::number(body.size()) + "\r\n\r\n";
    struct Outcome {
        QByteArray interim;
        LoopbackClient::Received rest;
        LoopbackClient::Received refused;
    };
    const Outcome outcome = offMainThread([port, head, body] {
        Outcome o;
        LoopbackClient client(port);
        client.send(head);
        // Nothing but the interim answer until the body is sent.
        const QByteArray expected = agent_api_http::kContinue;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (o.interim.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
            const auto got = client.readAll(50ms);
            o.interim += got.bytes;
            if (got.closed || got.reset) {
                break;
            }
        }
        client.send(body);
        o.rest = client.readAll();

        LoopbackClient tooLarge(port);
        tooLarge.send("POST /v1/tasks HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5000000\r\n\r\n");
        o.refused = tooLarge.readAll(5s);
        return o;
    });
    EXPECT_EQ(outcome.interim, QByteArray(agent_api_http::kContinue));
    const auto answer = parseAnswer(outcome.rest.bytes);
    ASSERT_TRUE(answer.has_value()) << outcome.rest.bytes.constData();
    EXPECT_EQ(answer->status, 201);
    ASSERT_EQ(f.handler.drafts.size(), 1u);
    EXPECT_EQ(f.handler.drafts[0].body.size(), 2000);

    EXPECT_FALSE(outcome.refused.bytes.startsWith("HTTP/1.1 100"));
    const auto refusal = parseAnswer(outcome.refused.bytes);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->status, 413);
}

TEST(AgentAPIServer, HeaderCaseSpacingAndTargets)
{
    Fixture f;
    const QByteArray body = R"({"title":"t"})";
    const QByteArray length = "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    const QByteArray bearer = "Bearer " + kToken.toUtf8();
    struct Case {
        const char* name;
        QByteArray request;
        int status;
    };
    const std::vector<Case> cases = {
        {"names in any case, spaces and tabs around",
         "post /v1/tasks HTTP/1.1\r\nCONTENT-TYPE :\tapplication/json  \r\nAUTHORIZATION:  " + bearer + "\t\r\n" + length + "\r\n" + body, 201},
        {"line without colon ignored",
         "POST /v1/tasks HTTP/1.1\r\njunk line\r\ncontent-type: application/json\r\nauthorization: " + bearer + "\r\n" + length + "\r\n" + body, 201},
        {"later authorization wins",
         "POST /v1/tasks HTTP/1.1\r\nContent-Type: application/json\r\nAuthorization: Bearer wrong\r\nauthorization: " + bearer + "\r\n" + length + "\r\n" + body, 201},
        {"later wrong authorization loses",
         "POST /v1/tasks HTTP/1.1\r\nContent-Type: application/json\r\nAuthorization: " + bearer + "\r\nauthorization: Bearer wrong\r\n" + length + "\r\n" + body, 401},
        {"query on a create", "POST /v1/tasks?dry_run=1 HTTP/1.1\r\nContent-Type: application/json\r\nAuthorization: " + bearer + "\r\n" + length + "\r\n" + body, 201},
        {"query on health", "GET /v1/health?verbose HTTP/1.1\r\n\r\n", 200},
        {"leading ? before the path", "GET ?/v1/health HTTP/1.1\r\n\r\n", 200},
        {"? alone without token", "GET ? HTTP/1.1\r\n\r\n", 401},
        {"? alone with token", "GET ? HTTP/1.1\r\nAuthorization: " + bearer + "\r\n\r\n", 404},
        {"chunked body is never read", "POST /v1/tasks HTTP/1.1\r\nContent-Type: application/json\r\nAuthorization: " + bearer + "\r\nTransfer-Encoding: chunked\r\n\r\nd\r\n" + body + "\r\n0\r\n\r\n", 411},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(f.answer(c.request).status, c.status) << c.name;
    }
}

TEST(AgentAPIServer, StatusLinesAndHeaderOrder)
{
    Fixture f;
    f.handler.fail = [] { throw AgentAPIHandlerError(418, "teapot", "No."); };
    struct Case {
        QByteArray request;
        int status;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {kHealth, 200, "OK"},
        {"GET /v1/tasks HTTP/1.1\r\n\r\n", 401, "Unauthorized"},
        {"GET /v1/tasks HTTP/1.1\r\nAuthorization: Bearer " + kToken.toUtf8() + "\r\n\r\n", 404, "Not Found"},
        {createRequest("/v1/tasks", "{}").replace("application/json", "text/plain"), 415, "Unsupported Media Type"},
        {createRequest("/v1/tasks", "{}"), 400, "Bad Request"},
        {createRequest("/v1/tasks", R"({"title":""})"), 422, "Unprocessable Content"},
        {createRequest(), 418, "Internal Server Error"},
    };
    for (const auto& c : cases) {
        const HttpAnswer a = f.answer(c.request);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.reason, QString::fromUtf8(c.reason)) << c.status;
        EXPECT_EQ(a.headerNames(), (QStringList{"Cache-Control", "Connection", "Content-Length", "Content-Type"})) << c.status;
        EXPECT_EQ(a.header("Connection"), QStringLiteral("close"));
        EXPECT_EQ(a.header("Cache-Control"), QStringLiteral("no-store"));
        EXPECT_EQ(a.header("Content-Type"), QStringLiteral("application/json; charset=utf-8"));
        EXPECT_EQ(a.header("Content-Length"), QString::number(a.body.size()));
    }
    EXPECT_EQ(errorCode(f.answer(createRequest())), QStringLiteral("teapot"));

    f.handler.fail = [] { throw std::runtime_error("/home/me/secret/path exploded"); };
    const HttpAnswer failed = f.answer(createRequest());
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.reason, QStringLiteral("Internal Server Error"));
    EXPECT_FALSE(failed.body.contains("/home/me"));
    EXPECT_EQ(errorCode(failed), QStringLiteral("creation_failed"));
}

TEST(AgentAPIServer, IdleConnectionsDoNotBlockHealthAndAreClosedAfterTheLimit)
{
    AgentAPIServerOptions options = Fixture::testOptions();
    // Long enough that a loaded machine still serves the health request in
    // time, short enough to keep the test quick.
    options.headTimeout = 2s;
    options.requestTimeout = 4s;
    Fixture f(options);
    const quint16 port = f.port;

    struct Outcome {
        int healthStatus = 0;
        int idleClosedWithoutAnswer = 0;
        bool headOnlyClosed = false;
        bool trickleClosed = false;
    };
    const Outcome outcome = offMainThread([port] {
        Outcome o;
        std::vector<std::unique_ptr<LoopbackClient>> idle;
        for (int i = 0; i < 40; ++i) {
            idle.push_back(std::make_unique<LoopbackClient>(port));
        }
        // A client that delivered its head but holds back the body.
        LoopbackClient headOnly(port);
        headOnly.send("POST /v1/tasks HTTP/1.1\r\nContent-Length: 10\r\n\r\n");
        // A client that keeps sending a head that never ends.
        LoopbackClient trickle(port);

        {
            LoopbackClient health(port);
            health.send(kHealth);
            const auto answer = parseAnswer(health.readAll().bytes);
            o.healthStatus = answer ? answer->status : 0;
        }
        for (int i = 0; i < 60; ++i) {
            if (!trickle.send("X")) {
                break;
            }
            QThread::msleep(100);
        }
        const auto trickled = trickle.readAll();
        o.trickleClosed = (trickled.closed || trickled.reset) && trickled.bytes.isEmpty();
        for (auto& client : idle) {
            const auto r = client->readAll(15s);
            if ((r.closed || r.reset) && r.bytes.isEmpty()) {
                ++o.idleClosedWithoutAnswer;
            }
        }
        const auto held = headOnly.readAll();
        o.headOnlyClosed = (held.closed || held.reset) && held.bytes.isEmpty();
        return o;
    });
    EXPECT_EQ(outcome.healthStatus, 200);
    EXPECT_EQ(outcome.idleClosedWithoutAnswer, 40);
    EXPECT_TRUE(outcome.headOnlyClosed);
    EXPECT_TRUE(outcome.trickleClosed);

    // The server still serves after closing them.
    EXPECT_EQ(f.answer(kHealth).status, 200);
}

// With every place taken by requests being routed, a new connection is
// closed at once: nothing can make room for it.
TEST(AgentAPIServer, ConnectionsBeyondTheLimitAreClosedAtOnceWhenNoneCanGive)
{
    AgentAPIServerOptions options = Fixture::testOptions();
    options.maxConnections = 4;
    Fixture f(options);
    f.handler.hold = true;
    const quint16 port = f.port;
    std::vector<std::shared_ptr<LoopbackClient>> routed;
    for (int i = 0; i < 4; ++i) {
        routed.push_back(std::make_shared<LoopbackClient>(port));
        ASSERT_TRUE(routed.back()->send(createRequest()));
    }
    ASSERT_TRUE(pumpUntil([&] { return f.handler.drafts.size() == 4; }));
    const auto beyond = offMainThread([port] {
        LoopbackClient extra(port);
        extra.send(kHealth);
        return extra.readAll();
    });
    EXPECT_TRUE(beyond.closed || beyond.reset);
    EXPECT_FALSE(beyond.timedOut);
    EXPECT_TRUE(beyond.bytes.isEmpty());

    f.handler.hold = false;
    const auto answers = offMainThread([&routed] {
        int created = 0;
        for (const auto& client : routed) {
            const auto answer = parseAnswer(client->readAll().bytes);
            created += answer && answer->status == 201 ? 1 : 0;
        }
        routed.clear(); // the clients close: their places are free again
        return created;
    });
    EXPECT_EQ(answers, 4);
    EXPECT_EQ(f.answer(kHealth).status, 200);
}

// Waits until the server's own thread reports what `done` asks for.
template <typename P>
bool serverReaches(const AgentAPIServer& server, P done, std::chrono::milliseconds limit = 10s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done(server.connectionCounts())) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        QThread::usleep(200);
    }
    return true;
}

// A local process that holds every place with half-sent requests cannot
// shut the API: a new client takes the place of the connection that has
// waited longest without a whole head, else of the one that has waited
// longest without its whole body, and the connections stay within the limit.
TEST(AgentAPIServer, AFullServerMakesRoomByClosingTheLongestUnfinishedRequest)
{
    AgentAPIServerOptions options = Fixture::testOptions(); // 64 places
    options.headGrace = 0ms; // every connection here sent what it will send before the next opens
    Fixture f(options);
    const quint16 port = f.port;
    const AgentAPIServer& server = *f.server;
    struct Outcome {
        int answered = 0;
        bool inOrder = true;
        std::vector<bool> withHeadClosed;
        std::vector<bool> withoutHeadClosed;
        std::vector<bool> laterClosed;
    };
    const Outcome outcome = offMainThread([port, &server] {
        const QByteArray withHead = "POST /v1/tasks HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"ti";
        const QByteArray withoutHead = "POST /v1/tasks HTTP/1.1\r\nContent-Le";
        Outcome o;
        // Each opens only once the server has read the one before, so that
        // the order of their ages is known.
        auto open = [port, &server, &o](const QByteArray& bytes, auto reached) {
            auto client = std::make_unique<LoopbackClient>(port);
            client->send(bytes);
            o.inOrder = o.inOrder && serverReaches(server, reached);
            return client;
        };
        auto health = [port] {
            LoopbackClient client(port);
            client.send(kHealth);
            const auto answer = parseAnswer(client.readAll(5s).bytes);
            return answer && answer->status == 200 ? 1 : 0;
        };
        auto closed = [](std::vector<std::unique_ptr<LoopbackClient>>& clients) {
            std::vector<bool> result;
            for (auto& client : clients) {
                const auto r = client->readAll(20ms);
                result.push_back((r.closed || r.reset) && r.bytes.isEmpty());
            }
            return result;
        };
        std::vector<std::unique_ptr<LoopbackClient>> a, b, later;
        for (int i = 0; i < 32; ++i) {
            a.push_back(open(withHead, [i](const AgentAPIConnectionCounts& c) { return c.unfinished == i + 1; }));
        }
        for (int i = 0; i < 32; ++i) {
            b.push_back(open(withoutHead, [i](const AgentAPIConnectionCounts& c) { return c.withoutHead == i + 1; }));
        }
        // Full: the first health request takes the place of b[0]; the second
        // gets the place the first left.
        o.answered += health();
        o.answered += health();
        // 32 more with heads: the first fills the free place, the others
        // push out b[1] to b[31]; then a health request pushes out a[0].
        for (int i = 0; i < 32; ++i) {
            later.push_back(open(withHead, [i](const AgentAPIConnectionCounts& c) { return c.unfinished == 33 + i; }));
        }
        o.answered += health();
        o.withHeadClosed = closed(a);
        o.withoutHeadClosed = closed(b);
        o.laterClosed = closed(later);
        return o;
    });
    EXPECT_TRUE(outcome.inOrder);
    EXPECT_EQ(outcome.answered, 3);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(outcome.withHeadClosed[size_t(i)], i == 0) << "with head " << i;
        EXPECT_TRUE(outcome.withoutHeadClosed[size_t(i)]) << "without head " << i;
        EXPECT_FALSE(outcome.laterClosed[size_t(i)]) << "later " << i;
    }
}

// Four threads open connection after connection, each with a whole head and
// a body that never comes, as fast as they can. A client with a request to
// send still gets every answer, whether it sends at once or takes a moment
// to write its request: its connection is the youngest, a just-accepted
// connection is read before anyone is judged, and one that has had no time
// to send is not judged to lack a head.
TEST(AgentAPIServer, AFloodOfUnfinishedRequestsNeverShutsOutAClient)
{
    Fixture f;
    const quint16 port = f.port;
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0};
    std::vector<std::thread> flood;
    for (int t = 0; t < 4; ++t) {
        flood.emplace_back([port, &stop, &opened] {
            const QByteArray unfinished = "POST /v1/tasks HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 500\r\n\r\n{\"title\":";
            std::deque<std::unique_ptr<LoopbackClient>> held;
            const auto end = std::chrono::steady_clock::now() + 60s;
            while (!stop && std::chrono::steady_clock::now() < end) {
                auto client = std::make_unique<LoopbackClient>(port);
                client->send(unfinished);
                held.push_back(std::move(client));
                ++opened;
                if (held.size() > 200) {
                    held.pop_front();
                }
            }
        });
    }
    ASSERT_TRUE(pumpUntil([&] { return opened > 400; }));
    struct Outcome {
        int created = 0;
        QStringList failures;
    };
    const Outcome outcome = offMainThread([port] {
        Outcome o;
        for (int i = 0; i < 20; ++i) {
            QElapsedTimer clock;
            clock.start();
            LoopbackClient client(port);
            const qint64 connected = clock.elapsed();
            if (i % 2 == 1) {
                QThread::msleep(5);
            }
            client.send(createRequest());
            const auto received = client.readAll(10s);
            const auto answer = parseAnswer(received.bytes);
            if (answer && answer->status == 201) {
                ++o.created;
            } else {
                o.failures << QStringLiteral("#%1: connected after %2 ms, %3 after %4 ms")
                                  .arg(i)
                                  .arg(connected)
                                  .arg(received.timedOut ? "no answer" : received.reset ? "reset" : "closed")
                                  .arg(clock.elapsed());
            }
        }
        return o;
    });
    const int created = outcome.created;
    stop = true;
    for (auto& thread : flood) {
        thread.join();
    }
    EXPECT_EQ(created, 20) << outcome.failures.join(QStringLiteral("\n")).toStdString();
    EXPECT_EQ(f.handler.drafts.size(), 20u);
    EXPECT_LE(f.server->connectionCounts().open, 64);
}

TEST(AgentAPIServer, StopClosesUnroutedConnectionsAndAnswersRoutedOnes)
{
    Fixture f;
    f.handler.hold = true;
    const quint16 port = f.port;

    // A: routed, its handler held. B: head half sent. C: connected only.
    auto a = std::make_shared<LoopbackClient>(port);
    auto b = std::make_shared<LoopbackClient>(port);
    auto c = std::make_shared<LoopbackClient>(port);
    ASSERT_TRUE(a->send(createRequest()));
    ASSERT_TRUE(b->send("POST /v1/tasks HTTP/1.1\r\n"));
    ASSERT_TRUE(pumpUntil([&] { return f.handler.drafts.size() == 1; }));

    f.server->stop();
    EXPECT_FALSE(f.server->isRunning());

    const auto [bReceived, cReceived, refused] = offMainThread([b, c, port] {
        const auto rb = b->readAll();
        // C's request with the (now stopped) token is never answered.
        c->send(createRequest());
        const auto rc = c->readAll();
        LoopbackClient late(port);
        return std::make_tuple(rb, rc, !late.connected());
    });
    EXPECT_TRUE((bReceived.closed || bReceived.reset) && bReceived.bytes.isEmpty());
    EXPECT_TRUE((cReceived.closed || cReceived.reset) && cReceived.bytes.isEmpty());
    EXPECT_TRUE(refused);

    f.handler.hold = false;
    const auto aReceived = offMainThread([a] { return a->readAll(); });
    const auto answer = parseAnswer(aReceived.bytes);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 201);
    EXPECT_EQ(f.handler.drafts.size(), 1u);
}

TEST(AgentAPIServer, ReplacedTokenStopsWorkingAtOnce)
{
    // The owner changes the token by replacing the server on the same port.
    Handler handler;
    AgentAPIServerOptions options = Fixture::testOptions();
    auto old = std::make_unique<AgentAPIServer>(kToken, handler.function(), options);
    old->start();
    options.port = old->port();
    // Connected to the old server before the change, request sent after it.
    auto early = std::make_shared<LoopbackClient>(options.port);
    ASSERT_TRUE(early->connected());

    old.reset();
    const QString newToken = QString(kToken).replace(0, 4, QStringLiteral("0000"));
    AgentAPIServer replacement(newToken, handler.function(), options);
    replacement.start();

    const quint16 port = options.port;
    const auto [earlyReceived, oldTokenAnswer, newTokenAnswer] = offMainThread([early, port, newToken] {
        early->send(createRequest());
        const auto received = early->readAll();
        auto ask = [port](const QByteArray& request) {
            LoopbackClient client(port);
            client.send(request);
            return parseAnswer(client.readAll().bytes).value_or(HttpAnswer{});
        };
        return std::make_tuple(received, ask(createRequest()), ask(createRequest("/v1/tasks", kTaskBody, newToken)));
    });
    EXPECT_TRUE(earlyReceived.bytes.isEmpty());
    EXPECT_EQ(oldTokenAnswer.status, 401);
    EXPECT_EQ(newTokenAnswer.status, 201);
    EXPECT_EQ(handler.drafts.size(), 1u);
}

TEST(AgentAPIServer, RequestHandedOverJustBeforeStopIsNotRouted)
{
    Fixture f;
    const quint16 port = f.port;
    auto client = std::make_shared<LoopbackClient>(port);
    // Sent and parsed on the server's thread, but the main thread stops the
    // server before it gets to route it.
    ASSERT_TRUE(client->send(createRequest()));
    QThread::msleep(200);
    f.server->stop();
    const auto received = offMainThread([client] { return client->readAll(); });
    EXPECT_TRUE(received.bytes.isEmpty());
    EXPECT_TRUE(f.handler.drafts.empty());
}

TEST(AgentAPIServer, DestroyedWhileRoutingClosesEverything)
{
    Fixture f;
    f.handler.hold = true;
    auto client = std::make_shared<LoopbackClient>(f.port);
    ASSERT_TRUE(client->send(createRequest()));
    ASSERT_TRUE(pumpUntil([&] { return f.handler.drafts.size() == 1; }));
    f.server.reset();
    f.handler.hold = false;
    const auto received = offMainThread([client] { return client->readAll(); });
    EXPECT_TRUE(received.bytes.isEmpty());
    EXPECT_FALSE(received.timedOut);
    // Let the released handler finish with no server to answer to.
    pumpUntil([] { return false; }, 50ms);
}

TEST(AgentAPIServer, ListensOnIPv4LoopbackOnlyAndReportsPortInUse)
{
    Fixture f;
    LoopbackClient v6(f.port, /*ipv6=*/true);
    EXPECT_FALSE(v6.connected());

    AgentAPIServerOptions options;
    options.port = f.port;
    AgentAPIServer second(kToken, {}, options);
    std::optional<bool> reported;
    try {
        second.start([&](bool running, std::optional<QString>) { reported = running; });
        FAIL() << "a taken port must fail the start";
    } catch (const AgentAPIServerError& error) {
        EXPECT_TRUE(error.errorDescription().contains(QString::number(f.port)));
    }
    EXPECT_FALSE(reported.has_value());
    EXPECT_FALSE(second.isRunning());

    std::optional<bool> running;
    AgentAPIServerOptions any;
    any.port = 0;
    AgentAPIServer third(kToken, {}, any);
    third.start([&](bool isRunning, std::optional<QString> error) {
        running = isRunning;
        EXPECT_FALSE(error.has_value());
    });
    EXPECT_EQ(running, true);
    EXPECT_NE(third.port(), 0);
}
