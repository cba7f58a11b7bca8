// Another local user floods the backend's server and the agent API with
// fresh connections that send nothing: a client of this user that connects
// and sends its request at once, or a little later, is answered every time.

#include "backend/context.h"
#include "backend/http_server.h"
#include "core/agent_api/agent_api_server.h"
#include "support/backend_server_thread.h"
#include "support/foreign_listener.h"
#include "support/machine_pace.h"

#include <QThread>

#include <gtest/gtest.h>

using namespace tt;
using namespace tt::test;

namespace {

const QString kKey = QStringLiteral("sb_publishable_local_test_key_0123456789");
const QString kToken = QStringLiteral("agent-token-0123456789");

struct Flood {
    const char* name;
    QByteArray opening;
};

const Flood kFloods[] = {
    {"nothing sent", QByteArray()},
    {"half a head", "GET /auth/v1/health HTTP/1.1\r\nHo"},
};

constexpr int kDelaysMs[] = {0, 5, 50, 200};

// On a quiet machine, a connection every half millisecond: hundreds of
// times what a place lasts without the fairness, and within what a server
// built with sanitizers takes in. What a fair server must give is an answer
// to every client of its user that reaches it; the system's queue of
// connections not yet taken is first come, first served whoever the user,
// and the server cannot order it. So the flood is paced to what this
// machine takes in now, and each client is given the time this machine
// needs to reach it: a busy machine gets a slower flood and longer
// deadlines, never a smaller count. bench/loopback_flood floods as fast as
// it can.
constexpr int kFloodPauseUs = 500;

int floodPauseUs()
{
    return static_cast<int>(kFloodPauseUs * machineSlowness());
}

// How many of 20 requests sent `delayMs` after connecting were answered 200.
int answeredOf20(quint16 port, int delayMs, const QByteArray& request)
{
    int answered = 0;
    for (int i = 0; i < 20; ++i) {
        answered += statusAfterDelay(port, delayMs, request, scaledMsecs(std::chrono::seconds(10))) == 200 ? 1 : 0;
    }
    return answered;
}

} // namespace

TEST(LoopbackFloodFairness, TheBackendAnswersEveryClientOfItsUserUnderAnotherUsersFlood)
{
    if (!ForeignListener::canChangeUser()) {
        GTEST_SKIP() << "the test cannot run a process as another user";
    }
    const QByteArray request = "GET /auth/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + kKey.toUtf8()
                               + "\r\nConnection: close\r\n\r\n";
    for (const Flood& flood : kFloods) {
        SCOPED_TRACE(flood.name);
        BackendServerThread server(kKey);
        ASSERT_NE(server.port(), 0);
        ForeignFlood attacker(server.port(), 64, flood.opening, true, floodPauseUs());
        ASSERT_TRUE(attacker.started() && attacker.runsAsOtherUser());
        for (const int delay : kDelaysMs) {
            EXPECT_EQ(answeredOf20(server.port(), delay, request), 20) << "sent " << delay << " ms after connecting";
        }
    }
}

TEST(LoopbackFloodFairness, TheAgentAPIAnswersEveryClientOfItsUserUnderAnotherUsersFlood)
{
    if (!ForeignListener::canChangeUser()) {
        GTEST_SKIP() << "the test cannot run a process as another user";
    }
    const QByteArray request = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken.toUtf8()
                               + "\r\nConnection: close\r\n\r\n";
    for (const Flood& flood : kFloods) {
        SCOPED_TRACE(flood.name);
        AgentAPIServerOptions options;
        options.port = 0;
        AgentAPIServer server(kToken, {}, options);
        server.start();
        ASSERT_NE(server.port(), 0);
        ForeignFlood attacker(server.port(), 256, flood.opening, true, floodPauseUs());
        ASSERT_TRUE(attacker.started() && attacker.runsAsOtherUser());
        for (const int delay : kDelaysMs) {
            EXPECT_EQ(answeredOf20(server.port(), delay, request), 20) << "sent " << delay << " ms after connecting";
        }
    }
}
