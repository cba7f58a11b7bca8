#pragma once

#include "core/models/account.h"
#include "core/base/error.h"

#include <QString>

namespace tt {

// The errors of everything that belongs to a cloud account: the per-account
// store, the cloud configuration, authentication, the record service, the
// synchronisation engine, the backend record transport and the AI providers.
class CommercialError : public Error {
public:
    enum class Case {
        unsupportedAccountStoreVersion,
        providerUnavailable,
        providerFailed,
        credentialStorageFailed,
        configurationMissing,
        authenticationRequired,
        invalidCredentials,
        passwordTooShort,
        emailVerificationRequired,
        authenticationCancelled,
        invalidAuthenticationCallback,
        accountMismatch,
        accountStoreCorrupted,
        invalidRecord,
        syncConflict,
        syncUnavailable,
        authorizationDenied,
        providerNotSelected,
        serviceUnreachable,
        recordDeleted,
    };

    static CommercialError unsupportedAccountStoreVersion(qint64 version);
    static CommercialError providerUnavailable(AIProviderKind kind);
    static CommercialError providerFailed(AIProviderKind kind);
    static CommercialError credentialStorageFailed(qint32 status);
    static CommercialError configurationMissing() { return CommercialError(Case::configurationMissing); }
    static CommercialError authenticationRequired() { return CommercialError(Case::authenticationRequired); }
    static CommercialError invalidCredentials() { return CommercialError(Case::invalidCredentials); }
    // A new password under the length rule: told apart from wrong
    // credentials, which would send a new user looking for a typo.
    static CommercialError passwordTooShort() { return CommercialError(Case::passwordTooShort); }
    static CommercialError emailVerificationRequired() { return CommercialError(Case::emailVerificationRequired); }
    static CommercialError authenticationCancelled() { return CommercialError(Case::authenticationCancelled); }
    static CommercialError invalidAuthenticationCallback() { return CommercialError(Case::invalidAuthenticationCallback); }
    static CommercialError accountMismatch() { return CommercialError(Case::accountMismatch); }
    static CommercialError accountStoreCorrupted() { return CommercialError(Case::accountStoreCorrupted); }
    static CommercialError invalidRecord() { return CommercialError(Case::invalidRecord); }
    static CommercialError syncConflict() { return CommercialError(Case::syncConflict); }
    static CommercialError syncUnavailable() { return CommercialError(Case::syncUnavailable); }
    static CommercialError authorizationDenied() { return CommercialError(Case::authorizationDenied); }
    static CommercialError providerNotSelected() { return CommercialError(Case::providerNotSelected); }
    // The account service did not answer, or answered that it cannot serve
    // now: nothing is known about the credentials or the session.
    static CommercialError serviceUnreachable() { return CommercialError(Case::serviceUnreachable); }
    // The record an edit was made to is no longer stored (deleted here or
    // on another device since it was listed): the edit was not saved.
    static CommercialError recordDeleted() { return CommercialError(Case::recordDeleted); }

    Case kind() const { return case_; }
    // Payloads; each is meaningful only for the cases that carry it.
    qint64 storeVersion() const { return number_; }
    qint32 keychainStatus() const { return qint32(number_); }
    AIProviderKind provider() const { return provider_; }

    // Fixed for every case; the Keychain status is never shown.
    QString errorDescription() const override;

    friend bool operator==(const CommercialError& a, const CommercialError& b);

private:
    explicit CommercialError(Case c) : case_(c) {}

    Case case_;
    qint64 number_ = 0;
    AIProviderKind provider_ = AIProviderKind::none;
};

} // namespace tt
