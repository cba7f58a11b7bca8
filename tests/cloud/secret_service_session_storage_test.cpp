/*
 * Stores, reads and removes session items through SecretServiceSessionStorage, and checks the
 * result with a separate lookup straight through libsecret, so that a mistake shared by the
 * storage's own write and read would still show. The set-up skips the test when the session has no
 * usable keyring, and otherwise picks the service name that both sides search under.
 */
#include "cloud/session_storage.h"
#include "support/keyring_items.h"
#include "support/run_task.h"

#include <QUuid>
#include <gtest/gtest.h>

#include "support/secret_service_probe.h"

namespace tt {
namespace {

using test::runTask;

// Against the test session's real Secret Service; skipped when it has none.
class SessionKeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("TT_SECRET_SERVICE")) {
            GTEST_SKIP() << "TT_SECRET_SERVICE is not set: this session offers no Secret Service to test against";
        }
        const std::string reason = test::defaultKeyringProblem();
        if (!reason.empty()) {
            GTEST_SKIP() << reason;
        }
        // A new UUID for each test keeps its items apart from those of other runs and of an
        // installed application in the same keyring.
        service = QStringLiteral("com.orlin.commercial.test-%1.auth").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    }

    // The item's value as another program would find it by its attributes.
    std::optional<QByteArray> lookUp(const QString& account) const
    {
        GError* error = nullptr;
        const QByteArray s = service.toUtf8();
        const QByteArray a = account.toUtf8();
        gchar* found = secret_password_lookup_sync(test::genericSecretSchema(), nullptr, &error, "service", s.constData(), "account",
                                                   a.constData(), nullptr);
        // A failed lookup is not told apart from an absent item: the error is dropped and both end
        // as nullopt.
        g_clear_error(&error);
        if (found == nullptr) {
            return std::nullopt;
        }
        // The bytes are copied before libsecret's buffer is freed on the next line.
        QByteArray value(found);
        secret_password_free(found);
        return value;
    }

    QString service;
};

TEST_F(SessionKeyringTest, SessionItemsByServiceAndStorageKey)
{
    SecretServiceSessionStorage storage(service, test::keyringItems());
    const QString key = QStringLiteral("sb-project-auth-token");
    EXPECT_FALSE(runTask(storage.retrieve(key)));
    runTask(storage.remove(key)); // removing an absent item is no failure

    runTask(storage.store(key, R"({"access_token":"a"})"));
    EXPECT_EQ(lookUp(key), QByteArray(R"({"access_token":"a"})"));
    // Storing under the same key replaces the value; the retrieve below must give "b".
    runTask(storage.store(key, R"({"access_token":"b"})"));
    EXPECT_EQ(runTask(storage.retrieve(key)), QByteArray(R"({"access_token":"b"})"));
    // A longer key that begins with a stored one finds nothing, so keys are matched whole.
    EXPECT_FALSE(runTask(storage.retrieve(key + QStringLiteral("-code-verifier"))));

    runTask(storage.remove(key));
    EXPECT_FALSE(lookUp(key));
}

} // namespace
} // namespace tt
