#include "core/persistence/file_manager.h"

#include "core/persistence/store_queue.h"

#include <QFile>
#include <QRandomGenerator>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <csignal>
#include <fcntl.h>
#include <algorithm>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tt {

FileSystemError FileSystemError::noSuchFile()
{
    return FileSystemError(ENOENT, {}, {});
}

bool FileSystemError::isNoSuchFile() const
{
    return code_ == ENOENT;
}

QString FileSystemError::errorDescription() const
{
    const QString reason = QString::fromLocal8Bit(std::strerror(code_));
    if (operation_.isEmpty() && path_.isEmpty()) {
        return reason;
    }
    return QStringLiteral("Could not %1 \"%2\": %3").arg(operation_, path_, reason);
}

namespace {

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

[[noreturn]] void fail(const char* operation, const QString& path, int code = errno)
{
    throw FileSystemError(code, QString::fromLatin1(operation), path);
}

QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        return QStringLiteral(".");
    }
    if (slash == 0) {
        return QStringLiteral("/");
    }
    return path.left(slash);
}

QString nameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

void writeAll(int fd, const char* data, size_t size, const QString& path)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("write", path);
        }
        data += n;
        size -= size_t(n);
    }
}

// Closes the descriptor when the scope ends unless it was closed on purpose.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    int release()
    {
        const int value = fd;
        fd = -1;
        return value;
    }
};

void syncFolder(const QString& folder)
{
    Descriptor dir{::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0) {
        fail("open folder", folder);
    }
    if (::fsync(dir.fd) != 0) {
        fail("flush folder", folder);
    }
}

// The temporary files of writes under way in this process, which
// removeTemporaryFiles() must leave alone. A name is entered before its file
// is created and leaves once the file has been renamed or removed.
std::mutex temporaryFilesLock;
std::set<QByteArray>& temporaryFilesInUse()
{
    static std::set<QByteArray> paths;
    return paths;
}

// The temporary files made for `path` are named ".<name>.tmp-" followed by
// six letters or digits, in the folder of `path`.
QByteArray temporaryPrefix(const QString& path)
{
    return nativePath(folderOf(path) + QLatin1String("/.") + nameOf(path) + QLatin1String(".tmp-"));
}

// A temporary name for `path` reserved for this process until destroyed.
class TemporaryName {
public:
    // Calls `create(name)` with fresh names until it succeeds (returns
    // true) or fails with anything but EEXIST (returns false, errno set).
    template <typename Create>
    TemporaryName(const QString& path, Create&& create)
    {
        static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        const QByteArray prefix = temporaryPrefix(path);
        for (int attempt = 0; attempt < 100; ++attempt) {
            QByteArray name = prefix;
            for (int i = 0; i < 6; ++i) {
                name += letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
            }
            {
                std::lock_guard guard(temporaryFilesLock);
                if (!temporaryFilesInUse().insert(name).second) {
                    continue;
                }
            }
            name_ = name;
            if (create(name_.constData())) {
                created_ = true;
                return;
            }
            const int code = errno;
            release();
            errno = code;
            if (code != EEXIST) {
                return;
            }
        }
        errno = EEXIST;
    }
    ~TemporaryName() { release(); }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;

    bool created() const { return created_; }
    const QByteArray& name() const { return name_; }

private:
    void release()
    {
        if (!name_.isEmpty()) {
            std::lock_guard guard(temporaryFilesLock);
            temporaryFilesInUse().erase(name_);
        }
    }

    QByteArray name_;
    bool created_ = false;
};

// A new, empty file under a temporary name for `path`, open for writing.
// The caller removes it when it does not give it another name.
struct TemporaryFile {
    explicit TemporaryFile(const QString& path)
        : name(path, [this](const char* temporary) {
              // Created with mode 0600 (less only under an unusual umask,
              // which the fchmod below corrects before any byte is written).
              file.fd = ::open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
              return file.fd >= 0;
          })
    {
        if (!name.created()) {
            fail("create a temporary file in", folderOf(path));
        }
        if (::fchmod(file.fd, 0600) != 0) {
            const int code = errno;
            ::unlink(name.name().constData());
            fail("set permissions of", QFile::decodeName(name.name()), code);
        }
    }

    // Declared first: the name is taken once the file is open.
    Descriptor file;
    TemporaryName name;
};

// The one atomic replacement used by every file this program writes.
void replaceAtomically(const QString& path, const std::function<void(int fd, const QString& tempPath)>& fill,
                       const std::function<void()>& replaced)
{
    const QString folder = folderOf(path);
    TemporaryFile temporary(path);
    Descriptor& file = temporary.file;
    const QByteArray& tempName = temporary.name.name();
    const QString tempPath = QFile::decodeName(tempName);
    bool renamed = false;
    try {
        fill(file.fd, tempPath);
        if (::fsync(file.fd) != 0) {
            fail("flush", tempPath);
        }
        if (::close(file.release()) != 0) {
            fail("close", tempPath);
        }
        if (::rename(tempName.constData(), nativePath(path).constData()) != 0) {
            fail("move into place", path);
        }
        renamed = true;
    } catch (...) {
        if (!renamed) {
            ::unlink(tempName.constData());
        }
        throw;
    }
    if (replaced) {
        replaced();
    }
    syncFolder(folder);
}

} // namespace

std::shared_ptr<FileManager> FileManager::shared()
{
    static const std::shared_ptr<FileManager> instance = std::make_shared<FileManager>();
    return instance;
}

bool FileManager::exists(const QString& path) const
{
    struct stat info {};
    return ::stat(nativePath(path).constData(), &info) == 0;
}

bool FileManager::isDirectory(const QString& path) const
{
    struct stat info {};
    return ::stat(nativePath(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

void FileManager::createDirectory(const QString& path, mode_t mode)
{
    if (isDirectory(path)) {
        return;
    }
    const QString parent = folderOf(path);
    if (parent != path && !parent.isEmpty()) {
        createDirectory(parent, mode);
    }
    const QByteArray native = nativePath(path);
    if (::mkdir(native.constData(), mode) != 0) {
        const int code = errno;
        if (code == EEXIST && isDirectory(path)) {
            return; // made by someone else meanwhile
        }
        fail("create folder", path, code);
    }
    // mkdir honours the umask; the folder gets exactly the asked mode.
    if (::chmod(native.constData(), mode) != 0) {
        fail("set permissions of", path);
    }
}

namespace {

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14; older kernels refuse it, and nothing changes
#endif

// Gives a large, fresh buffer its memory in one call before the file is read
// into it: taking a fault for each of its pages costs a large store's read
// about half its time. Only a hint; the read works the same without it.
void populate(QByteArray& buffer)
{
    const auto pageSize = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    if (buffer.size() < qsizetype(64 * pageSize))
        return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(buffer.data()) + pageSize - 1) & ~(pageSize - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(buffer.data()) + std::uintptr_t(buffer.size())) & ~(pageSize - 1);
    (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

} // namespace

QByteArray FileManager::readFile(const QString& path) const
{
    Descriptor file{::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        fail("open", path);
    }
    // Read straight into a buffer of the file's size: growing it piece by
    // piece copies a large store several times over.
    struct stat info {};
    qsizetype expected = 0;
    if (::fstat(file.fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        info.st_size < std::numeric_limits<qsizetype>::max() / 2) {
        expected = qsizetype(info.st_size);
    }
    // One byte more than expected, so that a file that grew meanwhile is
    // noticed without a second buffer.
    QByteArray result(std::max<qsizetype>(expected + 1, 4096), Qt::Uninitialized);
    populate(result);
    qsizetype filled = 0;
    for (;;) {
        if (filled == result.size()) {
            result.resize(result.size() * 2);
        }
        const ssize_t n = ::read(file.fd, result.data() + filled, std::size_t(result.size() - filled));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("read", path);
        }
        if (n == 0) {
            break;
        }
        filled += n;
    }
    result.truncate(filled);
    return result;
}

MappedFile::~MappedFile() { release(); }

MappedFile::MappedFile(MappedFile&& other) noexcept { *this = std::move(other); }

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    if (this != &other) {
        release();
        region_ = std::exchange(other.region_, nullptr);
        regionSize_ = std::exchange(other.regionSize_, 0);
        leased_ = std::exchange(other.leased_, -1);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        owned_ = std::move(other.owned_);
    }
    return *this;
}

void MappedFile::release()
{
    if (region_) {
        ::munmap(region_, regionSize_);
        region_ = nullptr;
    }
    if (leased_ >= 0) {
        // Closing the file ends the lease; a writer it held back goes on.
        ::close(leased_);
        leased_ = -1;
    }
}

MappedFile FileManager::mapFile(const QString& path) const
{
    MappedFile mapped;
    Descriptor file{::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        fail("open", path);
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) {
        fail("read", path);
    }
    const auto pageSize = qsizetype(::sysconf(_SC_PAGESIZE));
    // Mapping a few pages saves nothing over reading them.
    const auto small = [&] {
        return !S_ISREG(info.st_mode) || info.st_size < 16 * pageSize
               || info.st_size >= std::numeric_limits<qsizetype>::max() / 2;
    };
    // A file cut short in place while it is mapped (a copy written over it
    // with cp, say) would kill the process with SIGBUS at the first page
    // past its new end, where a read only sees a damaged file the store
    // knows how to go without. A read lease holds back whoever opens the
    // file to write or cut it until the mapping ends; the kernel tells the
    // holder with a signal, SIGURG here, which a process ignores unless it
    // asks for it. Where no lease can be had (the file already open for
    // writing, a file system without leases), the file is read.
    if (small() || ::fcntl(file.fd, F_SETSIG, SIGURG) != 0 || ::fcntl(file.fd, F_SETLEASE, F_RDLCK) != 0) {
        mapped.owned_ = FileManager::readFile(path);
        return mapped;
    }
    mapped.leased_ = file.release();
    // The file may have changed between the first look and the lease.
    if (::fstat(mapped.leased_, &info) != 0) {
        fail("read", path);
    }
    if (small()) {
        mapped.release();
        mapped.owned_ = FileManager::readFile(path);
        return mapped;
    }
    const auto size = qsizetype(info.st_size);
    // Room for the file and at least one byte after it, taken first as
    // zero pages: the file then goes over their start, and the zero after
    // its end is either past its end in its last page or the next zero page.
    const auto regionSize = std::size_t((size / pageSize + 1) * pageSize);
    void* region = ::mmap(nullptr, regionSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) {
        fail("read", path);
    }
    mapped.region_ = region;
    mapped.regionSize_ = regionSize;
    // Every page is put in place at once, instead of a fault for each of
    // them as it is first read.
    if (::mmap(region, std::size_t(size), PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, mapped.leased_, 0)
        == MAP_FAILED) {
        fail("read", path);
    }
    mapped.data_ = static_cast<const char*>(region);
    mapped.size_ = size;
    return mapped;
}

struct AtomicWrite::State {
    QString path;
    std::optional<TemporaryName> temporary;
    Descriptor file;
    bool done = false;
    // Bytes written, and how many of them the disk was asked to take already.
    off_t written = 0;
    off_t handedToDisk = 0;
};

namespace {

// A large file goes to the disk while the rest of it is still being made,
// so that the flush before the rename finds little left to wait for.
constexpr off_t kWritebackStep = 1 << 20;

} // namespace

AtomicWrite::AtomicWrite(std::unique_ptr<State> state) : state_(std::move(state)) {}

AtomicWrite::~AtomicWrite()
{
    if (!state_->done) {
        ::close(state_->file.release());
        ::unlink(state_->temporary->name().constData());
    }
}

void AtomicWrite::write(QByteArrayView bytes)
{
    State& s = *state_;
    writeAll(s.file.fd, bytes.data(), size_t(bytes.size()), QFile::decodeName(s.temporary->name()));
    s.written += off_t(bytes.size());
    if (s.written - s.handedToDisk >= kWritebackStep) {
        // Only starts the writing and does not wait for it; the fsync in
        // commit() is still what makes the file safe. A refusal costs nothing
        // but the head start.
        (void)::sync_file_range(s.file.fd, s.handedToDisk, s.written - s.handedToDisk, SYNC_FILE_RANGE_WRITE);
        s.handedToDisk = s.written;
    }
}

void AtomicWrite::commit(const std::function<void()>& replaced)
{
    State& s = *state_;
    const QByteArray& tempName = s.temporary->name();
    const QString tempPath = QFile::decodeName(tempName);
    if (::fsync(s.file.fd) != 0) {
        fail("flush", tempPath);
    }
    if (::close(s.file.release()) != 0) {
        fail("close", tempPath);
    }
    if (::rename(tempName.constData(), nativePath(s.path).constData()) != 0) {
        fail("move into place", s.path);
    }
    s.done = true;
    if (replaced) {
        replaced();
    }
    syncFolder(folderOf(s.path));
}

std::unique_ptr<AtomicWrite> FileManager::beginWrite(const QString& path)
{
    auto state = std::make_unique<AtomicWrite::State>();
    state->path = path;
    // Created with mode 0600 (less only under an unusual umask, which the
    // fchmod below corrects before any byte is written).
    Descriptor& file = state->file;
    state->temporary.emplace(path, [&file](const char* name) {
        file.fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        return file.fd >= 0;
    });
    if (!state->temporary->created()) {
        fail("create a temporary file in", folderOf(path));
    }
    std::unique_ptr<AtomicWrite> write(new AtomicWrite(std::move(state)));
    if (::fchmod(write->state_->file.fd, 0600) != 0) {
        fail("set permissions of", QFile::decodeName(write->state_->temporary->name()));
    }
    return write;
}

void FileManager::writeFile(const QString& path, const QByteArray& bytes, const std::function<void()>& replaced)
{
    const std::unique_ptr<AtomicWrite> write = beginWrite(path);
    write->write(bytes);
    write->commit(replaced);
}

void FileManager::copyFile(const QString& from, const QString& to)
{
    // Opened without blocking, so that a pipe or device in the source's
    // place is refused below instead of hanging the copy.
    Descriptor source{::open(nativePath(from).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (source.fd < 0) {
        fail("open", from);
    }
    struct stat info {};
    if (::fstat(source.fd, &info) != 0) {
        fail("read", from);
    }
    if (S_ISDIR(info.st_mode)) {
        fail("copy", from, EISDIR);
    }
    if (!S_ISREG(info.st_mode)) {
        fail("copy", from, EINVAL);
    }
    replaceAtomically(
        to,
        [&](int fd, const QString& tempPath) {
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::read(source.fd, buffer, sizeof buffer);
                if (n < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    fail("read", from);
                }
                if (n == 0) {
                    break;
                }
                writeAll(fd, buffer, size_t(n), tempPath);
            }
        },
        {});
}

namespace {

// Unlinks on the stores' threads, so that the blocks of a large file are
// freed while its caller goes on. A failure leaves a temporary file behind,
// which the next removeTemporaryFiles() takes.
void removeInBackground(QByteArray name)
{
    (void)QtConcurrent::run(&storeThreadPool(), [name = std::move(name)] { ::unlink(name.constData()); });
}

} // namespace

void FileManager::linkFile(const QString& from, const QString& to)
{
    const QByteArray source = nativePath(from);
    int code = 0;
    const TemporaryName temporary(to, [&](const char* name) {
        const bool linked = ::link(source.constData(), name) == 0;
        code = linked ? 0 : errno;
        return linked;
    });
    if (!temporary.created()) {
        if (code == EPERM || code == EXDEV || code == ENOTSUP || code == EOPNOTSUPP || code == EMLINK) {
            copyFile(from, to); // no hard links here
            return;
        }
        fail("link", from, code != 0 ? code : errno);
    }
    // Owner-only like every copy, also when the file was made by someone
    // else; the file is about to be replaced under its first name anyway.
    if (::chmod(temporary.name().constData(), 0600) != 0) {
        const int error = errno;
        ::unlink(temporary.name().constData());
        fail("move into place", to, error);
    }
    // The file the link replaces keeps a name of its own until the rename
    // is done, and is removed afterwards on another thread: a rename that
    // drops the last name of a large file frees all its blocks before it
    // returns, which would make the caller (a save) wait for it. Should the
    // process end first, the name is an interrupted write's left-over and
    // goes with the next removeTemporaryFiles().
    const QByteArray target = nativePath(to);
    const TemporaryName replaced(to, [&](const char* name) { return ::link(target.constData(), name) == 0; });
    if (::rename(temporary.name().constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.name().constData());
        if (replaced.created()) {
            ::unlink(replaced.name().constData());
        }
        fail("move into place", to, error);
    }
    if (replaced.created()) {
        removeInBackground(replaced.name());
    }
}

namespace {

// Removes the files of `folder` whose names `isTemporary` accepts, except
// those a write of this process is using right now. Fails silently.
template <typename Accept>
void removeStaleTemporaryFiles(const QByteArray& folder, Accept&& isTemporary)
{
    DIR* dir = ::opendir(folder.constData());
    if (dir == nullptr) {
        return;
    }
    std::vector<QByteArray> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (isTemporary(name)) {
            stale.push_back(folder + '/' + name);
        }
    }
    ::closedir(dir);
    std::lock_guard guard(temporaryFilesLock);
    for (const QByteArray& file : stale) {
        struct stat info {};
        if (!temporaryFilesInUse().count(file) && ::lstat(file.constData(), &info) == 0 && S_ISREG(info.st_mode)) {
            ::unlink(file.constData());
        }
    }
}

// Whether `name` ends in a temporary file's ".tmp-" and six letters or digits.
bool hasTemporarySuffix(const QByteArray& name)
{
    static const QByteArray marker = QByteArrayLiteral(".tmp-");
    if (name.size() < marker.size() + 6 || name.sliced(name.size() - 6 - marker.size(), marker.size()) != marker) {
        return false;
    }
    return std::all_of(name.end() - 6, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

} // namespace

void FileManager::removeTemporaryFiles(const QString& path)
{
    const QByteArray prefix = temporaryPrefix(path);
    const QByteArray namePrefix = prefix.mid(prefix.lastIndexOf('/') + 1);
    removeStaleTemporaryFiles(nativePath(folderOf(path)), [&](const QByteArray& name) {
        return name.size() == namePrefix.size() + 6 && name.startsWith(namePrefix);
    });
}

void FileManager::removeTemporaryFilesOfNamesBeginning(const QString& pathPrefix)
{
    const QByteArray namePrefix = '.' + nativePath(nameOf(pathPrefix));
    removeStaleTemporaryFiles(nativePath(folderOf(pathPrefix)), [&](const QByteArray& name) {
        return name.startsWith(namePrefix) && !name.contains('/') && hasTemporarySuffix(name);
    });
}

void FileManager::moveItem(const QString& from, const QString& to)
{
    if (::rename(nativePath(from).constData(), nativePath(to).constData()) != 0) {
        fail("move", from);
    }
}

void FileManager::removeItem(const QString& path)
{
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(nativePath(path).toStdString()), error);
    if (error) {
        fail("remove", path, error.value());
    }
}

void FileManager::setPermissions(const QString& path, mode_t mode)
{
    if (::chmod(nativePath(path).constData(), mode) != 0) {
        fail("set permissions of", path);
    }
}

std::optional<FileIdentity> FileManager::identity(const QString& path) const
{
    struct stat info {};
    if (::stat(nativePath(path).constData(), &info) != 0) {
        return std::nullopt;
    }
    return FileIdentity{quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
                        qint64(info.st_mtim.tv_sec) * 1000000000 + qint64(info.st_mtim.tv_nsec)};
}

void FileManager::appendToFile(const QString& path, QByteArrayView bytes)
{
    const QByteArray name = nativePath(path);
    Descriptor file{::open(name.constData(), O_WRONLY | O_APPEND | O_CLOEXEC)};
    bool created = false;
    if (file.fd < 0 && errno == ENOENT) {
        file.fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        created = true;
    }
    if (file.fd < 0) {
        fail("open", path);
    }
    writeAll(file.fd, bytes.data(), size_t(bytes.size()), path);
    if (::fdatasync(file.fd) != 0) {
        fail("flush", path);
    }
    // A new file's name must survive a crash as well as its bytes.
    if (created) {
        syncFolder(folderOf(path));
    }
}

bool FileManager::createFile(const QString& path, QByteArrayView bytes)
{
    const QString folder = folderOf(path);
    const TemporaryFile temporary(path);
    const QString tempPath = QFile::decodeName(temporary.name.name());
    // Written under a name of its own, then given its real name by a link,
    // which fails when the name is taken: nobody ever sees part of it, and
    // nothing that stands at `path` is replaced. The temporary name goes
    // whatever happens.
    struct Unlink {
        const QByteArray& name;
        ~Unlink() { ::unlink(name.constData()); }
    } unlinkTemporary{temporary.name.name()};
    writeAll(temporary.file.fd, bytes.data(), size_t(bytes.size()), tempPath);
    if (::fdatasync(temporary.file.fd) != 0) {
        fail("flush", tempPath);
    }
    if (::link(temporary.name.name().constData(), nativePath(path).constData()) != 0) {
        if (errno == EEXIST) {
            return false;
        }
        fail("create", path);
    }
    syncFolder(folder);
    return true;
}

void FileManager::truncateFile(const QString& path, qint64 size)
{
    Descriptor file{::open(nativePath(path).constData(), O_WRONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        fail("open", path);
    }
    if (::ftruncate(file.fd, off_t(size)) != 0) {
        fail("truncate", path);
    }
    if (::fdatasync(file.fd) != 0) {
        fail("flush", path);
    }
}

void FileManager::overwriteFile(const QString& path, QByteArrayView bytes)
{
    Descriptor file{::open(nativePath(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)};
    if (file.fd < 0) {
        fail("open", path);
    }
    // One write of a few bytes at the start: a killed program leaves the
    // old note or the new one.
    const ssize_t written = ::pwrite(file.fd, bytes.data(), size_t(bytes.size()), 0);
    if (written < 0) {
        fail("write", path);
    }
    if (written != bytes.size()) {
        fail("write", path, EIO);
    }
    if (::ftruncate(file.fd, off_t(bytes.size())) != 0) {
        fail("truncate", path);
    }
}

QStringList FileManager::contentsOfDirectory(const QString& path) const
{
    DIR* dir = ::opendir(nativePath(path).constData());
    if (dir == nullptr) {
        fail("list", path);
    }
    QStringList names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') {
            names.append(QFile::decodeName(entry->d_name));
        }
        errno = 0;
    }
    const int code = errno;
    ::closedir(dir);
    if (code != 0) {
        fail("list", path, code);
    }
    return names;
}

} // namespace tt
