// The local backend program's folders and files against other local users:
// a socket folder planted where an earlier version would have looked for
// one, a socket folder inside the data folder that is not private, and the
// modes of everything the program leaves in its data folder.

#include "backend/crypto.h"
#include "local_backend_process.h"
#include "support/another_user.h"
#include "support/fs_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace tt::test;

namespace {

bool isEmptyFolder(const QString& path)
{
    return QDir(path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A folder of another user (nobody's) that anyone may write into, as an
// attacker would leave it.
QString makeForeignFolder(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 || ::chmod(name.constData(), 0777) != 0 || !giveToAnotherUser(path)) {
        return {};
    }
    return path;
}

// Removes what a case planted in the shared temporary folder, never
// following a link.
void removePlanted(const QString& path) { removeAnyone(path); }

class LocalBackendPrivateFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(QStringLiteral("/usr/lib/postgresql/15/bin/postgres")).isExecutable()
            && qEnvironmentVariableIsEmpty("TT_POSTGRES_BINDIR")) {
            GTEST_SKIP() << "PostgreSQL 15 is not installed";
        }
    }
};

// A data folder too deep for a socket path used to put the database socket
// into /tmp/tacktrove-backend-<uid>-<hash>, a name anyone can compute and
// make first. Whatever another user left there, the program neither uses it
// nor changes it, and still runs.
TEST_F(LocalBackendPrivateFilesTest, SocketFolderPlantedUnderThePredictableNameIsNeverUsed)
{
    const struct {
        const char* name;
        bool link;
    } cases[] = {{"another user's folder open to all", false}, {"a link to another user's folder", true}};
    if (!canStageAnotherUser())
        GTEST_SKIP() << kCannotStageAnotherUser;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString data = dir.filePath(QString(90, QLatin1Char('d')));
        ASSERT_TRUE(QDir().mkpath(data));
        const QString predictable = QDir::tempPath() + QStringLiteral("/tacktrove-backend-%1-%2")
                                                           .arg(::geteuid())
                                                           .arg(tt::backend::crypto::sha256Hex(QDir(data).absolutePath()).left(12));
        removePlanted(predictable);
        const QString attackers = makeForeignFolder(c.link ? dir.filePath(QStringLiteral("attacker")) : predictable);
        ASSERT_FALSE(attackers.isEmpty());
        if (c.link) {
            const QByteArray linkName = QFile::encodeName(predictable);
            ASSERT_EQ(::symlink(QFile::encodeName(attackers).constData(), linkName.constData()), 0);
            ASSERT_TRUE(giveToAnotherUser(predictable));
        }

        BackendProcess backend({}, data);
        EXPECT_TRUE(backend.running()) << backend.output().toStdString();
        EXPECT_TRUE(isEmptyFolder(attackers)) << "the database socket went into the planted folder";
        EXPECT_EQ(octalModeOf(attackers), "0777") << "the planted folder was changed";
        removePlanted(predictable);
    }
}

// The socket folder inside the data folder is used only when it is a plain
// private folder of the user's; otherwise the program says why and stops.
TEST_F(LocalBackendPrivateFilesTest, SocketFolderInsideTheDataFolderMustBePrivate)
{
    enum class Plant { LinkElsewhere, OtherUsersFolder, OpenToAll };
    const struct {
        const char* name;
        Plant plant;
    } cases[] = {{"a link to a folder elsewhere", Plant::LinkElsewhere},
                 {"a folder of another user", Plant::OtherUsersFolder},
                 {"a folder of the user's open to all", Plant::OpenToAll}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("data"));
        const QString run = data + QStringLiteral("/run");
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        ASSERT_TRUE(QDir().mkpath(data));
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        QString planted = run;
        if (c.plant == Plant::LinkElsewhere) {
            ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0700), 0);
            ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(run).constData()), 0);
            planted = elsewhere;
        } else if (c.plant == Plant::OtherUsersFolder) {
            ASSERT_FALSE(makeForeignFolder(run).isEmpty());
        } else {
            ASSERT_TRUE(QDir().mkpath(run));
            ASSERT_EQ(::chmod(QFile::encodeName(run).constData(), 0777), 0);
        }
        const std::string before = octalModeOf(planted);

        BackendProcess backend({}, data);
        EXPECT_FALSE(backend.running());
        backend.process().waitForFinished(30000);
        EXPECT_EQ(backend.process().exitCode(), 1);
        const QByteArray output = backend.output();
        EXPECT_TRUE(output.contains(QFile::encodeName(run)) && output.contains("it is not used")) << output.toStdString();
        QFile log(data + QStringLiteral("/backend.log"));
        EXPECT_TRUE(log.open(QIODevice::ReadOnly) && log.readAll().contains("it is not used"))
            << "the reason is missing from backend.log, where the program sends the user";
        EXPECT_TRUE(isEmptyFolder(planted)) << "the database socket went into the planted folder";
        EXPECT_EQ(octalModeOf(planted), before) << "the planted folder was changed";
    }
}

// Logs, settings, secrets and the cluster are the user's alone, also when an
// earlier version left some of them readable by everyone.
TEST_F(LocalBackendPrivateFilesTest, EverythingInTheDataFolderIsTheUsersAlone)
{
    const struct {
        const char* name;
        bool earlierFiles;
    } cases[] = {{"a new data folder", false}, {"files an earlier version left readable", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("data"));
        ASSERT_TRUE(QDir().mkpath(data));
        if (c.earlierFiles) {
            ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0755), 0);
            for (const char* name : {"postgres.log", "settings.ini", "backend.log"}) {
                QFile file(data + QLatin1Char('/') + QLatin1String(name));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(qstrcmp(name, "settings.ini") == 0 ? "[auth]\nrequireEmailConfirmation=false\n" : "earlier\n");
                file.close();
                ASSERT_EQ(::chmod(QFile::encodeName(file.fileName()).constData(), 0644), 0);
            }
        }

        BackendProcess backend({}, data);
        ASSERT_TRUE(backend.running()) << backend.output().toStdString();
        EXPECT_EQ(octalModeOf(data), "0700");
        const QStringList entries = QDir(data).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const char* expected : {"postgres.log", "settings.ini", "backend.log", "secrets.json", "backend.json", "cluster", "run"}) {
            EXPECT_TRUE(entries.contains(QLatin1String(expected))) << expected;
        }
        for (const QString& entry : entries) {
            const QString path = data + QLatin1Char('/') + entry;
            struct stat info {};
            ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << entry.toStdString();
            EXPECT_EQ(info.st_uid, ::geteuid()) << entry.toStdString();
            EXPECT_EQ(octalModeOf(path), S_ISDIR(info.st_mode) ? "0700" : "0600") << entry.toStdString();
        }
    }
}

} // namespace
