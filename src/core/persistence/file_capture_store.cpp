/*
 * Keeps one document of captures and destinations in a JSON file and in a memory cache, and offers
 * asynchronous operations to read, replace and edit it. Each operation awaits its turn in the
 * queue, hands a closure working on the shared Core to StoreQueue::offThread, and passes the
 * outcome through StoreQueue::take. Edits alter a copy of the cached document, which Core::save
 * then writes and moves into the cache. Core has no lock of its own, so it may be touched only
 * while a turn is held.
 */
#include "core/persistence/file_capture_store.h"

#include "core/json/json.h"
#include "core/models/orlin_error.h"
#include "core/persistence/document_file.h"
#include "core/persistence/store_locations.h"
#include "core/persistence/store_queue.h"

#include <algorithm>

namespace tt {

namespace {

const json::Context kCaptureFileContext{json::DateStyle::WholeSecond, true};

} // namespace

// The store's state. The queue hands it to one step at a time, on whichever
// thread runs that step.
struct FileCaptureStore::Core {
    Core(QString filePath, QString backupPath, std::shared_ptr<FileManager> fileManager)
        : file(std::move(filePath), std::move(backupPath), std::move(fileManager),
               [](QByteArray bytes) { return decodeCaptureStoreFile(bytes); },
               DocumentFile<StoreDocument>::BackupFailure::ignored)
    {
    }

    // The reference points into the cache and the next save replaces what it refers to, so callers
    // copy the document before their step ends.
    const StoreDocument& cached()
    {
        if (cachedDocument) {
            return *cachedDocument;
        }
        auto result = file.read();
        switch (result.outcome) {
        case DocumentFile<StoreDocument>::Outcome::found:
            cachedDocument = std::move(result.document);
            break;
        // A missing file counts as an empty document, which is cached like a loaded one.
        case DocumentFile<StoreDocument>::Outcome::missing:
            cachedDocument = StoreDocument{};
            break;
        // The cache stays empty here, so the next operation tries the file again.
        case DocumentFile<StoreDocument>::Outcome::unusable:
            throw OrlinError::storeCorrupted();
        }
        return *cachedDocument;
    }

    // The encoder reads the document by reference and the second callback moves it away, so that
    // callback must not run before encoding has finished.
    void save(StoreDocument document)
    {
        if (document.schemaVersion != StoreDocument::currentSchemaVersion) {
            throw OrlinError::unsupportedStoreVersion(document.schemaVersion);
        }
        // Written as it is encoded: the file is never held whole in memory.
        // Once the new file is in place it is the stored document, whatever a
        // later step reports: the cache never holds an older one than the disk.
        file.write([&](const auto& sink) { json::encodeInto(document, sink, json::Format::Pretty, kCaptureFileContext); },
                   [&] { cachedDocument = std::move(document); });
    }

    // Loads, changes a copy and saves it, all in one step.
    template <typename Change>
    void change(Change&& apply)
    {
        // Working on a copy leaves the cache as it was when the change or the write throws before
        // the new file is in place.
        StoreDocument document = cached();
        apply(document);
        save(std::move(document));
    }

    DocumentFile<StoreDocument> file;
    // Empty until a first successful read or save.
    std::optional<StoreDocument> cachedDocument;
    StoreQueue queue;
};

FileCaptureStore::FileCaptureStore(std::optional<QString> fileURL, std::shared_ptr<FileManager> fileManager)
    : fileURL_(fileURL ? *fileURL : defaultFileURL()), backupURL_(fileURL_ + QStringLiteral(".backup")),
      core_(std::make_shared<Core>(fileURL_, backupURL_, std::move(fileManager)))
{
}

QString FileCaptureStore::defaultFileURL()
{
    return applicationSupportFolder() + QStringLiteral("/Orlin/orlin-store.json");
}

QCoro::Task<StoreDocument> FileCaptureStore::load()
{
    // The coroutine holds its own reference, so Core survives if the store is destroyed meanwhile.
    // Locals are destroyed in reverse order, so the turn ends before the Core that owns its queue
    // can go; keep this order in the other operations too.
    const std::shared_ptr<Core> core = core_;
    const AsyncLockGuard turn = co_await core->queue.turn();
    auto copy = [core] { return StoreDocument(core->cached()); };
    auto loading = StoreQueue::offThread(std::move(copy));
    co_return StoreQueue::take(co_await loading);
}

QCoro::Task<void> FileCaptureStore::save(StoreDocument document)
{
    const std::shared_ptr<Core> core = core_;
    const AsyncLockGuard turn = co_await core->queue.turn();
    // Without mutable the captured document would be const, and the move would silently become a
    // copy.
    auto write = [core, document = std::move(document)]() mutable { core->save(std::move(document)); };
    auto saving = StoreQueue::offThread(std::move(write));
    StoreQueue::take(co_await saving);
}

QCoro::Task<void> FileCaptureStore::upsert(Capture capture)
{
    const std::shared_ptr<Core> core = core_;
    const AsyncLockGuard turn = co_await core->queue.turn();
    auto work = [core, capture = std::move(capture)]() mutable {
        core->change([&capture](StoreDocument& document) {
            auto existing = std::find_if(document.captures.begin(), document.captures.end(),
                                         [&](const Capture& stored) { return stored.id == capture.id; });
            if (existing != document.captures.end()) {
                *existing = std::move(capture);
            } else {
                document.captures.push_back(std::move(capture));
            }
            // With stored times 30 and 20, a new capture of time 20 is appended and stays last:
            // equal times keep their order.
            std::stable_sort(document.captures.begin(), document.captures.end(),
                             [](const Capture& a, const Capture& b) { return a.createdAt > b.createdAt; });
        });
    };
    auto saving = StoreQueue::offThread(std::move(work));
    StoreQueue::take(co_await saving);
}

QCoro::Task<void> FileCaptureStore::deleteCapture(QUuid id)
{
    const std::shared_ptr<Core> core = core_;
    const AsyncLockGuard turn = co_await core->queue.turn();
    auto work = [core, id] {
        core->change([id](StoreDocument& document) {
            std::erase_if(document.captures, [&](const Capture& stored) { return stored.id == id; });
        });
    };
    auto saving = StoreQueue::offThread(std::move(work));
    StoreQueue::take(co_await saving);
}

QCoro::Task<void> FileCaptureStore::saveDestinations(std::optional<DestinationSet> destinations)
{
    const std::shared_ptr<Core> core = core_;
    const AsyncLockGuard turn = co_await core->queue.turn();
    auto work = [core, destinations = std::move(destinations)]() mutable {
        // An empty optional is stored like any other value; it does not mean "leave unchanged".
        core->change([&destinations](StoreDocument& document) { document.destinations = std::move(destinations); });
    };
    auto saving = StoreQueue::offThread(std::move(work));
    StoreQueue::take(co_await saving);
}

QCoro::Task<StoreDocument> FileCaptureStore::mutate(Change change)
{
    const std::shared_ptr<Core> core = core_;
    const AsyncLockGuard turn = co_await core->queue.turn();
    auto copy = [core] { return StoreDocument(core->cached()); };
    auto loading = StoreQueue::offThread(std::move(copy));
    StoreDocument document = StoreQueue::take(co_await loading);
    // The change belongs to the caller and runs on its thread, between the
    // two steps, while the turn keeps every other operation of this store out.
    if (!change(document)) {
        // The returned copy includes whatever the change altered before it returned false, though
        // none of it reaches the cache or the file.
        co_return document;
    }
    // Captured by copy, because the document is still needed as the result after the save has
    // consumed its own.
    auto write = [core, document]() mutable { core->save(std::move(document)); };
    auto saving = StoreQueue::offThread(std::move(write));
    StoreQueue::take(co_await saving);
    co_return document;
}

} // namespace tt
