#pragma once

#include "core/models/account_store_document.h"

#include <QCoro/QCoroTask>
#include <QUuid>
#include <functional>
#include <memory>

namespace tt {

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
