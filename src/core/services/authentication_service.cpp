/*
 * Runs the account session as a small state machine on top of an AuthenticationServicing client.
 * An operation that changes the session checks its input, sets a transitional state, awaits the
 * client and then stores and returns the final state; asking for the Google address or a recovery
 * mail leaves the state alone. Failures differ in where they lead: signing in or up ends signed
 * out, a callback returns to the state before it, a password update returns to recovery, and a
 * failed deletion asks the client what session is left. The second class is a client that can
 * stand behind the service when there is no backend to talk to.
 */
#include "core/services/authentication_service.h"

#include "core/async/handled_failure.h"
#include "core/models/commercial_error.h"
#include "core/text/text.h"

#include <exception>

namespace tt {

namespace {

constexpr qsizetype kMinimumPasswordLength = 8;
constexpr qsizetype kMaximumEmailLength = 254;

// Applies where a password is being chosen, in signUp and updatePassword. Seven characters throw
// and eight pass. signIn asks only for a password that is not empty.
void requireNewPassword(const QString& password)
{
    // Counted as typed: surrounding spaces are part of a password.
    if (text::characterCount(password) < kMinimumPasswordLength) {
        throw CommercialError::passwordTooShort();
    }
}

} // namespace

AuthenticationService::AuthenticationService(std::shared_ptr<AuthenticationServicing> client)
    : client_(std::move(client))
{
}

QString AuthenticationService::validatedEmail(const QString& email)
{
    const QString normalized = text::lowercased(text::trimmed(email));
    if (!normalized.contains(QLatin1Char('@')) || !normalized.contains(QLatin1Char('.'))
        || text::characterCount(normalized) > kMaximumEmailLength) {
        throw CommercialError::invalidCredentials();
    }
    return normalized;
}

QCoro::Task<AuthenticationState> AuthenticationService::restore()
{
    currentState_ = AuthenticationState::restoring();
    std::optional<UserAccount> account;
    try {
        account = co_await client_->restoreSession();
    } catch (...) {
        logHandledFailure(servicesLog(), "restore the stored session");
        // A failed restore is treated like an absent session. The error goes to the log and not to
        // the caller.
        account.reset();
    }
    currentState_ = account ? AuthenticationState::authenticated(*account) : AuthenticationState::signedOut();
    co_return AuthenticationState(currentState_);
}

// Both checks come before the state changes, so bad input throws without disturbing the current
// session.
QCoro::Task<AuthenticationState> AuthenticationService::signUp(QString email, QString password)
{
    const QString normalized = validatedEmail(email);
    requireNewPassword(password);
    currentState_ = AuthenticationState::signingUp();
    std::optional<UserAccount> account;
    try {
        account = co_await client_->signUp(normalized, password);
    } catch (...) {
        currentState_ = AuthenticationState::signedOut();
        throw;
    }
    // The client returns no account when the sign-up was taken but the address still has to be
    // confirmed. The pending state then carries the normalized address, not the text as typed.
    currentState_ = account ? AuthenticationState::authenticated(*account)
                            : AuthenticationState::verificationPending(normalized);
    co_return AuthenticationState(currentState_);
}

QCoro::Task<AuthenticationState> AuthenticationService::signIn(QString email, QString password)
{
    const QString normalized = validatedEmail(email);
    if (password.isEmpty()) {
        throw CommercialError::invalidCredentials();
    }
    currentState_ = AuthenticationState::signingIn();
    std::optional<UserAccount> account;
    try {
        account = co_await client_->signIn(normalized, password);
    } catch (...) {
        // A failed sign-in ends signed out whatever the state was before, unlike handleCallback,
        // which puts the earlier state back.
        currentState_ = AuthenticationState::signedOut();
        throw;
    }
    currentState_ = AuthenticationState::authenticated(*account);
    co_return AuthenticationState(currentState_);
}

QCoro::Task<Url> AuthenticationService::googleSignInURL()
{
    co_return co_await client_->googleSignInURL();
}

// There is no input to check here, so the transitional state is set at once. Failure is handled as
// in signIn.
QCoro::Task<AuthenticationState> AuthenticationService::signInWithGoogle()
{
    currentState_ = AuthenticationState::signingIn();
    std::optional<UserAccount> account;
    try {
        account = co_await client_->signInWithGoogle();
    } catch (...) {
        currentState_ = AuthenticationState::signedOut();
        throw;
    }
    currentState_ = AuthenticationState::authenticated(*account);
    co_return AuthenticationState(currentState_);
}

QCoro::Task<AuthenticationState> AuthenticationService::handleCallback(Url url)
{
    // Any program can open a callback address. One that leads to no session
    // (garbage, a stale link, a refused code) changes nothing: whoever was
    // signed in stays signed in, and the caller hears why it failed.
    const AuthenticationState before = currentState_;
    currentState_ = AuthenticationState::signingIn();
    std::optional<AuthenticationCallbackResult> result;
    std::exception_ptr failure;
    try {
        result = co_await client_->handleAuthenticationCallback(url);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        currentState_ = before;
        std::rethrow_exception(failure);
    }
    // A recovery link leads to passwordRecovery rather than a normal session, and that is the one
    // state from which updatePassword will work.
    currentState_ = result->isPasswordRecovery ? AuthenticationState::passwordRecovery(result->account)
                                               : AuthenticationState::authenticated(result->account);
    co_return AuthenticationState(currentState_);
}

// Leaves currentState_ alone: asking for a recovery mail neither signs anyone in nor out.
QCoro::Task<void> AuthenticationService::sendPasswordRecovery(QString email)
{
    const QString normalized = validatedEmail(email);
    co_await client_->sendPasswordRecovery(normalized);
}

QCoro::Task<AuthenticationState> AuthenticationService::updatePassword(QString newPassword)
{
    // The length is checked before the state, so a short password is reported as such even when no
    // recovery is in progress.
    requireNewPassword(newPassword);
    if (currentState_.kind() != AuthenticationState::Case::passwordRecovery) {
        throw CommercialError::authenticationRequired();
    }
    // Copied out before the next line replaces the state that holds it. The copy is also needed to
    // return to passwordRecovery if the client fails, so that the user can try another password.
    const UserAccount account = *currentState_.carriedAccount();
    currentState_ = AuthenticationState::updatingPassword(account);
    std::optional<UserAccount> updated;
    try {
        updated = co_await client_->updatePassword(newPassword);
    } catch (...) {
        currentState_ = AuthenticationState::passwordRecovery(account);
        throw;
    }
    currentState_ = AuthenticationState::authenticated(*updated);
    co_return AuthenticationState(currentState_);
}

QCoro::Task<AuthenticationState> AuthenticationService::signOut()
{
    try {
        co_await client_->signOut();
    } catch (...) {
        // The application counts as signed out even when the client call fails; the caller still
        // receives the error.
        currentState_ = AuthenticationState::signedOut();
        throw;
    }
    currentState_ = AuthenticationState::signedOut();
    co_return AuthenticationState(currentState_);
}

QCoro::Task<AuthenticationState> AuthenticationService::deleteAccount()
{
    if (!currentState_.account()) {
        throw CommercialError::authenticationRequired();
    }
    currentState_ = AuthenticationState::deletingAccount();
    // The exception is kept and handled after the catch block because C++ does not allow co_await
    // inside a handler, and the recovery below has to await the client.
    std::exception_ptr failure;
    try {
        co_await client_->deleteAccount();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A failed deletion does not tell whether the session survived, so the client is asked
        // again before the original error is raised.
        const AuthenticationState restored = co_await restoredStateAfterFailedDeletion();
        currentState_ = restored;
        std::rethrow_exception(failure);
    }
    currentState_ = AuthenticationState::signedOut();
    co_return AuthenticationState(currentState_);
}

// Gives the state to fall back on and does not let a client error out: an exception here would
// replace the deletion error that deleteAccount is about to rethrow.
QCoro::Task<AuthenticationState> AuthenticationService::restoredStateAfterFailedDeletion()
{
    try {
        const auto account = co_await client_->restoreSession();
        co_return account ? AuthenticationState::authenticated(*account) : AuthenticationState::signedOut();
    } catch (...) {
        logHandledFailure(servicesLog(), "restore the session after a failed account deletion");
    }
    co_return AuthenticationState::signedOut();
}

// Reports an absent session instead of throwing, so that restore ends signed out without logging a
// failure.
QCoro::Task<std::optional<UserAccount>> UnavailableAuthenticationClient::restoreSession()
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<UserAccount>> UnavailableAuthenticationClient::signUp(QString, QString)
{
    throw CommercialError::configurationMissing();
    // Not reached, but a co_return is what makes this function a coroutine. Without it the
    // exception would leave the call itself instead of surfacing when the task is awaited. The
    // same holds for the methods below that throw.
    co_return std::nullopt;
}

QCoro::Task<UserAccount> UnavailableAuthenticationClient::signIn(QString, QString)
{
    throw CommercialError::configurationMissing();
    co_return UserAccount{};
}

QCoro::Task<UserAccount> UnavailableAuthenticationClient::signInWithGoogle()
{
    throw CommercialError::configurationMissing();
    co_return UserAccount{};
}

QCoro::Task<Url> UnavailableAuthenticationClient::googleSignInURL()
{
    throw CommercialError::configurationMissing();
    co_return *Url::parse(QStringLiteral("about:blank"));
}

QCoro::Task<AuthenticationCallbackResult> UnavailableAuthenticationClient::handleAuthenticationCallback(Url)
{
    throw CommercialError::configurationMissing();
    co_return AuthenticationCallbackResult{};
}

QCoro::Task<void> UnavailableAuthenticationClient::sendPasswordRecovery(QString)
{
    throw CommercialError::configurationMissing();
    co_return;
}

QCoro::Task<UserAccount> UnavailableAuthenticationClient::updatePassword(QString)
{
    throw CommercialError::configurationMissing();
    co_return UserAccount{};
}

QCoro::Task<void> UnavailableAuthenticationClient::signOut()
{
    // Succeeds with nothing to do, so signing out still works without a backend.
    co_return;
}

QCoro::Task<void> UnavailableAuthenticationClient::deleteAccount()
{
    throw CommercialError::configurationMissing();
    co_return;
}

} // namespace tt
