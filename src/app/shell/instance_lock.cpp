#include "app/shell/instance_lock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tt::shell {

namespace {

QString systemError(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// A folder only this user can enter: a real folder (not a link), owned by
// the user, with no rights for anyone else.
bool isPrivateFolder(const QByteArray& path)
{
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid()
           && (info.st_mode & 077) == 0;
}

// "tacktrove" in `cache`, made 0700 when missing; empty when it is not the
// user's private folder.
QString privateFolderIn(const QString& cache)
{
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache))
        return {};
    QDir().mkpath(cache);
    const QString folder = QDir(cache).filePath(QStringLiteral("tacktrove"));
    const QByteArray name = QFile::encodeName(folder);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    // Made by hand with wider rights: narrowed, as long as it is the user's
    // own folder.
    struct stat info {};
    if (::lstat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) != 0)
        ::chmod(name.constData(), 0700);
    return isPrivateFolder(name) ? folder : QString();
}

// The user's own cache folder ($XDG_CACHE_HOME, else ~/.cache, else the
// cache folder of the home the system records for the user). Never the
// shared temporary folder, where another user could create the lock file
// first and keep the program from starting.
QString privateLockFolder()
{
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache)) {
        const QString home = qEnvironmentVariable("HOME");
        cache = home.isEmpty() ? QString() : QDir(home).filePath(QStringLiteral(".cache"));
    }
    if (QString folder = privateFolderIn(cache); !folder.isEmpty())
        return folder;
    // A home left behind by su or sudo belongs to someone else.
    const passwd* user = ::getpwuid(::getuid());
    if (user == nullptr || user->pw_dir == nullptr)
        return {};
    return privateFolderIn(QDir(QFile::decodeName(user->pw_dir)).filePath(QStringLiteral(".cache")));
}

} // namespace

QString InstanceLock::defaultPath()
{
    const QString fileName = QStringLiteral("com.orlin.app.%1.lock").arg(::getuid());
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isPrivateFolder(QFile::encodeName(runtime)))
        return QDir(runtime).filePath(fileName);
    const QString folder = privateLockFolder();
    // No private folder at all: a path that cannot be opened, so that the
    // start reports it instead of locking where anyone can.
    return QDir(folder.isEmpty() ? QStringLiteral("/nonexistent-private-folder") : folder).filePath(fileName);
}

InstanceLock::InstanceLock(State state, QString path, int descriptor, QString failure)
    : state_(state), path_(std::move(path)), descriptor_(descriptor), failure_(std::move(failure))
{
}

InstanceLock InstanceLock::acquire(const QString& path)
{
    const QByteArray file = QFile::encodeName(path);
    // O_CLOEXEC: an agent or helper started later must not keep the lock
    // alive after this process is gone.
    const int descriptor = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return InstanceLock(State::unavailable, path, -1, systemError("cannot open the instance lock"));
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const bool busy = errno == EWOULDBLOCK;
        const QString failure = systemError("cannot lock the instance lock");
        ::close(descriptor);
        return InstanceLock(busy ? State::heldElsewhere : State::unavailable, path, -1, busy ? QString() : failure);
    }
    return InstanceLock(State::held, path, descriptor);
}

InstanceLock InstanceLock::takeOver(const QString& path)
{
    QByteArray pattern = QFile::encodeName(path) + ".XXXXXX";
    const int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor < 0)
        return InstanceLock(State::unavailable, path, -1, systemError("cannot create a new instance lock"));
    ::fchmod(descriptor, 0600);
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 || ::rename(pattern.constData(), QFile::encodeName(path).constData()) != 0) {
        const QString failure = systemError("cannot replace the instance lock");
        ::unlink(pattern.constData());
        ::close(descriptor);
        return InstanceLock(State::unavailable, path, -1, failure);
    }
    // Another start may have renamed its own file over ours in the meantime:
    // only the file that is in place at the end counts.
    struct stat inPlace {};
    struct stat ours {};
    if (::stat(QFile::encodeName(path).constData(), &inPlace) != 0 || ::fstat(descriptor, &ours) != 0
        || inPlace.st_ino != ours.st_ino || inPlace.st_dev != ours.st_dev) {
        ::close(descriptor);
        return InstanceLock(State::heldElsewhere, path, -1);
    }
    return InstanceLock(State::held, path, descriptor);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : state_(other.state_), path_(std::move(other.path_)), descriptor_(other.descriptor_), failure_(std::move(other.failure_))
{
    other.descriptor_ = -1;
    other.state_ = State::unavailable;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept
{
    if (this != &other) {
        release();
        state_ = other.state_;
        path_ = std::move(other.path_);
        descriptor_ = other.descriptor_;
        failure_ = std::move(other.failure_);
        other.descriptor_ = -1;
        other.state_ = State::unavailable;
    }
    return *this;
}

InstanceLock::~InstanceLock()
{
    release();
}

void InstanceLock::release()
{
    if (descriptor_ >= 0) {
        ::flock(descriptor_, LOCK_UN);
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

} // namespace tt::shell
