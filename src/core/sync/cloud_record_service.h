#pragma once

#include "core/models/capture_draft.h"
#include "core/models/cloud_record.h"
#include "core/models/sync_state.h"
#include "core/services/interfaces/account_record_repository.h"
#include "core/services/interfaces/date_providing.h"
#include "core/services/interfaces/uuid_providing.h"
#include "core/url/url.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tt {

// The order of records(): newest `updatedAt` first (for a stable sort, which
// keeps the stored order among equal times).
inline bool updatedLater(const LocalRecordEnvelope& a, const LocalRecordEnvelope& b)
{
    return a.record.updatedAt > b.record.updatedAt;
}

// The write side of one signed-in account's record store. Every change is
// written at once as a `pending` envelope with exactly one queued mutation
// per record; the synchronisation engine pushes the queue later. Nothing
// here talks to the backend.
//
// Every decision that depends on the stored document (the existing
// envelope, a queued create, the base version, the conflict) is taken
// inside the one `mutate` that writes the result, so an answer the engine
// stores between two steps is never overwritten with a stale copy.
class CloudRecordService {
public:
    CloudRecordService(std::shared_ptr<AccountRecordRepository> repository, std::shared_ptr<DateProviding> dateProvider,
                       std::shared_ptr<UUIDProviding> uuidProvider);

    // Newest `updatedAt` first; equal times keep their stored order.
    QCoro::Task<std::vector<LocalRecordEnvelope>> records(bool includeDeleted);

    // Throws OrlinError::invalidTitle for a blank title and
    // CommercialError::invalidRecord beyond the record limits.
    QCoro::Task<LocalRecordEnvelope> create(CaptureDraft draft);

    // Throws CommercialError::accountMismatch for another account's record
    // and CommercialError::invalidRecord beyond the limits; nothing is
    // written then.
    QCoro::Task<LocalRecordEnvelope> save(CloudRecord record);

    // `save`, unless the account already holds an envelope with the
    // record's id: then nothing is written and no value returned. The
    // one-time import of local captures uses it so that it never
    // overwrites a record the account already has.
    QCoro::Task<std::optional<LocalRecordEnvelope>> saveIfAbsent(CloudRecord record);

    // Changes the record as it is stored now, in the same write that saves
    // it, so that a change stored meanwhile (a pull, an agent's progress) is
    // kept. None when the store holds no live record of that id; nothing is
    // written when `change` leaves the record as it was. Throws like `save`.
    QCoro::Task<std::optional<LocalRecordEnvelope>> change(QUuid id, std::function<void(CloudRecord&)> change);

    QCoro::Task<> linkNotionPage(QUuid recordID, std::optional<QString> pageID, std::optional<Url> pageURL);

    // Soft delete: the record stays as a tombstone with `deletedAt`.
    QCoro::Task<> deleteRecord(QUuid id);

    // `id` is the conflict's id, not the record's.
    QCoro::Task<> resolveConflict(QUuid id, ConflictResolution resolution);

private:
    QCoro::Task<std::optional<LocalRecordEnvelope>> saveRecord(CloudRecord record, bool onlyIfAbsent);

    std::shared_ptr<AccountRecordRepository> repository_;
    std::shared_ptr<DateProviding> dateProvider_;
    std::shared_ptr<UUIDProviding> uuidProvider_;
};

} // namespace tt
