/*
 * Drives DeliveryCoordinator through recovery, single retry, bulk retry and deletion, using the
 * fixture's scripted repository and Notion double or a real store file. A typical test seeds
 * captures, runs a coordinator task, then compares the returned captures with what the repository
 * holds, how often it was written and what was sent. Tests of overlapping work hold the delivery
 * call at a Gate, start the second task while the first is held, and open the gate before running
 * the held task to its end. Storage errors are expected to reach the caller, while a failed send
 * is recorded in the capture itself.
 */
#include "pipeline_fixture.h"

#include "core/persistence/file_capture_store.h"
#include "core/services/delivery_coordinator.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tt;
using namespace tt::test;

namespace {

// The coordinator is built from the fixture's own repository and service, so a delivery started
// directly through the service and one started through the coordinator meet in the same objects.
// The concurrency tests depend on that.
struct CoordinatorWorld : PipelineWorld {
    std::shared_ptr<DeliveryCoordinator> coordinator = std::make_shared<DeliveryCoordinator>(repository, service);

    // Captures one minute apart: the first one given is the newest.
    void storeInOrder(std::vector<DeliveryState> states)
    {
        // Capture i + 1 is dated i minutes before the default start: three states give Capture 1
        // at 0 s, Capture 2 at -60 s and Capture 3 at -120 s. The cast keeps the product signed,
        // since i is unsigned.
        for (std::size_t i = 0; i < states.size(); ++i) {
            store(sampleCapture(i + 1, FakeClock::defaultStart().addSecs(-60 * qint64(i)), states[i]));
        }
    }

    QStringList deliveredTitles() const
    {
        // The titles come from the recorded deliver calls and not from the repository, so a
        // capture sent twice would be listed twice.
        QStringList titles;
        for (const auto& call : notion->calls(Requirement::deliver)) {
            titles << call.capture->title;
        }
        return titles;
    }
};

// Reduces captures to their titles, so that one list comparison checks both which captures are
// present and their order.
QStringList titles(const std::vector<Capture>& captures)
{
    QStringList result;
    for (const Capture& capture : captures) {
        result << capture.title;
    }
    return result;
}

} // namespace

TEST(DeliveryCoordinatorRecovery, interruptedDeliveriesGoBackToPendingInOneSave)
{
    CoordinatorWorld world;
    world.storeInOrder({DeliveryState::delivering, DeliveryState::delivered, DeliveryState::delivering,
                        DeliveryState::failed});
    // This is a copy taken before the recovery, so it still holds the old times and attempts to
    // compare with.
    const StoreDocument before = world.repository->document;
    const int writes = world.repository->writeCount;

    const std::vector<Capture> captures = runTask(world.coordinator->recoverInterruptedDeliveries());

    ASSERT_EQ(captures.size(), 4u);
    EXPECT_EQ(titles(captures), (QStringList{"Capture 1", "Capture 2", "Capture 3", "Capture 4"}));
    // Only the first and third captures were delivering, so only those two positions change to
    // pending; delivered and failed stay as they were.
    const DeliveryState expected[] = {DeliveryState::pending, DeliveryState::delivered, DeliveryState::pending,
                                      DeliveryState::failed};
    for (std::size_t i = 0; i < captures.size(); ++i) {
        EXPECT_EQ(captures[i].delivery, expected[i]) << i;
        // Recovery changes the delivery state alone: it neither counts as an edit of the capture
        // nor adds an attempt.
        EXPECT_EQ(captures[i].updatedAt, before.captures[i].updatedAt) << i;
        EXPECT_EQ(captures[i].attempts, before.captures[i].attempts) << i;
    }
    // Two captures changed, yet the count rises by one, so both changes must go into a single
    // write.
    EXPECT_EQ(world.repository->writeCount, writes + 1);
    EXPECT_EQ(world.repository->document.captures, captures);
}

// The run that wrote `delivering` ended; the next one opens the file afresh.
TEST(DeliveryCoordinatorRecovery, aReopenedStoreFileGetsItsInterruptedDeliveryBack)
{
    // The directory is removed when this object is destroyed, so it has to outlive the stores that
    // use the path.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Orlin/orlin-store.json"));
    Capture interrupted = sampleCapture(1, FakeClock::defaultStart(), DeliveryState::delivering);
    {
        // The inner scope destroys this store before the next one opens the path, so the later
        // state has to come from the file.
        FileCaptureStore earlierRun(path);
        runTask(earlierRun.upsert(interrupted));
        // Dated a minute earlier than the interrupted capture, which therefore stays at index 0,
        // where the checks below look for it.
        runTask(earlierRun.upsert(sampleCapture(2, FakeClock::defaultStart().addSecs(-60), DeliveryState::delivered)));
    }

    PipelineWorld world;
    auto reopened = std::make_shared<FileCaptureStore>(path);
    // The service below works on the reopened file and not on the fixture's repository, so the
    // sample destinations are saved into that file before anything is retried.
    runTask(reopened->saveDestinations(sampleDestinations()));
    auto service = std::make_shared<CaptureService>(reopened, world.credentials, world.notion, world.clock, world.uuids);
    DeliveryCoordinator coordinator(reopened, service);

    const std::vector<Capture> captures = runTask(coordinator.recoverInterruptedDeliveries());
    ASSERT_EQ(captures.size(), 2u);
    EXPECT_EQ(captures[0].delivery, DeliveryState::pending);
    EXPECT_EQ(captures[0].updatedAt, interrupted.updatedAt);
    EXPECT_EQ(captures[1].delivery, DeliveryState::delivered);
    // A new store object reads the path again, which proves that the pending state reached the
    // disk and not just the memory of the reopened store.
    EXPECT_EQ(runTask(FileCaptureStore(path).load()).captures[0].delivery, DeliveryState::pending);

    // Recovery only resets the state; the sending happens here. The walk takes the capture that is
    // now pending and skips the delivered one, hence one result.
    const std::vector<Capture> retried = runTask(coordinator.retryAll());
    ASSERT_EQ(retried.size(), 1u);
    EXPECT_EQ(retried[0].id, interrupted.id);
    EXPECT_EQ(runTask(FileCaptureStore(path).load()).captures[0], retried[0]);
}

// The store reads and writes off the main thread, so a capture can be
// stored while the recovery waits for its read: the recovery's write keeps it.
TEST(DeliveryCoordinatorRecovery, aCaptureStoredWhileRecoveryReadsIsKept)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Orlin/orlin-store.json"));
    // A minute older than the arriving capture, so the final order is arriving first, interrupted
    // second.
    const Capture interrupted = sampleCapture(1, FakeClock::defaultStart().addSecs(-60), DeliveryState::delivering);
    {
        FileCaptureStore earlierRun(path);
        runTask(earlierRun.upsert(interrupted));
    }

    PipelineWorld world;
    auto store = std::make_shared<FileCaptureStore>(path);
    auto service = std::make_shared<CaptureService>(store, world.credentials, world.notion, world.clock, world.uuids);
    DeliveryCoordinator coordinator(store, service);
    const Capture arriving = sampleCapture(2, FakeClock::defaultStart(), DeliveryState::pending);

    // A QCoro task starts running when it is called, so the recovery is already under way when the
    // upsert begins. Waiting for either one here would remove the overlap under test.
    auto recovering = coordinator.recoverInterruptedDeliveries();
    auto storing = store->upsert(arriving);
    runTask(std::move(storing));
    const std::vector<Capture> recovered = runTask(std::move(recovering));

    // The recovery returns the captures from its own read, which is one, while the file ends up
    // with two. Writing that list back as the whole document would lose the arriving capture.
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].id, interrupted.id);
    EXPECT_EQ(recovered[0].delivery, DeliveryState::pending);
    const StoreDocument stored = runTask(FileCaptureStore(path).load());
    ASSERT_EQ(stored.captures.size(), 2u);
    EXPECT_EQ(stored.captures[0], arriving);
    EXPECT_EQ(stored.captures[1].id, interrupted.id);
    EXPECT_EQ(stored.captures[1].delivery, DeliveryState::pending);
}

TEST(DeliveryCoordinatorRecovery, nothingInterruptedWritesNothing)
{
    CoordinatorWorld world;
    world.storeInOrder({DeliveryState::pending, DeliveryState::delivered});
    const int writes = world.repository->writeCount;
    // The captures are returned even when there is nothing to reset, so callers can use the result
    // as the loaded list.
    EXPECT_EQ(runTask(world.coordinator->recoverInterruptedDeliveries()).size(), 2u);
    EXPECT_EQ(world.repository->writeCount, writes);

    // A failed read has to reach the caller; it must not look like an empty store.
    world.repository->failNextLoad(OrlinError::storeCorrupted());
    EXPECT_THROW(runTask(world.coordinator->recoverInterruptedDeliveries()), OrlinError);
}

TEST(DeliveryCoordinatorRecovery, aDeliveryRunningInThisProcessIsNotTakenForAnInterruptedOne)
{
    CoordinatorWorld world;
    Gate gate;
    world.notion->holdAt(Requirement::deliver, gate);
    const Capture capture = sampleCapture(1);
    world.store(capture);

    // The task runs up to the gate by itself, so the stored state is already delivering on the
    // next line without runTask.
    auto delivery = world.service->attemptDelivery(capture);
    ASSERT_EQ(world.repository->capture(capture.id)->delivery, DeliveryState::delivering);
    const std::vector<Capture> captures = runTask(world.coordinator->recoverInterruptedDeliveries());
    // The stored state alone looks the same as that of an interrupted delivery. The difference is
    // that this one is still running in the service, and resetting it would let it be sent again.
    EXPECT_EQ(captures[0].delivery, DeliveryState::delivering);
    // The gate has to open before the delivery is awaited, or runTask would wait for a task that
    // cannot finish.
    gate.open();
    EXPECT_EQ(runTask(std::move(delivery)).delivery, DeliveryState::delivered);
}

TEST(DeliveryCoordinatorRetry, deliversAnyUndeliveredCaptureAndLeavesDeliveredOnesAlone)
{
    for (DeliveryState state : {DeliveryState::pending, DeliveryState::delivering, DeliveryState::failed}) {
        // A new world for each state keeps the recorded calls apart, so call 0 below belongs to
        // this state.
        CoordinatorWorld world;
        world.storeInOrder({state});
        const QUuid id = world.repository->document.captures[0].id;
        const Capture result = runTask(world.coordinator->retry(id));
        EXPECT_EQ(result.delivery, DeliveryState::delivered);
        // The copy handed to Notion already reads delivering, so the state changes before the send
        // and not after it.
        EXPECT_EQ(world.notion->calls(Requirement::deliver)[0].capture->delivery, DeliveryState::delivering);
        EXPECT_EQ(world.repository->capture(id), result);
    }

    CoordinatorWorld world;
    world.storeInOrder({DeliveryState::delivered});
    const Capture stored = world.repository->document.captures[0];
    const int writes = world.repository->writeCount;
    // Retrying a delivered capture returns it unchanged, with no write and no send.
    EXPECT_EQ(runTask(world.coordinator->retry(stored.id)), stored);
    EXPECT_EQ(world.repository->writeCount, writes);
    EXPECT_EQ(world.notion->count(Requirement::deliver), 0);
}

TEST(DeliveryCoordinatorRetry, anUnknownCaptureOrAFailedWriteIsReported)
{
    CoordinatorWorld world;
    // The catch block is used instead of EXPECT_THROW because the error's value is compared too;
    // ADD_FAILURE covers the case where nothing is thrown.
    try {
        runTask(world.coordinator->retry(SequentialUUIDs::nth(77)));
        ADD_FAILURE() << "an unknown capture was retried";
    } catch (const OrlinError& error) {
        EXPECT_EQ(error, OrlinError::destinationNotFound());
    }

    world.storeInOrder({DeliveryState::failed});
    // The first write of the retry fails, and the zero sends below show that a capture is stored
    // before it is sent.
    world.repository->upsertFailures.pushError(OrlinError::storeCorrupted());
    EXPECT_THROW(runTask(world.coordinator->retry(world.repository->document.captures[0].id)), OrlinError);
    EXPECT_EQ(world.notion->count(Requirement::deliver), 0);
}

// A delivery that may have made its page is only sent again when the user
// asks for that one capture.
TEST(DeliveryCoordinatorRetry, anAmbiguousDeliveryIsLeftToTheUser)
{
    CoordinatorWorld world;
    world.storeInOrder({DeliveryState::pending});
    const QUuid id = world.repository->document.captures[0].id;
    // One error is scripted, so the first send ends as ambiguous and the later one, asked for by
    // id, succeeds.
    world.notion->deliverResults.pushError(OrlinError::ambiguousDelivery());

    // The failed send does not throw out of the walk: the capture is still returned, and its
    // failure is read from its state and last attempt.
    ASSERT_EQ(runTask(world.coordinator->retryAll()).size(), 1u);
    EXPECT_EQ(world.repository->capture(id)->delivery, DeliveryState::failed);
    EXPECT_EQ(world.repository->capture(id)->attempts.back().outcome, DeliveryOutcome::ambiguous);

    // Recovery must leave a failed capture failed. If it became pending, the next bulk retry would
    // send it again and might create a second page.
    runTask(world.coordinator->recoverInterruptedDeliveries());
    EXPECT_TRUE(runTask(world.coordinator->retryAll()).empty());
    EXPECT_EQ(world.notion->count(Requirement::deliver), 1);

    const Capture retried = runTask(world.coordinator->retry(id));
    EXPECT_EQ(retried.delivery, DeliveryState::delivered);
    // The ambiguous attempt is kept in the history, and the successful one is added after it.
    EXPECT_EQ(retried.attempts.size(), 2u);
    EXPECT_EQ(world.notion->count(Requirement::deliver), 2);
}

TEST(DeliveryCoordinatorRetryAll, deliversPendingCapturesInStoredOrderAndSkipsTheRest)
{
    CoordinatorWorld world;
    world.storeInOrder({DeliveryState::delivered, DeliveryState::pending, DeliveryState::failed,
                        DeliveryState::delivering, DeliveryState::pending});

    // Of the five states only positions 2 and 5 are pending. Failed and delivering captures are
    // skipped here, although a retry by id accepts both.
    const std::vector<Capture> retried = runTask(world.coordinator->retryAll());

    EXPECT_EQ(titles(retried), (QStringList{"Capture 2", "Capture 5"}));
    EXPECT_EQ(world.deliveredTitles(), (QStringList{"Capture 2", "Capture 5"}));
    for (const Capture& capture : retried) {
        EXPECT_EQ(capture.delivery, DeliveryState::delivered);
        EXPECT_EQ(world.repository->capture(capture.id), capture);
    }
    // Sample capture n has the id nth(1000 + n), so 1003 is Capture 3, the failed one.
    EXPECT_EQ(world.repository->capture(SequentialUUIDs::nth(1003))->delivery, DeliveryState::failed);
}

TEST(DeliveryCoordinatorRetryAll, anEmptyStoreRetriesNothingAndAFailureEndsTheWalk)
{
    CoordinatorWorld world;
    EXPECT_TRUE(runTask(world.coordinator->retryAll()).empty());

    world.storeInOrder({DeliveryState::pending, DeliveryState::pending, DeliveryState::pending});
    // The first retry goes through (pending write, delivering, delivered);
    // the second one's pending write fails.
    world.repository->upsertFailures.pushSuccess();
    world.repository->upsertFailures.pushSuccess();
    world.repository->upsertFailures.pushSuccess();
    world.repository->upsertFailures.pushError(OrlinError::storeCorrupted());
    // Unlike a failed send, a storage error ends the walk and is thrown. Capture 1 was stored as
    // delivered before that, and Captures 2 and 3 are never sent.
    EXPECT_THROW(runTask(world.coordinator->retryAll()), OrlinError);
    EXPECT_EQ(world.deliveredTitles(), QStringList{"Capture 1"});
    EXPECT_EQ(world.repository->capture(SequentialUUIDs::nth(1001))->delivery, DeliveryState::delivered);
}

// A capture deleted while the walk delivers an earlier one is simply gone:
// the walk goes on and does not end on a Notion error.
TEST(DeliveryCoordinatorRetryAll, aCaptureDeletedDuringTheWalkIsPassedOver)
{
    CoordinatorWorld world;
    Gate gate;
    world.notion->holdAt(Requirement::deliver, gate);
    world.storeInOrder({DeliveryState::pending, DeliveryState::pending, DeliveryState::pending});

    auto bulk = world.coordinator->retryAll();
    // Confirms that the walk is held inside Capture 1's delivery; otherwise the deletion would not
    // fall in the middle of the walk.
    ASSERT_EQ(gate.waiting(), 1);
    // This finishes while the gate is still closed, so deleting one capture does not wait for the
    // delivery of another.
    runTask(world.coordinator->deleteCapture(SequentialUUIDs::nth(1002)));
    gate.open();

    const std::vector<Capture> retried = runTask(std::move(bulk));
    EXPECT_EQ(titles(retried), (QStringList{"Capture 1", "Capture 3"}));
    EXPECT_EQ(world.deliveredTitles(), (QStringList{"Capture 1", "Capture 3"}));
    EXPECT_FALSE(world.repository->capture(SequentialUUIDs::nth(1002)).has_value());
}

TEST(DeliveryCoordinatorConcurrency, aRetryDuringARunningDeliveryWaitsAndSendsNothingTwice)
{
    CoordinatorWorld world;
    Gate gate;
    world.notion->holdAt(Requirement::deliver, gate);
    const Capture capture = sampleCapture(1);
    world.store(capture);

    auto delivery = world.service->attemptDelivery(capture);
    auto retry = world.coordinator->retry(capture.id);
    auto bulk = world.coordinator->retryAll();
    // Three tasks want the same capture, but only the first has reached Notion; the retry and the
    // walk wait behind it.
    EXPECT_EQ(gate.waiting(), 1);
    gate.open();
    const Capture delivered = runTask(std::move(delivery));
    // Once the delivery ends, the retry finds the capture delivered and returns it as it is, and
    // the walk finds nothing pending.
    EXPECT_EQ(runTask(std::move(retry)), delivered);
    EXPECT_TRUE(runTask(std::move(bulk)).empty());
    EXPECT_EQ(world.notion->count(Requirement::deliver), 1);
    EXPECT_EQ(world.repository->capture(capture.id), delivered);
}

TEST(DeliveryCoordinatorDelete, removesTheCaptureAfterARunningDeliveryAndWritesEvenWhenUnknown)
{
    CoordinatorWorld world;
    const int writes = world.repository->writeCount;
    runTask(world.coordinator->deleteCapture(SequentialUUIDs::nth(5)));
    // An unknown id is no error, and the document is still written once.
    EXPECT_EQ(world.repository->writeCount, writes + 1);

    Gate gate;
    world.notion->holdAt(Requirement::deliver, gate);
    const Capture capture = sampleCapture(1);
    world.store(capture);
    auto delivery = world.service->attemptDelivery(capture);
    // The removal starts while the delivery is held. The delivery stores its result when it ends,
    // so a removal that ran first would be undone by that write.
    auto removal = world.coordinator->deleteCapture(capture.id);
    gate.open();
    runTask(std::move(delivery));
    runTask(std::move(removal));
    EXPECT_FALSE(world.repository->capture(capture.id).has_value()) << "the delivery wrote the capture back";
}
