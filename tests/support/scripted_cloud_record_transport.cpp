#include "support/scripted_cloud_record_transport.h"

#include "core/models/commercial_error.h"

namespace tt::test {

QCoro::Task<MutationResult> ScriptedCloudRecordTransport::apply(PendingMutation mutation)
{
    sent.push_back(mutation);
    if (holdApply_) {
        holdApply_ = false;
        co_await gate_.wait();
    }
    if (onApply) {
        onApply(mutation);
    }
    if (!applyAnswers.hasAnswer()) {
        throw CommercialError::syncUnavailable();
    }
    co_return applyAnswers.next("apply");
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
    ++pendingHints_;
    hintGate_.releaseWaiters();
}

void ScriptedCloudRecordTransport::endChangeStreams()
{
    ++streamGeneration_;
    hintGate_.releaseWaiters();
}

QCoro::AsyncGenerator<ChangeHint> ScriptedCloudRecordTransport::changeHints()
{
    ++changeStreamsOpened;
    if (refusedChangeStreams > 0) {
        --refusedChangeStreams;
        co_return;
    }
    const int generation = streamGeneration_;
    if (announceJoins) {
        co_yield ChangeHint{};
    }
    for (;;) {
        while (pendingHints_ == 0 && generation == streamGeneration_) {
            co_await hintGate_.wait();
        }
        if (generation != streamGeneration_) {
            co_return;
        }
        --pendingHints_;
        co_yield ChangeHint{};
    }
}

} // namespace tt::test
