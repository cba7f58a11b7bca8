// The local backend is killed while an agent files a task every tenth of a
// second and the change feed is joined; at once another local user (nobody,
// where the test may change users, else a child of the test) tries to listen
// on the port the backend left, again and again, and keeps what it is sent.
// It must be sent neither the key nor the user's access token, and every
// task must reach the backend that was started again.

#include "cloud/local_backend_address.h"
#include "cloud/local_backend_supervisor.h"
#include "core/async/detached_task.h"
#include "support/foreign_listener.h"
#include "support/run_task.h"
#include "synced_model.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace tt;
using namespace tt::test;

namespace {

constexpr int kWaitMs = 120000;
constexpr int kTasks = 30;

const QByteArray kAnswer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";

QString title(int number)
{
    return QStringLiteral("Filed by the agent %1").arg(number);
}

TEST(LocalBackendRestartHardeningTest, AnotherUserOnTheFreedPortIsSentNoKeyAndNoTokenAndEveryTaskArrives)
{
    QTemporaryDir folder;
    LocalBackendSupervisor::Options options;
    options.executable = QStringLiteral(TT_BACKEND_EXECUTABLE);
    options.dataDirectory = folder.path();
    LocalBackendSupervisor supervisor(options, std::make_shared<SystemMonotonicClock>());
    auto address = std::make_shared<LocalBackendAddress>(supervisor);
    address->begin();
    SyncedModel side(LocalBackendSupervisor::configurationFor(QStringLiteral("http://") + LocalBackendAddress::host(), QString()),
                     address);
    // The feed's tries to join again fall inside the backend's restart.
    side.authClient->client()->setRealtimeReconnectDelay(std::chrono::milliseconds(300));
    runTask(side.model->load());
    runTask(side.model->signUp(QStringLiteral("agent.owner@example.com"), QStringLiteral("a long password")));
    ASSERT_TRUE(side.model->authenticationState().account().has_value())
        << side.model->authenticationMessage().value_or(QString()).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return side.model->isObservingChangeHints(); }, kWaitMs));
    ASSERT_TRUE(supervisor.configuration().has_value());
    const quint16 port = quint16(supervisor.configuration()->projectURL.port().value_or(0));
    const QString key = supervisor.configuration()->publishableKey;
    const QString token = runTask(side.authClient->client()->session()).accessToken;
    ASSERT_NE(port, 0);
    ASSERT_FALSE(token.isEmpty());

    int filed = 0;
    QTimer agent;
    agent.setInterval(100);
    QObject::connect(&agent, &QTimer::timeout, [&] {
        if (filed < kTasks) {
            runDetached(side.model->confirm(taskDraft(title(++filed))));
        }
    });
    agent.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return filed >= 5; }, kWaitMs));

    // Killed with requests on their way; the other user tries the port
    // before the program can have noticed anything.
    std::unique_ptr<ForeignListener> other;
    const auto takePort = [&] {
        if (!other || other->port() == 0) {
            other = std::make_unique<ForeignListener>(port, kAnswer);
        }
        return other->port() != 0;
    };
    ASSERT_EQ(::kill(pid_t(supervisor.processId()), SIGKILL), 0);
    QElapsedTimer blocked;
    blocked.start();
    while (!takePort() && blocked.elapsed() < 1500) {
    }
    QTimer keepTrying;
    keepTrying.setInterval(20);
    QObject::connect(&keepTrying, &QTimer::timeout, takePort);
    keepTrying.start();

    const auto allArrived = [&] {
        if (filed < kTasks) {
            return false;
        }
        for (int number = 1; number <= kTasks; ++number) {
            const auto envelope = side.record(title(number));
            if (!envelope || envelope->syncState != RecordSyncState::synchronized) {
                return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(QTest::qWaitFor(allArrived, kWaitMs)) << "every task reaches the backend started again";
    // The feed is joined again, at the backend's address of now.
    EXPECT_TRUE(QTest::qWaitFor([&] { return side.model->isObservingChangeHints(); }, kWaitMs));
    QTest::qWait(1000);
    keepTrying.stop();
    agent.stop();

    const QString keyNow = supervisor.configuration() ? supervisor.configuration()->publishableKey : key;
    const bool bound = other && other->port() != 0;
    const QByteArray received = bound ? other->received() : QByteArray();
    std::printf("the other user %s the port (as %s); it received %lld bytes\n", bound ? "took" : "never took",
                ForeignListener::canChangeUser() ? "nobody" : "a child of the test", static_cast<long long>(received.size()));
    EXPECT_FALSE(received.contains(key.toUtf8()) || received.contains(keyNow.toUtf8())) << received.left(2000).constData();
    EXPECT_FALSE(received.contains(token.toUtf8())) << received.left(2000).constData();
    EXPECT_FALSE(received.toLower().contains("apikey")) << received.left(2000).constData();
    EXPECT_FALSE(received.toLower().contains("authorization")) << received.left(2000).constData();
    // The program holds the port while its backend is away.
    EXPECT_FALSE(bound) << "another user took the port while the program ran";
    supervisor.stop();
}

} // namespace
