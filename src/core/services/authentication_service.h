#pragma once

#include "core/models/account.h"
#include "core/services/interfaces/authentication_servicing.h"
#include "core/url/url.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

namespace tt {

// The one account-session state of the application. Each operation checks
// its input, shows a transitional state while the client works and returns
// the state it produced. Operations are not queued behind each other: while
// one waits on the client another may run and see (or replace) the
// transitional state; whichever client call finishes last decides the final
// state. Raises only CommercialError; client errors pass through unchanged.
class AuthenticationService {
public:
    explicit AuthenticationService(std::shared_ptr<AuthenticationServicing> client);
    virtual ~AuthenticationService() = default;

    AuthenticationService(const AuthenticationService&) = delete;
    AuthenticationService& operator=(const AuthenticationService&) = delete;

    // `restoring` until the first operation changes it.
    virtual AuthenticationState state() const { return currentState_; }

    // Never throws: any failure of the client means signed out.
    virtual QCoro::Task<AuthenticationState> restore();
    virtual QCoro::Task<AuthenticationState> signUp(QString email, QString password);
    virtual QCoro::Task<AuthenticationState> signIn(QString email, QString password);
    virtual QCoro::Task<Url> googleSignInURL();
    virtual QCoro::Task<AuthenticationState> signInWithGoogle();
    virtual bool offersGoogleSignIn() const { return client_->offersGoogleSignIn(); }
    virtual void cancelGoogleSignIn() { client_->cancelGoogleSignIn(); }
    virtual QCoro::Task<AuthenticationState> handleCallback(Url url);
    virtual QCoro::Task<void> sendPasswordRecovery(QString email);
    virtual QCoro::Task<AuthenticationState> updatePassword(QString newPassword);
    virtual QCoro::Task<AuthenticationState> signOut();
    virtual QCoro::Task<AuthenticationState> deleteAccount();

    // Trimmed and lower-cased; throws invalidCredentials unless it holds "@"
    // and "." and is at most 254 characters long.
    static QString validatedEmail(const QString& email);

private:
    QCoro::Task<AuthenticationState> restoredStateAfterFailedDeletion();

    std::shared_ptr<AuthenticationServicing> client_;
    AuthenticationState currentState_ = AuthenticationState::restoring();
};

// The client used when no backend configuration could be loaded: nobody is
// ever signed in, and every account action fails with configurationMissing.
class UnavailableAuthenticationClient final : public AuthenticationServicing {
public:
    QCoro::Task<std::optional<UserAccount>> restoreSession() override;
    QCoro::Task<std::optional<UserAccount>> signUp(QString email, QString password) override;
    QCoro::Task<UserAccount> signIn(QString email, QString password) override;
    QCoro::Task<UserAccount> signInWithGoogle() override;
    bool offersGoogleSignIn() const override { return false; }
    QCoro::Task<Url> googleSignInURL() override;
    QCoro::Task<AuthenticationCallbackResult> handleAuthenticationCallback(Url url) override;
    QCoro::Task<void> sendPasswordRecovery(QString email) override;
    QCoro::Task<UserAccount> updatePassword(QString newPassword) override;
    QCoro::Task<void> signOut() override;
    QCoro::Task<void> deleteAccount() override;
};

} // namespace tt
