#pragma once

#include "core/models/capture.h"
#include "core/models/notion_destinations.h"
#include "core/persistence/file_manager.h"
#include "core/services/interfaces/capture_repository.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>

namespace tt {

// The captures made on this machine and the Notion connection, in one file
// ("orlin-store.json" in the folder "Orlin" of the user's data folder unless
// another is given) with the previous file kept beside it as
// "<file>.backup". Version-2 documents are read and written; a version-1
// file is read and upgraded in memory. Once a document is held in memory the
// file is never read again. Operations run whole, one at a time, in the order
// they were called, with their file work off the calling thread; two
// operations of one store never interleave.
class FileCaptureStore final : public CaptureRepository {
public:
    explicit FileCaptureStore(std::optional<QString> fileURL = std::nullopt,
                              std::shared_ptr<FileManager> fileManager = FileManager::shared());
    FileCaptureStore(const FileCaptureStore&) = delete;
    FileCaptureStore& operator=(const FileCaptureStore&) = delete;

    const QString& fileURL() const { return fileURL_; }
    const QString& backupURL() const { return backupURL_; }

    // Fails only with OrlinError::storeCorrupted.
    QCoro::Task<StoreDocument> load() override;
    // OrlinError::unsupportedStoreVersion for a document of another version
    // (nothing touched); file-system errors as FileSystemError; a document
    // whose file would not read back (json::DecodingError, nothing touched).
    QCoro::Task<void> save(StoreDocument document) override;
    // Replaces the first capture with the same id or appends it, then orders
    // the captures newest first (stable).
    QCoro::Task<void> upsert(Capture capture) override;
    // Removes every capture with the id; saves also when none matched.
    QCoro::Task<void> deleteCapture(QUuid id) override;
    QCoro::Task<void> saveDestinations(std::optional<DestinationSet> destinations) override;
    QCoro::Task<StoreDocument> mutate(Change change) override;

    static QString defaultFileURL();

private:
    struct Core;

    QString fileURL_;
    QString backupURL_;
    // Everything the operations touch; held by each operation under way.
    std::shared_ptr<Core> core_;
};

} // namespace tt
