#pragma once

#include "core/models/sync_state.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <stop_token>

namespace tt {

// One notification that something changed on the backend; it carries no
// change.
struct ChangeHint {
    // The feed (re)joined: nothing was heard while it was down, and the
    // backend answers now, whatever a queued change's retry time says.
    bool joined = false;
    // The feed lost the backend and waits to join again: nothing changed
    // elsewhere is heard until a hint with `joined` comes.
    bool lost = false;
    bool operator==(const ChangeHint&) const = default;
};

// The hosted backend's record table, mutation procedure and change feed.
class CloudRecordTransport {
public:
    virtual ~CloudRecordTransport() = default;

    // Sends one queued change. A thrown error means the change reached no
    // decision and is retried later; backend failures are mapped onto
    // CommercialError authenticationRequired, authorizationDenied and
    // syncUnavailable.
    virtual QCoro::Task<MutationResult> apply(PendingMutation mutation) = 0;
    // The records changed after the cursor, and the cursor to use next time.
    virtual QCoro::Task<RecordPage> pull(SyncCursor after) = 0;
    // A stream with one element per change on the backend; never throws.
    // It ends (the generator returns) soon after `stop` is requested, also
    // while it waits for the next change, so that a reader whose owner is
    // torn down finishes instead of waiting on a feed nobody closes.
    virtual QCoro::AsyncGenerator<ChangeHint> changeHints(std::stop_token stop) = 0;

protected:
    CloudRecordTransport() = default;
    CloudRecordTransport(const CloudRecordTransport&) = default;
    CloudRecordTransport& operator=(const CloudRecordTransport&) = default;
};

} // namespace tt
