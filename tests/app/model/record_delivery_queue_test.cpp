/*
 * Checks how the delivery queue starts, drops, cancels and forgets jobs, with at most one job for
 * a record at a time. Jobs start from the event loop, so a test enqueues, calls drain() to let
 * them move, and then looks at the counters of a Probe and at the queue's entries. A gate holds a
 * job midway, which lets a test act while it is running.
 */
#include "app/model/record_delivery_queue.h"
#include "support/gate.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace tt {
namespace {

// Pads n to twelve decimal digits, so 1 gives an id ending in 000000000001 and equal numbers give
// equal records.
QUuid recordID(int n) { return QUuid(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'))); }

void drain()
{
    // Several passes, because handling one event may post another, such as the resumption of a
    // waiting coroutine. It does not wait for time to pass.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

// An operation that counts its runs and can be held at a gate.
struct Probe {
    // Raised before the gate while `finished` is raised after it, so a held job shows 1 and 0.
    int runs = 0;
    int finished = 0;
    test::Gate* gate = nullptr;
    RecordDeliveryQueue::Operation operation()
    {
        // Captures the probe by pointer, so the probe must outlive its job. The closure must also
        // live until the coroutine ends, since `this` is read through it after the wait.
        return [this](DeliveryJobCancellation) -> QCoro::Task<void> {
            ++runs;
            if (gate)
                co_await gate->wait();
            ++finished;
        };
    }
};

TEST(RecordDeliveryQueue, startsAfterEnqueueReturnsAndRemovesItsEntry)
{
    RecordDeliveryQueue queue;
    Probe probe;
    queue.enqueue(recordID(1), probe.operation());
    EXPECT_EQ(probe.runs, 0) << "the job must not run inside enqueue";
    EXPECT_TRUE(queue.hasJob(recordID(1)));
    drain();
    EXPECT_EQ(probe.finished, 1);
    EXPECT_FALSE(queue.hasJob(recordID(1)));

    // Idle again: a new job runs.
    queue.enqueue(recordID(1), probe.operation());
    drain();
    EXPECT_EQ(probe.finished, 2);
}

TEST(RecordDeliveryQueue, secondJobForARunningRecordIsDropped)
{
    RecordDeliveryQueue queue;
    test::Gate gate;
    Probe first{0, 0, &gate};
    Probe second;
    Probe other;
    queue.enqueue(recordID(1), first.operation());
    // Brings the first job to its gate, so that the next enqueue meets a running job and not one
    // yet to start.
    drain();
    queue.enqueue(recordID(1), second.operation());
    queue.enqueue(recordID(2), other.operation());
    drain();
    EXPECT_EQ(second.runs, 0);
    EXPECT_EQ(other.finished, 1) << "jobs of other records are independent";
    gate.open();
    drain();
    EXPECT_EQ(first.finished, 1);
    // Still zero after the first job has ended: the second was dropped, not put off.
    EXPECT_EQ(second.runs, 0);
    EXPECT_EQ(queue.jobCount(), 0u);
}

TEST(RecordDeliveryQueue, cancelAllBeforeTheJobStartsSkipsTheOperation)
{
    RecordDeliveryQueue queue;
    Probe probe;
    queue.enqueue(recordID(1), probe.operation());
    queue.cancelAll();
    EXPECT_EQ(queue.jobCount(), 0u);
    drain();
    EXPECT_EQ(probe.runs, 0);
}

TEST(RecordDeliveryQueue, lateEndingOfACancelledJobKeepsTheNewerEntry)
{
    RecordDeliveryQueue queue;
    test::Gate oldGate;
    test::Gate newGate;
    bool oldSawCancel = false;
    queue.enqueue(recordID(1), [&](DeliveryJobCancellation cancellation) -> QCoro::Task<void> {
        co_await oldGate.wait();
        oldSawCancel = cancellation.isCancelled();
    });
    drain();
    // Frees the record at once although the old job still waits at its gate, which is why the
    // newer job is accepted below.
    queue.cancelAll();
    Probe newer{0, 0, &newGate};
    queue.enqueue(recordID(1), newer.operation());
    drain();
    EXPECT_EQ(newer.runs, 1);

    oldGate.open();
    drain();
    EXPECT_TRUE(oldSawCancel);
    // Both jobs share a record id, so an ending job may remove an entry only if it is its own.
    EXPECT_TRUE(queue.hasJob(recordID(1))) << "the old job removed the newer job's entry";

    newGate.open();
    drain();
    EXPECT_EQ(newer.finished, 1);
    EXPECT_FALSE(queue.hasJob(recordID(1)));
}

TEST(RecordDeliveryQueue, releasedQueueLetsRunningJobsFinish)
{
    test::Gate gate;
    Probe probe{0, 0, &gate};
    {
        // The inner block destroys the queue while the job waits. The gate and the probe are
        // declared outside it because the job still uses them afterwards.
        RecordDeliveryQueue queue;
        queue.enqueue(recordID(1), probe.operation());
        drain();
    }
    gate.open();
    drain();
    EXPECT_EQ(probe.finished, 1);
}

TEST(RecordDeliveryQueue, failingOperationStillFreesTheRecord)
{
    RecordDeliveryQueue queue;
    queue.enqueue(recordID(1), [](DeliveryJobCancellation) -> QCoro::Task<void> {
        throw std::runtime_error("boom");
        // Not reached, but it makes the lambda a coroutine, so the exception is stored in the task
        // instead of leaving the call itself.
        co_return;
    });
    drain();
    EXPECT_FALSE(queue.hasJob(recordID(1)));
}

} // namespace
} // namespace tt
