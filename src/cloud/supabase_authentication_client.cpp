#include "cloud/supabase_authentication_client.h"

#include "core/services/system_date_provider.h"
#include "core/text/text.h"

#include <QUrlQuery>

namespace tt {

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

} // namespace

QString SupabaseAuthenticationClient::sessionService(const QString& environment)
{
    return QStringLiteral("com.orlin.commercial.") + environment + QStringLiteral(".auth");
}

SupabaseAuthenticationClient::SupabaseAuthenticationClient(CloudConfiguration configuration, Collaborators collaborators)
    : configuration_(std::move(configuration)),
      recoveryDefaults_(collaborators.recoveryDefaults ? std::move(collaborators.recoveryDefaults)
                                                       : std::make_shared<SettingsDefaultsStore>()),
      clock_(collaborators.clock ? std::move(collaborators.clock) : std::make_shared<SystemDateProvider>()),
      recoveryDefaultsKey_(QStringLiteral("com.orlin.commercial.") + configuration_.environment + QStringLiteral(".password-recovery"))
{
    auto storage = collaborators.sessionStorage
                       ? std::move(collaborators.sessionStorage)
                       : std::make_shared<SecretServiceSessionStorage>(sessionService(configuration_.environment));
    client_ = std::make_shared<BackendClient>(configuration_.projectURL, configuration_.publishableKey, std::move(storage), clock_,
                                              collaborators.network);
    webSession_ = std::make_unique<WebAuthenticationSession>(collaborators.urlOpener ? std::move(collaborators.urlOpener)
                                                                                     : std::make_shared<DesktopUrlOpener>());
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
    } catch (const Error& known) {
        description = known.errorDescription();
    } catch (const std::exception& other) {
        description = QString::fromUtf8(other.what());
    } catch (...) {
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

QCoro::Task<std::optional<UserAccount>> SupabaseAuthenticationClient::restoreSession()
{
    std::optional<BackendSession> session;
    try {
        session = co_await client_->session();
    } catch (...) {
        session.reset();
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
    co_return accountFrom(result->session->user);
}

QCoro::Task<UserAccount> SupabaseAuthenticationClient::signIn(QString email, QString password)
{
    std::optional<BackendSession> session;
    try {
        session = co_await client_->signInWithPassword(email, password);
    } catch (...) {
        throw safeError(std::current_exception());
    }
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
    const UserAccount account = accountFrom(session->user);
    bool recovery = isPasswordRecoveryCallback(url);
    if (!recovery) {
        const double stamp = recoveryDefaults_->doubleValue(recoveryDefaultsKey_).value_or(0);
        const double now = double(clock_->now().toMSecsSinceEpoch()) / 1000.0;
        recovery = stamp > 0 && now - stamp < kRecoveryWindowSeconds;
    }
    recoveryDefaults_->remove(recoveryDefaultsKey_);
    co_return AuthenticationCallbackResult{account, recovery};
}

QCoro::Task<void> SupabaseAuthenticationClient::sendPasswordRecovery(QString email)
{
    bool sent = false;
    try {
        co_await client_->resetPasswordForEmail(email, configuration_.callbackURL);
        sent = true;
    } catch (...) {
        // Whether an address has an account is not told.
    }
    if (sent) {
        recoveryDefaults_->setDouble(recoveryDefaultsKey_, double(clock_->now().toMSecsSinceEpoch()) / 1000.0);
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
    try {
        co_await client_->signOut();
    } catch (...) {
    }
}

QCoro::Task<void> SupabaseAuthenticationClient::deleteAccount()
{
    try {
        co_await client_->rpc(QStringLiteral("delete_orlin_account"), QJsonObject{});
    } catch (...) {
        throw safeError(std::current_exception());
    }
    try {
        co_await client_->signOut();
    } catch (...) {
    }
}

} // namespace tt
