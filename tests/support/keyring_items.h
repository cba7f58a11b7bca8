#pragma once

#include "cloud/session_storage.h"
#include "platform/keyring/keychain_credential_store.h"

#include <memory>

namespace tt::test {

// The login keyring's items, as the desktop platform hands them out, for
// tests that read or write the real keyring without a platform.
inline SecretServiceSessionStorage::KeyringItems keyringItems()
{
    return [](const QString& service, const QString& account) -> std::unique_ptr<CredentialStore> {
        return std::make_unique<KeychainCredentialStore>(service, account);
    };
}

} // namespace tt::test
