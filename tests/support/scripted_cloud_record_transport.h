#pragma once

#include "core/models/sync_state.h"
#include "core/services/interfaces/cloud_record_transport.h"
#include "support/gate.h"
#include "support/scripted_answers.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace tt::test {

// A record transport that answers from a script and records what it was
// asked. Unscripted calls: `apply` fails with syncUnavailable (no usable
// answer), `pull` returns an empty page that keeps the cursor.
class ScriptedCloudRecordTransport final : public CloudRecordTransport {
public:
    ScriptedAnswers<MutationResult> applyAnswers;
    ScriptedAnswers<RecordPage> pullAnswers;

    // Every mutation `apply` was called with, as sent; every cursor `pull` got.
    std::vector<PendingMutation> sent;
    std::vector<SyncCursor> pulledAfter;

    // Runs inside `apply` before it answers, with the mutation as sent.
    std::function<void(const PendingMutation&)> onApply;
    // Answers a `pull` that has no scripted answer.
    std::function<RecordPage(const SyncCursor&)> answerPull;
    // Sets `answerPull` to answer with the record put in `arriving` (once,
    // with the cursor just past it), else with an empty page that keeps the
    // cursor: a change made on another device, one at a time.
    void answerPullsWith(std::optional<CloudRecord>& arriving);

    // The next `apply` (or `pull`) records its argument, then waits until
    // release() is called; the waiting call resumes inside release().
    void holdNextApply() { holdApply_ = true; }
    void holdNextPull() { holdPull_ = true; }
    bool isHolding() const { return gate_.waiting() > 0; }
    void release() { gate_.releaseWaiters(); }

    // Puts one hint on the change stream; hints announced while nobody
    // reads wait for the reader.
    void announceChange();
    // Ends every open change stream, as a feed whose connection could not
    // be made again.
    void endChangeStreams();
    // Change streams opened so far; the next `refusedChangeStreams` end at
    // once without a hint (a subscription that failed). With
    // `announceJoins`, every stream that opens begins with one hint, as the
    // realtime client announces a (re)join.
    int changeStreamsOpened = 0;
    // Streams that ended after they opened: closed by endChangeStreams() or
    // stopped by their reader.
    int changeStreamsEnded = 0;
    int refusedChangeStreams = 0;
    bool announceJoins = false;

    QCoro::Task<MutationResult> apply(PendingMutation mutation) override;
    QCoro::Task<RecordPage> pull(SyncCursor after) override;
    QCoro::AsyncGenerator<ChangeHint> changeHints(std::stop_token stop) override;

private:
    Gate gate_;
    Gate hintGate_;
    bool holdApply_ = false;
    bool holdPull_ = false;
    int pendingHints_ = 0;
    int streamGeneration_ = 0;
};

} // namespace tt::test
