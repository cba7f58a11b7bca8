#pragma once

#include "core/persistence/file_manager.h"

#include <QByteArray>
#include <QString>
#include <cerrno>
#include <memory>

namespace tt::test {

// The real file manager, counting the whole-file writes and the appends a
// store makes; it can also refuse to read a journal, as a disk error would.
class CountingFileManager final : public FileManager {
public:
    std::unique_ptr<AtomicWrite> beginWrite(const QString& path) override
    {
        ++wholeWrites;
        return FileManager::beginWrite(path);
    }
    void appendToFile(const QString& path, QByteArrayView bytes) override
    {
        ++appends;
        FileManager::appendToFile(path, bytes);
    }
    QByteArray readFile(const QString& path) const override
    {
        if (journalUnreadable && path.endsWith(QLatin1String(".journal")))
            throw FileSystemError(EIO, QStringLiteral("read"), path);
        return FileManager::readFile(path);
    }
    MappedFile mapFile(const QString& path) const override
    {
        if (journalUnreadable && path.endsWith(QLatin1String(".journal")))
            throw FileSystemError(EIO, QStringLiteral("read"), path);
        if (path.endsWith(QLatin1String("/account-store.json")))
            ++mainFileReads;
        return FileManager::mapFile(path);
    }
    int wholeWrites = 0;
    // Whole reads of an account's main file.
    mutable int mainFileReads = 0;
    int appends = 0;
    bool journalUnreadable = false;
};

} // namespace tt::test
