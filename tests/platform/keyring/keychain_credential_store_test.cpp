/*
 * Checks how tokens are saved, read, replaced and deleted in a keyring, by running the store's
 * tasks to completion and comparing what comes back. The fixture first proves that a keyring can
 * be used, then picks a random prefix that goes into the service name of the stores it makes, and
 * at the end deletes what they hold. Some tests go beneath the store with direct libsecret calls,
 * to count items or to plant values that saving would not produce. The last test looks at the disk
 * instead and searches a temporary data folder for the token.
 */
#include "capture_store_fixtures.h"
#include "core/models/orlin_error.h"
#include "core/persistence/account_file_store.h"
#include "core/persistence/file_capture_store.h"
#include "core/persistence/task_attachment_store.h"
#include "support/fs_helpers.h"
#include "platform/keyring/keychain_credential_store.h"
#include "support/run_task.h"

#include <QDirIterator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include "support/secret_service_probe.h"

using namespace tt;
using tt::test::runTask;

namespace {

// Runs against the real Secret Service of the test session; skipped, with the
// reason, when the session has none.
class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("TT_SECRET_SERVICE")) {
            GTEST_SKIP() << "TT_SECRET_SERVICE is not set: this session offers no Secret Service to test against";
        }
        GError* error = nullptr;
        // Only the error matters here. A null result without an error means that the service
        // answered and has no such item, which is enough to go on.
        gchar* found = secret_password_lookup_sync(test::genericSecretSchema(), nullptr, &error, "service", "tt-probe",
                                                   "account", "tt-probe", nullptr);
        secret_password_free(found);
        if (error != nullptr) {
            // Copied before the error is freed, because the skip message is built afterwards.
            const std::string message = error->message;
            g_error_free(error);
            GTEST_SKIP() << "no Secret Service answers: " << message;
        }
        // Without an unlocked default keyring, storing would wait for a
        // password prompt that no test session can answer.
        const std::string reason = test::defaultKeyringProblem();
        if (!reason.empty()) {
            GTEST_SKIP() << reason;
        }
        // Unique attributes, so that tests running side by side never meet.
        prefix = QStringLiteral("com.orlin.app.test-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    }

    void TearDown() override
    {
        // Runs after a skipped SetUp too, when the list is still empty. A failed delete is
        // swallowed so that the remaining stores still get their turn.
        for (auto& store : made) {
            try {
                runTask(store->deleteToken());
            } catch (...) {
            }
        }
    }

    KeychainCredentialStore& store(const QString& service, const QString& account)
    {
        // The vector holds pointers, so a reference returned earlier stays valid when a later call
        // makes the vector grow. With "notion" the service becomes the prefix followed by
        // ".notion".
        made.push_back(std::make_unique<KeychainCredentialStore>(prefix + "." + service, account));
        return *made.back();
    }

    // Counts the items in the keyring that carry the store's service and account. Without
    // SECRET_SEARCH_ALL libsecret returns the first match only, and a duplicate would go
    // unnoticed. A failed search gives -1, which no expected count equals; no match is a null list
    // and gives 0.
    int itemCount(const KeychainCredentialStore& s)
    {
        GError* error = nullptr;
        // Named locals, because the search takes raw char pointers that must stay valid during the
        // call.
        const QByteArray service = s.service().toUtf8();
        const QByteArray account = s.account().toUtf8();
        GList* items = secret_password_search_sync(test::genericSecretSchema(), SECRET_SEARCH_ALL, nullptr, &error, "service",
                                                   service.constData(), "account", account.constData(), nullptr);
        if (error != nullptr) {
            g_error_free(error);
            return -1;
        }
        const int count = int(g_list_length(items));
        g_list_free_full(items, g_object_unref);
        return count;
    }

    QString prefix;
    std::vector<std::unique_ptr<KeychainCredentialStore>> made;
};

} // namespace

TEST_F(KeychainTest, StoresReadsReplacesAndDeletesAToken)
{
    auto& notion = store("notion", "integration-token");
    EXPECT_EQ(runTask(notion.readToken()), std::nullopt);

    runTask(notion.saveToken("  secret_abc\n"));
    EXPECT_EQ(runTask(notion.readToken()), std::optional<QString>("secret_abc"));

    // The no-break space lies outside ASCII, so trimming has to work on Unicode characters. The
    // count of 1 below shows that this second save replaced the first item.
    runTask(notion.saveToken(QString::fromUtf8("\u00a0secret_def\t")));
    EXPECT_EQ(runTask(notion.readToken()), std::optional<QString>("secret_def"));
    EXPECT_EQ(itemCount(notion), 1);

    runTask(notion.deleteToken());
    EXPECT_EQ(runTask(notion.readToken()), std::nullopt);
    // Deleting what is already gone must succeed, and TearDown relies on the same when a test has
    // removed its own token.
    EXPECT_NO_THROW(runTask(notion.deleteToken()));
    EXPECT_NO_THROW(runTask(notion.deleteToken()));
}

TEST_F(KeychainTest, AWhitespaceTokenIsRefusedAndTheStoredOneStays)
{
    auto& notion = store("notion", "integration-token");
    runTask(notion.saveToken("kept"));
    // A null string, ASCII blanks, and an em space with a line separator: all three are empty once
    // trimmed.
    for (const QString& blank : {QString(), QString(" \n\t"), QString::fromUtf8("\u2003\u2028")}) {
        try {
            runTask(notion.saveToken(blank));
            FAIL() << "no error";
        } catch (const OrlinError& error) {
            EXPECT_EQ(error.kind(), OrlinError::Case::credentialNotFound);
        }
    }
    EXPECT_EQ(runTask(notion.readToken()), std::optional<QString>("kept"));
}

TEST_F(KeychainTest, ItemsWithOtherAttributesAreNotSeen)
{
    auto& notion = store("notion", "integration-token");
    auto& agent = store("agent-api", "bearer-token");
    // Shares its service with the first store and its account with the second, and nothing is
    // saved through it. A lookup that matched on one attribute alone would find a token here.
    auto& sameService = store("notion", "bearer-token");
    runTask(notion.saveToken("notion-token"));
    runTask(agent.saveToken("agent-token"));

    EXPECT_EQ(runTask(notion.readToken()), std::optional<QString>("notion-token"));
    EXPECT_EQ(runTask(agent.readToken()), std::optional<QString>("agent-token"));
    EXPECT_EQ(runTask(sameService.readToken()), std::nullopt);

    runTask(agent.deleteToken());
    EXPECT_EQ(runTask(notion.readToken()), std::optional<QString>("notion-token"));
}

// Does without the fixture, so it also runs in a session that has no Secret Service: it compares
// names and neither reads nor saves a token.
TEST(KeychainItems, TheTwoTokensUseTheirOwnServiceAndAccount)
{
    const auto notion = KeychainCredentialStore::notionIntegrationToken();
    EXPECT_EQ(notion->service(), "com.orlin.app.notion");
    EXPECT_EQ(notion->account(), "integration-token");
    const auto agent = KeychainCredentialStore::agentAPIBearerToken();
    EXPECT_EQ(agent->service(), "com.orlin.app.agent-api");
    EXPECT_EQ(agent->account(), "bearer-token");
}

// Another program (or an older build) may have stored the same service and
// account under another schema name; reading finds that item, so saving must
// replace its value rather than add a second item beside it.
TEST_F(KeychainTest, SavingReplacesAnItemStoredUnderAnotherSchemaName)
{
    auto& notion = store("notion", "integration-token");
    // Zeroed flags mean SECRET_SCHEMA_NONE, so the schema name counts as part of the item. The
    // entry with the null name ends the attribute list.
    SecretSchema other{};
    other.name = "com.example.OtherProgram";
    other.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    other.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    other.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    const QByteArray service = notion.service().toUtf8();
    GError* error = nullptr;
    secret_password_store_sync(&other, SECRET_COLLECTION_DEFAULT, "test", "old-token", nullptr, &error, "service",
                               service.constData(), "account", "integration-token", nullptr);
    // The message is evaluated only when the assertion fails, so a null error is not dereferenced.
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_EQ(runTask(notion.readToken()), std::optional<QString>("old-token"));

    runTask(notion.saveToken("new-token"));
    EXPECT_EQ(itemCount(notion), 1);
    EXPECT_EQ(runTask(notion.readToken()), std::optional<QString>("new-token"));
    runTask(notion.saveToken("newer-token"));
    EXPECT_EQ(itemCount(notion), 1);
    EXPECT_EQ(runTask(notion.readToken()), std::optional<QString>("newer-token"));
}

TEST_F(KeychainTest, StoredTextIsReadBackExactlyEvenWithALeadingByteOrderMark)
{
    auto& notion = store("notion", "integration-token");
    const QByteArray service = notion.service().toUtf8();
    // The three bytes are U+FEFF in UTF-8, and -1 lets libsecret measure the string up to its null
    // byte. The value is stored directly because saveToken would trim the blank at the end.
    SecretValue* value = secret_value_new("\xef\xbb\xbftoken ", -1, "text/plain");
    GError* error = nullptr;
    secret_password_store_binary_sync(test::genericSecretSchema(), SECRET_COLLECTION_DEFAULT, "test", value, nullptr, &error,
                                      "service", service.constData(), "account", "integration-token", nullptr);
    secret_value_unref(value);
    ASSERT_EQ(error, nullptr) << error->message;
    EXPECT_EQ(runTask(notion.readToken()), std::optional<QString>(QChar(0xFEFF) + QStringLiteral("token ")));
}

TEST_F(KeychainTest, DataThatIsNotTextFailsWithStatusZero)
{
    auto& notion = store("notion", "integration-token");
    const QByteArray service = notion.service().toUtf8();
    // The byte 0xff cannot occur in UTF-8, so decoding must fail. The length is given since these
    // are raw bytes.
    SecretValue* value = secret_value_new("\xff\xfe\x01", 3, "application/octet-stream");
    GError* error = nullptr;
    secret_password_store_binary_sync(test::genericSecretSchema(), SECRET_COLLECTION_DEFAULT, "test", value, nullptr, &error,
                                      "service", service.constData(), "account", "integration-token", nullptr);
    // Released before the assertion, which returns from the test on failure and would leak it.
    secret_value_unref(value);
    ASSERT_EQ(error, nullptr) << error->message;

    try {
        runTask(notion.readToken());
        FAIL() << "no error";
    } catch (const OrlinError& failure) {
        EXPECT_EQ(failure.kind(), OrlinError::Case::keychainFailure);
        EXPECT_EQ(failure.keychainStatus(), 0);
        EXPECT_FALSE(failure.errorDescription().contains("0"));
    }
}

TEST_F(KeychainTest, TheTokenNeverReachesAFileOfTheDataFolder)
{
    // A data folder of this test's own; the stores use their default places in it.
    QTemporaryDir data;
    // Restores the variable in its destructor, so an assertion that returns early does not leave
    // later tests with the changed path. Declared after the folder, it is destroyed first, while
    // the folder still exists.
    struct DataHome {
        explicit DataHome(const QString& path) : previous(qgetenv("XDG_DATA_HOME")) { qputenv("XDG_DATA_HOME", path.toUtf8()); }
        ~DataHome() { qputenv("XDG_DATA_HOME", previous); }
        QByteArray previous;
    } dataHome(data.path());
    // Stops the test before anything is written if the redirection did not take effect.
    ASSERT_TRUE(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).startsWith(data.path()));

    // Random, 32 hex digits after "secret_", so a match in a file cannot be chance.
    const QString token = QStringLiteral("secret_%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    auto& notion = store("notion", "integration-token");
    runTask(notion.saveToken(token));

    FileCaptureStore captures;
    Capture capture = tt::test::storedCapture(1);
    capture.title = "pasted while the token was stored";
    runTask(captures.upsert(capture));
    runTask(captures.saveDestinations(tt::test::someDestinations()));
    AccountFileStore account(QUuid::createUuid());
    runTask(account.mutate([](AccountStoreDocument& doc) { doc.aiPreference.workspacePath = "/work"; }));
    runTask(account.mutate([](AccountStoreDocument& doc) { doc.aiPreference.workspacePath = "/work/2"; }));
    TaskAttachmentStore attachments;
    tt::test::writeAll(data.filePath("chosen.txt"), "an attachment");
    attachments.replaceAttachments("task", {data.filePath("chosen.txt")});
    // Shows that the token was really in the keyring while the files were written; otherwise
    // finding no trace of it would prove nothing.
    EXPECT_EQ(runTask(notion.readToken()), std::optional<QString>(token));

    int files = 0;
    QDirIterator it(data.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        ++files;
        EXPECT_FALSE(tt::test::readAll(path).contains(token.toUtf8())) << path.toStdString();
    }
    // Keeps the loop above from passing merely because it met no files.
    EXPECT_GE(files, 5); // store, backup, account store, backup, attachment
}
