#pragma once

#include "core/base/error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace tt {

// A failed file-system call, as the operating system reported it.
class FileSystemError : public Error {
public:
    FileSystemError(int code, QString operation, QString path)
        : code_(code), operation_(std::move(operation)), path_(std::move(path)) {}

    // The "no such file" error of an item that must exist, without further detail.
    static FileSystemError noSuchFile();

    int code() const { return code_; } // errno value
    const QString& operation() const { return operation_; }
    const QString& path() const { return path_; }
    bool isNoSuchFile() const;

    QString errorDescription() const override;

private:
    int code_;
    QString operation_;
    QString path_;
};

// One file being replaced atomically: the bytes go to a temporary file
// created 0600 beside it; commit() flushes that file to disk, renames it over
// the target and flushes the folder. Dropped without a commit (or after a
// failed one), the temporary file is removed and the target is untouched.
class AtomicWrite {
public:
    ~AtomicWrite();
    AtomicWrite(const AtomicWrite&) = delete;
    AtomicWrite& operator=(const AtomicWrite&) = delete;

    void write(QByteArrayView bytes);
    // `replaced` runs as soon as the rename has happened, also when flushing
    // the folder fails afterwards.
    void commit(const std::function<void()>& replaced = {});

private:
    friend class FileManager;
    struct State;
    explicit AtomicWrite(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Which file sits at a path, as far as telling one file from the next goes:
// replacing a file (every write of writeFile does) gives another identity.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;
};

// A file's bytes for one reading, mapped from the system's cache of the
// file instead of copied out of it: a large store is neither copied nor
// given fresh memory to be read. A zero byte follows the bytes, as it
// follows a QByteArray's. The stores only ever replace their files, never
// change them in place, so the bytes hold still while they are read.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // The bytes, in place: valid only while this is.
    QByteArray bytes() const { return region_ ? QByteArray::fromRawData(data_, size_) : owned_; }

private:
    friend class FileManager;
    void release();

    void* region_ = nullptr;
    std::size_t regionSize_ = 0;
    // The mapped file, open with a read lease for as long as the mapping
    // lasts (see FileManager::mapFile).
    int leased_ = -1;
    const char* data_ = nullptr;
    qsizetype size_ = 0;
    // A small file (or one that is not a regular file) is simply read.
    QByteArray owned_;
};

// Every file-system call of the stores goes through one of these. The calls
// are virtual so that tests can make a single step fail; the class itself is
// the one implementation, over POSIX.
class FileManager {
public:
    FileManager() = default;
    FileManager(const FileManager&) = delete;
    FileManager& operator=(const FileManager&) = delete;
    virtual ~FileManager() = default;

    // The instance shared by everything that is not given another one.
    static std::shared_ptr<FileManager> shared();

    // Whether anything (file, folder, other) is at `path`; a dangling link is nothing.
    virtual bool exists(const QString& path) const;
    virtual bool isDirectory(const QString& path) const;

    // Creates the folder and every missing folder above it with `mode`; an
    // existing folder is left as it is.
    virtual void createDirectory(const QString& path, mode_t mode = 0700);

    virtual QByteArray readFile(const QString& path) const;
    // The same bytes, mapped rather than copied (see MappedFile).
    virtual MappedFile mapFile(const QString& path) const;

    // Starts replacing the file at `path` so that it holds either its old or
    // its new content, never a mixture (see AtomicWrite). The folder must
    // exist.
    virtual std::unique_ptr<AtomicWrite> beginWrite(const QString& path);

    // beginWrite(), the bytes, commit().
    void writeFile(const QString& path, const QByteArray& bytes, const std::function<void()>& replaced = {});

    // Copies the file `from` to `to` the same way `writeFile` writes (mode
    // 0600, atomic replacement of anything at `to`).
    virtual void copyFile(const QString& from, const QString& to);

    // Makes `to` a second name of the file `from` (a hard link, mode 0600),
    // replacing anything at `to` atomically; where the file system has no hard links,
    // copies as `copyFile` does. The file's content is neither read nor
    // written, so this serves for a backup of a file that is only ever
    // replaced, never changed in place.
    virtual void linkFile(const QString& from, const QString& to);

    // Removes what interrupted writes of `path` left behind: the temporary
    // files `writeFile`, `copyFile` and `linkFile` create beside it, except
    // those a write of this process is using right now. Fails silently.
    virtual void removeTemporaryFiles(const QString& path);
    // The same for every file whose path begins with `pathPrefix` (files
    // named after a content hash, such as the ones a journal sets aside).
    virtual void removeTemporaryFilesOfNamesBeginning(const QString& pathPrefix);

    // Renames an item; `to` must not hold a non-empty folder.
    virtual void moveItem(const QString& from, const QString& to);

    // Removes a file, or a folder with everything in it.
    virtual void removeItem(const QString& path);

    virtual void setPermissions(const QString& path, mode_t mode);

    // The identity of the file at `path`; none when nothing is there.
    virtual std::optional<FileIdentity> identity(const QString& path) const;

    // Adds the bytes at the end of the file at `path` (created 0600 when
    // missing, its folder flushed then) and flushes them to disk before
    // returning. The folder must exist. A failure may leave part of the
    // bytes written.
    virtual void appendToFile(const QString& path, QByteArrayView bytes);

    // Makes a file at `path` (mode 0600) holding `bytes`, whole or not at
    // all, and flushed with its name; false, having changed nothing, when
    // something is at `path` already. The folder must exist.
    virtual bool createFile(const QString& path, QByteArrayView bytes);

    // Cuts the file at `path` back to `size` bytes and flushes it: what a
    // failed append added is taken off again.
    virtual void truncateFile(const QString& path, qint64 size);
    // Writes `bytes` as the whole of the small file at `path` (made if need
    // be, private), over what it held and in place, without waiting for the
    // disk: for a note a crash may take back, never seen half written.
    virtual void overwriteFile(const QString& path, QByteArrayView bytes);

    // Names of the entries of a folder, without those that begin with a dot.
    virtual QStringList contentsOfDirectory(const QString& path) const;
};

} // namespace tt
