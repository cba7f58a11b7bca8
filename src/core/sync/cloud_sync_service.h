#pragma once

#include "core/models/sync_state.h"
#include "core/services/interfaces/account_record_repository.h"
#include "core/services/interfaces/cloud_record_transport.h"
#include "core/services/interfaces/date_providing.h"
#include "core/services/interfaces/uuid_providing.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QUuid>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace tt {

// Reconciles one account's local store with the backend: pushes the queued
// mutations oldest first, stores each answer, then pulls one page of
// changes after the stored cursor. The engine never edits record content;
// it moves envelopes between sync states, adopts server copies, and keeps
// the queue, the conflicts and the cursor of the store document.
class CloudSyncService {
public:
    CloudSyncService(std::shared_ptr<AccountRecordRepository> repository, std::shared_ptr<CloudRecordTransport> transport,
                     std::shared_ptr<DateProviding> dateProvider, std::shared_ptr<UUIDProviding> uuidProvider);

    // One pass: with `force`, requeue records that lost their mutation and
    // send every queued mutation whatever its schedule; push; pull.
    //
    // Single flight: a call while a pass runs returns at once, successfully,
    // and books one more pass that starts when the running one ends (several
    // such calls book one pass, forced when any of them asked for it). The
    // call that started the passes reports the first failure of any of
    // them, its own pass's first.
    //
    // Throws CommercialError::syncUnavailable when a push attempt failed and
    // the pull succeeded; a failing pull or store passes its own error on.
    QCoro::Task<> reconcile(bool force);

    // The transport's stream, handed on unchanged; the caller decides what
    // a hint triggers, and ends the stream through `stop`.
    QCoro::AsyncGenerator<ChangeHint> changeHints(std::stop_token stop = {});

    bool isReconciling() const { return isReconciling_; }

    // How long until the first mutation the latest pass held back (one of
    // its own that failed, or one it found not yet due) is due again: none
    // when it left none waiting for its time. Only a pass at that time
    // sends such a mutation.
    std::optional<std::chrono::milliseconds> untilNextRetry() const;

    // Mutations sent before the first of them is answered. The backend
    // client carries them on as many connections, and the local backend
    // commits the calls that arrive together in one transaction (of up to
    // 24); each group ends with a pause (its answers awaited, then stored
    // with the marking of the next group), and a larger group pays that
    // pause for more records at once.
    static constexpr std::size_t kMutationsInFlight = 24;

    // The account was detached: the transport may already carry another
    // account's session. A pass under way sends nothing more and stores
    // nothing it still receives; later calls return at once.
    void stop() { stopped_ = true; }
    // Whether the latest pull of this engine reached the store: none before
    // the first one ends.
    std::optional<bool> lastPullSucceeded() const { return lastPullSucceeded_; }

private:
    QCoro::Task<> runPass(bool force);
    QCoro::Task<> requeueOrphanedRecords();
    QCoro::Task<bool> pushDueMutations(bool force);
    // How an answer to `mutation` is stored; throws when the answer is of
    // no use (the mutation is then retried).
    static AccountRecordRepository::RecordChange storingAnswer(MutationResult result, PendingMutation mutation, QDateTime now,
                                                                       std::shared_ptr<UUIDProviding> uuids);
    // Answers when the mutation is due again.
    QCoro::Task<QDateTime> markRetry(PendingMutation mutation, QDateTime now);
    QCoro::Task<> pullChanges();
    // Stores one page; answers whether more may follow it.
    QCoro::Task<bool> pullPage();

    std::shared_ptr<AccountRecordRepository> repository_;
    std::shared_ptr<CloudRecordTransport> transport_;
    std::shared_ptr<DateProviding> dateProvider_;
    std::shared_ptr<UUIDProviding> uuidProvider_;
    bool isReconciling_ = false;
    bool stopped_ = false;
    std::optional<bool> lastPullSucceeded_;
    // When the first mutation the latest pass held back is due.
    std::optional<QDateTime> nextRetryAt_;
    bool passBooked_ = false;
    bool bookedForce_ = false;
};

// Seconds until a failed mutation is due again, from its attempt count
// before the failure: 1, 2, 4, … doubling up to 256.
qint64 retryDelaySeconds(qint64 attemptCount);

} // namespace tt
