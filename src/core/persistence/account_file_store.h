#pragma once

#include "core/models/account_store_document.h"
#include "core/persistence/file_manager.h"
#include "core/services/interfaces/account_record_repository.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace tt {

// One signed-in account's document in "account-store.json", with the previous
// file kept as "account-store.json.backup", inside a folder named by the
// account's identifier in lower case. A change that tells which records it
// touched (mutateRecords()) is appended to "account-store.json.journal"
// beside them instead of rewriting the whole file; the journal is folded
// into the main file (an ordinary save) once it grows, on
// clearMemoryCache(), when the store goes and at every whole save. Readers
// of the main file alone see everything once it is folded. Keeps the last document it loaded or
// saved in memory. Operations run whole, one at a time, in the order they
// were called; their file work (reading, decoding, encoding, writing) runs
// off the calling thread, so a large store never holds up the interface. A
// mutate() loads, changes and saves with nothing of the same store in
// between; its change runs on the calling thread. A store that is dropped
// while operations are under way lets them finish.
class AccountFileStore final : public AccountRecordRepository {
public:
    // An absent root means "OrlinCommercial" in the user's data folder; a given
    // root is used as it is. Touches no file.
    explicit AccountFileStore(QUuid accountID, std::optional<QString> rootDirectory = std::nullopt,
                              std::shared_ptr<FileManager> fileManager = FileManager::shared());
    AccountFileStore(const AccountFileStore&) = delete;
    AccountFileStore& operator=(const AccountFileStore&) = delete;

    QUuid accountID() const override { return accountID_; }
    const QString& fileURL() const { return fileURL_; }
    const QString& backupURL() const { return backupURL_; }
    const QString& journalURL() const { return journalURL_; }

    // The cached document; otherwise the main file's, or the backup's when
    // the main file is missing or unusable (neither file changes), or a new
    // empty document (not written). Fails with
    // CommercialError::accountStoreCorrupted when nothing usable is there.
    QCoro::Task<AccountStoreDocument> load() override;
    bool takeRestoredFromBackup() override;
    // True, once, after a read kept aside journal entries that it could not
    // replay: lines that did not read or check out, or a journal written over
    // another main file (not one left over from a fold).
    bool takeChangesKeptAside() override;
    // Once, after a read that could not keep aside journal lines or a
    // journal (a full disk, a read-only folder): the file-system error.
    std::exception_ptr takeStorageProblem() override;

    // Refuses a document of another version (unsupportedAccountStoreVersion)
    // or account (accountMismatch) before touching anything; otherwise keeps
    // the current file as the backup, writes the new one atomically (0600 in
    // a 0700 folder) and caches the document. File-system errors pass up as
    // FileSystemError. A document whose file would not read back fails with
    // json::DecodingError before anything is touched.
    QCoro::Task<void> save(AccountStoreDocument document) override;

    // load(), the change, save(); when the change throws nothing is saved.
    // After a change or save that failed, the next operation reads the file
    // again instead of its cached document.
    QCoro::Task<void> mutate(Change change) override;
    // mutate(), without the save when the change found nothing to do.
    QCoro::Task<bool> mutateIfNeeded(ChangeIfNeeded change) override;

    // As mutateIfNeeded(), but the change is appended to the journal: the
    // records it touched and the document's other parts. The whole file is
    // written instead when there is no journal to add to (no main file yet,
    // a document read from the backup, a journal that did not read back
    // whole) or when the journal would grow past a quarter of the main file (at
    // least 64 KB, at most 4 MB), which folds it.
    QCoro::Task<bool> mutateRecords(RecordChange change) override;

    // What changed since `since`, told from the changes this store made
    // itself; everything after a read of the file, a whole save or a change
    // that did not tell what it touched.
    QCoro::Task<RecordsUpdate> recordsSince(std::optional<quint64> since) override;

    // The cached document itself (loaded as load() does); a change copies it
    // first only while a snapshot of it is held.
    QCoro::Task<std::shared_ptr<const AccountStoreDocument>> snapshot() override;

    // How many times a change had to copy the whole document because a
    // snapshot of it was held.
    quint64 documentCopies() const;

    // Folds the journal into the main file; the next load() reads the file again.
    QCoro::Task<void> clearMemoryCache() override;

    static QString defaultRootDirectory();

private:
    struct Core;
    QCoro::Task<bool> change(RecordChange change, bool tellsTouched);

    QUuid accountID_;
    QString fileURL_;
    QString backupURL_;
    QString journalURL_;
    // Everything the operations touch; held by each operation under way.
    std::shared_ptr<Core> core_;
};

} // namespace tt
