#include "core/sync/cloud_record_service.h"

#include "core/models/commercial_error.h"
#include "core/sync/record_limits.h"

#include <algorithm>

namespace tt {

namespace {

const LocalRecordEnvelope* findEnvelope(const AccountStoreDocument& document, const QUuid& recordID)
{
    for (const auto& envelope : document.records) {
        if (envelope.record.id == recordID) {
            return &envelope;
        }
    }
    return nullptr;
}

bool hasQueuedCreate(const AccountStoreDocument& document, const QUuid& recordID)
{
    return std::any_of(document.pendingMutations.begin(), document.pendingMutations.end(), [&](const PendingMutation& m) {
        return m.recordID == recordID && m.operation == RecordMutationOperation::create;
    });
}

// A local change touches one record; the store may keep just that record
// (and the small parts of the document) instead of rewriting the whole file.
RecordsTouched touching(const QUuid& recordID)
{
    // Every local change drops the record's queued mutations and queues its
    // one new mutation (if any) last.
    return RecordsTouched{{recordID}, {}, true};
}

void validate(const CloudRecord& record)
{
    if (!record_limits::fits(record)) {
        throw CommercialError::invalidRecord();
    }
}

// The one envelope and the one queued mutation of a record replace whatever
// the document held for it; both go to the end of their lists.
void replacePendingMutation(AccountStoreDocument& document, LocalRecordEnvelope envelope, PendingMutation mutation)
{
    const QUuid recordID = envelope.record.id;
    document.records.removeIf([&](const LocalRecordEnvelope& e) { return e.record.id == recordID; });
    document.records.push_back(std::move(envelope));
    std::erase_if(document.pendingMutations, [&](const PendingMutation& m) { return m.recordID == recordID; });
    document.pendingMutations.push_back(std::move(mutation));
}

// Everything of a save that depends on the stored document, applied to the
// document handed over by the store. `record` already carries the account
// check and the normalised source.
LocalRecordEnvelope storeSaved(AccountStoreDocument& document, CloudRecord record, const QDateTime& now, const QUuid& mutationID,
                               const QUuid& account)
{
    const LocalRecordEnvelope* existing = findEnvelope(document, record.id);
    const bool hadEnvelope = existing != nullptr;
    const std::optional<qint64> serverVersion = existing ? existing->serverVersion : std::nullopt;
    const std::optional<QDateTime> lastSyncedAt = existing ? existing->lastSyncedAt : std::nullopt;
    const bool wasDone = existing && existing->record.isDone();

    if (record.isDone()) {
        if (!(wasDone && record.completedAt)) {
            record.completedAt = now;
        }
    } else {
        record.completedAt.reset();
    }
    if (record.type == CaptureType::bookmark) {
        record.progress = TaskProgress::notStarted;
    }
    record.updatedAt = now;
    validate(record);

    const bool asCreate = !hadEnvelope || hasQueuedCreate(document, record.id);

    LocalRecordEnvelope envelope;
    envelope.record = record;
    envelope.serverVersion = serverVersion;
    envelope.syncState = RecordSyncState::pending;
    envelope.lastSyncedAt = lastSyncedAt;

    PendingMutation mutation;
    mutation.id = mutationID;
    mutation.ownerID = account;
    mutation.recordID = record.id;
    mutation.operation = asCreate ? RecordMutationOperation::create : RecordMutationOperation::update;
    mutation.baseVersion = asCreate ? std::nullopt : serverVersion;
    mutation.record = record;
    mutation.createdAt = now;
    mutation.attemptCount = 0;

    replacePendingMutation(document, envelope, std::move(mutation));
    return envelope;
}

// A soft delete of `tombstone` (already carrying `deletedAt`) on the given
// base version.
void storeDeleted(AccountStoreDocument& document, LocalRecordEnvelope tombstone, const QDateTime& now, const QUuid& mutationID,
                  const QUuid& account)
{
    PendingMutation mutation;
    mutation.id = mutationID;
    mutation.ownerID = account;
    mutation.recordID = tombstone.record.id;
    mutation.operation = RecordMutationOperation::delete_;
    mutation.baseVersion = tombstone.serverVersion;
    mutation.createdAt = now;
    mutation.attemptCount = 0;
    tombstone.syncState = RecordSyncState::pending;
    replacePendingMutation(document, std::move(tombstone), std::move(mutation));
}

} // namespace

CloudRecordService::CloudRecordService(std::shared_ptr<AccountRecordRepository> repository, std::shared_ptr<DateProviding> dateProvider,
                                       std::shared_ptr<UUIDProviding> uuidProvider)
    : repository_(std::move(repository)), dateProvider_(std::move(dateProvider)), uuidProvider_(std::move(uuidProvider))
{
}

QCoro::Task<std::vector<LocalRecordEnvelope>> CloudRecordService::records(bool includeDeleted)
{
    const AccountStoreDocument document = co_await repository_->load();
    std::vector<LocalRecordEnvelope> result;
    result.reserve(includeDeleted ? document.records.size()
                                  : std::size_t(std::count_if(document.records.begin(), document.records.end(),
                                                              [](const LocalRecordEnvelope& envelope) {
                                                                  return !envelope.record.deletedAt;
                                                              })));
    for (const LocalRecordEnvelope& envelope : document.records) {
        if (includeDeleted || !envelope.record.deletedAt) {
            result.push_back(envelope);
        }
    }
    std::stable_sort(result.begin(), result.end(), updatedLater);
    co_return result;
}

QCoro::Task<LocalRecordEnvelope> CloudRecordService::create(CaptureDraft draft)
{
    const QDateTime now = dateProvider_->now();
    const QUuid id = uuidProvider_->makeUUID();
    CloudRecord record = CloudRecord::fromDraft(draft, id, now, repository_->accountID());
    validate(record);
    // A new record the backend would refuse is refused here, where whoever
    // made it hears why; one stored anyway would wait for a sync that can
    // never take it.
    if (auto refusal = record_limits::backendRefusal(record)) {
        throw *refusal;
    }

    LocalRecordEnvelope envelope;
    envelope.record = record;
    envelope.syncState = RecordSyncState::pending;

    PendingMutation mutation;
    mutation.id = uuidProvider_->makeUUID();
    mutation.ownerID = repository_->accountID();
    mutation.recordID = id;
    mutation.operation = RecordMutationOperation::create;
    mutation.record = record;
    mutation.createdAt = now;
    mutation.attemptCount = 0;

    auto change = [&](AccountStoreDocument& document) -> std::optional<RecordsTouched> {
        // A new ID is held by no record; looked for by its key first, as
        // comparing every stored record's ID costs a large account dearly.
        if (document.records.indexOf(id) < document.records.size())
            document.records.removeIf([&](const LocalRecordEnvelope& e) { return e.record.id == id; });
        document.records.push_back(envelope);
        document.pendingMutations.push_back(mutation);
        return touching(id);
    };
    co_await repository_->mutateRecords(change);
    co_return envelope;
}

QCoro::Task<LocalRecordEnvelope> CloudRecordService::save(CloudRecord record)
{
    auto stored = co_await saveRecord(std::move(record), false);
    co_return *stored;
}

QCoro::Task<std::optional<LocalRecordEnvelope>> CloudRecordService::saveIfAbsent(CloudRecord record)
{
    co_return co_await saveRecord(std::move(record), true);
}

QCoro::Task<std::optional<LocalRecordEnvelope>> CloudRecordService::saveRecord(CloudRecord record, bool onlyIfAbsent)
{
    const QUuid account = repository_->accountID();
    if (record.ownerID != account) {
        throw CommercialError::accountMismatch();
    }
    record.source = record.source.normalizedForAnalytics();
    // The limits do not depend on the document: fail before reading it.
    validate(record);
    const QDateTime now = dateProvider_->now();
    const QUuid mutationID = uuidProvider_->makeUUID();

    std::optional<LocalRecordEnvelope> stored;
    auto change = [&](AccountStoreDocument& document) -> std::optional<RecordsTouched> {
        if (onlyIfAbsent && findEnvelope(document, record.id)) {
            return std::nullopt;
        }
        stored = storeSaved(document, record, now, mutationID, account);
        return touching(record.id);
    };
    co_await repository_->mutateRecords(change);
    co_return stored;
}

QCoro::Task<std::optional<LocalRecordEnvelope>> CloudRecordService::change(QUuid id, std::function<void(CloudRecord&)> change)
{
    const QUuid account = repository_->accountID();
    const QDateTime now = dateProvider_->now();
    const QUuid mutationID = uuidProvider_->makeUUID();
    // A change that leaves the record as it is (or finds no live record)
    // spares the store a write of the whole file.
    std::optional<LocalRecordEnvelope> stored;
    auto edit = [&](AccountStoreDocument& document) -> std::optional<RecordsTouched> {
        const LocalRecordEnvelope* existing = findEnvelope(document, id);
        if (!existing || existing->record.deletedAt) {
            return std::nullopt;
        }
        CloudRecord record = existing->record;
        change(record);
        if (record == existing->record) {
            stored = *existing;
            return std::nullopt;
        }
        if (record.ownerID != account) {
            throw CommercialError::accountMismatch();
        }
        record.source = record.source.normalizedForAnalytics();
        stored = storeSaved(document, std::move(record), now, mutationID, account);
        return touching(id);
    };
    co_await repository_->mutateRecords(edit);
    co_return stored;
}

QCoro::Task<> CloudRecordService::linkNotionPage(QUuid recordID, std::optional<QString> pageID, std::optional<Url> pageURL)
{
    const QDateTime now = dateProvider_->now();
    const QUuid mutationID = uuidProvider_->makeUUID();
    const QUuid account = repository_->accountID();

    // An unchanged link spares the store a write of the whole file; another
    // account's record is refused before that test.
    const auto needsChange = [&](const LocalRecordEnvelope* envelope) {
        return !(envelope->record.notionPageID == pageID && envelope->record.notionPageURL == pageURL);
    };
    auto change = [&](AccountStoreDocument& document) -> std::optional<RecordsTouched> {
        const RecordEnvelopes& records = document.records;
        const auto it = std::find_if(records.begin(), records.end(),
                                     [&](const LocalRecordEnvelope& e) { return e.record.id == recordID; });
        if (it == records.end() || it->record.deletedAt) {
            return std::nullopt;
        }
        if (it->record.ownerID != account) {
            throw CommercialError::accountMismatch();
        }
        if (!needsChange(&*it)) {
            return std::nullopt;
        }
        LocalRecordEnvelope envelope = *it;
        envelope.record.notionPageID = pageID;
        envelope.record.notionPageURL = pageURL;
        envelope.record.updatedAt = now;
        envelope.syncState = RecordSyncState::pending;

        const bool hadCreate = hasQueuedCreate(document, recordID);
        PendingMutation mutation;
        mutation.id = mutationID;
        mutation.ownerID = account;
        mutation.recordID = recordID;
        mutation.operation = hadCreate ? RecordMutationOperation::create : RecordMutationOperation::update;
        mutation.baseVersion = hadCreate ? std::nullopt : envelope.serverVersion;
        mutation.record = envelope.record;
        mutation.createdAt = now;
        mutation.attemptCount = 0;

        std::erase_if(document.pendingMutations, [&](const PendingMutation& m) { return m.recordID == recordID; });
        document.pendingMutations.push_back(std::move(mutation));
        document.records.set(std::size_t(it - records.begin()), std::move(envelope)); // keeps its place in the list
        return touching(recordID);
    };
    co_await repository_->mutateRecords(change);
}

QCoro::Task<> CloudRecordService::deleteRecord(QUuid id)
{
    const QDateTime now = dateProvider_->now();
    const QUuid account = repository_->accountID();
    // Looked for and deleted in one change, so that nothing stored between
    // the two (a pull that removed it) is written over; a missing record
    // writes nothing and draws no identifier.
    auto change = [&](AccountStoreDocument& document) -> std::optional<RecordsTouched> {
        const LocalRecordEnvelope* found = findEnvelope(document, id);
        if (!found) {
            return std::nullopt;
        }
        LocalRecordEnvelope tombstone = *found;
        tombstone.record.deletedAt = now;
        tombstone.record.updatedAt = now;
        storeDeleted(document, std::move(tombstone), now, uuidProvider_->makeUUID(), account);
        return touching(id);
    };
    co_await repository_->mutateRecords(change);
}

QCoro::Task<> CloudRecordService::resolveConflict(QUuid id, ConflictResolution resolution)
{
    {
        const std::shared_ptr<const AccountStoreDocument> document = co_await repository_->snapshot();
        if (std::none_of(document->conflicts.begin(), document->conflicts.end(),
                         [&](const SynchronizationConflict& c) { return c.id == id; })) {
            co_return;
        }
    }
    if (resolution == ConflictResolution::unresolved) {
        co_return;
    }

    if (resolution == ConflictResolution::keepServer) {
        // Adopted now, on the clock every other time of the record is read from.
        const QDateTime adoptedAt = dateProvider_->now().toUTC();
        auto change = [&](AccountStoreDocument& document) -> std::optional<RecordsTouched> {
            auto conflict = std::find_if(document.conflicts.begin(), document.conflicts.end(),
                                         [&](const SynchronizationConflict& c) { return c.id == id; });
            if (conflict == document.conflicts.end()) {
                return std::nullopt;
            }
            const SynchronizationConflict resolved = *conflict;
            std::erase_if(document.conflicts, [&](const SynchronizationConflict& c) { return c.id == id; });
            // Keeping the server's copy also withdraws the local changes
            // still queued for the record; pushing them would overwrite the
            // very copy the user chose.
            std::erase_if(document.pendingMutations, [&](const PendingMutation& m) { return m.recordID == resolved.recordID; });
            // A pull may have stored a newer server copy since the conflict
            // (the cursor is past it, so it would not come again): that is
            // the server's copy to keep, not the older one in the conflict.
            const LocalRecordEnvelope* stored = findEnvelope(document, resolved.recordID);
            if (stored && stored->syncState == RecordSyncState::synchronized && stored->serverVersion
                && *stored->serverVersion > resolved.serverCandidate.version) {
                return touching(resolved.recordID);
            }
            document.records.removeIf([&](const LocalRecordEnvelope& e) { return e.record.id == resolved.recordID; });

            LocalRecordEnvelope envelope;
            envelope.record = resolved.serverCandidate;
            envelope.serverVersion = resolved.serverCandidate.version;
            envelope.syncState = RecordSyncState::synchronized;
            envelope.lastSyncedAt = adoptedAt;
            document.records.push_back(std::move(envelope));
            return touching(resolved.recordID);
        };
        co_await repository_->mutateRecords(change);
        co_return;
    }

    // restoreLocal and merged: the local candidate goes back on top of the
    // server's version. The conflict is removed in the same write that
    // queues the change, so a failure leaves both as they were.
    const QUuid account = repository_->accountID();
    const QDateTime now = dateProvider_->now();
    const QUuid mutationID = uuidProvider_->makeUUID();
    auto change = [&](AccountStoreDocument& document) -> std::optional<RecordsTouched> {
        auto conflict = std::find_if(document.conflicts.begin(), document.conflicts.end(),
                                     [&](const SynchronizationConflict& c) { return c.id == id; });
        if (conflict == document.conflicts.end()) {
            return std::nullopt;
        }
        CloudRecord candidate = conflict->localCandidate;
        const qint64 serverVersion = conflict->serverCandidate.version;
        candidate.version = serverVersion;
        if (candidate.ownerID != account) {
            throw CommercialError::accountMismatch();
        }

        if (candidate.deletedAt) {
            // The refused change was a deletion: restoring it deletes again
            // on the server's version instead of bringing the record back.
            const LocalRecordEnvelope* stored = findEnvelope(document, candidate.id);
            LocalRecordEnvelope tombstone;
            tombstone.record = candidate;
            tombstone.record.updatedAt = now;
            tombstone.serverVersion = stored && stored->serverVersion ? stored->serverVersion : std::optional<qint64>(serverVersion);
            tombstone.lastSyncedAt = stored ? stored->lastSyncedAt : std::nullopt;
            storeDeleted(document, std::move(tombstone), now, mutationID, account);
        } else {
            candidate.source = candidate.source.normalizedForAnalytics();
            storeSaved(document, candidate, now, mutationID, account);
        }
        std::erase_if(document.conflicts, [&](const SynchronizationConflict& c) { return c.id == id; });
        return touching(candidate.id);
    };
    co_await repository_->mutateRecords(change);
}

} // namespace tt
