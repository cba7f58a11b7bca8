#pragma once

#include "core/services/interfaces/credential_store.h"

#include <QCoro/QCoroTask>
#include <QString>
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

    const QString& service() const { return service_; }
    const QString& account() const { return account_; }

    // The stored token as stored, or none when there is no item. Throws
    // OrlinError::keychainFailure (status 0 for data that is not UTF-8 text).
    QCoro::Task<std::optional<QString>> readToken() override;

    // Stores the token without surrounding white space in place of any
    // previous one. A token of only white space fails with
    // OrlinError::credentialNotFound and leaves the stored one alone.
    QCoro::Task<void> saveToken(QString token) override;

    // Removes the item; removing when there is none is no failure.
    QCoro::Task<void> deleteToken() override;

private:
    QString service_;
    QString account_;
};

} // namespace tt
