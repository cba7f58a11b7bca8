// Started without a private runtime folder (su -, cron, a bare X session):
// another user who gets to the shared temporary folder first cannot keep
// the program from taking its instance lock.

#include "app/shell/instance_lock.h"
#include "support/eventually.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tt::shell {
namespace {

// Whether some process holds an exclusive lock on `path`.
bool lockedByAnother(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool busy = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
}

// Restores an environment variable at the end of the test.
class SavedVariable {
public:
    explicit SavedVariable(const char* name) : name_(name), had_(qEnvironmentVariableIsSet(name)), value_(qgetenv(name)) {}
    ~SavedVariable()
    {
        if (had_)
            qputenv(name_, value_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    QByteArray value_;
};

TEST(InstanceLockPrivateFolder, aLockPlantedInTheSharedTemporaryFolderByAnotherUserDoesNotStopTheStart)
{
    const bool asOtherUser = ::geteuid() == 0;
    const QString planted = QDir(QStringLiteral("/tmp")).filePath(QStringLiteral("com.orlin.app.%1.lock").arg(::getuid()));
    // Whatever an earlier run left there is the planter's to make anew.
    QFile::remove(planted);
    QProcess planter;
    QStringList command{QStringLiteral("flock"), QStringLiteral("--exclusive"), planted, QStringLiteral("sleep"), QStringLiteral("600")};
    if (asOtherUser)
        command = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                              QStringLiteral("--clear-groups"), QStringLiteral("--")} + command;
    planter.start(command.takeFirst(), command);
    ASSERT_TRUE(planter.waitForStarted());
    ASSERT_TRUE(test::eventually([&] { return lockedByAnother(planted); })) << planter.readAllStandardError().toStdString();
    if (asOtherUser) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(planted).constData(), &info), 0);
        EXPECT_NE(info.st_uid, ::getuid()) << "planted by another user";
    }

    SavedVariable runtime("XDG_RUNTIME_DIR");
    SavedVariable cacheHome("XDG_CACHE_HOME");
    QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    QTemporaryDir shared;
    ::chmod(QFile::encodeName(shared.path()).constData(), 01777);

    struct Case {
        const char* name;
        std::optional<QString> runtime;
    };
    const Case cases[] = {
        {"no runtime folder", std::nullopt},
        {"a runtime folder that does not exist", QStringLiteral("/nonexistent-runtime-folder")},
        {"the shared temporary folder as runtime folder", QStringLiteral("/tmp")},
        {"a runtime folder everyone may write to", shared.path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.runtime)
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(*c.runtime));
        else
            qunsetenv("XDG_RUNTIME_DIR");
        const QString path = InstanceLock::defaultPath();
        EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("com.orlin.app.%1.lock").arg(::getuid()));
        EXPECT_NE(QFileInfo(path).absolutePath(), QStringLiteral("/tmp"));
        EXPECT_FALSE(path.startsWith(shared.path()));
        struct stat folder {};
        ASSERT_EQ(::lstat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folder), 0);
        EXPECT_TRUE(S_ISDIR(folder.st_mode));
        EXPECT_EQ(folder.st_uid, ::getuid());
        EXPECT_EQ(folder.st_mode & 0777, 0700u);

        InstanceLock lock = InstanceLock::acquire(path);
        EXPECT_TRUE(lock.isHeld()) << lock.failure().toStdString();
    }
    // The planter's file is still its own, and still locked by it.
    EXPECT_TRUE(lockedByAnother(planted));

    planter.kill();
    planter.waitForFinished();
    QFile::remove(planted);
}

} // namespace
} // namespace tt::shell
