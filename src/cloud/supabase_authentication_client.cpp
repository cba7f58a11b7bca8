#include "cloud/supabase_authentication_client.h"

#include "core/async/handled_failure.h"
#include "core/services/system_date_provider.h"
#include "core/text/text.h"

#include <QRegularExpression>
#include <QUrlQuery>

namespace tt {

SignInThrottled::SignInThrottled(std::optional<qint64> retryAfterSeconds)
    : CommercialError(CommercialError::serviceUnreachable()), retryAfterSeconds_(retryAfterSeconds)
{
}

QString SignInThrottled::errorDescription() const
{
    if (!retryAfterSeconds_) {
        return QStringLiteral("Too many sign-in attempts. Wait a few minutes, then try again.");
    }
    if (*retryAfterSeconds_ == 1) {
        return QStringLiteral("Too many sign-in attempts. Try again in 1 second.");
    }
    return QStringLiteral("Too many sign-in attempts. Try again in %1 seconds.").arg(*retryAfterSeconds_);
}

namespace {

constexpr double kRecoveryWindowSeconds = 3600;

bool hasItem(const QUrlQuery& query, const QString& name, const QString& value)
{
    const auto items = query.queryItems(QUrl::FullyDecoded);
    for (const auto& [itemName, itemValue] : items) {
        if (itemName == name && itemValue == value) {
            return true;
        }
    }
    return false;
}

// A query item written without "=" has no value and never matches; QUrlQuery
// would read it as an empty value, which matches nothing either.
QUrlQuery queryItemsOf(const QString& text)
{
    return QUrlQuery(text);
}

// A moment kept in the settings as seconds since 1970; none when the key is
// absent or does not hold a number.
std::optional<double> storedSeconds(const UserDefaults& defaults, const QString& key)
{
    const QVariant value = defaults.value(key);
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!value.isValid() || !ok) {
        return std::nullopt;
    }
    return number;
}

} // namespace

QString SupabaseAuthenticationClient::sessionService(const QString& environment)
{
    return QStringLiteral("com.orlin.commercial.") + environment + QStringLiteral(".auth");
}

SupabaseAuthenticationClient::SupabaseAuthenticationClient(CloudConfiguration configuration, Collaborators collaborators)
    : configuration_(std::move(configuration)),
      recoveryDefaults_(std::move(collaborators.recoveryDefaults)),
      clock_(std::move(collaborators.clock)),
      recoveryDefaultsKey_(QStringLiteral("com.orlin.commercial.") + configuration_.environment + QStringLiteral(".password-recovery")),
      signedOutDefaultsKey_(QStringLiteral("com.orlin.commercial.") + configuration_.environment + QStringLiteral(".signed-out"))
{
    // A hosted project's address is the configuration's own.
    std::shared_ptr<BackendAddressSource> address = std::move(collaborators.address);
    if (!address) {
        address = std::make_shared<FixedBackendAddress>(
            BackendAddress{configuration_.projectURL, configuration_.publishableKey});
    }
    client_ = std::make_shared<BackendClient>(std::move(address), configuration_.projectURL.host(),
                                              std::move(collaborators.sessionStorage), clock_, collaborators.network);
    webSession_ = std::make_unique<WebAuthenticationSession>(std::move(collaborators.urlOpener));
}

bool SupabaseAuthenticationClient::deliverWebAuthenticationCallback(const Url& url)
{
    if (!webSession_->isWaiting() || !isValidCallback(url, configuration_.callbackURL)) {
        return false;
    }
    return webSession_->deliverCallback(url);
}

void SupabaseAuthenticationClient::cancelWebAuthentication()
{
    webSession_->cancel();
}

bool SupabaseAuthenticationClient::offersGoogleSignIn() const
{
    return configuration_.environment != QLatin1String("local");
}

UserAccount SupabaseAuthenticationClient::accountFrom(const BackendUser& user)
{
    bool hasGoogle = false;
    for (const auto& identity : user.identities.value_or(std::vector<BackendIdentity>{})) {
        if (identity.provider.compare(QLatin1String("google"), Qt::CaseInsensitive) == 0) {
            hasGoogle = true;
        }
    }
    const QString email = text::lowercased(text::trimmed(user.email.value_or(QString())));
    std::set<SignInMethod> methods;
    if (hasGoogle) {
        methods.insert(SignInMethod::google);
    }
    if (!hasGoogle || user.email) {
        methods.insert(SignInMethod::emailPassword);
    }
    return UserAccount::make(user.id, email, methods, user.createdAt);
}

CommercialError SupabaseAuthenticationClient::safeError(std::exception_ptr error)
{
    QString description;
    try {
        std::rethrow_exception(error);
    } catch (const CommercialError& commercial) {
        return commercial;
    } catch (const BackendError& backend) {
        // Decided by what happened, never by what a server's text contains.
        if (backend.isTemporary()) {
            return CommercialError::serviceUnreachable();
        }
        if (backend.kind() == BackendError::Kind::sessionMissing) {
            return CommercialError::authenticationRequired();
        }
        // The server's password rules may be stricter than ours: it says
        // so with its code, and the user is told what to change.
        if (backend.kind() == BackendError::Kind::status && backend.code() == QLatin1String("weak_password")) {
            return CommercialError::passwordTooShort();
        }
        description = backend.errorDescription();
    } catch (const Error& known) {
        description = known.errorDescription();
    } catch (const std::exception& other) {
        description = QString::fromUtf8(other.what());
    } catch (...) {
        description = describeHandledFailure();
    }
    const QString text = text::lowercased(description);
    if (text.contains(QLatin1String("cancel"))) {
        return CommercialError::authenticationCancelled();
    }
    if (text.contains(QLatin1String("session")) && text.contains(QLatin1String("missing"))) {
        return CommercialError::authenticationRequired();
    }
    if (text.contains(QLatin1String("email")) && text.contains(QLatin1String("confirm"))) {
        return CommercialError::emailVerificationRequired();
    }
    return CommercialError::invalidCredentials();
}

void SupabaseAuthenticationClient::throwSignInFailure(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const BackendError& backend) {
        if (backend.kind() == BackendError::Kind::status && backend.status() == 429) {
            // Only the number is taken from the server's words; the sentence
            // shown is ours.
            static const QRegularExpression wait(QStringLiteral(R"(\bin (\d{1,6}) seconds?\b)"), QRegularExpression::CaseInsensitiveOption);
            const QRegularExpressionMatch match = wait.match(backend.errorDescription());
            std::optional<qint64> seconds;
            if (match.hasMatch() && match.captured(1).toLongLong() > 0) {
                seconds = match.captured(1).toLongLong();
            }
            throw SignInThrottled(seconds);
        }
        throw safeError(error);
    } catch (...) {
        throw safeError(error);
    }
}

bool SupabaseAuthenticationClient::isValidCallback(const Url& url, const Url& expected)
{
    return url.scheme() == expected.scheme() && text::lowercased(url.host()) == text::lowercased(expected.host())
           && url.path() == expected.path();
}

bool SupabaseAuthenticationClient::isPasswordRecoveryCallback(const Url& url)
{
    const QString recovery = QStringLiteral("recovery");
    if (const auto query = url.query()) {
        const QUrlQuery items = queryItemsOf(*query);
        if (hasItem(items, QStringLiteral("flow"), recovery) || hasItem(items, QStringLiteral("type"), recovery)) {
            return true;
        }
    }
    if (const auto fragment = url.fragment()) {
        return hasItem(queryItemsOf(*fragment), QStringLiteral("type"), recovery);
    }
    return false;
}

void SupabaseAuthenticationClient::sessionStarted()
{
    recoveryDefaults_->remove(signedOutDefaultsKey_);
}

QCoro::Task<std::optional<UserAccount>> SupabaseAuthenticationClient::restoreSession()
{
    if (storedSeconds(*recoveryDefaults_, signedOutDefaultsKey_)) {
        // The user signed out and the keyring would not give the session up
        // then: it is never restored, and its removal is tried again.
        bool removed = false;
        try {
            co_await client_->forgetStoredSession();
            removed = true;
        } catch (...) {
            logHandledFailure(servicesLog(), "remove the stored session");
        }
        if (removed) {
            recoveryDefaults_->remove(signedOutDefaultsKey_);
        }
        co_return std::nullopt;
    }
    std::optional<BackendSession> session;
    // While the backend is still starting, a due renewal would hold the
    // user's library back until it answers: the stored session stands for
    // now, as when the backend cannot be reached.
    bool temporaryFailure = !client_->addressKnown();
    try {
        if (!temporaryFailure)
            session = co_await client_->session();
    } catch (const BackendError& error) {
        temporaryFailure = error.isTemporary();
    } catch (...) {
        logHandledFailure(servicesLog(), "restore the session");
    }
    if (!session && temporaryFailure) {
        // The access token is due for renewal and the backend cannot be asked
        // now: the user is still signed in, and the renewal is tried again by
        // the next request that needs it.
        try {
            session = co_await client_->storedSession();
        } catch (...) {
            logHandledFailure(servicesLog(), "read the stored session while the backend is away");
        }
    }
    if (!session) {
        co_return std::nullopt;
    }
    co_return accountFrom(session->user);
}

QCoro::Task<std::optional<UserAccount>> SupabaseAuthenticationClient::signUp(QString email, QString password)
{
    std::optional<SignUpResult> result;
    try {
        result = co_await client_->signUp(email, password, configuration_.callbackURL);
    } catch (...) {
        throw safeError(std::current_exception());
    }
    if (!result->session) {
        co_return std::nullopt;
    }
    sessionStarted();
    co_return accountFrom(result->session->user);
}

QCoro::Task<UserAccount> SupabaseAuthenticationClient::signIn(QString email, QString password)
{
    std::optional<BackendSession> session;
    try {
        session = co_await client_->signInWithPassword(email, password);
    } catch (...) {
        throwSignInFailure(std::current_exception());
    }
    sessionStarted();
    co_return accountFrom(session->user);
}

QCoro::Task<UserAccount> SupabaseAuthenticationClient::signInWithGoogle()
{
    std::optional<BackendSession> session;
    try {
        const Url page = co_await client_->oauthSignInURL(QStringLiteral("google"), configuration_.callbackURL);
        const Url callback = co_await webSession_->authenticate(page, configuration_.callbackURL.scheme());
        session = co_await client_->sessionFromURL(callback);
    } catch (...) {
        throw safeError(std::current_exception());
    }
    sessionStarted();
    co_return accountFrom(session->user);
}

QCoro::Task<Url> SupabaseAuthenticationClient::googleSignInURL()
{
    std::optional<Url> url;
    try {
        url = co_await client_->oauthSignInURL(QStringLiteral("google"), configuration_.callbackURL);
    } catch (...) {
        throw safeError(std::current_exception());
    }
    co_return *url;
}

QCoro::Task<AuthenticationCallbackResult> SupabaseAuthenticationClient::handleAuthenticationCallback(Url url)
{
    if (!isValidCallback(url, configuration_.callbackURL)) {
        throw CommercialError::invalidAuthenticationCallback();
    }
    std::optional<BackendSession> session;
    try {
        session = co_await client_->sessionFromURL(url);
    } catch (...) {
        throw safeError(std::current_exception());
    }
    sessionStarted();
    const UserAccount account = accountFrom(session->user);
    bool recovery = isPasswordRecoveryCallback(url);
    if (!recovery) {
        const double stamp = storedSeconds(*recoveryDefaults_, recoveryDefaultsKey_).value_or(0);
        const double now = double(clock_->now().toMSecsSinceEpoch()) / 1000.0;
        recovery = stamp > 0 && now - stamp < kRecoveryWindowSeconds;
    }
    recoveryDefaults_->remove(recoveryDefaultsKey_);
    co_return AuthenticationCallbackResult{account, recovery};
}

QCoro::Task<void> SupabaseAuthenticationClient::sendPasswordRecovery(QString email)
{
    bool sent = false;
    bool unanswered = false;
    try {
        co_await client_->resetPasswordForEmail(email, configuration_.callbackURL);
        sent = true;
    } catch (const BackendError& error) {
        // A refusal that the backend gave after reading the address stays
        // untold, so that nobody learns whether the address has an account.
        // A request that never got that far is not a mail on its way.
        unanswered = error.kind() == BackendError::Kind::unreachable;
    } catch (...) {
        logHandledFailure(servicesLog(), "ask for a password-recovery mail");
    }
    if (unanswered) {
        throw CommercialError::serviceUnreachable();
    }
    if (sent) {
        recoveryDefaults_->setValue(recoveryDefaultsKey_, double(clock_->now().toMSecsSinceEpoch()) / 1000.0);
    }
}

QCoro::Task<UserAccount> SupabaseAuthenticationClient::updatePassword(QString newPassword)
{
    std::optional<BackendUser> user;
    try {
        user = co_await client_->updatePassword(newPassword);
    } catch (...) {
        throw safeError(std::current_exception());
    }
    co_return accountFrom(*user);
}

QCoro::Task<void> SupabaseAuthenticationClient::signOut()
{
    // Written first: should the keyring refuse to give up the session, no
    // later start restores it.
    recoveryDefaults_->setValue(signedOutDefaultsKey_, double(clock_->now().toMSecsSinceEpoch()) / 1000.0);
    std::exception_ptr storageFailure;
    try {
        co_await client_->signOut();
    } catch (const BackendError&) {
        // The server could not be told; the session is gone here all the same.
        logHandledFailure(servicesLog(), "sign out at the server");
    } catch (...) {
        storageFailure = std::current_exception();
    }
    if (storageFailure) {
        throw safeError(storageFailure);
    }
    recoveryDefaults_->remove(signedOutDefaultsKey_);
}

QCoro::Task<void> SupabaseAuthenticationClient::deleteAccount()
{
    try {
        co_await client_->rpc(QStringLiteral("delete_orlin_account"), QJsonObject{});
    } catch (...) {
        throw safeError(std::current_exception());
    }
    try {
        co_await signOut();
    } catch (...) {
        // The account is gone; its session is never restored (see signOut).
        logHandledFailure(servicesLog(), "sign out of the deleted account");
    }
}

} // namespace tt
