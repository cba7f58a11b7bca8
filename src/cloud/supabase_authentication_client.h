#pragma once

#include "cloud/backend_client.h"
#include "cloud/cloud_configuration.h"
#include "core/services/interfaces/user_defaults.h"
#include "cloud/session_storage.h"
#include "cloud/web_authentication_session.h"
#include "core/models/commercial_error.h"
#include "core/services/interfaces/authentication_servicing.h"
#include "core/services/interfaces/date_providing.h"

#include <exception>
#include <memory>

class QNetworkAccessManager;

namespace tt {

// A password sign-in the authentication service turned away for now after
// too many failed attempts (HTTP 429). Like serviceUnreachable, it says
// nothing of the credentials; its text tells the user to wait instead of
// to check the connection, since trying again at once only lengthens the
// wait.
class SignInThrottled final : public CommercialError {
public:
    explicit SignInThrottled(std::optional<qint64> retryAfterSeconds);
    // The wait the service named, when it named one.
    std::optional<qint64> retryAfterSeconds() const { return retryAfterSeconds_; }
    QString errorDescription() const override;

private:
    std::optional<qint64> retryAfterSeconds_;
};

// Sign-up, sign-in (password and Google), callbacks, password recovery and
// account deletion against the hosted backend's authentication service. It
// creates the process's one backend client object; the record transport is
// built on `client()` so both share one signed-in session. Backend failures
// reach callers as CommercialError cases: a backend that cannot be reached
// or cannot serve now is serviceUnreachable, the rest is chosen by its text.
class SupabaseAuthenticationClient final : public AuthenticationServicing {
public:
    // The composition root passes the first four (the login keyring, the
    // user's settings, the desktop's browser, the system clock); none has a
    // stand-in here.
    struct Collaborators {
        std::shared_ptr<SessionStorage> sessionStorage;
        std::shared_ptr<UserDefaults> recoveryDefaults;
        std::shared_ptr<UrlOpener> urlOpener;
        std::shared_ptr<const DateProviding> clock;
        QNetworkAccessManager* network = nullptr;         // default: one of its own
        // Default: the configuration's project address and key. The local
        // backend's comes from it once it has started; the configuration
        // then names only its host.
        std::shared_ptr<BackendAddressSource> address;
    };

    SupabaseAuthenticationClient(CloudConfiguration configuration, Collaborators collaborators);

    const CloudConfiguration& configuration() const { return configuration_; }
    const std::shared_ptr<BackendClient>& client() const { return client_; }
    const QString& recoveryDefaultsKey() const { return recoveryDefaultsKey_; }
    // Set while a sign-out has not yet removed the stored session.
    const QString& signedOutDefaultsKey() const { return signedOutDefaultsKey_; }
    // "com.orlin.commercial.<environment>.auth".
    static QString sessionService(const QString& environment);

    // The application's URL-callback path hands every callback URL here
    // first: true when a Google sign-in in progress took it. Any other
    // callback belongs to AuthenticationService::handleCallback.
    bool deliverWebAuthenticationCallback(const Url& url);
    // Ends a Google sign-in in progress as cancelled.
    void cancelWebAuthentication();

    QCoro::Task<std::optional<UserAccount>> restoreSession() override;
    QCoro::Task<std::optional<UserAccount>> signUp(QString email, QString password) override;
    QCoro::Task<UserAccount> signIn(QString email, QString password) override;
    QCoro::Task<UserAccount> signInWithGoogle() override;
    // The local backend has no external identity provider.
    bool offersGoogleSignIn() const override;
    void cancelGoogleSignIn() override { cancelWebAuthentication(); }
    QCoro::Task<Url> googleSignInURL() override;
    QCoro::Task<AuthenticationCallbackResult> handleAuthenticationCallback(Url url) override;
    QCoro::Task<void> sendPasswordRecovery(QString email) override;
    QCoro::Task<UserAccount> updatePassword(QString newPassword) override;
    QCoro::Task<void> signOut() override;
    QCoro::Task<void> deleteAccount() override;

    // Scheme and host compared without case, the path exactly; nothing else.
    static bool isValidCallback(const Url& url, const Url& expected);
    // flow=recovery or type=recovery in the query, or type=recovery in the fragment.
    static bool isPasswordRecoveryCallback(const Url& url);
    static CommercialError safeError(std::exception_ptr error);
    // What a failed password sign-in reaches callers as: safeError's case,
    // or SignInThrottled for a refusal to take more attempts now.
    [[noreturn]] static void throwSignInFailure(std::exception_ptr error);
    static UserAccount accountFrom(const BackendUser& user);

private:
    // A new session is stored: an earlier sign-out no longer stands.
    void sessionStarted();

    CloudConfiguration configuration_;
    std::shared_ptr<UserDefaults> recoveryDefaults_;
    std::shared_ptr<const DateProviding> clock_;
    QString recoveryDefaultsKey_;
    QString signedOutDefaultsKey_;
    std::shared_ptr<BackendClient> client_;
    std::unique_ptr<WebAuthenticationSession> webSession_;
};

} // namespace tt
