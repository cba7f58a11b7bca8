#include "core/persistence/task_attachment_store.h"

#include "core/async/handled_failure.h"
#include "core/persistence/store_locations.h"
#include "core/text/text.h"
#include "core/text/uuid.h"

#include <QCollator>
#include <QDir>
#include <QLocale>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cerrno>
#include <exception>

namespace tt {

namespace {

QString lastPathComponent(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// A name that begins with a dot would be copied and then never listed again;
// such a file is attached under its name without the leading dots.
QString visibleName(const QString& name)
{
    qsizetype start = 0;
    while (start < name.size() && name.at(start) == QLatin1Char('.')) {
        ++start;
    }
    const QString rest = name.mid(start);
    return rest.isEmpty() ? QStringLiteral("attachment") : rest;
}

QCollator fileBrowserCollator()
{
    QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C) {
        // The POSIX locale collates by code point; a file browser does not.
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    }
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    return collator;
}

} // namespace

TaskAttachmentStore::TaskAttachmentStore(std::optional<QString> rootURL, std::shared_ptr<FileManager> fileManager)
    : rootURL_(rootURL ? *rootURL : defaultRootURL()),
      fileManager_(std::move(fileManager))
{
}

QString TaskAttachmentStore::defaultRootURL()
{
    return applicationSupportFolder() + QStringLiteral("/TackTrove/TaskAttachments");
}

// The empty identifier has no folder of its own: its hexadecimal form is
// empty, which would name the root that holds every task's folder. Listing
// it, removing it or replacing its files must never reach the other tasks.
QString TaskAttachmentStore::directoryURL(const QString& taskID) const
{
    return rootURL_ + QLatin1Char('/') + QString::fromLatin1(taskID.toUtf8().toHex());
}

QString TaskAttachmentStore::uniqueName(const QString& name, QSet<QString>& usedNames)
{
    if (!usedNames.contains(text::lowercased(name))) {
        usedNames.insert(text::lowercased(name));
        return name;
    }
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? name : name.left(dot);
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1);
    for (qint64 n = 2;; ++n) {
        QString candidate = base + QLatin1Char(' ') + QString::number(n);
        if (!extension.isEmpty()) {
            candidate += QLatin1Char('.') + extension;
        }
        const QString key = text::lowercased(candidate);
        if (!usedNames.contains(key)) {
            usedNames.insert(key);
            return candidate;
        }
    }
}

QStringList TaskAttachmentStore::attachments(const QString& taskID) const
{
    if (taskID.isEmpty()) {
        return {};
    }
    const QString folder = directoryURL(taskID);
    if (!fileManager_->exists(folder)) {
        return {}; // a task without attachments has no folder
    }
    QStringList names;
    try {
        names = fileManager_->contentsOfDirectory(folder);
    } catch (const std::exception&) {
        logHandledFailure(servicesLog(), "list a task's attachments");
        return {};
    }
    const QCollator collator = fileBrowserCollator();
    std::stable_sort(names.begin(), names.end(),
                     [&collator](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    QStringList paths;
    paths.reserve(names.size());
    for (const QString& name : names) {
        paths.append(folder + QLatin1Char('/') + name);
    }
    return paths;
}

QStringList TaskAttachmentStore::replaceAttachments(const QString& taskID, const QStringList& sources)
{
    fileManager_->createDirectory(rootURL_, 0700);
    const QString folder = directoryURL(taskID);
    if (sources.isEmpty()) {
        if (!taskID.isEmpty() && fileManager_->exists(folder)) {
            fileManager_->removeItem(folder);
        }
        return {};
    }
    if (taskID.isEmpty()) {
        throw FileSystemError(EINVAL, QStringLiteral("attach files without a task identifier in"), rootURL_);
    }

    const QString staging = rootURL_ + QStringLiteral("/.staging-") + uuidText(QUuid::createUuid()); // The system's own: a scratch name, only unique.
    fileManager_->createDirectory(staging, 0700);
    try {
        QSet<QString> usedNames;
        for (const QString& source : sources) {
            const QString path = QDir::cleanPath(source);
            if (!fileManager_->exists(path) || fileManager_->isDirectory(path)) {
                throw FileSystemError::noSuchFile();
            }
            const QString name = uniqueName(visibleName(lastPathComponent(path)), usedNames);
            fileManager_->copyFile(path, staging + QLatin1Char('/') + name);
        }

        // The old folder is set aside rather than removed, so that a failed
        // move of the new one can put it back: the task never ends up
        // without attachments because a step failed.
        if (fileManager_->exists(folder)) {
            const QString previous = rootURL_ + QStringLiteral("/.previous-") + uuidText(QUuid::createUuid()); // The system's own: a scratch name, only unique.
            fileManager_->moveItem(folder, previous);
            try {
                fileManager_->moveItem(staging, folder);
            } catch (const std::exception&) {
                try {
                    fileManager_->moveItem(previous, folder);
                } catch (const std::exception&) {
                    logHandledFailure(servicesLog(), "put a task's previous attachments back");
                }
                throw;
            }
            try {
                fileManager_->removeItem(previous);
            } catch (const std::exception&) {
                // The new attachments are in place; a leftover hidden folder
                // in the root is never listed.
                logHandledFailure(servicesLog(), "remove a task's previous attachments");
            }
        } else {
            fileManager_->moveItem(staging, folder);
        }
    } catch (...) {
        try {
            if (fileManager_->exists(staging)) {
                fileManager_->removeItem(staging);
            }
        } catch (const std::exception&) {
            logHandledFailure(servicesLog(), "remove a task's staged attachments");
        }
        throw;
    }
    return attachments(taskID);
}

void TaskAttachmentStore::removeAttachments(const QString& taskID)
{
    if (taskID.isEmpty()) {
        return;
    }
    const QString folder = directoryURL(taskID);
    if (fileManager_->exists(folder)) {
        fileManager_->removeItem(folder);
    }
}

QCoro::Task<bool> copyAttachments(std::shared_ptr<TaskAttachmentStore> store, QString taskID, QStringList sources)
{
    // The work and its future are named values: GCC 12 destroys the
    // captures of a lambda temporary in a co_await expression twice.
    std::function<bool()> copy = [store, taskID, sources]() {
        try {
            store->replaceAttachments(taskID, sources);
            return true;
        } catch (...) {
            logHandledFailure(servicesLog(), "copy a task's attachments");
            return false;
        }
    };
    QFuture<bool> copying = QtConcurrent::run(std::move(copy));
    co_return co_await copying;
}

} // namespace tt
