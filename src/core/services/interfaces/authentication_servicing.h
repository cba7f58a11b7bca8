#pragma once

#include "core/models/account.h"
#include "core/url/url.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace tt {

// The backend's side of authentication. The authentication service owns the
// state machine and the checks of addresses and passwords; an implementation
// carries out each operation and keeps the backend sign-in. Every operation
// throws; the failures a user should read are CommercialError cases.
class AuthenticationServicing {
public:
    virtual ~AuthenticationServicing() = default;

    // The account of the saved sign-in, or none.
    virtual QCoro::Task<std::optional<UserAccount>> restoreSession() = 0;
    // None when the backend wants the e-mail address confirmed first.
    virtual QCoro::Task<std::optional<UserAccount>> signUp(QString email, QString password) = 0;
    virtual QCoro::Task<UserAccount> signIn(QString email, QString password) = 0;
    virtual QCoro::Task<UserAccount> signInWithGoogle() = 0;
    // False where a Google sign-in cannot succeed (no hosted project, or a
    // backend without the provider): the forms then do not offer it.
    virtual bool offersGoogleSignIn() const { return true; }
    // Ends a Google sign-in that waits for the browser as cancelled; nothing
    // when none waits.
    virtual void cancelGoogleSignIn() {}
    virtual QCoro::Task<Url> googleSignInURL() = 0;
    virtual QCoro::Task<AuthenticationCallbackResult> handleAuthenticationCallback(Url url) = 0;
    virtual QCoro::Task<void> sendPasswordRecovery(QString email) = 0;
    // Sets the password of the user in recovery.
    virtual QCoro::Task<UserAccount> updatePassword(QString newPassword) = 0;
    virtual QCoro::Task<void> signOut() = 0;
    // Deletes the signed-in user's account on the backend and ends the sign-in.
    virtual QCoro::Task<void> deleteAccount() = 0;

protected:
    AuthenticationServicing() = default;
    AuthenticationServicing(const AuthenticationServicing&) = default;
    AuthenticationServicing& operator=(const AuthenticationServicing&) = default;
};

} // namespace tt
