#pragma once

#include "core/async/handled_failure.h"
#include "core/persistence/file_manager.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tt {

// One JSON document held in a file with a backup copy beside it: the reading
// with its fall-back on the backup, and the writing that refreshes the backup
// first. Both store files are built on it; what makes a document acceptable
// (its decoding, version and owner) is the reader each store passes in.
//
// The backup only ever receives a main file that was accepted as a document,
// or any main file when there is no backup yet: a main file that does not
// decode is never copied over a backup.
template <typename Document>
class DocumentFile {
public:
    // Turns the bytes of a file into the document, or throws when they are
    // not an acceptable document (whatever the reason). The bytes are the
    // reader's to drop as soon as it has parsed them.
    using Reader = std::function<Document(QByteArray)>;

    enum class BackupFailure {
        endsTheSave, // a failed refresh of the backup ends the save with its error
        ignored,     // the save goes on without a fresh backup
    };

    enum class Outcome {
        found,    // `document` holds the main file's or the backup's document
        missing,  // no main file, and no backup that could stand in
        unusable, // a main file exists, but neither it nor a backup is acceptable
    };

    struct ReadResult {
        Outcome outcome = Outcome::missing;
        std::optional<Document> document;
        bool fromBackup = false;
    };

    DocumentFile(QString filePath, QString backupPath, std::shared_ptr<FileManager> fileManager, Reader reader,
                 BackupFailure backupFailure)
        : filePath_(std::move(filePath)), backupPath_(std::move(backupPath)),
          fileManager_(std::move(fileManager)), reader_(std::move(reader)),
          backupFailure_(backupFailure)
    {
    }

    const QString& filePath() const { return filePath_; }
    const QString& backupPath() const { return backupPath_; }
    FileManager& fileManager() const { return *fileManager_; }

    // Reads the main file, falling back on the backup when the main file is
    // not acceptable or missing. Changes no file. Every error met on the way
    // is logged with the file's path and the reader's reason, and otherwise
    // dropped: the outcome says what was found.
    ReadResult read()
    {
        // What interrupted saves left behind is of no use to anyone.
        fileManager_->removeTemporaryFiles(filePath_);
        fileManager_->removeTemporaryFiles(backupPath_);
        const bool mainExists = fileManager_->exists(filePath_);
        if (mainExists) {
            if (auto document = tryRead(filePath_)) {
                mainState_ = MainState::accepted;
                return {Outcome::found, std::move(document), false};
            }
            mainState_ = MainState::notAccepted;
        } else {
            mainState_ = MainState::missing;
        }
        // A missing main file with a usable backup beside it means the main
        // file was lost, not that the store is new: the backup stands in, or
        // the next save would bury the last good copy under an empty document.
        if (fileManager_->exists(backupPath_)) {
            if (auto document = tryRead(backupPath_)) {
                qCWarning(servicesLog).noquote() << "Read the backup" << backupPath_ << "in place of" << filePath_;
                return {Outcome::found, std::move(document), true};
            }
        }
        if (mainExists) {
            qCWarning(servicesLog).noquote() << "Neither" << filePath_ << "nor its backup" << backupPath_
                                             << "could be read";
        }
        return {mainExists ? Outcome::unusable : Outcome::missing, std::nullopt, false};
    }

    // Hands a sink to `produce`, which passes it the bytes of the new main
    // file in pieces, and makes them the main file. Once they are all
    // written, the current main file becomes the backup (when it is an
    // acceptable document), and then the new file takes its place. `replaced`
    // runs as soon as the new file is in place, before its permissions are
    // set. A `produce` that throws (a document the reader would refuse, say:
    // see json::Context::refuseUnreadable) leaves both files as they were;
    // when it throws before handing over its first piece, nothing on disk is
    // touched at all.
    using Sink = std::function<void(QByteArrayView)>;
    void write(const std::function<void(const Sink&)>& produce, const std::function<void()>& replaced)
    {
        std::unique_ptr<AtomicWrite> out;
        const Sink sink = [&](QByteArrayView piece) {
            if (!out) {
                fileManager_->createDirectory(folderOf(filePath_), 0700);
                out = fileManager_->beginWrite(filePath_);
            }
            out->write(piece);
        };
        produce(sink);
        if (!out) {
            sink(QByteArrayView());
        }
        // A main file that was not accepted still becomes the backup when
        // there is none: overwriting it would destroy the only copy of data
        // that may yet be repaired by hand.
        if (fileManager_->exists(filePath_) && (mainFileIsAcceptable() || !fileManager_->exists(backupPath_))) {
            try {
                // The main file is only ever replaced, never changed in
                // place, so a second name for it is as good as a copy.
                fileManager_->linkFile(filePath_, backupPath_);
            } catch (const std::exception&) {
                if (backupFailure_ == BackupFailure::endsTheSave) {
                    throw;
                }
                logHandledFailure(servicesLog(), "refresh the backup before a save");
            }
        }
        out->commit([&] {
            mainState_ = MainState::accepted;
            if (replaced) {
                replaced();
            }
        });
        fileManager_->setPermissions(filePath_, 0600);
    }

    // Forgets what is known about the main file, which may have been changed
    // by someone else meanwhile.
    void forgetMainFileState() { mainState_ = MainState::unknown; }

private:
    enum class MainState { unknown, missing, accepted, notAccepted };

    std::optional<Document> tryRead(const QString& path)
    {
        try {
            // Mapped, not copied: the reader decodes the bytes in place
            // while the mapping lasts, and keeps none of them.
            const MappedFile mapped = fileManager_->mapFile(path);
            const QByteArray bytes = mapped.bytes();
            return reader_(bytes);
        } catch (const std::exception&) {
            // What the outcome cannot say: which file, and why.
            qCWarning(servicesLog).noquote() << "Could not read" << path << "and went on without it:"
                                             << describeHandledFailure();
            return std::nullopt;
        }
    }

    bool mainFileIsAcceptable()
    {
        if (mainState_ == MainState::unknown || mainState_ == MainState::missing) {
            // Saved without a load before, or the file appeared meanwhile.
            mainState_ = tryRead(filePath_) ? MainState::accepted : MainState::notAccepted;
        }
        return mainState_ == MainState::accepted;
    }

    static QString folderOf(const QString& path)
    {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash < 0) {
            return QStringLiteral(".");
        }
        return slash == 0 ? QStringLiteral("/") : path.left(slash);
    }

    QString filePath_;
    QString backupPath_;
    std::shared_ptr<FileManager> fileManager_;
    Reader reader_;
    BackupFailure backupFailure_;
    MainState mainState_ = MainState::unknown;
};

} // namespace tt
