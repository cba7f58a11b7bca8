#include "core/persistence/file_capture_store.h"

#include "core/json/json.h"
#include "core/models/orlin_error.h"
#include "core/persistence/store_locations.h"

#include <algorithm>

namespace tt {

FileCaptureStore::FileCaptureStore(std::optional<QString> fileURL, std::shared_ptr<FileManager> fileManager)
    : file_(fileURL ? *fileURL : defaultFileURL(), (fileURL ? *fileURL : defaultFileURL()) + QStringLiteral(".backup"),
            std::move(fileManager), [](const QByteArray& bytes) { return decodeCaptureStoreFile(bytes); },
            DocumentFile<StoreDocument>::BackupFailure::ignored)
{
}

QString FileCaptureStore::defaultFileURL()
{
    return applicationSupportFolder() + QStringLiteral("/Orlin/orlin-store.json");
}

StoreDocument FileCaptureStore::loadDocument()
{
    if (cachedDocument_) {
        return *cachedDocument_;
    }
    auto result = file_.read();
    switch (result.outcome) {
    case DocumentFile<StoreDocument>::Outcome::found:
        cachedDocument_ = std::move(result.document);
        break;
    case DocumentFile<StoreDocument>::Outcome::missing:
        cachedDocument_ = StoreDocument{};
        break;
    case DocumentFile<StoreDocument>::Outcome::unusable:
        throw OrlinError::storeCorrupted();
    }
    return *cachedDocument_;
}

void FileCaptureStore::saveDocument(const StoreDocument& document)
{
    if (document.schemaVersion != StoreDocument::currentSchemaVersion) {
        throw OrlinError::unsupportedStoreVersion(document.schemaVersion);
    }
    const QByteArray bytes = json::encodeBytes(document, json::Format::Pretty, json::Context{json::DateStyle::WholeSecond});
    // Once the new file is in place it is the stored document, whatever a
    // later step reports: the cache never holds an older one than the disk.
    file_.write(bytes, [&] { cachedDocument_ = document; });
}

QCoro::Task<StoreDocument> FileCaptureStore::load()
{
    co_return loadDocument();
}

QCoro::Task<void> FileCaptureStore::save(StoreDocument document)
{
    saveDocument(document);
    co_return;
}

QCoro::Task<void> FileCaptureStore::upsert(Capture capture)
{
    StoreDocument document = loadDocument();
    auto existing = std::find_if(document.captures.begin(), document.captures.end(),
                                 [&](const Capture& stored) { return stored.id == capture.id; });
    if (existing != document.captures.end()) {
        *existing = std::move(capture);
    } else {
        document.captures.push_back(std::move(capture));
    }
    std::stable_sort(document.captures.begin(), document.captures.end(),
                     [](const Capture& a, const Capture& b) { return a.createdAt > b.createdAt; });
    saveDocument(document);
    co_return;
}

QCoro::Task<void> FileCaptureStore::deleteCapture(QUuid id)
{
    StoreDocument document = loadDocument();
    std::erase_if(document.captures, [&](const Capture& stored) { return stored.id == id; });
    saveDocument(document);
    co_return;
}

QCoro::Task<void> FileCaptureStore::saveDestinations(std::optional<DestinationSet> destinations)
{
    StoreDocument document = loadDocument();
    document.destinations = std::move(destinations);
    saveDocument(document);
    co_return;
}

} // namespace tt
