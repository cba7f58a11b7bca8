// A backend that takes none of the pushes: the queue is not sent whole at
// every retry, and the log tells of it once per pass, with a count.

#include "sync_fixture.h"

#include <QtGlobal>

#include <atomic>

using namespace tt;
using namespace tt::test;

namespace {

// Counts the lines logged while it is up.
class LogLines {
public:
    LogLines() { previous_ = qInstallMessageHandler(&LogLines::count); }
    ~LogLines() { qInstallMessageHandler(previous_); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    static int taken() { return lines_.exchange(0); }

private:
    static void count(QtMsgType, const QMessageLogContext&, const QString&) { ++lines_; }
    static inline std::atomic<int> lines_{0};
    QtMessageHandler previous_ = nullptr;
};

using RefusedPushes = SyncFixture;

} // namespace

// More records queued than go out at once, and every call fails: one group
// is tried, the rest wait for its retry, and the pass logs one line. Once
// the backend answers again, everything goes out.
TEST_F(RefusedPushes, AWholeGroupThatFailsHoldsBackTheRestAndIsLoggedOnce)
{
    constexpr int kQueued = int(CloudSyncService::kMutationsInFlight) + 10;
    for (int i = 1; i <= kQueued; ++i) {
        runTask(records.save(taskRecord(recordID(i))));
        advance(1);
    }
    transport->applyAnswers.alwaysFail(CommercialError::syncUnavailable());
    const LogLines log;
    LogLines::taken();

    EXPECT_EQ(commercialFailure(engine.reconcile(false)), CommercialError::Case::syncUnavailable);
    EXPECT_EQ(transport->sent.size(), CloudSyncService::kMutationsInFlight);
    EXPECT_EQ(LogLines::taken(), 1);
    // The oldest went, each with its back-off; the others wait untouched.
    const AccountStoreDocument d = document();
    int backedOff = 0;
    for (const PendingMutation& m : d.pendingMutations)
        backedOff += m.nextAttemptAt ? 1 : 0;
    EXPECT_EQ(backedOff, int(CloudSyncService::kMutationsInFlight));

    advance(1);
    transport->applyAnswers = {};
    transport->onApply = [&](const PendingMutation& m) {
        transport->applyAnswers.push(answer(MutationOutcome::accepted, serverCopy(*m.record, 1)));
    };
    runTask(engine.reconcile(false));
    EXPECT_TRUE(document().pendingMutations.empty());
}
