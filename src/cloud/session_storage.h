#pragma once

#include "core/services/interfaces/credential_store.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace tt {

// Where the backend client keeps its signed-in session (and the short-lived
// proof key of a sign-in in progress), one item per storage key. Failures are
// CommercialError::credentialStorageFailed.
class SessionStorage {
public:
    virtual ~SessionStorage() = default;

    virtual QCoro::Task<void> store(QString key, QByteArray value) = 0;
    // None when nothing is stored under the key.
    virtual QCoro::Task<std::optional<QByteArray>> retrieve(QString key) = 0;
    // Removing an absent item is no failure.
    virtual QCoro::Task<void> remove(QString key) = 0;

protected:
    SessionStorage() = default;
    SessionStorage(const SessionStorage&) = default;
    SessionStorage& operator=(const SessionStorage&) = default;
};

// The session in the login keyring: one Secret Service item per key, with the
// attributes "service" (given here) and "account" (the storage key). Values
// are compact JSON text, so they survive the keyring layer's trimming. The
// items come from the desktop platform (DesktopPlatform::makeCredentialStore).
class SecretServiceSessionStorage final : public SessionStorage {
public:
    using KeyringItems = std::function<std::unique_ptr<CredentialStore>(const QString& service, const QString& account)>;

    SecretServiceSessionStorage(QString service, KeyringItems items)
        : service_(std::move(service)), items_(std::move(items))
    {
    }

    const QString& service() const { return service_; }

    QCoro::Task<void> store(QString key, QByteArray value) override;
    QCoro::Task<std::optional<QByteArray>> retrieve(QString key) override;
    QCoro::Task<void> remove(QString key) override;

private:
    QString service_;
    KeyringItems items_;
};

} // namespace tt
