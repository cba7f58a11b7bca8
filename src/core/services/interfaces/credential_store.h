#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace tt {

// The stored Notion integration token. Every operation throws (the Keychain
// store fails with OrlinError::keychainFailure).
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // None when nothing is stored.
    virtual QCoro::Task<std::optional<QString>> readToken() = 0;
    // Replaces any previous token.
    virtual QCoro::Task<void> saveToken(QString token) = 0;
    // Removing when nothing is stored is no error.
    virtual QCoro::Task<void> deleteToken() = 0;

protected:
    CredentialStore() = default;
    CredentialStore(const CredentialStore&) = default;
    CredentialStore& operator=(const CredentialStore&) = default;
};

} // namespace tt
