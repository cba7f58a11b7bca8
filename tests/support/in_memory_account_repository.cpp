/*
 * Keeps one account document in memory and counts what is done to it. An operation first raises
 * its call counter, then asks its failure script, and only then touches the document, so failed
 * calls are counted but change nothing. The mutating calls edit a copy and pass it to store(), the
 * one place here that checks and replaces the document.
 */
#include "support/in_memory_account_repository.h"

#include "core/models/commercial_error.h"

namespace tt::test {

InMemoryAccountRecordRepository::InMemoryAccountRecordRepository(QUuid accountID, QDateTime createdAt)
    : document(AccountStoreDocument::empty(accountID, createdAt)), accountID_(accountID)
{
}

// The account is read from the member because `stored` has already been moved from. This relies on
// `document` being declared before accountID_.
InMemoryAccountRecordRepository::InMemoryAccountRecordRepository(AccountStoreDocument stored)
    : document(std::move(stored)), accountID_(document.accountID)
{
}

// Both checks come before the move, so a rejected candidate leaves the document and writeCount
// untouched.
void InMemoryAccountRecordRepository::store(AccountStoreDocument candidate)
{
    if (candidate.schemaVersion != AccountStoreDocument::currentSchemaVersion) {
        throw CommercialError::unsupportedAccountStoreVersion(candidate.schemaVersion);
    }
    if (candidate.accountID != accountID_) {
        throw CommercialError::accountMismatch();
    }
    document = std::move(candidate);
    ++writeCount;
}

QCoro::Task<AccountStoreDocument> InMemoryAccountRecordRepository::load()
{
    ++loadCount;
    loadFailures.next();
    // A copy: QCoro's return_value(U&&) would move a named member out.
    co_return AccountStoreDocument(document);
}

QCoro::Task<void> InMemoryAccountRecordRepository::save(AccountStoreDocument candidate)
{
    ++saveCount;
    saveFailures.next();
    store(std::move(candidate));
    co_return;
}

QCoro::Task<void> InMemoryAccountRecordRepository::mutate(Change change)
{
    ++mutateCount;
    mutateFailures.next();
    AccountStoreDocument candidate = document;
    change(candidate);
    store(std::move(candidate));
    co_return;
}

QCoro::Task<bool> InMemoryAccountRecordRepository::mutateIfNeeded(ChangeIfNeeded change)
{
    ++mutateCount;
    mutateFailures.next();
    AccountStoreDocument candidate = document;
    // Edits made to the copy are dropped when the change reports false.
    if (!change(candidate))
        co_return false;
    store(std::move(candidate));
    co_return true;
}

QCoro::Task<bool> InMemoryAccountRecordRepository::mutateRecords(RecordChange change)
{
    ++mutateCount;
    mutateFailures.next();
    AccountStoreDocument candidate = document;
    std::optional<RecordsTouched> touched = change(candidate);
    if (!touched)
        co_return false;
    store(std::move(candidate));
    // Set only after store() has succeeded, so a rejected document leaves the previous value in
    // place.
    lastTouched = std::move(touched);
    co_return true;
}

QCoro::Task<void> InMemoryAccountRecordRepository::clearMemoryCache()
{
    ++clearCount;
    co_return;
}

} // namespace tt::test
