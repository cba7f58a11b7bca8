#pragma once

#include "core/persistence/file_manager.h"

#include <QString>
#include <cerrno>
#include <map>
#include <mutex>

namespace tt::test {

// The real file manager, except that one chosen call fails with an I/O
// error: the way to reach failure paths that permissions cannot reach when
// the tests run as root.
class FaultyFileManager : public FileManager {
public:
    enum class Op { createDirectory, readFile, writeFile, copyFile, linkFile, moveItem, removeItem, setPermissions };

    // The `nth` call of `op` from now on fails (1 = the next one).
    void failOn(Op op, int nth = 1)
    {
        std::lock_guard guard(lock_);
        failAt_[op] = calls_[op] + nth;
    }
    void reset()
    {
        std::lock_guard guard(lock_);
        failAt_.clear();
    }
    int calls(Op op) const
    {
        std::lock_guard guard(lock_);
        auto it = calls_.find(op);
        return it == calls_.end() ? 0 : it->second;
    }

    void createDirectory(const QString& path, mode_t mode) override
    {
        check(Op::createDirectory, path);
        FileManager::createDirectory(path, mode);
    }
    QByteArray readFile(const QString& path) const override
    {
        const_cast<FaultyFileManager*>(this)->check(Op::readFile, path);
        return FileManager::readFile(path);
    }
    // A mapping reads the file as well.
    MappedFile mapFile(const QString& path) const override
    {
        const_cast<FaultyFileManager*>(this)->check(Op::readFile, path);
        return FileManager::mapFile(path);
    }
    std::unique_ptr<AtomicWrite> beginWrite(const QString& path) override
    {
        check(Op::writeFile, path);
        return FileManager::beginWrite(path);
    }
    void copyFile(const QString& from, const QString& to) override
    {
        check(Op::copyFile, to);
        FileManager::copyFile(from, to);
    }
    void linkFile(const QString& from, const QString& to) override
    {
        check(Op::linkFile, to);
        FileManager::linkFile(from, to);
    }
    void moveItem(const QString& from, const QString& to) override
    {
        check(Op::moveItem, from);
        FileManager::moveItem(from, to);
    }
    void removeItem(const QString& path) override
    {
        check(Op::removeItem, path);
        FileManager::removeItem(path);
    }
    void setPermissions(const QString& path, mode_t mode) override
    {
        check(Op::setPermissions, path);
        FileManager::setPermissions(path, mode);
    }

private:
    // Store operations call in from the stores' threads, one at a time.
    void check(Op op, const QString& path)
    {
        std::lock_guard guard(lock_);
        const int call = ++calls_[op];
        auto it = failAt_.find(op);
        if (it != failAt_.end() && it->second == call) {
            throw FileSystemError(EIO, QStringLiteral("test"), path);
        }
    }

    mutable std::mutex lock_;
    std::map<Op, int> calls_;
    std::map<Op, int> failAt_;
};

} // namespace tt::test
