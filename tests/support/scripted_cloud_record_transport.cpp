/*
 * Plays the server's side of synchronization for tests. Calls record their argument first, may
 * then wait at a gate, and only afterwards look for an answer, so a test can inspect a held call
 * and script its answer before releasing it. Change streams share one counter of hints and one
 * generation number, and wait at a second gate.
 */
#include "support/scripted_cloud_record_transport.h"

#include "core/models/commercial_error.h"

namespace tt::test {

QCoro::Task<MutationResult> ScriptedCloudRecordTransport::apply(PendingMutation mutation)
{
    sent.push_back(mutation);
    if (holdApply_) {
        // Cleared before waiting, so that only this call is held and a later one passes.
        holdApply_ = false;
        co_await gate_.wait();
    }
    if (onApply) {
        // Runs before the script is consulted, so the callback can still push the answer to this
        // very call.
        onApply(mutation);
    }
    if (!applyAnswers.hasAnswer()) {
        throw CommercialError::syncUnavailable();
    }
    co_return applyAnswers.next("apply");
}

void ScriptedCloudRecordTransport::answerPullsWith(std::optional<CloudRecord>& arriving)
{
    // Keeps a reference: `arriving` must outlive the use of this callback. Emptying it after an
    // answer makes the next pull return an empty page.
    answerPull = [&arriving](const SyncCursor& after) {
        RecordPage page;
        page.nextCursor = after;
        if (arriving) {
            page.records.push_back(*arriving);
            page.nextCursor.changedAt = arriving->updatedAt;
            page.nextCursor.recordID = arriving->id;
            // The server's text of the earlier time stands for no other.
            page.nextCursor.changedAtText.reset();
            arriving.reset();
        }
        return page;
    };
}

QCoro::Task<RecordPage> ScriptedCloudRecordTransport::pull(SyncCursor after)
{
    pulledAfter.push_back(after);
    if (holdPull_) {
        holdPull_ = false;
        co_await gate_.wait();
    }
    if (!pullAnswers.hasAnswer()) {
        if (answerPull) {
            co_return answerPull(after);
        }
        co_return RecordPage{{}, after};
    }
    co_return pullAnswers.next("pull");
}

void ScriptedCloudRecordTransport::announceChange()
{
    // Counted before the waiters wake, since they check the counter again.
    ++pendingHints_;
    hintGate_.releaseWaiters();
}

void ScriptedCloudRecordTransport::endChangeStreams()
{
    // Streams remember the generation they opened in, so this ends the open ones and leaves later
    // ones alone.
    ++streamGeneration_;
    hintGate_.releaseWaiters();
}

QCoro::AsyncGenerator<ChangeHint> ScriptedCloudRecordTransport::changeHints(std::stop_token stop)
{
    ++changeStreamsOpened;
    if (refusedChangeStreams > 0) {
        --refusedChangeStreams;
        co_return;
    }
    const int generation = streamGeneration_;
    // A stop lets the waiting streams look again; this one then ends.
    std::stop_callback wake(stop, [this] { hintGate_.releaseWaiters(); });
    if (announceJoins && !stop.stop_requested()) {
        co_yield ChangeHint{};
    }
    for (;;) {
        // Waking does not tell why, so each stream checks again. With two readers and one hint,
        // the first to resume takes it and the other goes back to waiting.
        while (pendingHints_ == 0 && generation == streamGeneration_ && !stop.stop_requested()) {
            co_await hintGate_.wait();
        }
        // Ending goes before delivering: hints not yet taken stay counted for a later stream.
        if (generation != streamGeneration_ || stop.stop_requested()) {
            ++changeStreamsEnded;
            co_return;
        }
        --pendingHints_;
        co_yield ChangeHint{};
    }
}

} // namespace tt::test
