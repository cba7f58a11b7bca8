/*
 * Creates the account errors that carry a payload, words every case for the user, and compares
 * errors. The case decides which payload field counts: a store version and a credential status
 * share number_, while a provider kind sits in provider_. A new case with a payload needs a
 * factory, a message and its own branch in the comparison.
 */
#include "core/models/commercial_error.h"

namespace tt {

// The version is kept for storeVersion() and also appears in the message.
CommercialError CommercialError::unsupportedAccountStoreVersion(qint64 version)
{
    CommercialError e(Case::unsupportedAccountStoreVersion);
    e.number_ = version;
    return e;
}

// Stores the same payload as providerFailed; only the case tells the two apart, and with it the
// end of the message.
CommercialError CommercialError::providerUnavailable(AIProviderKind kind)
{
    CommercialError e(Case::providerUnavailable);
    e.provider_ = kind;
    return e;
}

CommercialError CommercialError::providerFailed(AIProviderKind kind)
{
    CommercialError e(Case::providerFailed);
    e.provider_ = kind;
    return e;
}

// The 32-bit status is widened to fit the shared field, so keychainStatus() can narrow it back
// without loss: -5 is stored as -5 and read as -5.
CommercialError CommercialError::credentialStorageFailed(qint32 status)
{
    CommercialError e(Case::credentialStorageFailed);
    e.number_ = status;
    return e;
}

QString CommercialError::errorDescription() const
{
    // There is no default branch, so a compiler that checks enum switches can point out a case
    // added without a message.
    switch (case_) {
    case Case::unsupportedAccountStoreVersion:
        // Version 7 gives "This account store uses unsupported version 7."
        return QStringLiteral("This account store uses unsupported version %1.").arg(number_);
    case Case::providerUnavailable:
        return displayName(provider_) + QStringLiteral(" is not available on this computer.");
    case Case::providerFailed:
        return displayName(provider_) + QStringLiteral(" could not start the task.");
    case Case::credentialStorageFailed:
        return QStringLiteral("TackTrove could not access protected credentials in the keyring.");
    case Case::configurationMissing:
        return QStringLiteral("TackTrove cloud configuration is missing.");
    case Case::authenticationRequired:
        return QStringLiteral("Sign in to access your TackTrove records.");
    case Case::invalidCredentials:
        return QStringLiteral("The email or password is incorrect.");
    case Case::passwordTooShort:
        return QStringLiteral("Use a password of at least 8 characters.");
    case Case::emailVerificationRequired:
        return QStringLiteral("Check your email to verify your account before signing in.");
    case Case::authenticationCancelled:
        return QStringLiteral("Sign-in was cancelled.");
    case Case::invalidAuthenticationCallback:
        return QStringLiteral("TackTrove could not verify the sign-in response. Please try again.");
    case Case::accountMismatch:
        return QStringLiteral("This local record store belongs to a different account.");
    case Case::accountStoreCorrupted:
        return QStringLiteral("TackTrove could not read the protected local account store.");
    case Case::invalidRecord:
        return QStringLiteral("The record is incomplete or too large to save.");
    case Case::syncConflict:
        return QStringLiteral("This record changed on another device. Review both versions before continuing.");
    case Case::syncUnavailable:
        return QStringLiteral("Cloud sync is temporarily unavailable. Your changes remain safe on this computer.");
    case Case::authorizationDenied:
        return QStringLiteral("TackTrove is not authorized to access this account's records.");
    case Case::providerNotSelected:
        return QStringLiteral("Choose Claude or Codex before starting an AI task.");
    case Case::serviceUnreachable:
        return QStringLiteral("TackTrove could not reach its account service. Check your connection and try again.");
    case Case::recordDeleted:
        return QStringLiteral("This record was deleted, so your changes were not saved.");
    }
    // Reached only if case_ holds a value outside the enumerators; the description is then a null
    // string.
    return {};
}

// Compares the case first and then only the payload that case carries.
bool operator==(const CommercialError& a, const CommercialError& b)
{
    // Two errors about the same provider still differ when one is unavailable and the other
    // failed.
    if (a.case_ != b.case_) {
        return false;
    }
    switch (a.case_) {
    case CommercialError::Case::unsupportedAccountStoreVersion:
    case CommercialError::Case::credentialStorageFailed:
        // Two credential failures with statuses 1 and 2 are unequal although they show the same
        // message.
        return a.number_ == b.number_;
    case CommercialError::Case::providerUnavailable:
    case CommercialError::Case::providerFailed:
        return a.provider_ == b.provider_;
    // These cases carry no payload, so equal cases are enough. A new case that has one would land
    // here and have its payload ignored until it is listed above.
    default:
        return true;
    }
}

} // namespace tt
