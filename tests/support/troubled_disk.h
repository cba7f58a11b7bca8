#pragma once

#include "core/persistence/file_manager.h"
#include "core/services/interfaces/account_record_repository.h"
#include "support/run_task.h"

#include <QFile>
#include <QString>
#include <atomic>
#include <cerrno>

namespace tt::test {

// The real file manager over a disk that can be made full (writes that need
// room fail with ENOSPC; renames, removals and truncation still work, as on
// a real full disk) or read-only (every change fails with EROFS). An append
// on a full disk writes half its bytes before it fails, as a disk that runs
// out in the middle of a line does.
class TroubledDisk final : public FileManager {
public:
    enum class State { fine, full, readOnly };
    std::atomic<State> state{State::fine};

    void createDirectory(const QString& path, mode_t mode) override
    {
        if (!isDirectory(path))
            refuse(path, true);
        FileManager::createDirectory(path, mode);
    }
    std::unique_ptr<AtomicWrite> beginWrite(const QString& path) override
    {
        refuse(path, true);
        return FileManager::beginWrite(path);
    }
    void copyFile(const QString& from, const QString& to) override
    {
        refuse(to, true);
        FileManager::copyFile(from, to);
    }
    void linkFile(const QString& from, const QString& to) override
    {
        refuse(to, false);
        FileManager::linkFile(from, to);
    }
    void moveItem(const QString& from, const QString& to) override
    {
        refuse(from, false);
        FileManager::moveItem(from, to);
    }
    void removeItem(const QString& path) override
    {
        refuse(path, false);
        FileManager::removeItem(path);
    }
    void truncateFile(const QString& path, qint64 size) override
    {
        refuse(path, false);
        FileManager::truncateFile(path, size);
    }
    void appendToFile(const QString& path, QByteArrayView bytes) override
    {
        if (state == State::full) {
            FileManager::appendToFile(path, bytes.first(bytes.size() / 2));
            throw FileSystemError(ENOSPC, QStringLiteral("write"), path);
        }
        refuse(path, true);
        FileManager::appendToFile(path, bytes);
    }
    bool createFile(const QString& path, QByteArrayView bytes) override
    {
        refuse(path, true);
        return FileManager::createFile(path, bytes);
    }

private:
    // A change of the folder fails when it is read-only; one that needs
    // room fails when the disk is full.
    void refuse(const QString& path, bool needsRoom) const
    {
        if (state == State::readOnly)
            throw FileSystemError(EROFS, QStringLiteral("write"), path);
        if (state == State::full && needsRoom)
            throw FileSystemError(ENOSPC, QStringLiteral("write"), path);
    }
};

// Gives the record at `index` a new title through the store, as a change
// the user made.
inline void retitle(AccountRecordRepository& store, std::size_t index, const QString& title)
{
    AccountRecordRepository::RecordChange change = [&](AccountStoreDocument& document) -> std::optional<RecordsTouched> {
        LocalRecordEnvelope& envelope = document.records.edit(index);
        envelope.record.title = title;
        return RecordsTouched{{envelope.record.id}, {}};
    };
    runTask(store.mutateRecords(change));
}

// Fills the file system under `path` to the last byte it hands out, with
// the file at `path`; false when the file cannot be made.
inline bool fillToTheLastByte(const QString& path)
{
    QFile fill(path);
    if (!fill.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(4096, 'x');
    while (fill.write(block) == block.size() && fill.flush()) {
    }
    while (fill.write("x", 1) == 1 && fill.flush()) {
    }
    return true;
}

} // namespace tt::test
