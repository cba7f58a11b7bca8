/*
 * Keeps session values in the keyring as text, converting from and to UTF-8 bytes. Each operation
 * gets its own item from the factory for one awaited call and turns an OrlinError into the account
 * error; other exceptions pass unchanged.
 */
#include "cloud/session_storage.h"

#include "core/models/commercial_error.h"
#include "core/models/orlin_error.h"

namespace tt {

namespace {

// The keyring layer speaks the Notion token's error; here the same failure is
// an account error. The status travels, never the stored value.
[[noreturn]] void rethrowAsCredentialFailure(const OrlinError& error)
{
    // Only a keychain failure hands on its status; another kind is reported as -1.
    throw CommercialError::credentialStorageFailed(error.kind() == OrlinError::Case::keychainFailure ? error.keychainStatus() : -1);
}

} // namespace

QCoro::Task<void> SecretServiceSessionStorage::store(QString key, QByteArray value)
{
    const std::unique_ptr<CredentialStore> item = items_(service_, key);
    try {
        // Bytes that are not valid UTF-8 would not read back the same.
        co_await item->saveToken(QString::fromUtf8(value));
    } catch (const OrlinError& error) {
        rethrowAsCredentialFailure(error);
    }
}

QCoro::Task<std::optional<QByteArray>> SecretServiceSessionStorage::retrieve(QString key)
{
    const std::unique_ptr<CredentialStore> item = items_(service_, key);
    std::optional<QString> text;
    try {
        text = co_await item->readToken();
    } catch (const OrlinError& error) {
        // Does not return, so the test below sees only a completed read.
        rethrowAsCredentialFailure(error);
    }
    if (!text) {
        co_return std::nullopt;
    }
    co_return text->toUtf8();
}

QCoro::Task<void> SecretServiceSessionStorage::remove(QString key)
{
    const std::unique_ptr<CredentialStore> item = items_(service_, key);
    try {
        co_await item->deleteToken();
    } catch (const OrlinError& error) {
        rethrowAsCredentialFailure(error);
    }
}

} // namespace tt
