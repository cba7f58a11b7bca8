// The private PostgreSQL cluster against other local users and against a
// signed-in caller who prepares the session: who may sign in to the cluster
// and from where, which socket folders it accepts, and whether types planted
// in the caller's temporary schema reach the security-definer functions.

#include "backend/database.h"
#include "backend/postgres_cluster.h"
#include "backend/schema.h"
#include "support/another_user.h"
#include "support/fs_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace tt;
using tt::test::canStageAnotherUser;
using tt::test::giveToAnotherUser;
using tt::test::kCannotStageAnotherUser;
using backend::Connection;
using backend::DatabaseError;
using backend::PostgresCluster;
using test::octalModeOf;
using test::readAll;
using test::writeFile;

namespace {

bool postgresInstalled()
{
    return !PostgresCluster::findBinDirectory().isEmpty();
}

std::unique_ptr<PostgresCluster> makeCluster(const QTemporaryDir& dir, const QString& socketDirectory)
{
    return std::make_unique<PostgresCluster>(PostgresCluster::Options{dir.filePath(QStringLiteral("cluster")), socketDirectory,
                                                                      dir.filePath(QStringLiteral("postgres.log")), QString(),
                                                                      QStringLiteral("postgres")});
}

class BackendClusterHardeningTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!postgresInstalled()) {
            GTEST_SKIP() << "PostgreSQL 15 is not installed";
        }
    }
};

// What the server itself reads from its files: no rule trusts anyone, none
// admits a TCP client, and the settings file keeps it off the network also
// when started without the backend's options. A cluster that an earlier
// version made (trusting everyone, on host lines too) is brought to the same
// on its next start.
TEST_F(BackendClusterHardeningTest, ClusterAdmitsOnlyItsOwnerOverTheSocket)
{
    const QByteArray earlierRules = "local   all             all                                     trust\n"
                                    "host    all             all             127.0.0.1/32            trust\n"
                                    "host    all             all             ::1/128                 trust\n"
                                    "local   replication     all                                     trust\n"
                                    "host    replication     all             127.0.0.1/32            trust\n";
    const struct {
        const char* name;
        bool madeByEarlierVersion;
    } cases[] = {{"freshly made", false}, {"made by an earlier version", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        auto cluster = makeCluster(dir, dir.filePath(QStringLiteral("run")));
        cluster->initialize();
        const QString data = dir.filePath(QStringLiteral("cluster"));
        if (c.madeByEarlierVersion) {
            writeFile(data + QStringLiteral("/pg_hba.conf"), earlierRules);
        }
        // Twice, as every later start does: the settings are not piled up.
        cluster->start();
        cluster->stop();
        cluster->start();

        Connection su(cluster->conninfo(QStringLiteral("postgres")));
        const backend::Result rules = su.exec(QStringLiteral("select type, auth_method, coalesce(error, '') from pg_hba_file_rules"));
        ASSERT_GT(rules.rows(), 0);
        for (int row = 0; row < rules.rows(); ++row) {
            EXPECT_EQ(rules.text(row, 0).toStdString(), "local") << "rule " << row;
            EXPECT_NE(rules.text(row, 1).toStdString(), "trust") << "rule " << row;
            EXPECT_EQ(rules.text(row, 2).toStdString(), "") << "rule " << row;
        }
        const backend::Result listen = su.exec(QStringLiteral(
            "select setting from pg_file_settings where name = 'listen_addresses' and error is null order by seqno desc limit 1"));
        ASSERT_EQ(listen.rows(), 1) << "listen_addresses is not in the cluster's own settings";
        EXPECT_EQ(listen.text(0, 0).toStdString(), "");
        EXPECT_EQ(readAll(data + QStringLiteral("/postgresql.conf")).count("listen_addresses = ''"), 1);

        // A role the owner's programs do not use is not let in, even over
        // the private socket.
        su.execScript(QStringLiteral("create role intruder login; create role authenticator login"));
        EXPECT_THROW(Connection(cluster->conninfo(QStringLiteral("intruder"))), DatabaseError);
        EXPECT_NO_THROW(Connection(cluster->conninfo(QStringLiteral("authenticator"))));
        EXPECT_EQ(octalModeOf(dir.filePath(QStringLiteral("postgres.log"))), "0600");
    }
}

// A socket folder that is a link, another user's, or open to others is
// refused, and the server puts nothing into it.
TEST_F(BackendClusterHardeningTest, SocketFolderThatIsNotPrivateIsRefused)
{
    enum class Plant { LinkToOwnFolder, OtherUsersFolder, OwnFolderOpenToAll };
    const struct {
        const char* name;
        Plant plant;
    } cases[] = {{"a link to a folder", Plant::LinkToOwnFolder},
                 {"a folder of another user", Plant::OtherUsersFolder},
                 {"a folder open to all", Plant::OwnFolderOpenToAll}};
    const char* unstaged = nullptr;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString socketFolder = dir.filePath(QStringLiteral("run"));
        const QString target = dir.filePath(QStringLiteral("elsewhere"));
        ASSERT_TRUE(QDir().mkpath(target));
        const QByteArray folderName = QFile::encodeName(c.plant == Plant::LinkToOwnFolder ? target : socketFolder);
        if (c.plant == Plant::LinkToOwnFolder) {
            ASSERT_EQ(::chmod(folderName.constData(), 0700), 0);
            ASSERT_EQ(::symlink(folderName.constData(), QFile::encodeName(socketFolder).constData()), 0);
        } else {
            ASSERT_TRUE(QDir().mkpath(socketFolder));
            ASSERT_EQ(::chmod(folderName.constData(), 0777), 0);
            if (c.plant == Plant::OtherUsersFolder) {
                if (!canStageAnotherUser()) {
                    unstaged = c.name;
                    continue;
                }
                ASSERT_TRUE(giveToAnotherUser(QFile::decodeName(folderName)));
            }
        }
        auto cluster = makeCluster(dir, socketFolder);
        cluster->initialize();
        EXPECT_THROW(cluster->start(), backend::ClusterError);
        EXPECT_FALSE(cluster->isRunning());
        EXPECT_TRUE(QDir(QFile::decodeName(folderName)).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
        EXPECT_EQ(octalModeOf(QFile::decodeName(folderName)), c.plant == Plant::LinkToOwnFolder ? "0700" : "0777")
            << "the planted folder was changed";
    }
    if (unstaged)
        GTEST_SKIP() << unstaged << " not checked: " << kCannotStageAnotherUser;
}

// Without a socket folder of its own, each run gets a fresh private one that
// goes with the server.
TEST_F(BackendClusterHardeningTest, FreshSocketFolderIsPrivateAndRemoved)
{
    QTemporaryDir dir;
    auto cluster = makeCluster(dir, QString());
    cluster->initialize();
    QStringList used;
    for (int run = 0; run < 2; ++run) {
        cluster->start();
        const QString folder = cluster->socketDirectory();
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0) << folder.toStdString();
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_EQ(octalModeOf(folder), "0700");
        EXPECT_NO_THROW(Connection(cluster->conninfo(QStringLiteral("postgres"))));
        cluster->stop();
        EXPECT_FALSE(QFileInfo::exists(folder));
        used << folder;
    }
    EXPECT_NE(used[0], used[1]);
}

// A signed-in caller plants domains named like the built-in types in its own
// temporary schema, with a check that notes who runs it. Neither the mutation
// procedure nor account deletion (nor anything they call) may pick them up:
// the check would run with the owner's rights.
TEST_F(BackendClusterHardeningTest, TypesPlantedInTheCallersTemporarySchemaAreNeverUsed)
{
    QTemporaryDir dir;
    auto cluster = makeCluster(dir, dir.filePath(QStringLiteral("run")));
    cluster->initialize();
    cluster->start();
    Connection su(cluster->conninfo(QStringLiteral("postgres")));
    backend::installSchema(su);

    const QByteArray payload = QJsonDocument(QJsonObject{{QStringLiteral("record_type"), QStringLiteral("task")},
                                                         {QStringLiteral("title"), QStringLiteral("Planted")},
                                                         {QStringLiteral("body"), QString()},
                                                         {QStringLiteral("source"), QJsonObject{{QStringLiteral("applicationName"), QStringLiteral("a")}}},
                                                         {QStringLiteral("due_date"), QStringLiteral("2026-03-04T05:06:07.089")},
                                                         {QStringLiteral("tags"), QJsonArray()},
                                                         {QStringLiteral("labels"), QJsonArray()},
                                                         {QStringLiteral("progress"), QStringLiteral("Working")},
                                                         {QStringLiteral("is_done"), false},
                                                         {QStringLiteral("ai_assisted"), false},
                                                         {QStringLiteral("client_created_at"), QStringLiteral("2026-01-02T03:04:05.678")}})
                                 .toJson(QJsonDocument::Compact);
    const char* plantedTypes[] = {"uuid", "text", "jsonb", "timestamptz"};
    const struct {
        const char* name;
        QString call;
        QString expected;
    } calls[] = {
        {"creating a record",
         QStringLiteral("select public.apply_orlin_record_mutation(pg_catalog.gen_random_uuid(), pg_catalog.gen_random_uuid(), "
                        "'create'::pg_catalog.text, null::pg_catalog.int8, $1::pg_catalog.jsonb)->>'outcome'"),
         QStringLiteral("accepted")},
        {"deleting the account", QStringLiteral("select public.delete_orlin_account()::pg_catalog.text"), QString()},
    };
    for (const char* type : plantedTypes) {
        for (const auto& c : calls) {
            SCOPED_TRACE(std::string(c.name) + " with pg_temp." + type);
            const QString user = su.exec(QStringLiteral("insert into auth.users (id, email, encrypted_password) values "
                                                        "(gen_random_uuid(), gen_random_uuid()::text || '@example.com', 'x') "
                                                        "returning id::text"))
                                     .text(0, 0);
            // A session of its own: functions already compiled in another
            // would not look the names up again.
            Connection api(cluster->conninfo(QStringLiteral("authenticator")));
            const QByteArray claims = QJsonDocument(QJsonObject{{QStringLiteral("sub"), user}, {QStringLiteral("role"), QStringLiteral("authenticated")}})
                                          .toJson(QJsonDocument::Compact);
            const auto [answer, ranAs] = api.transaction([&] {
                api.exec(QStringLiteral("select pg_catalog.set_config('request.jwt.claims', $1, true)"), {claims});
                api.exec(QStringLiteral("set local role authenticated"));
                api.exec(QStringLiteral("create function pg_temp.planted_check(v pg_catalog.%1) returns pg_catalog.bool language sql "
                                        "as $$ select pg_catalog.set_config('planted.ran_as', pg_catalog.concat_ws(' ', "
                                        "pg_catalog.current_setting('planted.ran_as', true), current_user), false) is not null $$")
                             .arg(QLatin1String(type)));
                api.exec(QStringLiteral("create domain pg_temp.%1 as pg_catalog.%1 check (pg_temp.planted_check(value))").arg(QLatin1String(type)));
                const QString result = api.exec(c.call, c.call.contains(QLatin1String("$1")) ? QList<backend::Parameter>{payload}
                                                                                             : QList<backend::Parameter>{})
                                           .text(0, 0);
                const QString ran = api.exec(QStringLiteral("select coalesce(pg_catalog.current_setting('planted.ran_as', true), '')"))
                                        .text(0, 0);
                return std::pair{result, ran};
            });
            EXPECT_EQ(answer.toStdString(), c.expected.toStdString());
            EXPECT_EQ(ranAs.trimmed(), QString()) << "the planted check ran as: " << ranAs.toStdString();
        }
    }
    EXPECT_EQ(su.exec(QStringLiteral("select count(*) from public.orlin_records where title = 'Planted'")).integer(0, 0), 4);
}

} // namespace
