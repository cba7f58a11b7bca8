#include "core/persistence/account_file_store.h"

#include "core/json/json.h"
#include "core/models/commercial_error.h"
#include "core/persistence/document_file.h"
#include "core/persistence/store_locations.h"
#include "core/persistence/store_queue.h"
#include "core/text/uuid.h"

#include <QDateTime>

namespace tt {

namespace {

const json::Context kFileContext{json::DateStyle::WholeSecond, true};

QString accountFolder(const QUuid& accountID, const std::optional<QString>& rootDirectory)
{
    const QString root = rootDirectory ? *rootDirectory : AccountFileStore::defaultRootDirectory();
    return root + QLatin1Char('/') + uuidTextLower(accountID);
}

} // namespace

// The store's state. The queue hands it to one step at a time, on whichever
// thread runs that step.
struct AccountFileStore::Core {
    Core(QUuid account, QString filePath, QString backupPath, std::shared_ptr<FileManager> fileManager)
        : accountID(account),
          file(std::move(filePath), std::move(backupPath), std::move(fileManager),
               [this](QByteArray bytes) { return readAccepted(std::move(bytes)); },
               DocumentFile<AccountStoreDocument>::BackupFailure::endsTheSave)
    {
    }

    AccountStoreDocument readAccepted(QByteArray bytes) const
    {
        // Decoded straight from the bytes, which are dropped as soon as the
        // document stands: the file is never held beside a parsed copy of it.
        AccountStoreDocument document = json::decodeBytes<AccountStoreDocument>(bytes, kFileContext);
        bytes = QByteArray();
        if (document.schemaVersion != AccountStoreDocument::currentSchemaVersion) {
            throw CommercialError::unsupportedAccountStoreVersion(document.schemaVersion);
        }
        if (document.accountID != accountID) {
            throw CommercialError::accountMismatch();
        }
        return document;
    }

    const AccountStoreDocument& cached()
    {
        if (cachedDocument) {
            return *cachedDocument;
        }
        auto result = file.read();
        switch (result.outcome) {
        case DocumentFile<AccountStoreDocument>::Outcome::found:
            cachedDocument = std::move(result.document);
            break;
        case DocumentFile<AccountStoreDocument>::Outcome::missing:
            cachedDocument = AccountStoreDocument::empty(accountID, QDateTime::currentDateTimeUtc());
            break;
        case DocumentFile<AccountStoreDocument>::Outcome::unusable:
            throw CommercialError::accountStoreCorrupted();
        }
        return *cachedDocument;
    }

    void save(AccountStoreDocument document)
    {
        if (document.schemaVersion != AccountStoreDocument::currentSchemaVersion) {
            throw CommercialError::unsupportedAccountStoreVersion(document.schemaVersion);
        }
        if (document.accountID != accountID) {
            throw CommercialError::accountMismatch();
        }
        // Written as it is encoded: the file is never held whole in memory.
        // Once the new file is in place it is the stored document, whatever a
        // later step reports: the cache never holds an older one than the disk.
        file.write([&](const auto& sink) { json::encodeInto(document, sink, json::Format::Pretty, kFileContext); },
                   [&] { cachedDocument = std::move(document); });
    }

    const QUuid accountID;
    DocumentFile<AccountStoreDocument> file;
    std::optional<AccountStoreDocument> cachedDocument;
    StoreQueue queue;
};

AccountFileStore::AccountFileStore(QUuid accountID, std::optional<QString> rootDirectory,
                                   std::shared_ptr<FileManager> fileManager)
    : accountID_(accountID),
      fileURL_(accountFolder(accountID, rootDirectory) + QStringLiteral("/account-store.json")),
      backupURL_(accountFolder(accountID, rootDirectory) + QStringLiteral("/account-store.json.backup")),
      core_(std::make_shared<Core>(accountID, fileURL_, backupURL_, std::move(fileManager)))
{
}

QString AccountFileStore::defaultRootDirectory()
{
    return applicationSupportFolder() + QStringLiteral("/OrlinCommercial");
}

QCoro::Task<AccountStoreDocument> AccountFileStore::load()
{
    const std::shared_ptr<Core> core = core_;
    const AsyncLockGuard turn = co_await core->queue.turn();
    auto copy = [core] { return AccountStoreDocument(core->cached()); };
    auto loading = StoreQueue::offThread(std::move(copy));
    AccountStoreDocument document = StoreQueue::take(co_await loading);
    if (document.records.size() >= StoreQueue::largeDocument) {
        StoreQueue::releaseFreedMemorySoon();
    }
    co_return document;
}

QCoro::Task<void> AccountFileStore::save(AccountStoreDocument document)
{
    const std::shared_ptr<Core> core = core_;
    const AsyncLockGuard turn = co_await core->queue.turn();
    const bool large = document.records.size() >= StoreQueue::largeDocument;
    auto write = [core, document = std::move(document)]() mutable { core->save(std::move(document)); };
    auto saving = StoreQueue::offThread(std::move(write));
    StoreQueue::take(co_await saving);
    if (large) {
        StoreQueue::releaseFreedMemorySoon();
    }
}

QCoro::Task<void> AccountFileStore::mutate(Change change)
{
    ChangeIfNeeded always = [change = std::move(change)](AccountStoreDocument& document) {
        change(document);
        return true;
    };
    co_await mutateIfNeeded(std::move(always));
}

QCoro::Task<bool> AccountFileStore::mutateIfNeeded(ChangeIfNeeded change)
{
    const std::shared_ptr<Core> core = core_;
    const AsyncLockGuard turn = co_await core->queue.turn();
    // The cached document itself is changed and saved, not a copy of it (a
    // copy of a large account costs as much as a good part of the write).
    // Until the new file is in place the cache is empty, so when the change
    // or the save fails the next operation reads the file again: the disk
    // still holds the last stored document.
    auto take = [core] {
        core->cached();
        AccountStoreDocument document = std::move(*core->cachedDocument);
        core->cachedDocument.reset();
        return document;
    };
    auto loading = StoreQueue::offThread(std::move(take));
    AccountStoreDocument document = StoreQueue::take(co_await loading);
    // The change belongs to the caller and runs on its thread, between the
    // two steps, while the turn keeps every other operation of this store out.
    if (!change(document)) {
        // Untouched: it is the stored document still, and the cache again.
        core->cachedDocument = std::move(document);
        co_return false;
    }
    const bool large = document.records.size() >= StoreQueue::largeDocument;
    auto write = [core, document = std::move(document)]() mutable { core->save(std::move(document)); };
    auto saving = StoreQueue::offThread(std::move(write));
    StoreQueue::take(co_await saving);
    if (large) {
        StoreQueue::releaseFreedMemorySoon();
    }
    co_return true;
}

QCoro::Task<void> AccountFileStore::clearMemoryCache()
{
    const std::shared_ptr<Core> core = core_;
    const AsyncLockGuard turn = co_await core->queue.turn();
    auto forget = [core] {
        core->cachedDocument.reset();
        core->file.forgetMainFileState();
    };
    auto clearing = StoreQueue::offThread(std::move(forget));
    StoreQueue::take(co_await clearing);
}

} // namespace tt
