/*
 * Pins the user-facing text, the equality and the exception behaviour of CommercialError. A table
 * pairs factory-made errors with their exact English sentence, and each row is checked through
 * both errorDescription and what. The remaining tests show that equality covers the case plus its
 * payload, and that a thrown value can be caught as the base Error without losing its concrete
 * type.
 */
#include "core/models/commercial_error.h"

#include <gtest/gtest.h>

using namespace tt;
using E = CommercialError;

TEST(CommercialError, everyCaseYieldsItsText)
{
    // Some cases appear more than once because the payload may change the text: the version number
    // is printed in full, even when negative or at the 64-bit maximum, and the provider's name
    // opens the sentence, `none` included.
    const std::vector<std::pair<CommercialError, const char*>> table{
        {E::unsupportedAccountStoreVersion(2), "This account store uses unsupported version 2."},
        {E::unsupportedAccountStoreVersion(-7), "This account store uses unsupported version -7."},
        {E::unsupportedAccountStoreVersion(9223372036854775807LL),
         "This account store uses unsupported version 9223372036854775807."},
        {E::providerUnavailable(AIProviderKind::codex), "Codex is not available on this computer."},
        {E::providerUnavailable(AIProviderKind::claude), "Claude is not available on this computer."},
        {E::providerUnavailable(AIProviderKind::none), "None is not available on this computer."},
        {E::providerFailed(AIProviderKind::none), "None could not start the task."},
        {E::providerFailed(AIProviderKind::claude), "Claude could not start the task."},
        {E::credentialStorageFailed(-25300), "TackTrove could not access protected credentials in the keyring."},
        {E::credentialStorageFailed(0), "TackTrove could not access protected credentials in the keyring."},
        {E::configurationMissing(), "TackTrove cloud configuration is missing."},
        {E::authenticationRequired(), "Sign in to access your TackTrove records."},
        {E::invalidCredentials(), "The email or password is incorrect."},
        {E::passwordTooShort(), "Use a password of at least 8 characters."},
        {E::emailVerificationRequired(), "Check your email to verify your account before signing in."},
        {E::authenticationCancelled(), "Sign-in was cancelled."},
        {E::invalidAuthenticationCallback(), "TackTrove could not verify the sign-in response. Please try again."},
        {E::accountMismatch(), "This local record store belongs to a different account."},
        {E::accountStoreCorrupted(), "TackTrove could not read the protected local account store."},
        {E::invalidRecord(), "The record is incomplete or too large to save."},
        {E::syncConflict(), "This record changed on another device. Review both versions before continuing."},
        {E::syncUnavailable(), "Cloud sync is temporarily unavailable. Your changes remain safe on this computer."},
        {E::authorizationDenied(), "TackTrove is not authorized to access this account's records."},
        {E::providerNotSelected(), "Choose Claude or Codex before starting an AI task."},
        {E::serviceUnreachable(), "TackTrove could not reach its account service. Check your connection and try again."},
        {E::recordDeleted(), "This record was deleted, so your changes were not saved."},
    };
    for (const auto& [error, text] : table) {
        // Compare bytes: the apostrophe must be the plain ASCII one.
        EXPECT_EQ(error.errorDescription().toUtf8(), QByteArray(text));
        // what() hands out a plain C string, which has to stay valid while it is compared and
        // match the same row byte for byte.
        EXPECT_STREQ(error.what(), text);
    }
}

TEST(CommercialError, equalOnlyForTheSameCaseAndPayload)
{
    EXPECT_EQ(E::syncUnavailable(), E::syncUnavailable());
    EXPECT_NE(E::syncUnavailable(), E::syncConflict());
    // The code counts for equality although it does not show in the text: the table expects one
    // sentence for both -25300 and 0.
    EXPECT_NE(E::credentialStorageFailed(1), E::credentialStorageFailed(2));
    EXPECT_EQ(E::credentialStorageFailed(-25300), E::credentialStorageFailed(-25300));
    // Same payload, different case.
    EXPECT_NE(E::providerUnavailable(AIProviderKind::codex), E::providerFailed(AIProviderKind::codex));
    EXPECT_NE(E::providerUnavailable(AIProviderKind::codex), E::providerUnavailable(AIProviderKind::claude));
    EXPECT_EQ(E::unsupportedAccountStoreVersion(3), E::unsupportedAccountStoreVersion(3));
    EXPECT_NE(E::unsupportedAccountStoreVersion(3), E::unsupportedAccountStoreVersion(4));
}

TEST(CommercialError, isThrownAndCaughtAsTheCommonError)
{
    try {
        throw E::accountMismatch();
    } catch (const Error& error) {
        EXPECT_EQ(error.errorDescription(), "This local record store belongs to a different account.");
        // The handler sees only the base class, so the cast recovers the concrete type. It would
        // give null had the object been sliced, as a catch by value does.
        const auto* typed = dynamic_cast<const CommercialError*>(&error);
        // ASSERT ends the test here on null, because the next check dereferences the pointer.
        ASSERT_NE(typed, nullptr);
        EXPECT_EQ(typed->kind(), E::Case::accountMismatch);
    }
}
