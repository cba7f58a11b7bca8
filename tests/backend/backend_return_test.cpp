// Two computers of one account: the first runs the local backend, the second
// is pointed at it as a second computer would be. The backend is killed; each
// computer makes a change while it is away. Once it answers again both
// changes reach the other computer within a few seconds, not after the
// queued changes' retry times or the change feeds' next tries (7 s apart).

#include "cloud/local_backend_address.h"
#include "cloud/local_backend_supervisor.h"
#include "support/run_task.h"
#include "synced_model.h"

#include <QElapsedTimer>
#include <QTest>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>

using namespace tt;
using namespace tt::test;

namespace {

constexpr int kWaitMs = 120000;
// Far below the feed's 7 s between tries and the retry times a change
// waiting through an outage has reached, and far above what the catching up
// takes on an idle machine (a few hundred milliseconds).
constexpr qint64 kCaughtUpMs = 3000;

const QString kEmail = QStringLiteral("two.computers@example.com");
const QString kPassword = QStringLiteral("a long password");

bool synchronized(const SyncedModel& side, const QString& title)
{
    const auto envelope = side.record(title);
    return envelope && envelope->syncState == RecordSyncState::synchronized;
}

// Two computers of one account: the first runs the local backend, which
// comes back `restartDelay` after it dies; the second is pointed at it.
struct TwoComputers {
    QTemporaryDir folder;
    std::unique_ptr<LocalBackendSupervisor> supervisor;
    std::unique_ptr<SyncedModel> first;
    std::unique_ptr<SyncedModel> second;

    void start(std::chrono::milliseconds restartDelay)
    {
        LocalBackendSupervisor::Options options;
        options.executable = QStringLiteral(TT_BACKEND_EXECUTABLE);
        options.dataDirectory = folder.path();
        options.firstRestartDelay = restartDelay;
        supervisor = std::make_unique<LocalBackendSupervisor>(options, std::make_shared<SystemMonotonicClock>());
        auto address = std::make_shared<LocalBackendAddress>(*supervisor);
        address->begin();
        first = std::make_unique<SyncedModel>(
            LocalBackendSupervisor::configurationFor(QStringLiteral("http://") + LocalBackendAddress::host(), QString()),
            address);
        runTask(first->model->load());
        runTask(first->model->signUp(kEmail, kPassword));
        ASSERT_TRUE(first->model->authenticationState().account().has_value())
            << first->model->authenticationMessage().value_or(QString()).toStdString();
        ASSERT_TRUE(supervisor->configuration().has_value());
        second = std::make_unique<SyncedModel>(*supervisor->configuration());
        runTask(second->model->load());
        runTask(second->model->signIn(kEmail, kPassword));
        ASSERT_TRUE(second->model->authenticationState().account().has_value());
    }
};

TEST(BackendReturnTest, QueuedChangesAndIdleComputersCatchUpAsSoonAsTheBackendAnswersAgain)
{
    // A backend that keeps dying is started again after longer pauses: this
    // one comes back after the feeds' first try to join again failed, and
    // well before their next.
    TwoComputers computers;
    ASSERT_NO_FATAL_FAILURE(computers.start(std::chrono::milliseconds(7500)));
    LocalBackendSupervisor& supervisor = *computers.supervisor;
    SyncedModel& first = *computers.first;
    SyncedModel& second = *computers.second;
    // The feeds keep the pause they have in the program.
    first.authClient->client()->setRealtimeReconnectDelay(std::chrono::seconds(7));
    second.authClient->client()->setRealtimeReconnectDelay(std::chrono::seconds(7));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.model->isObservingChangeHints() && second.model->isObservingChangeHints(); }, kWaitMs));
    // Both feeds are joined: a record made on one reaches the other.
    ASSERT_TRUE(runTask(first.model->confirm(taskDraft(QStringLiteral("Before the outage")))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return synchronized(second, QStringLiteral("Before the outage")); }, kWaitMs));

    QSignalSpy answersAgain(&supervisor, &LocalBackendSupervisor::restarted);
    ASSERT_EQ(::kill(pid_t(supervisor.processId()), SIGKILL), 0);
    // The second computer's change fails while the backend is away, long
    // enough to be given a retry time.
    ASSERT_TRUE(runTask(second.model->confirm(taskDraft(QStringLiteral("Made on the second while away")))));
    ASSERT_TRUE(runTask(first.model->confirm(taskDraft(QStringLiteral("Made on the first while away")))));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto envelope = second.record(QStringLiteral("Made on the second while away"));
            return (envelope && envelope->safeError.has_value()) || answersAgain.count() > 0;
        },
        kWaitMs));
    ASSERT_TRUE(answersAgain.count() > 0 || QTest::qWaitFor([&] { return answersAgain.count() > 0; }, kWaitMs));
    QElapsedTimer sinceAnswering;
    sinceAnswering.start();

    const auto caughtUp = [&] {
        return synchronized(first, QStringLiteral("Made on the second while away"))
               && synchronized(second, QStringLiteral("Made on the second while away"))
               && synchronized(second, QStringLiteral("Made on the first while away"))
               && synchronized(first, QStringLiteral("Made on the first while away"));
    };
    const bool arrived = QTest::qWaitFor(caughtUp, kWaitMs);
    const qint64 took = sinceAnswering.elapsed();
    std::printf("both computers caught up %lld ms after the backend answered again\n", static_cast<long long>(took));
    ASSERT_TRUE(arrived);
    EXPECT_LT(took, kCaughtUpMs);
    supervisor.stop();
}

// While the backend is wholly away neither computer can know what changed
// elsewhere, even with nothing of its own waiting: the footer says so, and
// says "Synced" again once each has caught up.
TEST(BackendReturnTest, IdleComputersSayNotSyncedWhileTheBackendIsAway)
{
    // Away long enough for a loaded machine to notice.
    TwoComputers pair;
    ASSERT_NO_FATAL_FAILURE(pair.start(std::chrono::seconds(20)));
    LocalBackendSupervisor& supervisor = *pair.supervisor;
    SyncedModel& first = *pair.first;
    SyncedModel& second = *pair.second;
    ASSERT_TRUE(runTask(first.model->confirm(taskDraft(QStringLiteral("Before the outage")))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return synchronized(second, QStringLiteral("Before the outage")); }, kWaitMs));

    SyncedModel* const computers[] = {&first, &second};
    const auto titles = [&](const QString& title) {
        return std::all_of(std::begin(computers), std::end(computers),
                           [&](const SyncedModel* side) { return side->model->cloudStatusTitle() == title; });
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return titles(QStringLiteral("Synced")); }, kWaitMs));

    QSignalSpy answersAgain(&supervisor, &LocalBackendSupervisor::restarted);
    ASSERT_EQ(::kill(pid_t(supervisor.processId()), SIGKILL), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return titles(QStringLiteral("Not Synced")) || answersAgain.count() > 0; }, kWaitMs));
    ASSERT_EQ(answersAgain.count(), 0) << "the backend came back before the computers noticed it had gone";
    for (const SyncedModel* side : computers) {
        EXPECT_EQ(side->model->cloudStatusTitle(), QStringLiteral("Not Synced"));
        EXPECT_FALSE(side->model->isSyncedToCloud());
        EXPECT_EQ(side->model->cloudStatusDetail(),
                  QStringLiteral("Cloud sync is temporarily unavailable. Your changes remain safe on this computer."));
    }

    ASSERT_TRUE(QTest::qWaitFor([&] { return answersAgain.count() > 0; }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return titles(QStringLiteral("Synced")); }, kWaitMs))
        << "first: " << first.model->cloudStatusTitle().toStdString()
        << ", second: " << second.model->cloudStatusTitle().toStdString();
    for (const SyncedModel* side : computers)
        EXPECT_EQ(side->model->cloudStatusDetail(), QString());
    supervisor.stop();
}

} // namespace
