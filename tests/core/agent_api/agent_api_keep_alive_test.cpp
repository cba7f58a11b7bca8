// Connections that carry more than one request: what keeps them open, what
// ends them, the limits they stay under, and which requests the socket
// thread answers without the owner's thread.

#include "core/agent_api/agent_api_http.h"
#include "core/agent_api/agent_api_router.h"
#include "core/agent_api/agent_api_server.h"
#include "support/loopback_client.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

using namespace tt;
using namespace tt::test;
using namespace std::chrono_literals;

namespace {

const QString kToken = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

QByteArray health(const QByteArray& version = "HTTP/1.1", const QByteArray& extraHeaders = {})
{
    return "GET /v1/health " + version + "\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}

QByteArray create(const QByteArray& title, const QByteArray& extraHeaders = {})
{
    const QByteArray body = R"({"title":")" + title + R"("})";
    return "POST /v1/tasks HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken.toUtf8() +
           "\r\nContent-Type: application/json\r\n" + extraHeaders + "Content-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

const QByteArray kClose = "Connection: close\r\n";

struct Fixture {
    explicit Fixture(AgentAPIServerOptions options = defaults())
    {
        auto handler = [this](CaptureDraft draft) -> QCoro::Task<AgentAPIRecordResponse> {
            titles.push_back(draft.title);
            AgentAPIRecordResponse record;
            record.id = QUuid::createUuid();
            record.type = draft.type;
            record.title = draft.title;
            record.createdAt = QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);
            co_return record;
        };
        server = std::make_unique<AgentAPIServer>(kToken, handler, options);
        server->start();
        port = server->port();
    }

    static AgentAPIServerOptions defaults()
    {
        AgentAPIServerOptions options;
        options.port = 0;
        return options;
    }

    std::vector<QString> titles;
    std::unique_ptr<AgentAPIServer> server;
    quint16 port = 0;
};

struct Exchange {
    std::vector<HttpAnswer> answers;
    LoopbackClient::Received last;
};

// Sends each step's bytes on one connection and reads the answers that step
// expects before the next is sent; then reads what is left until the server
// closes or `tail` passes.
Exchange converse(quint16 port, const std::vector<std::pair<QByteArray, int>>& steps,
                  std::chrono::milliseconds tail = 5s)
{
    return offMainThread([port, steps, tail] {
        Exchange e;
        LoopbackClient client(port);
        QByteArray all;
        std::size_t expected = 0;
        for (const auto& [bytes, answers] : steps) {
            client.send(bytes);
            expected += std::size_t(answers);
            while (parseAnswers(all).size() < expected) {
                const auto got = client.readAnswers(int(expected), 5s);
                all += got.bytes;
                if (got.closed || got.reset || got.timedOut) {
                    e.last = got;
                    break;
                }
            }
        }
        if (!e.last.closed && !e.last.reset) {
            e.last = client.readAll(tail);
            all += e.last.bytes;
        }
        e.answers = parseAnswers(all);
        return e;
    });
}

QString title(const HttpAnswer& answer)
{
    return QJsonDocument::fromJson(answer.body).object().value("title").toString();
}

} // namespace

// One connection carries requests one after another and all at once, in
// order, until the client asks to close; HTTP/1.0 keeps a connection only
// when asked to.
TEST(AgentAPIKeepAlive, RequestsShareAConnectionUntilTheClientClosesIt)
{
    Fixture f;
    {
        const Exchange e = converse(f.port, {{health(), 1}, {create("First"), 1}, {health("HTTP/1.1", kClose), 1}});
        ASSERT_EQ(e.answers.size(), 3u);
        EXPECT_EQ(e.answers[0].status, 200);
        EXPECT_EQ(e.answers[0].header("Connection"), QStringLiteral("keep-alive"));
        EXPECT_EQ(e.answers[1].status, 201);
        EXPECT_EQ(title(e.answers[1]), QStringLiteral("First"));
        EXPECT_EQ(e.answers[1].header("Connection"), QStringLiteral("keep-alive"));
        EXPECT_EQ(e.answers[2].header("Connection"), QStringLiteral("close"));
        EXPECT_TRUE(e.last.closed) << "the answer to Connection: close ends the connection";
    }
    {
        // Pipelined: three requests in one send, answered in their order.
        const Exchange e = converse(f.port, {{create("Second") + health() + create("Third", kClose), 3}});
        ASSERT_EQ(e.answers.size(), 3u);
        EXPECT_EQ(title(e.answers[0]), QStringLiteral("Second"));
        EXPECT_EQ(e.answers[1].status, 200);
        EXPECT_EQ(title(e.answers[2]), QStringLiteral("Third"));
        EXPECT_TRUE(e.last.closed);
    }
    EXPECT_EQ(f.titles, (std::vector<QString>{"First", "Second", "Third"}));

    struct Case {
        const char* name;
        QByteArray request;
        const char* connection;
    };
    const std::vector<Case> cases = {
        {"HTTP/1.0", health("HTTP/1.0"), "close"},
        {"HTTP/1.0 asking to keep", health("HTTP/1.0", "Connection: Keep-Alive\r\n"), "keep-alive"},
        {"close among other options", health("HTTP/1.1", "Connection: TE, close\r\n"), "close"},
        {"no version", "GET /v1/health\r\n\r\n", "close"},
    };
    for (const Case& c : cases) {
        const Exchange e = converse(f.port, {{c.request, 1}}, 1500ms);
        ASSERT_EQ(e.answers.size(), 1u) << c.name;
        EXPECT_EQ(e.answers[0].header("Connection"), QString::fromLatin1(c.connection)) << c.name;
        if (QByteArray(c.connection) == "close") {
            EXPECT_TRUE(e.last.closed) << c.name;
        } else {
            EXPECT_TRUE(e.last.timedOut) << c.name << ": kept open for the next request";
        }
    }
}

// The health check is answered on the server's thread without a request
// being made of it: its bytes are still the router's answer, serialized for
// what becomes of the connection, however the head is written.
TEST(AgentAPIKeepAlive, HealthChecksGetTheRoutersAnswerWhateverTheirHead)
{
    Fixture f;
    AgentAPIRouter router(kToken, {});
    struct Case {
        const char* name;
        QByteArray request;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"kept", health(), true},
        {"closed", health("HTTP/1.1", kClose), false},
        {"HTTP/1.0", health("HTTP/1.0"), false},
        {"lower-case method, query", "get /v1/health?verbose HTTP/1.1\r\n\r\n", true},
        {"not ASCII", "GET /v1/health?q=\xc3\xa9 HTTP/1.1\r\nConnection: close\r\n\r\n", false},
        {"a longer path", "GET /v1/healthy HTTP/1.1\r\nConnection: close\r\n\r\n", false},
    };
    for (const Case& c : cases) {
        const quint16 port = f.port;
        const QByteArray request = c.request;
        const auto received = offMainThread([port, request] {
            LoopbackClient client(port);
            client.send(request);
            return client.readAnswers(1, 5s);
        });
        const auto parsed = agent_api_http::parseRequest(c.request);
        ASSERT_TRUE(parsed.has_value()) << c.name;
        const auto decided = router.answer(*parsed);
        ASSERT_TRUE(std::holds_alternative<AgentAPIHTTPResponse>(decided)) << c.name;
        EXPECT_EQ(received.bytes, agent_api_http::serializeResponse(std::get<AgentAPIHTTPResponse>(decided), c.kept))
            << c.name;
    }
}

// The head time-out of a kept connection runs from its last answer: a client
// that sends a request now and then keeps its connection well beyond one
// time-out from its opening, and loses it one time-out after it goes quiet.
TEST(AgentAPIKeepAlive, TheHeadTimeOutOfAKeptConnectionRunsFromItsLastAnswer)
{
    AgentAPIServerOptions options = Fixture::defaults();
    options.headTimeout = 1500ms;
    Fixture f(options);
    const quint16 port = f.port;
    struct Outcome {
        std::vector<int> statuses;
        LoopbackClient::Received end;
        std::chrono::milliseconds quiet{0};
    };
    const Outcome o = offMainThread([port] {
        Outcome outcome;
        LoopbackClient client(port);
        for (int i = 0; i < 3; ++i) {
            if (i > 0) {
                QThread::msleep(1000);
            }
            client.send(health());
            const auto answers = parseAnswers(client.readAnswers(1, 5s).bytes);
            outcome.statuses.push_back(answers.empty() ? 0 : answers.front().status);
        }
        const auto quietFrom = std::chrono::steady_clock::now();
        outcome.end = client.readAll(10s);
        outcome.quiet = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - quietFrom);
        return outcome;
    });
    EXPECT_EQ(o.statuses, (std::vector<int>{200, 200, 200})) << "each request came within a time-out of the last answer";
    EXPECT_TRUE(o.end.closed && o.end.bytes.isEmpty());
    EXPECT_GE(o.quiet, 1000ms) << "closed before its time-out from the last answer";
}

// A kept connection is under the limits of a new one: its next request must
// come within the head time-out, is refused beyond the size limit (and the
// connection then ends), and an idle kept connection is the first to give
// way to a new client when the server is full.
TEST(AgentAPIKeepAlive, KeptConnectionsStayWithinTheLimits)
{
    AgentAPIServerOptions options = Fixture::defaults();
    options.headTimeout = 400ms;
    options.maxConnections = 2;
    options.headGrace = 0ms;
    Fixture f(options);

    {
        // Nothing after the first answer: closed once the head time-out passes.
        const Exchange e = converse(f.port, {{health(), 1}}, 10s);
        ASSERT_EQ(e.answers.size(), 1u);
        EXPECT_TRUE(e.last.closed);
        EXPECT_TRUE(e.last.bytes.isEmpty());
    }
    {
        QByteArray tooLarge = "POST /v1/tasks HTTP/1.1\r\nContent-Length: " +
                              QByteArray::number(agent_api_http::kRequestLimit) + "\r\n\r\n";
        const Exchange e = converse(f.port, {{health(), 1}, {tooLarge, 1}});
        ASSERT_EQ(e.answers.size(), 2u);
        EXPECT_EQ(e.answers[1].status, 413);
        EXPECT_EQ(e.answers[1].header("Connection"), QStringLiteral("close"));
        EXPECT_TRUE(e.last.closed);
    }
    {
        // Two places: one client keeps its connection idle, another holds a
        // request half sent. A third client takes the idle one's place.
        const quint16 port = f.port;
        struct Outcome {
            bool idleClosed = false;
            int thirdStatus = 0;
            bool halfSentOpen = false;
        };
        const Outcome o = offMainThread([port, &f] {
            Outcome outcome;
            LoopbackClient idle(port);
            idle.send(health());
            const auto first = idle.readAnswers(1, 5s);
            LoopbackClient halfSent(port);
            halfSent.send("POST /v1/tasks HTTP/1.1\r\nContent-Length: 50\r\n\r\n{");
            const auto end = std::chrono::steady_clock::now() + 5s;
            while (f.server->connectionCounts().unfinished < 1 && std::chrono::steady_clock::now() < end) {
                QThread::msleep(5);
            }
            LoopbackClient third(port);
            third.send(health("HTTP/1.1", kClose));
            const auto answers = parseAnswers(third.readAll(5s).bytes);
            outcome.thirdStatus = answers.empty() ? 0 : answers.front().status;
            const auto rest = idle.readAll(300ms);
            outcome.idleClosed = parseAnswers(first.bytes).size() == 1 && rest.closed && rest.bytes.isEmpty();
            outcome.halfSentOpen = halfSent.silentFor(50ms);
            return outcome;
        });
        EXPECT_TRUE(o.idleClosed);
        EXPECT_EQ(o.thirdStatus, 200);
        EXPECT_TRUE(o.halfSentOpen) << "the unfinished request was not the one to give way";
    }
}

// Only the creation of a record needs the owner's thread: every other answer
// comes while that thread is busy elsewhere, and a stop closes kept
// connections, so that nothing sent after it is answered.
TEST(AgentAPIKeepAlive, AnswersWithoutARecordNeedNotTheOwnersThreadAndStopEndsKeptConnections)
{
    Fixture f;
    const quint16 port = f.port;
    // This thread (the owner's) serves no events while the client runs.
    std::vector<HttpAnswer> answers = std::async(std::launch::async, [port] {
                                          LoopbackClient client(port);
                                          client.send(health() + create("x").replace(kToken.toUtf8(), "wrong") +
                                                      health("HTTP/1.1", kClose));
                                          return parseAnswers(client.readAll(5s).bytes);
                                      }).get();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_EQ(answers[1].status, 401);
    EXPECT_EQ(answers[2].status, 200);

    struct Outcome {
        std::size_t firstAnswers = 0;
        LoopbackClient::Received afterStop;
    };
    auto client = std::make_shared<LoopbackClient>(port);
    const std::size_t first = offMainThread([client] {
        client->send(health());
        return parseAnswers(client->readAnswers(1, 5s).bytes).size();
    });
    EXPECT_EQ(first, 1u);
    f.server->stop();
    const auto afterStop = offMainThread([client] {
        client->send(health());
        return client->readAll(5s);
    });
    EXPECT_TRUE(afterStop.closed || afterStop.reset);
    EXPECT_TRUE(afterStop.bytes.isEmpty());
}

// The owner's thread writes the answer of each record it creates: a request
// crosses between the threads once, and the connection then goes on as if
// the server's thread had answered it (kept for the next request, closed when
// asked, drained when the client sent more, expired when left idle).
TEST(AgentAPIKeepAlive, RecordCreationCrossesToTheOwnersThreadOnce)
{
    AgentAPIServerOptions options = Fixture::defaults();
    options.headTimeout = 300ms;
    Fixture f(options);

    struct Case {
        const char* name;
        std::vector<std::pair<QByteArray, int>> steps;
        std::vector<int> statuses;
        bool closedByServer;
    };
    const std::vector<Case> cases = {
        {"kept, then closed", {{create("A"), 1}, {create("B") + health() + create("C", kClose), 3}}, {201, 201, 200, 201}, true},
        {"closed at once", {{create("D", kClose), 1}}, {201}, true},
        {"more sent after the last request", {{create("E", kClose) + "GET /after", 1}}, {201}, true},
        {"kept and left idle past the head time-out", {{create("F"), 1}}, {201}, true},
    };
    for (const Case& c : cases) {
        const Exchange e = converse(f.port, c.steps, 3s);
        ASSERT_EQ(e.answers.size(), c.statuses.size()) << c.name;
        for (std::size_t i = 0; i < c.statuses.size(); ++i) {
            EXPECT_EQ(e.answers[i].status, c.statuses[i]) << c.name << " answer " << i;
        }
        EXPECT_EQ(e.last.closed, c.closedByServer) << c.name;
        EXPECT_FALSE(e.last.reset) << c.name;
    }
    EXPECT_EQ(f.titles, (std::vector<QString>{"A", "B", "C", "D", "E", "F"}));

    const AgentAPIHandOvers handOvers = f.server->handOvers();
    EXPECT_EQ(handOvers.requests, 6u);
    EXPECT_GE(handOvers.toOwner, 1u);
    EXPECT_LE(handOvers.toOwner, handOvers.requests);
    EXPECT_EQ(handOvers.toServerThread, 0u) << "answers go out from the owner's thread";

    // Every connection the owner ended is gone from the server's books.
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (f.server->connectionCounts().open > 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(f.server->connectionCounts().open, 0);
}
