#pragma once

#include "core/models/account_store_document.h"

#include <QCoro/QCoroTask>
#include <QUuid>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tt {

// What a change did to the records of a document: the ones it replaced or
// added and the ones it took out, each by ID. The document's other parts
// (the queue, the conflicts, the cursor, the settings) are small and count
// as changed whole by any change.
struct RecordsTouched {
    std::vector<QUuid> changed;
    std::vector<QUuid> removed;
    // The change touched only the queued mutations of the `changed` records
    // (if any): a store may then keep just those instead of the whole queue.
    bool queueOfChangedOnly = false;
};

// The records of a store as they are now, told against an earlier answer.
struct RecordsUpdate {
    // The store's count of stored changes; handed back as `since` to learn
    // what changed after this answer.
    quint64 revision = 0;
    // `records` holds every record, in stored order (a first answer, or the
    // store cannot tell what changed); otherwise only the records changed
    // since, as stored now, and `removed` those no longer stored.
    bool whole = true;
    // Shared with the store: a later change there copies a record before
    // changing it, so these stay as they were answered.
    RecordEnvelopes records;
    std::vector<QUuid> removed;
    // Always whole: there are few of them.
    std::vector<SynchronizationConflict> conflicts;

    // Nothing changed in the records since the answer asked about.
    bool unchanged() const { return !whole && records.empty() && removed.empty(); }
};

// The per-account store of one signed-in account. Every read-modify-write of
// the document goes through mutate(), which runs with no other operation of
// the same store in between.
class AccountRecordRepository {
public:
    // Changes the document in place; may throw, and then nothing is saved.
    using Change = std::function<void(AccountStoreDocument&)>;

    virtual ~AccountRecordRepository() = default;

    // The account whose document the store holds; never changes.
    virtual QUuid accountID() const = 0;
    // A store without a file yields a fresh document for accountID() without
    // writing it; an unreadable document without a usable backup fails with
    // CommercialError::accountStoreCorrupted.
    virtual QCoro::Task<AccountStoreDocument> load() = 0;
    // True, once, after a read took the backup copy in place of a main file
    // that was missing or unusable: the user is told, as the newest changes
    // may be missing.
    virtual bool takeRestoredFromBackup() { return false; }
    // True, once, after a read found recent changes it could not take in
    // and kept them aside: the user is told, as they may be missing.
    virtual bool takeChangesKeptAside() { return false; }
    // Once, after a read that had to leave something it keeps as it was
    // because the disk took no write (full, or a read-only folder): the
    // error, which names the place. The records still read; the user is
    // told why changes fail until space or permission returns.
    virtual std::exception_ptr takeStorageProblem() { return nullptr; }
    // Fails with unsupportedAccountStoreVersion or accountMismatch, writing
    // nothing, for a document of another version or account.
    virtual QCoro::Task<void> save(AccountStoreDocument document) = 0;
    // Loads, applies the change and saves; failures of any step are passed on.
    virtual QCoro::Task<void> mutate(Change change) = 0;
    // A change that may find nothing to do says so by returning false; the
    // store then writes nothing (the whole file is spared). True when the
    // document was saved.
    using ChangeIfNeeded = std::function<bool(AccountStoreDocument&)>;
    virtual QCoro::Task<bool> mutateIfNeeded(ChangeIfNeeded change) = 0;
    // A change that tells what it touched, or nullopt when it found nothing
    // to do (nothing is written then). A store may keep just what was
    // touched instead of writing the whole document. True when stored.
    using RecordChange = std::function<std::optional<RecordsTouched>(AccountStoreDocument&)>;
    virtual QCoro::Task<bool> mutateRecords(RecordChange change)
    {
        ChangeIfNeeded whole = [change = std::move(change)](AccountStoreDocument& document) {
            return change(document).has_value();
        };
        co_return co_await mutateIfNeeded(std::move(whole));
    }
    // The records as stored now: what changed since the answer that gave
    // `since`, or everything (see RecordsUpdate). Nothing in it changes with the store
    // once answered. Fails like load().
    virtual QCoro::Task<RecordsUpdate> recordsSince(std::optional<quint64> since)
    {
        (void)since;
        AccountStoreDocument document = co_await load();
        RecordsUpdate update;
        update.records = std::move(document.records);
        update.conflicts = std::move(document.conflicts);
        co_return update;
    }
    // The stored document as it is now, shared and never changed: a later
    // change of the store makes a new document and leaves this one as it
    // was, for as long as anyone holds it. A store that keeps its document
    // in memory hands out that document itself, and the same one again until
    // something changes, so a reader tells "nothing changed" by comparing
    // pointers. Fails like load().
    virtual QCoro::Task<std::shared_ptr<const AccountStoreDocument>> snapshot()
    {
        co_return std::make_shared<const AccountStoreDocument>(co_await load());
    }
    // Forgets the copy kept in memory so that the next load() reads the file.
    virtual QCoro::Task<void> clearMemoryCache() = 0;

protected:
    AccountRecordRepository() = default;
    AccountRecordRepository(const AccountRecordRepository&) = default;
    AccountRecordRepository& operator=(const AccountRecordRepository&) = default;
};

} // namespace tt
