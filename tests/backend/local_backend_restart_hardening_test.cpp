// The local backend is killed while an agent files a task every tenth of a
// second and the change feed is joined; at once another local user (nobody,
// where the test may change users, else a child of the test) tries to listen
// on the port the backend left, again and again, and keeps what it is sent.
// It must be sent neither the key nor the user's access token, and every
// task must reach the backend that was started again. So too when that
// user's socket was bound on the backend's stored port before its first
// start, and the backend is frozen before it is killed.

#include "cloud/local_backend_address.h"
#include "cloud/local_backend_supervisor.h"
#include "core/async/detached_task.h"
#include "core/base/loopback_sockets.h"
#include "support/foreign_listener.h"
#include "support/run_task.h"
#include "synced_model.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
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

class LocalBackendRestartHardeningTest : public ::testing::Test {
protected:
    // The supervisor, its backend and a signed-in model on it, with the
    // backend's folder prepared by `prepare` first.
    void bringUp(const std::function<void(const QString& folder)>& prepare = {})
    {
        if (prepare) {
            prepare(folder.path());
            ASSERT_FALSE(HasFatalFailure());
        }
        LocalBackendSupervisor::Options options;
        options.executable = QStringLiteral(TT_BACKEND_EXECUTABLE);
        options.dataDirectory = folder.path();
        supervisor = std::make_unique<LocalBackendSupervisor>(options, std::make_shared<SystemMonotonicClock>());
        auto address = std::make_shared<LocalBackendAddress>(*supervisor);
        address->begin();
        side = std::make_unique<SyncedModel>(
            LocalBackendSupervisor::configurationFor(QStringLiteral("http://") + LocalBackendAddress::host(), QString()), address);
        // The feed's tries to join again fall inside the backend's restart.
        side->authClient->client()->setRealtimeReconnectDelay(std::chrono::milliseconds(300));
        runTask(side->model->load());
        runTask(side->model->signUp(QStringLiteral("agent.owner@example.com"), QStringLiteral("a long password")));
        ASSERT_TRUE(side->model->authenticationState().account().has_value())
            << side->model->authenticationMessage().value_or(QString()).toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return side->model->isObservingChangeHints(); }, kWaitMs));
        ASSERT_TRUE(supervisor->configuration().has_value());
        port = quint16(supervisor->configuration()->projectURL.port().value_or(0));
        key = supervisor->configuration()->publishableKey;
        token = runTask(side->authClient->client()->session()).accessToken;
        ASSERT_NE(port, 0);
        ASSERT_FALSE(token.isEmpty());
    }

    // An agent files a task every tenth of a second from now on.
    void startAgent()
    {
        agent.setInterval(100);
        QObject::connect(&agent, &QTimer::timeout, [this] {
            if (filed < kTasks) {
                runDetached(side->model->confirm(taskDraft(title(++filed))));
            }
        });
        agent.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return filed >= 5; }, kWaitMs));
    }

    // Every task reaches the backend started again, and the feed is joined
    // again at the backend's address of now.
    void expectEveryTaskArrives()
    {
        const auto allArrived = [&] {
            if (filed < kTasks) {
                return false;
            }
            for (int number = 1; number <= kTasks; ++number) {
                const auto envelope = side->record(title(number));
                if (!envelope || envelope->syncState != RecordSyncState::synchronized) {
                    return false;
                }
            }
            return true;
        };
        EXPECT_TRUE(QTest::qWaitFor(allArrived, kWaitMs)) << "every task reaches the backend started again";
        EXPECT_TRUE(QTest::qWaitFor([&] { return side->model->isObservingChangeHints(); }, kWaitMs));
    }

    // What the other user received holds neither key nor token.
    void expectNothingSecretIn(const QByteArray& received)
    {
        const QString keyNow = supervisor->configuration() ? supervisor->configuration()->publishableKey : key;
        EXPECT_FALSE(received.contains(key.toUtf8()) || received.contains(keyNow.toUtf8())) << received.left(2000).constData();
        EXPECT_FALSE(received.contains(token.toUtf8())) << received.left(2000).constData();
        EXPECT_FALSE(received.toLower().contains("apikey")) << received.left(2000).constData();
        EXPECT_FALSE(received.toLower().contains("authorization")) << received.left(2000).constData();
    }

    void TearDown() override
    {
        agent.stop();
        if (supervisor) {
            supervisor->stop();
        }
    }

    QTemporaryDir folder;
    std::unique_ptr<LocalBackendSupervisor> supervisor;
    std::unique_ptr<SyncedModel> side;
    quint16 port = 0;
    QString key;
    QString token;
    int filed = 0;
    QTimer agent;
};

TEST_F(LocalBackendRestartHardeningTest, AnotherUserOnTheFreedPortIsSentNoKeyAndNoTokenAndEveryTaskArrives)
{
    ASSERT_NO_FATAL_FAILURE(bringUp());
    ASSERT_NO_FATAL_FAILURE(startAgent());

    // Killed with requests on their way; the other user tries the port
    // before the program can have noticed anything.
    std::unique_ptr<ForeignListener> other;
    const auto takePort = [&] {
        if (!other || other->port() == 0) {
            other = std::make_unique<ForeignListener>(port, kAnswer);
        }
        return other->port() != 0;
    };
    ASSERT_EQ(::kill(pid_t(supervisor->processId()), SIGKILL), 0);
    QElapsedTimer blocked;
    blocked.start();
    while (!takePort() && blocked.elapsed() < 1500) {
    }
    QTimer keepTrying;
    keepTrying.setInterval(20);
    QObject::connect(&keepTrying, &QTimer::timeout, takePort);
    keepTrying.start();

    expectEveryTaskArrives();
    QTest::qWait(1000);
    keepTrying.stop();
    agent.stop();

    const bool bound = other && other->port() != 0;
    const QByteArray received = bound ? other->received() : QByteArray();
    std::printf("the other user %s the port (as %s); it received %lld bytes\n", bound ? "took" : "never took",
                ForeignListener::canChangeUser() ? "nobody" : "a child of the test", static_cast<long long>(received.size()));
    expectNothingSecretIn(received);
    // The program holds the port while its backend is away.
    EXPECT_FALSE(bound) << "another user took the port while the program ran";
}

// The other user bound the port stored in the backend's settings before
// its first start, with SO_REUSEADDR and without listening, and listens
// there the moment nothing else does: the backend is frozen with requests
// on their way, then killed.
TEST_F(LocalBackendRestartHardeningTest, AnotherUsersSocketOnTheStoredPortBeforeTheFirstStartIsSentNothing)
{
    if (!ForeignListener::canChangeUser()) {
        GTEST_SKIP() << "the test cannot run a process as another user, and a socket of this user's own may share the port";
    }
    ForeignListener other(0, kAnswer, true, ForeignListener::Start::lurking);
    ASSERT_NE(other.port(), 0);
    ASSERT_NO_FATAL_FAILURE(bringUp([&](const QString& data) {
        QFile settings(data + QStringLiteral("/settings.ini"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[server]\nport=" + QByteArray::number(other.port()) + "\n");
    }));
    EXPECT_NE(port, other.port()) << "the backend listens beside another user's socket";
    other.letGo();
    ASSERT_NO_FATAL_FAILURE(startAgent());

    const pid_t backend = pid_t(supervisor->processId());
    ASSERT_EQ(::kill(backend, SIGSTOP), 0);
    QTest::qWait(1500);
    ASSERT_EQ(::kill(backend, SIGKILL), 0);

    expectEveryTaskArrives();
    agent.stop();
    const QByteArray received = other.received();
    const auto listener = loopback::listenerOn(other.port());
    std::printf("the other user %s on its port; it received %lld bytes\n",
                listener && listener->uid == ForeignListener::kNobody ? "listens" : "does not listen", static_cast<long long>(received.size()));
    expectNothingSecretIn(received);
    EXPECT_EQ(received.size(), 0) << received.left(2000).constData();
}

} // namespace
