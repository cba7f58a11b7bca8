#include "core/sync/cloud_sync_service.h"

#include "core/async/handled_failure.h"
#include "core/models/commercial_error.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <exception>
#include <utility>

namespace tt {

namespace {

const QString kRejectedText = QStringLiteral("Cloud rejected this change.");

// Stores the answers received, adding the records they touched to `touched`.
void storeAnswers(const std::vector<AccountRecordRepository::RecordChange>& answers, AccountStoreDocument& document,
                  RecordsTouched& touched)
{
    for (const AccountRecordRepository::RecordChange& answer : answers) {
        if (std::optional<RecordsTouched> stored = answer(document)) {
            touched.changed.insert(touched.changed.end(), stored->changed.begin(), stored->changed.end());
            touched.removed.insert(touched.removed.end(), stored->removed.begin(), stored->removed.end());
        }
    }
}

// The stored record with `recordID`, to change (the store's own copy).
LocalRecordEnvelope* findEnvelope(AccountStoreDocument& document, const QUuid& recordID)
{
    const std::size_t index = document.records.indexOf(recordID);
    return index < document.records.size() ? &document.records.edit(index) : nullptr;
}

// The stored record with `recordID`, to read: a record the model's lists
// share stays shared.
const LocalRecordEnvelope* storedEnvelope(const AccountStoreDocument& document, const QUuid& recordID)
{
    const std::size_t index = document.records.indexOf(recordID);
    return index < document.records.size() ? &document.records[index] : nullptr;
}

bool hasQueuedMutation(const AccountStoreDocument& document, const QUuid& recordID)
{
    return std::any_of(document.pendingMutations.begin(), document.pendingMutations.end(),
                       [&](const PendingMutation& m) { return m.recordID == recordID; });
}

// The server's copy becomes the record's only envelope: it takes the place
// of the one stored, so that one record arriving in a large account moves
// no other. `at` is where the record is stored (the end when it is not),
// when the caller knows it and knows the store holds no record twice.
void adoptServerCopy(AccountStoreDocument& document, const CloudRecord& server, RecordSyncState state, const QDateTime& now,
                     std::optional<QString> safeError, std::optional<std::size_t> at = std::nullopt)
{
    LocalRecordEnvelope envelope;
    envelope.record = server;
    envelope.serverVersion = server.version;
    envelope.syncState = state;
    envelope.lastSyncedAt = now;
    envelope.safeError = std::move(safeError);
    RecordEnvelopes& records = document.records;
    const std::size_t place = at ? *at : records.indexOf(server.id);
    if (place == records.size()) {
        records.push_back(std::move(envelope));
        return;
    }
    records.set(place, std::move(envelope));
    if (at) {
        return;
    }
    // A store written by hand may hold a record twice; it is held once from now on.
    records.removeIf([&](const LocalRecordEnvelope& e) { return e.record.id == server.id; }, place + 1);
}

// An accepted (or duplicate) mutation: the server's copy is adopted, or,
// when a newer change of the record is already queued, the local content
// is kept and everything queued is moved onto the server's version.
void storeAccepted(AccountStoreDocument& document, const PendingMutation& sent, const CloudRecord& server, const QDateTime& now)
{
    std::erase_if(document.pendingMutations, [&](const PendingMutation& m) { return m.id == sent.id; });
    LocalRecordEnvelope* envelope =
        hasQueuedMutation(document, server.id) ? findEnvelope(document, server.id) : nullptr;
    if (envelope) {
        envelope->serverVersion = server.version;
        envelope->record.version = server.version;
        envelope->syncState = RecordSyncState::pending;
        envelope->lastSyncedAt = now;
        for (auto& queued : document.pendingMutations) {
            if (queued.recordID != server.id) {
                continue;
            }
            if (queued.operation == RecordMutationOperation::create) {
                queued.operation = RecordMutationOperation::update;
            }
            queued.baseVersion = server.version;
            if (queued.record) {
                queued.record->version = server.version;
            }
        }
        return;
    }
    adoptServerCopy(document, server, RecordSyncState::synchronized, now, std::nullopt);
}

// A deletion the server holds no copy for is complete: the tombstone stays
// as it is and counts as synchronised. Retrying it could never succeed.
void storeDeleteFinished(AccountStoreDocument& document, const PendingMutation& sent, const QDateTime& now)
{
    std::erase_if(document.pendingMutations, [&](const PendingMutation& m) { return m.id == sent.id; });
    if (hasQueuedMutation(document, sent.recordID)) {
        return;
    }
    if (LocalRecordEnvelope* envelope = findEnvelope(document, sent.recordID)) {
        envelope->syncState = RecordSyncState::synchronized;
        envelope->lastSyncedAt = now;
        envelope->safeError.reset();
    }
}

void storeConflict(AccountStoreDocument& document, const PendingMutation& sent, CloudRecord local, const CloudRecord& server,
                   const QDateTime& now, const QUuid& conflictID)
{
    std::erase_if(document.pendingMutations, [&](const PendingMutation& m) { return m.id == sent.id; });
    if (hasQueuedMutation(document, sent.recordID)) {
        // The user changed the record again while the refused change was on
        // its way. The conflict must offer that newest content (the envelope
        // holds it; a deletion shows as the tombstone): restoring the older
        // candidate would silently drop it. The decision now covers it, so
        // it leaves the queue with the refused change.
        if (const LocalRecordEnvelope* envelope = storedEnvelope(document, sent.recordID)) {
            local = envelope->record;
        }
        std::erase_if(document.pendingMutations, [&](const PendingMutation& m) { return m.recordID == sent.recordID; });
    }

    SynchronizationConflict conflict;
    conflict.id = conflictID;
    conflict.recordID = sent.recordID;
    conflict.localCandidate = local;
    conflict.serverCandidate = server;
    conflict.detectedAt = now;
    conflict.resolution = ConflictResolution::unresolved;

    std::erase_if(document.conflicts, [&](const SynchronizationConflict& c) { return c.recordID == sent.recordID; });
    document.conflicts.push_back(std::move(conflict));
    adoptServerCopy(document, server, RecordSyncState::conflicted, now, CommercialError::syncConflict().errorDescription());
}

} // namespace

qint64 retryDelaySeconds(qint64 attemptCount)
{
    const qint64 exponent = std::clamp<qint64>(attemptCount, 0, 8);
    return std::min<qint64>(qint64(1) << exponent, 300);
}

CloudSyncService::CloudSyncService(std::shared_ptr<AccountRecordRepository> repository, std::shared_ptr<CloudRecordTransport> transport,
                                   std::shared_ptr<DateProviding> dateProvider, std::shared_ptr<UUIDProviding> uuidProvider)
    : repository_(std::move(repository)), transport_(std::move(transport)), dateProvider_(std::move(dateProvider)),
      uuidProvider_(std::move(uuidProvider))
{
}

QCoro::AsyncGenerator<ChangeHint> CloudSyncService::changeHints(std::stop_token stop)
{
    return transport_->changeHints(std::move(stop));
}

QCoro::Task<> CloudSyncService::reconcile(bool force)
{
    if (stopped_) {
        co_return;
    }
    if (isReconciling_) {
        // A hint or request that arrives during a pass may concern a change
        // the pass has already gone past: book one more pass instead of
        // dropping it.
        passBooked_ = true;
        bookedForce_ = bookedForce_ || force;
        co_return;
    }
    isReconciling_ = true;
    bool passForce = force;
    std::exception_ptr failure;
    for (;;) {
        // The caller's own pass answers first; a booked pass can only add a
        // failure nobody else would hear of, never hide one.
        try {
            co_await runPass(passForce);
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
        if (!passBooked_ || stopped_) {
            break;
        }
        passForce = bookedForce_;
        passBooked_ = false;
        bookedForce_ = false;
    }
    isReconciling_ = false;
    if (failure) {
        std::rethrow_exception(failure);
    }
}

std::optional<std::chrono::milliseconds> CloudSyncService::untilNextRetry() const
{
    if (!nextRetryAt_) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(std::max<qint64>(0, dateProvider_->now().msecsTo(*nextRetryAt_)));
}

QCoro::Task<> CloudSyncService::runPass(bool force)
{
    if (force) {
        co_await requeueOrphanedRecords();
    }
    const bool failed = co_await pushDueMutations(force);
    co_await pullChanges();
    if (failed) {
        throw CommercialError::syncUnavailable();
    }
}

QCoro::Task<> CloudSyncService::requeueOrphanedRecords()
{
    const QDateTime now = dateProvider_->now();
    const QUuid account = repository_->accountID();
    const auto orphans = [](const AccountStoreDocument& document) {
        QSet<QUuid> queued;
        for (const auto& m : document.pendingMutations) {
            queued.insert(m.recordID);
        }
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < document.records.size(); ++i) {
            const LocalRecordEnvelope& envelope = document.records[i];
            const bool waiting = envelope.syncState == RecordSyncState::pending || envelope.syncState == RecordSyncState::syncing
                || envelope.syncState == RecordSyncState::failed;
            if (waiting && !queued.contains(envelope.record.id)) {
                found.push_back(i);
            }
        }
        return found;
    };
    // Looked for first on the shared document: a forced pass of an account
    // whose records all have their mutation (the usual case) writes nothing.
    if (orphans(*co_await repository_->snapshot()).empty()) {
        co_return;
    }
    auto change = [&](AccountStoreDocument& document) -> std::optional<RecordsTouched> {
        const std::vector<std::size_t> found = orphans(document);
        if (found.empty()) {
            return std::nullopt;
        }
        // Each new mutation is queued last, for a record it names.
        RecordsTouched touched;
        touched.queueOfChangedOnly = true;
        for (std::size_t index : found) {
            LocalRecordEnvelope& envelope = document.records.edit(index);
            touched.changed.push_back(envelope.record.id);
            PendingMutation mutation;
            mutation.id = uuidProvider_->makeUUID();
            mutation.ownerID = account;
            mutation.recordID = envelope.record.id;
            mutation.baseVersion = envelope.serverVersion;
            mutation.createdAt = now;
            mutation.attemptCount = 0;
            if (envelope.record.deletedAt) {
                // The record payload carries no deletion time, so a tombstone
                // sent as a create or update would leave the record alive on
                // the server and come back alive with the answer.
                mutation.operation = RecordMutationOperation::delete_;
            } else {
                mutation.operation = envelope.serverVersion ? RecordMutationOperation::update : RecordMutationOperation::create;
                mutation.record = envelope.record;
            }
            document.pendingMutations.push_back(std::move(mutation));
            envelope.syncState = RecordSyncState::pending;
            envelope.safeError.reset();
        }
        return touched;
    };
    co_await repository_->mutateRecords(change);
}

QCoro::Task<bool> CloudSyncService::pushDueMutations(bool force)
{
    const QDateTime now = dateProvider_->now();
    std::vector<PendingMutation> due;
    nextRetryAt_.reset();
    const auto waitsUntil = [this](const QDateTime& at) {
        if (!nextRetryAt_ || at < *nextRetryAt_) {
            nextRetryAt_ = at;
        }
    };
    {
        const std::shared_ptr<const AccountStoreDocument> document = co_await repository_->snapshot();
        for (const auto& m : document->pendingMutations) {
            if (force || !m.nextAttemptAt || *m.nextAttemptAt <= now) {
                due.push_back(m);
            } else {
                waitsUntil(*m.nextAttemptAt);
            }
        }
    }
    std::stable_sort(due.begin(), due.end(), [](const PendingMutation& a, const PendingMutation& b) { return a.createdAt < b.createdAt; });

    bool anyFailed = false;
    // Told once per pass, with a count: a backend that takes nothing would
    // otherwise fill the log with a line or two per record at every retry.
    std::size_t failures = 0;
    std::size_t refusals = 0;
    std::size_t left = 0;
    QString firstFailure;
    // The answers just received, stored together with the marking of the
    // next mutations on their way: a burst of queued changes costs one write
    // per group of mutations, not two per mutation. A record's answer is
    // still stored before its next mutation goes out, so what the store says
    // at any moment is what it said before.
    std::vector<AccountRecordRepository::RecordChange> answered;
    for (std::size_t next = 0; next < due.size() && !stopped_;) {
        // Mutations of different records go out together, each group after
        // the last one's answers: a record's mutations keep their order, and
        // the backend's round trips overlap instead of following each other.
        std::vector<const PendingMutation*> group;
        QSet<QUuid> groupRecords;
        while (next < due.size() && group.size() < kMutationsInFlight && !groupRecords.contains(due[next].recordID)) {
            groupRecords.insert(due[next].recordID);
            group.push_back(&due[next]);
            ++next;
        }
        // A mutation replaced since the snapshot is still sent (its answer
        // rebases the replacement), but one withdrawn with nothing in its
        // place (the user kept the server's copy) must not reach the server.
        std::vector<bool> wanted(group.size(), false);
        const std::vector<AccountRecordRepository::RecordChange> held = std::exchange(answered, {});
        AccountRecordRepository::RecordChange change = [&](AccountStoreDocument& document) -> std::optional<RecordsTouched> {
            // Marking leaves the queue as it is; an answer changes only the
            // queued mutations of its own record.
            RecordsTouched touched;
            touched.queueOfChangedOnly = true;
            storeAnswers(held, document, touched);
            for (std::size_t i = 0; i < group.size(); ++i) {
                const QUuid& recordID = group[i]->recordID;
                wanted[i] = hasQueuedMutation(document, recordID);
                if (!wanted[i]) {
                    continue;
                }
                if (LocalRecordEnvelope* envelope = findEnvelope(document, recordID)) {
                    envelope->syncState = RecordSyncState::syncing;
                    envelope->safeError.reset();
                }
                touched.changed.push_back(recordID);
            }
            return touched;
        };
        co_await repository_->mutateRecords(change);

        // Every call of the group is on its way before the first answer is
        // awaited.
        std::vector<std::pair<const PendingMutation*, QCoro::Task<MutationResult>>> calls;
        for (std::size_t i = 0; i < group.size(); ++i) {
            if (!wanted[i]) {
                continue;
            }
            const PendingMutation& m = *group[i];
            PendingMutation outgoing = m;
            if (m.operation == RecordMutationOperation::update && !m.baseVersion && m.record) {
                // Stored locally but never on the server: the server can only create it.
                outgoing.operation = RecordMutationOperation::create;
            }
            calls.emplace_back(&m, transport_->apply(std::move(outgoing)));
        }
        std::vector<const PendingMutation*> failed;
        for (auto& [m, call] : calls) {
            bool attemptFailed = false;
            try {
                MutationResult result = co_await std::move(call);
                if (result.outcome == MutationOutcome::rejected) {
                    ++refusals;
                }
                if (!stopped_) {
                    answered.push_back(storingAnswer(std::move(result), *m, now, uuidProvider_));
                }
            } catch (const std::exception&) {
                // Any failure here means no usable answer: retried later.
                if (firstFailure.isEmpty()) {
                    firstFailure = describeHandledFailure();
                }
                attemptFailed = true;
            }
            if (attemptFailed) {
                failed.push_back(m);
            }
        }
        if (stopped_) {
            // Answered after the account left: the mutations stay queued and
            // their next sending is answered as duplicates.
            answered.clear();
            break;
        }
        for (const PendingMutation* m : failed) {
            waitsUntil(co_await markRetry(*m, now));
            anyFailed = true;
        }
        failures += failed.size();
        if (!calls.empty() && failed.size() == calls.size()) {
            // Not one call of the group had a usable answer: the backend
            // takes nothing now, and the rest of the queue waits for the
            // retry of these instead of being sent to fail alike.
            left = due.size() - next;
            break;
        }
    }
    if (failures > 0) {
        qCWarning(servicesLog).noquote() << "Could not push" << failures << "changes, sent again after their delay;"
                                         << left << "more wait for them:" << firstFailure;
    }
    if (refusals > 0) {
        qCWarning(servicesLog).noquote() << "The backend refused" << refusals
                                         << "changes; each record says why and is not sent again unchanged";
    }
    if (!answered.empty()) {
        const std::vector<AccountRecordRepository::RecordChange> held = std::move(answered);
        AccountRecordRepository::RecordChange storing = [&held](AccountStoreDocument& document) -> std::optional<RecordsTouched> {
            RecordsTouched touched;
            touched.queueOfChangedOnly = true;
            storeAnswers(held, document, touched);
            return touched;
        };
        co_await repository_->mutateRecords(storing);
    }
    co_return anyFailed;
}

AccountRecordRepository::RecordChange CloudSyncService::storingAnswer(MutationResult result, PendingMutation mutation, QDateTime now,
                                                                      std::shared_ptr<UUIDProviding> uuids)
{
    const bool isDelete = mutation.operation == RecordMutationOperation::delete_;
    // Every outcome touches the one record the mutation is about (the
    // server's copy of it, when adopted, carries the same ID).
    AccountRecordRepository::Change change;
    switch (result.outcome) {
    case MutationOutcome::accepted:
    case MutationOutcome::duplicate:
        if (!result.record) {
            if (!isDelete) {
                throw CommercialError::syncUnavailable();
            }
            change = [mutation, now](AccountStoreDocument& document) { storeDeleteFinished(document, mutation, now); };
            break;
        }
        change = [mutation, now, server = *result.record](AccountStoreDocument& document) {
            storeAccepted(document, mutation, server, now);
        };
        break;

    case MutationOutcome::conflict:
        if (!result.record) {
            if (!isDelete) {
                throw CommercialError::syncUnavailable();
            }
            // The server has no copy left to conflict with.
            change = [mutation, now](AccountStoreDocument& document) { storeDeleteFinished(document, mutation, now); };
            break;
        }
        if (isDelete) {
            change = [mutation, now, server = *result.record, uuids](AccountStoreDocument& document) {
                if (server.deletedAt) {
                    // Deleted on both sides: nothing left to decide.
                    storeAccepted(document, mutation, server, now);
                    return;
                }
                // A refused deletion is shown as a conflict like any other
                // refused change; the local candidate is the tombstone.
                const LocalRecordEnvelope* envelope = storedEnvelope(document, mutation.recordID);
                CloudRecord local = envelope ? envelope->record : server;
                if (!local.deletedAt) {
                    local.deletedAt = mutation.createdAt;
                }
                storeConflict(document, mutation, local, server, now, uuids->makeUUID());
            };
            break;
        }
        if (!mutation.record) {
            throw CommercialError::syncUnavailable();
        }
        change = [mutation, now, server = *result.record, uuids](AccountStoreDocument& document) {
            storeConflict(document, mutation, *mutation.record, server, now, uuids->makeUUID());
        };
        break;

    case MutationOutcome::rejected:
        change = [mutation, now, code = result.safeErrorCode](AccountStoreDocument& document) {
            std::erase_if(document.pendingMutations, [&](const PendingMutation& m) { return m.id == mutation.id; });
            if (LocalRecordEnvelope* envelope = findEnvelope(document, mutation.recordID)) {
                envelope->syncState = RecordSyncState::failed;
                envelope->safeError = code.value_or(kRejectedText);
            }
        };
        break;
    }
    if (!change) {
        throw CommercialError::syncUnavailable();
    }
    // Only the queued mutations of these records change.
    RecordsTouched touched{{mutation.recordID}, {}, true};
    if (result.record && result.record->id != mutation.recordID) {
        touched.changed.push_back(result.record->id);
    }
    return [change = std::move(change), touched = std::move(touched)](AccountStoreDocument& document) -> std::optional<RecordsTouched> {
        change(document);
        return touched;
    };
}

QCoro::Task<QDateTime> CloudSyncService::markRetry(PendingMutation mutation, QDateTime now)
{
    const QDateTime nextAttemptAt = now.addSecs(retryDelaySeconds(mutation.attemptCount));
    auto change = [&](AccountStoreDocument& document) -> std::optional<RecordsTouched> {
        for (auto& queued : document.pendingMutations) {
            if (queued.id == mutation.id) {
                queued.attemptCount += 1;
                queued.nextAttemptAt = nextAttemptAt;
                break;
            }
        }
        if (LocalRecordEnvelope* envelope = findEnvelope(document, mutation.recordID)) {
            envelope->syncState = RecordSyncState::pending;
            envelope->safeError = CommercialError::syncUnavailable().errorDescription();
        }
        return RecordsTouched{{mutation.recordID}, {}, true};
    };
    co_await repository_->mutateRecords(change);
    co_return nextAttemptAt;
}

QCoro::Task<> CloudSyncService::pullChanges()
{
    if (stopped_) {
        co_return;
    }
    try {
        // Page after page until one is not full, so that an account of many
        // pages arrives whole in one pass; a page that moves the cursor no
        // further ends the pass, as a server that keeps answering full pages
        // from one place would otherwise never let it end.
        for (;;) {
            const SyncCursor before = (co_await repository_->snapshot())->cursor;
            const bool mayHaveMore = co_await pullPage();
            if (!mayHaveMore || stopped_)
                break;
            const SyncCursor after = (co_await repository_->snapshot())->cursor;
            if (after.changedAt == before.changedAt && after.recordID == before.recordID
                && after.changedAtText == before.changedAtText)
                break;
        }
    } catch (...) {
        if (!stopped_) {
            lastPullSucceeded_ = false;
        }
        throw;
    }
    if (!stopped_) {
        lastPullSucceeded_ = true;
    }
}

QCoro::Task<bool> CloudSyncService::pullPage()
{
    const SyncCursor cursor = (co_await repository_->snapshot())->cursor;
    const RecordPage page = co_await transport_->pull(cursor);
    if (stopped_) {
        co_return false;
    }
    // A page read with the session of whoever signed in since holds another
    // account's rows, and its cursor is that account's position: none of it
    // enters this account's store.
    const QUuid account = repository_->accountID();
    if (std::any_of(page.records.begin(), page.records.end(), [&](const CloudRecord& r) { return r.ownerID != account; })) {
        throw CommercialError::accountMismatch();
    }
    const auto staysPut = [&page](const SyncCursor& stored) {
        return page.records.empty() && stored.lastFullReconciliationAt && page.nextCursor.changedAt == stored.changedAt
            && page.nextCursor.recordID == stored.recordID && page.nextCursor.changedAtText == stored.changedAtText;
    };
    // Looked at first on the shared document: a change, even one that ends
    // up doing nothing, copies the document while the lists hold it.
    if (staysPut((co_await repository_->snapshot())->cursor)) {
        co_return page.mayHaveMore;
    }
    const QDateTime now = dateProvider_->now();
    // Tells the store which records arrived, so that it keeps just those
    // instead of writing the whole account for one record.
    auto change = [&](AccountStoreDocument& document) -> std::optional<RecordsTouched> {
        // A page that brings nothing and leaves the cursor where it was
        // changes nothing worth a write of the whole store: an idle
        // account's passes touch no file. The first pull is still recorded.
        if (staysPut(document.cursor)) {
            return std::nullopt;
        }
        // A pulled copy leaves the queue as it is.
        RecordsTouched touched;
        touched.queueOfChangedOnly = true;
        QSet<QUuid> queued;
        for (const auto& m : document.pendingMutations) {
            queued.insert(m.recordID);
        }
        // Where each record is stored, looked up once for a page of many
        // (a first pull of a large account) instead of a scan per record.
        QHash<QUuid, std::size_t> positions;
        bool indexed = page.records.size() > 8;
        if (indexed) {
            positions.reserve(qsizetype(document.records.size()));
            for (std::size_t i = 0; i < document.records.size(); ++i) {
                if (positions.contains(document.records[i].record.id)) {
                    // Held twice (a store edited by hand): each record is
                    // found the slow way, which keeps one copy of it.
                    positions.clear();
                    indexed = false;
                    break;
                }
                positions.insert(document.records[i].record.id, i);
            }
        }
        for (const CloudRecord& record : page.records) {
            // A local change still waiting to be pushed wins over the pulled copy.
            if (queued.contains(record.id)) {
                continue;
            }
            touched.changed.push_back(record.id);
            if (!indexed) {
                adoptServerCopy(document, record, RecordSyncState::synchronized, now, std::nullopt);
                continue;
            }
            const auto known = positions.constFind(record.id);
            if (known == positions.cend()) {
                positions.insert(record.id, document.records.size());
            }
            const std::optional<std::size_t> at =
                known == positions.cend() ? std::optional<std::size_t>(document.records.size()) : *known;
            adoptServerCopy(document, record, RecordSyncState::synchronized, now, std::nullopt, at);
        }
        document.cursor = page.nextCursor;
        document.cursor.lastFullReconciliationAt = now;
        return touched;
    };
    co_await repository_->mutateRecords(change);
    co_return page.mayHaveMore;
}

} // namespace tt
