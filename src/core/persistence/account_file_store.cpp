#include "core/persistence/account_file_store.h"

#include "core/json/json.h"
#include "core/models/commercial_error.h"
#include "core/persistence/document_file.h"
#include "core/persistence/store_locations.h"
#include "core/persistence/store_queue.h"
#include "core/text/uuid.h"

#include <QDateTime>

#include <atomic>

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

    const std::shared_ptr<AccountStoreDocument>& cached()
    {
        if (cachedDocument) {
            return cachedDocument;
        }
        auto result = file.read();
        switch (result.outcome) {
        case DocumentFile<AccountStoreDocument>::Outcome::found:
            cachedDocument = std::make_shared<AccountStoreDocument>(std::move(*result.document));
            break;
        case DocumentFile<AccountStoreDocument>::Outcome::missing:
            cachedDocument =
                std::make_shared<AccountStoreDocument>(AccountStoreDocument::empty(accountID, QDateTime::currentDateTimeUtc()));
            break;
        case DocumentFile<AccountStoreDocument>::Outcome::unusable:
            throw CommercialError::accountStoreCorrupted();
        }
        return cachedDocument;
    }

    // The cached document, taken out of the cache to be changed: the cached
    // one itself while no snapshot of it is held, otherwise a copy, so that
    // a snapshot never changes under its reader. `shared` keeps the cached
    // one for a change that finds nothing to do.
    struct Taken {
        std::shared_ptr<AccountStoreDocument> document;
        std::shared_ptr<AccountStoreDocument> shared;
    };
    Taken take()
    {
        Taken taken{cached(), {}};
        cachedDocument.reset();
        // Only this store hands out references, and only within its turn,
        // so a count of one stays one. Readers on other threads let go with
        // a releasing decrement; the fence orders their last reads before
        // the change made here.
        if (taken.document.use_count() == 1) {
            std::atomic_thread_fence(std::memory_order_acquire);
            return taken;
        }
        taken.shared = std::move(taken.document);
        taken.document = std::make_shared<AccountStoreDocument>(*taken.shared);
        return taken;
    }

    void save(std::shared_ptr<AccountStoreDocument> document)
    {
        if (document->schemaVersion != AccountStoreDocument::currentSchemaVersion) {
            throw CommercialError::unsupportedAccountStoreVersion(document->schemaVersion);
        }
        if (document->accountID != accountID) {
            throw CommercialError::accountMismatch();
        }
        // Written as it is encoded: the file is never held whole in memory.
        // Once the new file is in place it is the stored document, whatever a
        // later step reports: the cache never holds an older one than the disk.
        file.write([&](const auto& sink) { json::encodeInto(*document, sink, json::Format::Pretty, kFileContext); },
                   [&] { cachedDocument = std::move(document); });
    }

    const QUuid accountID;
    DocumentFile<AccountStoreDocument> file;
    // Shared with the snapshots handed out, and changed in place only while
    // none of them is held (see take()).
    std::shared_ptr<AccountStoreDocument> cachedDocument;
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
    auto copy = [core] { return AccountStoreDocument(*core->cached()); };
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
    auto write = [core, document = std::move(document)]() mutable {
        core->save(std::make_shared<AccountStoreDocument>(std::move(document)));
    };
    auto saving = StoreQueue::offThread(std::move(write));
    StoreQueue::take(co_await saving);
    if (large) {
        StoreQueue::releaseFreedMemorySoon();
    }
}

QCoro::Task<std::shared_ptr<const AccountStoreDocument>> AccountFileStore::snapshot()
{
    const std::shared_ptr<Core> core = core_;
    const AsyncLockGuard turn = co_await core->queue.turn();
    // Within the turn no step runs elsewhere: the cache is read here.
    if (core->cachedDocument) {
        co_return std::shared_ptr<const AccountStoreDocument>(core->cachedDocument);
    }
    auto read = [core] { return std::shared_ptr<const AccountStoreDocument>(core->cached()); };
    auto reading = StoreQueue::offThread(std::move(read));
    std::shared_ptr<const AccountStoreDocument> document = StoreQueue::take(co_await reading);
    // Reading a large file freed a great deal (its bytes, the decoding).
    if (document->records.size() >= StoreQueue::largeDocument) {
        StoreQueue::releaseFreedMemorySoon();
    }
    co_return document;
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
    // copy of a large account costs as much as a good part of the write),
    // unless a snapshot of it is held. Until the new file is in place the
    // cache is empty, so when the change or the save fails the next
    // operation reads the file again: the disk still holds the last stored
    // document.
    auto take = [core] { return core->take(); };
    auto loading = StoreQueue::offThread(std::move(take));
    Core::Taken taken = StoreQueue::take(co_await loading);
    // The change belongs to the caller and runs on its thread, between the
    // two steps, while the turn keeps every other operation of this store out.
    if (!change(*taken.document)) {
        // Untouched: it is the stored document still, and the cache again;
        // the one its snapshots hold when there are any, so that they still
        // read as current.
        const bool copied = bool(taken.shared);
        core->cachedDocument = copied ? std::move(taken.shared) : std::move(taken.document);
        if (copied && core->cachedDocument->records.size() >= StoreQueue::largeDocument) {
            taken.document.reset();
            StoreQueue::releaseFreedMemorySoon();
        }
        co_return false;
    }
    taken.shared.reset();
    const bool large = taken.document->records.size() >= StoreQueue::largeDocument;
    auto write = [core, document = std::move(taken.document)]() mutable { core->save(std::move(document)); };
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
