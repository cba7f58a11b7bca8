#pragma once

#include "core/services/interfaces/credential_store.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace tt {

// One secret token kept as one item of the session's Secret Service (the
// login keyring), found by its attributes "service" and "account". The token
// leaves the keyring only as the result of readToken(); no file of this
// program holds it. Keeps no state: every call goes to the Secret Service,
// off the main thread.
class KeychainCredentialStore final : public CredentialStore {
public:
    KeychainCredentialStore(QString service, QString account);

    // The two items this program keeps, with their exact attribute values:
    // the Notion integration token ("com.orlin.app.notion",
    // "integration-token") and the agent API bearer token
    // ("com.orlin.app.agent-api", "bearer-token").
    static std::shared_ptr<KeychainCredentialStore> notionIntegrationToken();
    static std::shared_ptr<KeychainCredentialStore> agentAPIBearerToken();

    const QString& service() const { return service_; }
    const QString& account() const { return account_; }

    // The stored token as stored, or none when there is no item. Throws
    // OrlinError::keychainFailure (status 0 for data that is not UTF-8 text).
    QCoro::Task<std::optional<QString>> readToken() override;

    // Stores the token without surrounding white space in place of any
    // previous one: every item with this service and account (whoever made
    // it) gets the new value, and a new item is made only when there is none. A token of only white space fails with
    // OrlinError::credentialNotFound and leaves the stored one alone.
    QCoro::Task<void> saveToken(QString token) override;

    // Removes the item; removing when there is none is no failure.
    QCoro::Task<void> deleteToken() override;

private:
    QString service_;
    QString account_;
};

} // namespace tt
