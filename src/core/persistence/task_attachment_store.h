#pragma once

#include "core/persistence/file_manager.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

namespace tt {

// The files attached to tasks: one folder per task under one root, holding
// copies of the files the user chose. Synchronous; two replacements (or a
// replacement and a removal) of the same task must not overlap.
class TaskAttachmentStore final {
public:
    // An absent root means "TackTrove/TaskAttachments" in the user's data folder.
    explicit TaskAttachmentStore(std::optional<QString> rootURL = std::nullopt,
                                 std::shared_ptr<FileManager> fileManager = FileManager::shared());

    const QString& rootURL() const { return rootURL_; }

    // The paths of the files in the task's folder, sorted by name as a file
    // browser sorts them. Never fails: anything unreadable gives an empty list.
    QStringList attachments(const QString& taskID) const;

    // Replaces all of the task's files by copies of `sources`, all or
    // nothing, and returns the new listing. Throws FileSystemError (EINVAL
    // for files given to the empty identifier, which has no folder).
    QStringList replaceAttachments(const QString& taskID, const QStringList& sources);

    // Removes the task's folder; a missing folder is no failure.
    void removeAttachments(const QString& taskID);

    static QString defaultRootURL();

private:
    QString directoryURL(const QString& taskID) const;
    static QString uniqueName(const QString& name, QSet<QString>& usedNames);

    QString rootURL_;
    std::shared_ptr<FileManager> fileManager_;
};

// `replaceAttachments` off the calling thread: copies of large files take a
// while and the store touches nothing shared. False when the files could not
// be copied; the store then leaves the task's folder as it was.
QCoro::Task<bool> copyAttachments(std::shared_ptr<TaskAttachmentStore> store, QString taskID, QStringList sources);

} // namespace tt
