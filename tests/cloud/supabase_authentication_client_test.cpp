/*
 * Runs SupabaseAuthenticationClient against a fake HTTP backend, with in-memory session storage, a
 * settings file in a temporary directory, a recording URL opener and a clock the tests move by
 * hand. A test sets the server's answer for a route, runs one client call to its end, then looks
 * at the requests received, the stored session and the time stamps in the defaults. A restart of
 * the application is played by building a second client on the same storage, defaults and clock.
 * The static helpers that map errors, accounts and callback URLs are checked with tables of cases
 * and need no server.
 */
#include "cloud/supabase_authentication_client.h"
#include "core/persistence/settings_user_defaults.h"
#include "core/services/authentication_service.h"
#include "cloud_fakes.h"
#include "support/fake_backend.h"
#include "support/fake_clock.h"
#include "support/commercial_failure.h"
#include "support/run_task.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace tt {
namespace {

// The moment the client keeps under `key`, as it reads it.
std::optional<double> storedSeconds(const UserDefaults& defaults, const QString& key)
{
    bool ok = false;
    const double seconds = defaults.value(key).toDouble(&ok);
    return ok ? std::optional<double>(seconds) : std::nullopt;
}

using test::FakeBackend;
using test::FakeHttpRequest;
using test::FakeHttpResponse;
using test::failureOf;
using test::runTask;

// Written with capital letters; the tests compare it as a QUuid, so the case of the text does not
// matter.
const QString kUserID = QStringLiteral("0A1B2C3D-0000-4000-8000-000000000001");
const QString kPassword = QStringLiteral("correct horse battery");

// Called without arguments it gives a user with an address and an empty provider list, which is
// what the session answers below carry.
QJsonObject user(const std::optional<QString>& email = QStringLiteral("person@example.com"), const QStringList& providers = {})
{
    return FakeBackend::userJson(kUserID, email, providers);
}

// The order of the members matters, as they are initialised from top to bottom: the configuration
// asks the backend for its URL, and the client takes the configuration and the collaborators above
// it. Moving the client up would hand it members that do not exist yet.
struct Fixture {
    FakeBackend backend;
    QTemporaryDir dir;
    // The collaborators are held by shared pointers so that a test can hand the same ones to a
    // second client and still reach them itself.
    std::shared_ptr<test::InMemorySessionStorage> storage = std::make_shared<test::InMemorySessionStorage>();
    std::shared_ptr<SettingsUserDefaults> defaults =
        std::make_shared<SettingsUserDefaults>(dir.filePath(QStringLiteral("defaults.ini")));
    std::shared_ptr<test::RecordingUrlOpener> opener = std::make_shared<test::RecordingUrlOpener>();
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
    CloudConfiguration configuration{*Url::parse(backend.projectURL()), QStringLiteral("publishable"),
                                     *Url::parse(QStringLiteral("orlin-commercial://auth/callback")), QStringLiteral("production")};
    SupabaseAuthenticationClient client{configuration, {storage, defaults, opener, clock, nullptr}};

    // Asked of the client and not spelled out, since the key is derived from the backend's
    // address.
    QString sessionKey() const { return client.client()->storageKey(); }
    // Seconds since the epoch with the milliseconds as a fraction, the form in which the client
    // keeps its recovery stamp, so the two can be compared directly.
    double nowSeconds() const { return double(clock->now().toMSecsSinceEpoch()) / 1000.0; }

    void answerPasswordSignIn(const QString& token = QStringLiteral("access-1"))
    {
        // A later handler for the same method and path takes the place of this one; tests sign in
        // with it and then set the answer to a refresh or a code exchange on the same route.
        backend.on("POST", QStringLiteral("/auth/v1/token"), [token](const FakeHttpRequest&) {
            return FakeHttpResponse::json(200, FakeBackend::sessionJson(token, QStringLiteral("refresh-1"), 3600, user()));
        });
    }
    void signIn()
    {
        // Leaves the token handler in place, so a further call of signIn in the same test succeeds
        // as well, with the same access-1 and refresh-1.
        answerPasswordSignIn();
        runTask(client.signIn(QStringLiteral("person@example.com"), kPassword));
    }
    // A code exchange that always succeeds.
    void answerCodeExchange()
    {
        backend.on("POST", QStringLiteral("/auth/v1/token"), [](const FakeHttpRequest& request) {
            // Password, refresh and code exchange share this path and differ in grant_type alone,
            // so a client that sent the wrong one must not get a session here.
            if (request.queryValue(QStringLiteral("grant_type")) != QLatin1String("pkce")) {
                return FakeHttpResponse::error(400, QStringLiteral("bad"), QStringLiteral("wrong grant"));
            }
            return FakeHttpResponse::json(200, FakeBackend::sessionJson(QStringLiteral("access-code"), QStringLiteral("refresh-code"), 3600, user()));
        });
    }
};

TEST(SupabaseAuthenticationClient, NamesItsStoresAfterTheEnvironment)
{
    Fixture f;
    // The environment is part of the names, so production and staging on one machine do not read
    // each other's stamp or session.
    EXPECT_EQ(f.client.recoveryDefaultsKey(), QStringLiteral("com.orlin.commercial.production.password-recovery"));
    EXPECT_EQ(SupabaseAuthenticationClient::sessionService(QStringLiteral("staging")), QStringLiteral("com.orlin.commercial.staging.auth"));
    EXPECT_EQ(f.sessionKey(), QStringLiteral("sb-127-auth-token"));
}

TEST(SupabaseAuthenticationClient, PasswordSignInStoresTheSessionForTheNextStart)
{
    Fixture f;
    f.signIn();
    const auto requests = f.backend.requestsTo(QStringLiteral("/auth/v1/token"));
    // Must stop the test on failure, because requests[0] is read right after it.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].queryValue(QStringLiteral("grant_type")), QStringLiteral("password"));
    EXPECT_EQ(requests[0].json().value(QStringLiteral("email")).toString(), QStringLiteral("person@example.com"));
    EXPECT_EQ(requests[0].json().value(QStringLiteral("password")).toString(), kPassword);
    EXPECT_EQ(requests[0].header("apikey"), QByteArray("publishable"));
    ASSERT_TRUE(f.storage->items.contains(f.sessionKey()));

    // A second client on the same storage (the next start) restores it without asking the server.
    SupabaseAuthenticationClient restarted{f.configuration, {f.storage, f.defaults, f.opener, f.clock, nullptr}};
    // The clock has not moved since the sign-in, so the token's 3600 seconds are all left and no
    // refresh is due.
    const auto account = runTask(restarted.restoreSession());
    ASSERT_TRUE(account);
    EXPECT_EQ(account->email, QStringLiteral("person@example.com"));
    // Counts requests to all paths: the one is the sign-in, and the restore added none.
    EXPECT_EQ(f.backend.requests.size(), 1u);
}

TEST(SupabaseAuthenticationClient, RestoreRefreshesAnExpiredSessionAndForgetsARefusedOne)
{
    Fixture f;
    // With nothing stored, a restore gives no account and does not throw.
    EXPECT_FALSE(runTask(f.client.restoreSession()));
    f.signIn();
    // Two hours are 7200 seconds, past the 3600 the token was given, so the next restore has to
    // refresh.
    f.clock->advance(std::chrono::hours(2));
    f.backend.on("POST", QStringLiteral("/auth/v1/token"), [](const FakeHttpRequest& request) {
        EXPECT_EQ(request.queryValue(QStringLiteral("grant_type")), QStringLiteral("refresh_token"));
        EXPECT_EQ(request.json().value(QStringLiteral("refresh_token")).toString(), QStringLiteral("refresh-1"));
        return FakeHttpResponse::json(200, FakeBackend::sessionJson(QStringLiteral("access-2"), QStringLiteral("refresh-2"), 3600, user()));
    });
    EXPECT_TRUE(runTask(f.client.restoreSession()));
    // The refreshed session must be written back: the server handed out a new refresh token with
    // it, and a later start would otherwise present the old one.
    EXPECT_TRUE(f.storage->items[f.sessionKey()].contains("access-2"));

    // The refreshed session got 3600 seconds from its own moment, so the clock must move again
    // before the next restore asks the server.
    f.clock->advance(std::chrono::hours(2));
    f.backend.on("POST", QStringLiteral("/auth/v1/token"), [](const FakeHttpRequest&) {
        return FakeHttpResponse::error(400, QStringLiteral("refresh_token_not_found"), QStringLiteral("Invalid Refresh Token"));
    });
    EXPECT_FALSE(runTask(f.client.restoreSession()));
    // A refused refresh removes the stored item too, not just the result of this call.
    EXPECT_FALSE(f.storage->items.contains(f.sessionKey()));
}

TEST(SupabaseAuthenticationClient, OnlyARefusedGrantEndsTheSession)
{
    // A refresh the backend could not serve now (rate limit, its own failure,
    // no answer) keeps the user signed in; only a refused grant or session
    // signs out. A body that happens to read like a refusal changes nothing.
    struct Case {
        // Shown by SCOPED_TRACE, so that a failure inside the loop says which row it belongs to.
        const char* name;
        FakeHttpResponse answer;
        bool keeps;
    };
    // The first and fourth rows carry the same message and differ in status and code: 429 keeps
    // the session, 400 ends it. The 503 row names 401 in its text, which must not be taken for the
    // status.
    const std::vector<Case> cases{
        {"rate limited", FakeHttpResponse::error(429, QStringLiteral("over_request_rate_limit"), QStringLiteral("Invalid Refresh Token")), true},
        {"server failure", FakeHttpResponse::error(503, QStringLiteral("unavailable"), QStringLiteral("401 session missing")), true},
        {"no answer", FakeHttpResponse::hangUp(), true},
        {"refused grant", FakeHttpResponse::error(400, QStringLiteral("refresh_token_not_found"), QStringLiteral("Invalid Refresh Token")), false},
        {"refused session", FakeHttpResponse::error(401, QStringLiteral("no_authorization"), QStringLiteral("")), false},
        {"forbidden", FakeHttpResponse::error(403, QStringLiteral("session_expired"), QStringLiteral("")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fixture for each row, because a refused row deletes the session that the next one
        // would need.
        Fixture f;
        f.signIn();
        f.clock->advance(std::chrono::hours(2));
        // The row can be captured by reference: the fixture that owns the handler ends with this
        // turn of the loop, while the table lives on.
        f.backend.on("POST", QStringLiteral("/auth/v1/token"), [&c](const FakeHttpRequest&) { return c.answer; });
        const auto account = runTask(f.client.restoreSession());
        // For the rows that keep the session an account comes back although the access token has
        // run out; the user stays signed in without a renewed token.
        EXPECT_EQ(account.has_value(), c.keeps);
        EXPECT_EQ(f.storage->items.contains(f.sessionKey()), c.keeps);
        // The next start restores it again, and the renewal is tried again.
        SupabaseAuthenticationClient restarted{f.configuration, {f.storage, f.defaults, f.opener, f.clock, nullptr}};
        // The handler still gives the same answer, so a refused session stays gone and a kept one
        // survives a second failed renewal.
        EXPECT_EQ(runTask(restarted.restoreSession()).has_value(), c.keeps);
    }

    Fixture f;
    f.signIn();
    // A storage that cannot be read counts as no session: the restore gives no account, and the
    // failure does not reach the caller as an exception.
    f.storage->failing = true;
    EXPECT_FALSE(runTask(f.client.restoreSession()));
}

TEST(SupabaseAuthenticationClient, AnUnreachableBackendIsNeverWrongCredentials)
{
    Fixture f;
    // The texts are chosen to mislead. Judged by words alone, "Email not confirmed" would ask the
    // user to verify the address and "invalid login credentials" would blame the password; the 429
    // and 502 statuses must win over both.
    const std::vector<FakeHttpResponse> answers{
        FakeHttpResponse::hangUp(),
        FakeHttpResponse::error(429, QStringLiteral("over_request_rate_limit"), QStringLiteral("Email not confirmed")),
        FakeHttpResponse::error(502, QStringLiteral("bad_gateway"), QStringLiteral("invalid login credentials")),
    };
    for (const FakeHttpResponse& answer : answers) {
        SCOPED_TRACE(answer.status);
        f.backend.on("POST", QStringLiteral("/auth/v1/token"), [answer](const FakeHttpRequest&) { return answer; });
        EXPECT_EQ(failureOf(f.client.signIn(QStringLiteral("person@example.com"), kPassword)), CommercialError::Case::serviceUnreachable);
    }
    // Checked after all three attempts: none of them may leave anything behind in the storage.
    EXPECT_TRUE(f.storage->items.empty());
}

TEST(SupabaseAuthenticationClient, SignUpWithoutSessionAwaitsConfirmation)
{
    Fixture f;
    f.backend.on("POST", QStringLiteral("/auth/v1/signup"), [](const FakeHttpRequest& request) {
        EXPECT_EQ(request.queryValue(QStringLiteral("redirect_to")), QStringLiteral("orlin-commercial://auth/callback"));
        // The challenge is the PKCE half that the server keeps; the code in the confirmation link
        // can later be exchanged only with the verifier that belongs to it.
        EXPECT_FALSE(request.json().value(QStringLiteral("code_challenge")).toString().isEmpty());
        // The answer is a bare user without tokens, which is how the server says that the address
        // must be confirmed first. The client turns it into an empty result, not an error.
        return FakeHttpResponse::json(200, user());
    });
    EXPECT_FALSE(runTask(f.client.signUp(QStringLiteral("person@example.com"), kPassword)));
    EXPECT_FALSE(f.storage->items.contains(f.sessionKey()));

    f.backend.on("POST", QStringLiteral("/auth/v1/signup"), [](const FakeHttpRequest&) {
        // The same request answered with a session means that no confirmation is needed, and the
        // account comes back at once.
        return FakeHttpResponse::json(200, FakeBackend::sessionJson(QStringLiteral("a"), QStringLiteral("r"), 3600, user()));
    });
    const auto account = runTask(f.client.signUp(QStringLiteral("person@example.com"), kPassword));
    ASSERT_TRUE(account);
    EXPECT_EQ(account->id, QUuid(kUserID));
}

TEST(SupabaseAuthenticationClient, BackendErrorsAreMappedByTheirText)
{
    struct Case {
        const char* description;
        CommercialError::Case expected;
    };
    // The rows show the order of the tests, ignoring case: a cancellation first, then a missing
    // session, then email together with confirm, and invalid credentials for the rest. "Cancelled:
    // session missing, email confirm" fits three of them and must come out as cancelled, while
    // "Invalid email" has no confirm in it and falls through to the last.
    const std::vector<Case> cases{
        {"Backend request failed with status 400: email_not_confirmed: Email not confirmed", CommercialError::Case::emailVerificationRequired},
        {"EMAIL must be CONFIRMED", CommercialError::Case::emailVerificationRequired},
        {"Invalid email", CommercialError::Case::invalidCredentials},
        {"Auth session missing.", CommercialError::Case::authenticationRequired},
        {"The SESSION is Missing; please confirm your email", CommercialError::Case::authenticationRequired},
        {"Cancelled: session missing, email confirm", CommercialError::Case::authenticationCancelled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // An error made from text alone carries no particular kind or status, so its description
        // has to decide.
        const auto mapped = SupabaseAuthenticationClient::safeError(std::make_exception_ptr(BackendError(QString::fromUtf8(c.description))));
        EXPECT_EQ(mapped.kind(), c.expected);
    }
    // Failures of the way to the backend are told by what happened, not by text.
    using Kind = BackendError::Kind;
    // Kind and status go before the text here. The 500 row contains email, confirm and cancel and
    // would be a cancellation by its words, yet is serviceUnreachable. 408 and 429 count as
    // unreachable although they are 4xx, while 422 is left to the text and ends as
    // invalidCredentials.
    const std::vector<std::pair<BackendError, CommercialError::Case>> kinds{
        {BackendError(QStringLiteral("Backend connection failed (network error 1)."), Kind::unreachable), CommercialError::Case::serviceUnreachable},
        {BackendError(QStringLiteral("status 500: email confirm cancel"), Kind::status, 500), CommercialError::Case::serviceUnreachable},
        {BackendError(QStringLiteral("status 429"), Kind::status, 429), CommercialError::Case::serviceUnreachable},
        {BackendError(QStringLiteral("status 408"), Kind::status, 408), CommercialError::Case::serviceUnreachable},
        {BackendError(QStringLiteral("refused"), Kind::sessionMissing), CommercialError::Case::authenticationRequired},
        {BackendError(QStringLiteral("status 422: weak password"), Kind::status, 422), CommercialError::Case::invalidCredentials},
    };
    for (const auto& [error, expected] : kinds) {
        SCOPED_TRACE(error.errorDescription().toStdString());
        EXPECT_EQ(SupabaseAuthenticationClient::safeError(std::make_exception_ptr(error)).kind(), expected);
    }
    const auto passed = SupabaseAuthenticationClient::safeError(std::make_exception_ptr(CommercialError::credentialStorageFailed(-3)));
    // An error that is already a CommercialError goes through unchanged, its code -3 included;
    // mapping it again would lose the cause.
    EXPECT_EQ(passed, CommercialError::credentialStorageFailed(-3));
    // Exceptions of other types are judged by their text as well, here by the word cancelled.
    EXPECT_EQ(SupabaseAuthenticationClient::safeError(std::make_exception_ptr(std::runtime_error("user cancelled"))).kind(),
              CommercialError::Case::authenticationCancelled);
}

TEST(SupabaseAuthenticationClient, SignInFailuresAreMappedAndCarryNoSecret)
{
    Fixture f;
    f.backend.on("POST", QStringLiteral("/auth/v1/token"), [](const FakeHttpRequest&) {
        return FakeHttpResponse::error(400, QStringLiteral("email_not_confirmed"), QStringLiteral("Email not confirmed"));
    });
    // The 400 status does not decide by itself: this answer and the next share it and are told
    // apart by what they say.
    EXPECT_EQ(failureOf(f.client.signIn(QStringLiteral("person@example.com"), kPassword)), CommercialError::Case::emailVerificationRequired);
    f.backend.on("POST", QStringLiteral("/auth/v1/token"), [](const FakeHttpRequest&) {
        return FakeHttpResponse::error(400, QStringLiteral("invalid_credentials"), QStringLiteral("Invalid login credentials"));
    });
    // Caught by hand and not through failureOf, because the texts of the error are needed and not
    // just its case. FAIL covers a sign-in that wrongly succeeds.
    try {
        runTask(f.client.signIn(QStringLiteral("person@example.com"), kPassword));
        FAIL();
    } catch (const CommercialError& error) {
        EXPECT_EQ(error.kind(), CommercialError::Case::invalidCredentials);
        // The password was part of the request, so both texts that an error can show or log are
        // searched for it.
        EXPECT_FALSE(error.errorDescription().contains(kPassword));
        EXPECT_FALSE(QString::fromUtf8(error.what()).contains(kPassword));
    }
    EXPECT_TRUE(f.storage->items.empty());
}

// A server with stricter password rules than ours refuses a new password
// with its code; the user reads the password rule, as when our own check
// refuses it, and not that the address or password is wrong.
TEST(SupabaseAuthenticationClient, SignUpFailuresAreMappedByTheServersCode)
{
    struct Case {
        const char* name;
        FakeHttpResponse answer;
        CommercialError::Case expected;
    };
    // The rows all have status 422, so the status cannot tell them apart. In the last one the code
    // field holds the number 422 and weak_password stands only in the message; it must not count
    // as the server's code, and the result is the general invalidCredentials.
    const std::vector<Case> cases{
        {"weak password", FakeHttpResponse::error(422, QStringLiteral("weak_password"), QStringLiteral("Password should contain a digit")),
         CommercialError::Case::passwordTooShort},
        {"account exists", FakeHttpResponse::error(422, QStringLiteral("user_already_exists"), QStringLiteral("User already registered")),
         CommercialError::Case::invalidCredentials},
        {"the code only in the message", FakeHttpResponse::json(422, QJsonObject{{QStringLiteral("code"), 422}, {QStringLiteral("msg"), QStringLiteral("weak_password")}}),
         CommercialError::Case::invalidCredentials},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const FakeHttpResponse answer = c.answer;
        f.backend.on("POST", QStringLiteral("/auth/v1/signup"), [answer](const FakeHttpRequest&) { return answer; });
        EXPECT_EQ(failureOf(f.client.signUp(QStringLiteral("person@example.com"), kPassword)), c.expected);
    }
    // This is the sentence a user reads for a weak_password refusal, the same as for the client's
    // own length check.
    EXPECT_EQ(CommercialError::passwordTooShort().errorDescription(), QStringLiteral("Use a password of at least 8 characters."));
}

TEST(SupabaseAuthenticationClient, AccountsFromBackendUsers)
{
    struct Case {
        const char* name;
        // An empty optional stands for a user without an address, and its expected email is an
        // empty string.
        std::optional<QString> email;
        // Here nullopt means that the user has no identities field at all, which differs from an
        // empty list.
        std::optional<QStringList> providers;
        QString expectedEmail;
        std::set<SignInMethod> expectedMethods;
    };
    // Google is recognised whatever its case, and without an address it does not bring
    // emailPassword with it. A user with no identities gets emailPassword even when the address is
    // missing too, so the set of methods is not left empty.
    const std::vector<Case> cases{
        {"no identities, with address", QStringLiteral("a@b.c"), std::nullopt, QStringLiteral("a@b.c"), {SignInMethod::emailPassword}},
        {"google without address", std::nullopt, QStringList{QStringLiteral("Google")}, QString(), {SignInMethod::google}},
        {"google with address", QStringLiteral("a@b.c"), QStringList{QStringLiteral("email"), QStringLiteral("google")}, QStringLiteral("a@b.c"),
         {SignInMethod::emailPassword, SignInMethod::google}},
        {"address trimmed and lowered", QStringLiteral("  Mixed@Example.COM\n"), QStringList{QStringLiteral("email")},
         QStringLiteral("mixed@example.com"), {SignInMethod::emailPassword}},
        {"nothing at all", std::nullopt, std::nullopt, QString(), {SignInMethod::emailPassword}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackendUser backendUser = BackendUser::fromJson(FakeBackend::userJson(kUserID, c.email, c.providers.value_or(QStringList{})));
        // userJson is given a list in either case, so a missing identities field has to be made by
        // hand after parsing.
        if (!c.providers) {
            backendUser.identities.reset();
        }
        const UserAccount account = SupabaseAuthenticationClient::accountFrom(backendUser);
        EXPECT_EQ(account.email, c.expectedEmail);
        EXPECT_EQ(account.signInMethods, c.expectedMethods);
        ASSERT_TRUE(account.createdAt);
        // The remainder is the millisecond part of the creation time. It would be 0 if parsing cut
        // the fraction off.
        EXPECT_EQ(account.createdAt->toMSecsSinceEpoch() % 1000, 123);
    }
}

TEST(SupabaseAuthenticationClient, CallbackCheck)
{
    const Url expected = *Url::parse(QStringLiteral("orlin-commercial://auth/callback"));
    struct Case {
        const char* url;
        bool valid;
    };
    // Scheme and host are compared without regard to case, the path exactly, so Callback and a
    // trailing slash are refused. Port, query and fragment do not count. The last row has neither
    // scheme nor host, and a matching path is not enough.
    const std::vector<Case> cases{
        {"orlin-commercial://auth/callback?code=1#x", true},
        {"ORLIN-Commercial://AUTH/callback", true},
        {"orlin-commercial://auth:99/callback", true},
        {"orlin-commercial://auth/Callback", false},
        {"orlin-commercial://auth/callback/", false},
        {"orlin-commercial://other/callback", false},
        {"https://auth/callback", false},
        {"/auth/callback", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(SupabaseAuthenticationClient::isValidCallback(*Url::parse(QString::fromUtf8(c.url)), expected), c.valid);
    }
}

TEST(SupabaseAuthenticationClient, RecoveryMarkers)
{
    struct Case {
        const char* url;
        bool recovery;
    };
    // The value type=recovery counts in the query and in the fragment, but flow=recovery in the
    // query only. The value must match in case, and a bare type without a value is no marker.
    const std::vector<Case> cases{
        {"orlin-commercial://auth/callback?flow=recovery", true},
        {"orlin-commercial://auth/callback?code=1&type=recovery", true},
        {"orlin-commercial://auth/callback#access_token=a&type=recovery", true},
        {"orlin-commercial://auth/callback#flow=recovery", false},
        {"orlin-commercial://auth/callback?type=Recovery", false},
        {"orlin-commercial://auth/callback?type", false},
        {"orlin-commercial://auth/callback?code=1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(SupabaseAuthenticationClient::isPasswordRecoveryCallback(*Url::parse(QString::fromUtf8(c.url))), c.recovery);
    }
}

TEST(SupabaseAuthenticationClient, ForeignCallbackIsRefusedAndLeavesTheStamp)
{
    Fixture f;
    // The stamp is written by hand, as though a recovery mail had just been sent.
    f.defaults->setValue(f.client.recoveryDefaultsKey(), f.nowSeconds());
    EXPECT_EQ(failureOf(f.client.handleAuthenticationCallback(*Url::parse(QStringLiteral("orlin-commercial://auth/other?code=1")))),
              CommercialError::Case::invalidAuthenticationCallback);
    // The URL is checked before its code is used: no exchange is sent for a callback that is not
    // ours.
    EXPECT_TRUE(f.backend.requests.empty());
    // The stamp has to stay, or a stray link would make the real recovery link that follows look
    // like an ordinary sign-in.
    EXPECT_TRUE(storedSeconds(*f.defaults, f.client.recoveryDefaultsKey()));
}

TEST(SupabaseAuthenticationClient, RecoveryMailStampTurnsTheNextCallbackIntoARecovery)
{
    // One second on each side of the limit: 3599 seconds after the mail the callback is a
    // recovery, at 3600 no longer. The stamp holds for less than an hour.
    for (const int secondsAgo : {3599, 3600}) {
        SCOPED_TRACE(secondsAgo);
        Fixture f;
        f.backend.on("POST", QStringLiteral("/auth/v1/recover"), [](const FakeHttpRequest& request) {
            EXPECT_EQ(request.json().value(QStringLiteral("email")).toString(), QStringLiteral("person@example.com"));
            return FakeHttpResponse::json(200, QJsonObject{});
        });
        runTask(f.client.sendPasswordRecovery(QStringLiteral("person@example.com")));
        // Equality of the doubles is sound here, since the fake clock stands still between the
        // call and the check.
        EXPECT_EQ(storedSeconds(*f.defaults, f.client.recoveryDefaultsKey()), f.nowSeconds());

        // Only now does time pass; the stamp was taken at the moment of the request.
        f.clock->advance(std::chrono::seconds(secondsAgo));
        f.answerCodeExchange();
        // The URL has no flow or type marker, so the stamp alone can make this a recovery.
        const auto result = runTask(f.client.handleAuthenticationCallback(*Url::parse(QStringLiteral("orlin-commercial://auth/callback?code=abc"))));
        EXPECT_EQ(result.isPasswordRecovery, secondsAgo == 3599);
        EXPECT_EQ(result.account.id, QUuid(kUserID));
        // A successful callback uses the stamp up in both runs, the expired one included, so it
        // cannot turn a later sign-in into a recovery.
        EXPECT_FALSE(storedSeconds(*f.defaults, f.client.recoveryDefaultsKey()));
        const auto exchange = f.backend.requestsTo(QStringLiteral("/auth/v1/token"));
        ASSERT_EQ(exchange.size(), 1u);
        EXPECT_EQ(exchange[0].json().value(QStringLiteral("auth_code")).toString(), QStringLiteral("abc"));
        // The callback URL brings only the code; the verifier has to come from what the client
        // kept itself.
        EXPECT_FALSE(exchange[0].json().value(QStringLiteral("code_verifier")).toString().isEmpty());
    }
}

TEST(SupabaseAuthenticationClient, FailedCallbackExchangeKeepsTheStamp)
{
    Fixture f;
    f.defaults->setValue(f.client.recoveryDefaultsKey(), f.nowSeconds());
    // The link carries an error in place of a code. Its description speaks of an email but not of
    // confirming one, so by the text rules above it ends as invalidCredentials.
    EXPECT_EQ(failureOf(f.client.handleAuthenticationCallback(
                  *Url::parse(QStringLiteral("orlin-commercial://auth/callback?error=access_denied&error_description=Email+link+is+invalid")))),
              CommercialError::Case::invalidCredentials);
    // The stamp is cleared by success only, so the user can still open a working link from the
    // same mail.
    EXPECT_TRUE(storedSeconds(*f.defaults, f.client.recoveryDefaultsKey()));
}

TEST(SupabaseAuthenticationClient, FailedRecoveryMailIsSilentAndWritesNoStamp)
{
    // Answers the backend gives after looking at the address say nothing
    // about whether it has an account, not even a failure to send the mail.
    for (const int status : {400, 404, 422, 429, 500}) {
        SCOPED_TRACE(status);
        Fixture f;
        f.backend.on("POST", QStringLiteral("/auth/v1/recover"), [status](const FakeHttpRequest&) {
            return FakeHttpResponse::error(status, QStringLiteral("x"), QStringLiteral("boom"));
        });
        // The check is that this returns: an exception from the call would fail the test. A 429 or
        // 500 is serviceUnreachable at sign-in, but telling it here could give away whether the
        // address is known.
        runTask(f.client.sendPasswordRecovery(QStringLiteral("person@example.com")));
        // Without a mail there is nothing to recover from, and a stamp would make the next
        // ordinary callback a password recovery.
        EXPECT_FALSE(storedSeconds(*f.defaults, f.client.recoveryDefaultsKey()));
    }
}

TEST(SupabaseAuthenticationClient, ARecoveryRequestThatNeverReachedTheBackendSaysSo)
{
    Fixture f;
    // The connection ends without an answer, so the failure says nothing about the address and can
    // be reported.
    f.backend.on("POST", QStringLiteral("/auth/v1/recover"), [](const FakeHttpRequest&) { return FakeHttpResponse::hangUp(); });
    EXPECT_EQ(failureOf(f.client.sendPasswordRecovery(QStringLiteral("person@example.com"))), CommercialError::Case::serviceUnreachable);
    EXPECT_FALSE(storedSeconds(*f.defaults, f.client.recoveryDefaultsKey()));
    // Through the service too, whose caller shows the failure instead of
    // "instructions are on the way".
    auto client = std::make_shared<SupabaseAuthenticationClient>(f.configuration,
                                                                 SupabaseAuthenticationClient::Collaborators{f.storage, f.defaults, f.opener, f.clock, nullptr});
    // The service needs a shared client, so one is built on the fixture's collaborators; the
    // handler that hangs up still stands.
    AuthenticationService service(client);
    EXPECT_EQ(failureOf(service.sendPasswordRecovery(QStringLiteral("person@example.com"))), CommercialError::Case::serviceUnreachable);
}

TEST(SupabaseAuthenticationClient, UpdatePasswordNeedsASession)
{
    Fixture f;
    // No handler for the user route is set yet; the client has to refuse by itself for want of a
    // session.
    EXPECT_EQ(failureOf(f.client.updatePassword(QStringLiteral("new password"))), CommercialError::Case::authenticationRequired);
    f.signIn();
    f.backend.on("PUT", QStringLiteral("/auth/v1/user"), [](const FakeHttpRequest& request) {
        EXPECT_EQ(request.bearer(), QStringLiteral("access-1"));
        // The body may hold the password and nothing else, so that the call changes no other part
        // of the user.
        EXPECT_EQ(request.json().keys(), QStringList{QStringLiteral("password")});
        return FakeHttpResponse::json(200, user(QStringLiteral("changed@example.com")));
    });
    // The address differs from the one signed in with, which shows that the account is built from
    // the server's answer and not from the stored session.
    EXPECT_EQ(runTask(f.client.updatePassword(QStringLiteral("new password"))).email, QStringLiteral("changed@example.com"));
}

TEST(SupabaseAuthenticationClient, SignOutForgetsTheSessionEvenWhenTheServerFails)
{
    Fixture f;
    f.signIn();
    f.backend.on("POST", QStringLiteral("/auth/v1/logout"), [](const FakeHttpRequest&) {
        return FakeHttpResponse::error(500, QStringLiteral("x"), QStringLiteral("boom"));
    });
    // Returns without an error although the server answered 500: what counts for the user is that
    // this device forgets the session.
    runTask(f.client.signOut());
    const auto logout = f.backend.requestsTo(QStringLiteral("/auth/v1/logout"));
    ASSERT_EQ(logout.size(), 1u);
    // With global scope Supabase ends all of the user's sessions, not just this one.
    EXPECT_EQ(logout[0].queryValue(QStringLiteral("scope")), QStringLiteral("global"));
    // The call is made with the token of the session being ended, so the token must be read before
    // the stored item is removed.
    EXPECT_EQ(logout[0].bearer(), QStringLiteral("access-1"));
    EXPECT_FALSE(f.storage->items.contains(f.sessionKey()));
    EXPECT_FALSE(runTask(f.client.restoreSession()));
}

TEST(SupabaseAuthenticationClient, ASessionTheKeyringKeepsIsReportedAndNeverRestored)
{
    Fixture f;
    f.signIn();
    // The server accepts the sign-out, which leaves the keyring as the sole cause of the failure
    // below.
    f.backend.on("POST", QStringLiteral("/auth/v1/logout"), [](const FakeHttpRequest&) { return FakeHttpResponse{204, {}}; });
    f.storage->removalsFail = true;
    // Unlike a failure of the server, one of the keyring is reported, since the credentials are
    // still on the machine.
    EXPECT_EQ(failureOf(f.client.signOut()), CommercialError::Case::credentialStorageFailed);
    EXPECT_GE(f.storage->removalAttempts, 2) << "the removal is tried again";
    // The item must really be there, or the checks below would pass simply because nothing is
    // stored.
    ASSERT_TRUE(f.storage->items.contains(f.sessionKey()));
    // Neither this process (its record traffic included) nor a later start
    // uses the session that is still in the keyring.
    EXPECT_FALSE(runTask(f.client.restoreSession()));
    // Asked of the inner backend client directly, past restoreSession, because other callers take
    // the session from there.
    EXPECT_FALSE(runTask(f.client.client()->storedSession()));
    {
        SupabaseAuthenticationClient restarted{f.configuration, {f.storage, f.defaults, f.opener, f.clock, nullptr}};
        // Taken after the client is built and before its restore, so that just the attempts of the
        // restore are counted.
        const int before = f.storage->removalAttempts;
        EXPECT_FALSE(runTask(restarted.restoreSession()));
        EXPECT_GT(f.storage->removalAttempts, before) << "a start tries the removal again";
    }
    // Once the keyring lets go, the item is gone and nothing is left to retry.
    f.storage->removalsFail = false;
    {
        SupabaseAuthenticationClient restarted{f.configuration, {f.storage, f.defaults, f.opener, f.clock, nullptr}};
        // This start finds the marker of the earlier sign-out, removes the item, which now works,
        // and still gives no account.
        EXPECT_FALSE(runTask(restarted.restoreSession()));
    }
    EXPECT_FALSE(f.storage->items.contains(f.sessionKey()));
    // The marker goes once the removal has succeeded; left behind, it would stand against a
    // session stored later.
    EXPECT_FALSE(storedSeconds(*f.defaults, f.client.signedOutDefaultsKey()));
    // A new sign-in is restored as usual.
    f.signIn();
    // Yet another client, so that the session comes from the storage and not from the memory of
    // the one that signed in.
    SupabaseAuthenticationClient restarted{f.configuration, {f.storage, f.defaults, f.opener, f.clock, nullptr}};
    EXPECT_TRUE(runTask(restarted.restoreSession()));
}

TEST(SupabaseAuthenticationClient, ASignedOutStartWithAStubbornKeyringStaysSignedOutAfterANewSignIn)
{
    // The sign-out marker belongs to the old session: signing in again on
    // this start must not be undone by it, nor the new session restored as
    // signed out.
    Fixture f;
    f.signIn();
    f.storage->removalsFail = true;
    EXPECT_EQ(failureOf(f.client.signOut()), CommercialError::Case::credentialStorageFailed);
    // The keyring works again before the new sign-in, but no restart has come between, so the
    // marker of the failed sign-out is still set when signIn runs.
    f.storage->removalsFail = false;
    f.signIn();
    // Both ways to the session are asked, as in the test before: the marker must have stopped
    // blocking either of them.
    EXPECT_TRUE(runTask(f.client.restoreSession()));
    EXPECT_TRUE(runTask(f.client.client()->storedSession()));
}

TEST(SupabaseAuthenticationClient, DeletionCallsTheProcedureThenSignsOut)
{
    Fixture f;
    f.signIn();
    f.backend.on("POST", QStringLiteral("/rest/v1/rpc/delete_orlin_account"), [](const FakeHttpRequest&) {
        return FakeHttpResponse::error(500, QStringLiteral("P0001"), QStringLiteral("boom"));
    });
    // The account still exists after this failure, so the order matters: signing out first would
    // leave the user without the session needed to try again.
    EXPECT_EQ(failureOf(f.client.deleteAccount()), CommercialError::Case::serviceUnreachable);
    EXPECT_TRUE(f.backend.requestsTo(QStringLiteral("/auth/v1/logout")).empty());
    EXPECT_TRUE(f.storage->items.contains(f.sessionKey()));

    f.backend.on("POST", QStringLiteral("/rest/v1/rpc/delete_orlin_account"), [](const FakeHttpRequest& request) {
        EXPECT_EQ(request.bearer(), QStringLiteral("access-1"));
        // The procedure takes no parameters; whose account is deleted follows from the bearer
        // token, not from the body.
        EXPECT_EQ(request.json(), QJsonObject{});
        return FakeHttpResponse{204, {}};
    });
    // The sign-out after a deletion may fail on the server, as the account is gone by then. The
    // deletion still counts as done and the local session is dropped.
    f.backend.on("POST", QStringLiteral("/auth/v1/logout"), [](const FakeHttpRequest&) {
        return FakeHttpResponse::error(500, QStringLiteral("x"), QStringLiteral("boom"));
    });
    runTask(f.client.deleteAccount());
    // Counts both attempts at deletion: the failed one sent no logout, the successful one sent
    // one.
    EXPECT_EQ(f.backend.requestsTo(QStringLiteral("/auth/v1/logout")).size(), 1u);
    EXPECT_FALSE(f.storage->items.contains(f.sessionKey()));
}

TEST(SupabaseAuthenticationClient, GoogleSignInThroughTheBrowserAndTheCallbackPath)
{
    Fixture f;
    // Asking for the URL does not start a sign-in, which the refused callback further down
    // confirms.
    const Url url = runTask(f.client.googleSignInURL());
    EXPECT_TRUE(url.text().startsWith(f.backend.projectURL() + QStringLiteral("/auth/v1/authorize?provider=google")));
    const QUrlQuery query(url.query().value_or(QString()));
    // The address is percent-encoded inside the query, so it has to be fully decoded before it can
    // be compared.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded), QStringLiteral("orlin-commercial://auth/callback"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("s256"));
    // No browser sign-in is waiting, so the callback is not taken and the caller may handle it in
    // another way.
    EXPECT_FALSE(f.client.deliverWebAuthenticationCallback(*Url::parse(QStringLiteral("orlin-commercial://auth/callback?code=1"))));

    f.answerCodeExchange();
    // The callback arrives while the browser is still being opened, the earliest moment possible.
    // The client must be waiting before it calls the opener, or the code would be lost. The
    // foreign URL is turned down without ending the wait, so the right one after it is still
    // accepted.
    f.opener->onOpen = [&](const Url&) {
        EXPECT_FALSE(f.client.deliverWebAuthenticationCallback(*Url::parse(QStringLiteral("other://auth/callback?code=1"))));
        EXPECT_TRUE(f.client.deliverWebAuthenticationCallback(*Url::parse(QStringLiteral("orlin-commercial://auth/callback?code=xyz"))));
    };
    const UserAccount account = runTask(f.client.signInWithGoogle());
    EXPECT_EQ(account.id, QUuid(kUserID));
    ASSERT_EQ(f.opener->opened.size(), 1u);
    EXPECT_TRUE(f.opener->opened[0].text().contains(QStringLiteral("provider=google")));
    // The code xyz came in through the delivered callback, so its arrival at the server shows the
    // whole way from browser to exchange.
    EXPECT_EQ(f.backend.requestsTo(QStringLiteral("/auth/v1/token")).back().json().value(QStringLiteral("auth_code")).toString(), QStringLiteral("xyz"));
}

TEST(SupabaseAuthenticationClient, GoogleSignInCancelledOrWithoutBrowser)
{
    Fixture f;
    // Cancelling from inside the opener must end the wait; otherwise signInWithGoogle would not
    // return.
    f.opener->onOpen = [&](const Url&) { f.client.cancelWebAuthentication(); };
    EXPECT_EQ(failureOf(f.client.signInWithGoogle()), CommercialError::Case::authenticationCancelled);
    f.opener->onOpen = nullptr;
    // A browser that cannot be opened counts as a cancellation as well. The hook is cleared first,
    // so that the opener's failure alone decides the result.
    f.opener->succeeds = false;
    EXPECT_EQ(failureOf(f.client.signInWithGoogle()), CommercialError::Case::authenticationCancelled);
    // Neither attempt got a code, so there was nothing to send to the server.
    EXPECT_TRUE(f.backend.requests.empty());
}

TEST(SupabaseAuthenticationClient, ServesTheAuthenticationService)
{
    Fixture f;
    f.answerPasswordSignIn();
    f.backend.on("POST", QStringLiteral("/auth/v1/logout"), [](const FakeHttpRequest&) { return FakeHttpResponse{204, {}}; });
    auto client = std::make_shared<SupabaseAuthenticationClient>(f.configuration,
                                                                 SupabaseAuthenticationClient::Collaborators{f.storage, f.defaults, f.opener, f.clock, nullptr});
    AuthenticationService service(client);
    // An empty storage is an ordinary signed-out state for the service, not an error.
    EXPECT_EQ(runTask(service.restore()), AuthenticationState::signedOut());
    // The address goes in with spaces and capitals; the check of the request below shows that it
    // is trimmed and lowered before it reaches the server.
    const auto state = runTask(service.signIn(QStringLiteral("  Person@Example.COM "), kPassword));
    ASSERT_TRUE(state.account());
    EXPECT_EQ(f.backend.requestsTo(QStringLiteral("/auth/v1/token")).back().json().value(QStringLiteral("email")).toString(),
              QStringLiteral("person@example.com"));
    // The restored state must equal the one the sign-in gave, account included, so a restart does
    // not look like a change of user.
    EXPECT_EQ(runTask(service.restore()), state);
    EXPECT_EQ(runTask(service.signOut()), AuthenticationState::signedOut());
    // Asked once more after the sign-out, to show that the stored session is gone and not merely
    // the service's current state.
    EXPECT_EQ(runTask(service.restore()), AuthenticationState::signedOut());
}

} // namespace
} // namespace tt
