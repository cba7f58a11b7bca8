/*
 * Checks the state machine of AuthenticationService: which calls each state admits, which state
 * shows while the client works, and where a success or a failure leads. A test pushes answers into
 * ScriptedAuthClient, calls the service, and compares the returned state, the thrown
 * CommercialError case and the client's call log. Closing the client's gate holds a call in the
 * middle, so the transitional state can be read; the gate has to be opened again before the task
 * is run to its end. Checks made by the service itself show as an empty call log or as an error
 * that differs from the client's.
 */
#include "core/models/commercial_error.h"
#include "core/services/authentication_service.h"
#include "support/gate.h"
#include "support/commercial_failure.h"
#include "support/run_task.h"
#include "support/scripted_answers.h"

#include <functional>
#include <gtest/gtest.h>

namespace tt {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of AuthenticationState; inside the unnamed namespace it would not be found. Of the sign-in
// methods it prints only the number, so two states that differ just in their methods can print
// alike.
void PrintTo(const AuthenticationState& state, std::ostream* os)
{
    *os << "case " << int(state.kind());
    if (const auto& a = state.carriedAccount()) {
        *os << " " << a->id.toString().toStdString() << " " << a->email.toStdString() << " methods " << a->signInMethods.size();
    }
    if (auto e = state.pendingEmail()) {
        *os << " email " << e->toStdString();
    }
}

namespace {

using test::failureOf;
using test::runTask;
using State = AuthenticationState;

UserAccount account(int n)
{
    return UserAccount::make(QUuid(QStringLiteral("{00000000-0000-0000-0000-00000000000%1}").arg(n)),
                             QStringLiteral("user%1@example.com").arg(n), {SignInMethod::emailPassword});
}

// A client that answers from scripts, records what it was handed and can hold
// its calls at a gate so that a test sees the transitional state.
class ScriptedAuthClient final : public AuthenticationServicing {
public:
    // Each operation has its own script, so answers for different calls can be pushed in any
    // order; only repeated calls of the same operation depend on it.
    test::ScriptedAnswers<std::optional<UserAccount>> restoreAnswers;
    test::ScriptedAnswers<std::optional<UserAccount>> signUpAnswers;
    test::ScriptedAnswers<UserAccount> signInAnswers;
    test::ScriptedAnswers<UserAccount> googleAnswers;
    test::ScriptedAnswers<Url> urlAnswers;
    test::ScriptedAnswers<AuthenticationCallbackResult> callbackAnswers;
    test::ScriptedAnswers<void> recoveryAnswers;
    test::ScriptedAnswers<UserAccount> updateAnswers;
    test::ScriptedAnswers<void> signOutAnswers;
    test::ScriptedAnswers<void> deleteAnswers;
    // Starts open, so tests that do not care about transitional states run straight through.
    test::Gate gate{true};
    // Calls are logged before the gate, so a call that is still held already shows here.
    QStringList calls;

    QCoro::Task<std::optional<UserAccount>> restoreSession() override
    {
        calls << QStringLiteral("restore");
        // The answer is taken after the wait, not at the call. When calls overlap, the order in
        // which they resume decides when each one gets its result.
        co_await gate.wait();
        co_return restoreAnswers.next("restore");
    }
    // The strings are taken by value, so the coroutine owns them while it is suspended and the
    // caller's temporaries may go away.
    QCoro::Task<std::optional<UserAccount>> signUp(QString email, QString password) override
    {
        // The two-argument form of arg replaces both places in one pass, so a percent sign in the
        // address is not mistaken for the password's place.
        calls << QStringLiteral("signUp %1 %2").arg(email, password);
        co_await gate.wait();
        co_return signUpAnswers.next("signUp");
    }
    QCoro::Task<UserAccount> signIn(QString email, QString password) override
    {
        calls << QStringLiteral("signIn %1 %2").arg(email, password);
        co_await gate.wait();
        co_return signInAnswers.next("signIn");
    }
    QCoro::Task<UserAccount> signInWithGoogle() override
    {
        calls << QStringLiteral("google");
        co_await gate.wait();
        co_return googleAnswers.next("google");
    }
    // Does not wait at the gate, so closing it does not hold this call; the same goes for the
    // recovery mail and for signing out.
    QCoro::Task<Url> googleSignInURL() override
    {
        calls << QStringLiteral("url");
        co_return urlAnswers.next("url");
    }
    QCoro::Task<AuthenticationCallbackResult> handleAuthenticationCallback(Url url) override
    {
        calls << QStringLiteral("callback %1").arg(url.text());
        co_await gate.wait();
        co_return callbackAnswers.next("callback");
    }
    QCoro::Task<void> sendPasswordRecovery(QString email) override
    {
        calls << QStringLiteral("recovery %1").arg(email);
        recoveryAnswers.next("recovery");
        // With no co_await in the body, this statement is what makes the function a coroutine.
        co_return;
    }
    QCoro::Task<UserAccount> updatePassword(QString password) override
    {
        calls << QStringLiteral("update %1").arg(password);
        co_await gate.wait();
        co_return updateAnswers.next("update");
    }
    QCoro::Task<void> signOut() override
    {
        calls << QStringLiteral("signOut");
        signOutAnswers.next("signOut");
        co_return;
    }
    QCoro::Task<void> deleteAccount() override
    {
        calls << QStringLiteral("delete");
        co_await gate.wait();
        deleteAnswers.next("delete");
    }
};

struct Fixture {
    // Declared before the service, whose initialiser uses it. The pointer is shared, so a test can
    // still push answers and read the log after the service has been built.
    std::shared_ptr<ScriptedAuthClient> client = std::make_shared<ScriptedAuthClient>();
    AuthenticationService service{client};

    // Brings the service to the authenticated state. The typed address and password only have to
    // pass the service's checks; the account in the state comes from the scripted answer. The gate
    // must be open, since the task is run to its end here.
    void signInAs(const UserAccount& user)
    {
        client->signInAnswers.push(user);
        runTask(service.signIn(QStringLiteral("a@b.c"), QStringLiteral("x")));
    }
    // Brings the service to the password recovery state: the true in the callback result marks a
    // recovery link, where false would sign the user in.
    void recoverAs(const UserAccount& user)
    {
        client->callbackAnswers.push({user, true});
        runTask(service.handleCallback(*Url::parse(QStringLiteral("orlin-commercial://auth/callback"))));
    }
};

TEST(AuthenticationService, StartsRestoringAndRestoresTheStoredSession)
{
    Fixture f;
    EXPECT_EQ(f.service.state(), State::restoring());
    f.client->restoreAnswers.push(account(1));
    EXPECT_EQ(runTask(f.service.restore()), State::authenticated(account(1)));
    f.client->restoreAnswers.push(std::nullopt);
    EXPECT_EQ(runTask(f.service.restore()), State::signedOut());
    // A failing restore is not passed on to the caller: the task returns normally with the
    // signed-out state.
    f.client->restoreAnswers.pushError(CommercialError::syncUnavailable());
    EXPECT_EQ(runTask(f.service.restore()), State::signedOut());
}

TEST(AuthenticationService, AddressesAreNormalisedAndChecked)
{
    struct Case {
        QString input;
        std::optional<QString> normalized;
    };
    const QString at = QStringLiteral("@b.c");
    // The address is trimmed and put in lower case, and it has to contain both an at sign and a
    // dot; .@ shows that nothing is asked about their order. The limit is 254 characters, counted
    // after trimming: 250 letters plus the 4 of @b.c pass, 251 plus 4 do not, and the last row
    // passes although its raw input is 257 long.
    const std::vector<Case> cases{
        {QStringLiteral("  \n User@Example.COM \t"), QStringLiteral("user@example.com")},
        {QStringLiteral("user.example.com"), std::nullopt},
        {QStringLiteral("user@example"), std::nullopt},
        {QStringLiteral(".@"), QStringLiteral(".@")},
        {QString(250, QLatin1Char('a')) + at, QString(250, QLatin1Char('a')) + at},
        {QString(251, QLatin1Char('a')) + at, std::nullopt},
        {QStringLiteral("  ") + QString(250, QLatin1Char('a')) + at + QStringLiteral(" "), QString(250, QLatin1Char('a')) + at},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        if (c.normalized) {
            EXPECT_EQ(AuthenticationService::validatedEmail(c.input), *c.normalized);
        } else {
            EXPECT_THROW(AuthenticationService::validatedEmail(c.input), CommercialError);
        }
    }
}

TEST(AuthenticationService, SignUpChecksBeforeTheClientAndMapsTheAnswer)
{
    Fixture f;
    // Seven characters are one short of the minimum. Both refusals come before the client is
    // called and before the state changes, hence the state from construction and the empty log.
    EXPECT_EQ(failureOf(f.service.signUp(QStringLiteral("a@b.c"), QStringLiteral("1234567"))),
              CommercialError::Case::passwordTooShort);
    EXPECT_EQ(failureOf(f.service.signUp(QStringLiteral("nope"), QStringLiteral("12345678"))),
              CommercialError::Case::invalidCredentials);
    EXPECT_EQ(f.service.state(), State::restoring());
    EXPECT_TRUE(f.client->calls.isEmpty());

    // No account in the answer means that the address still has to be confirmed, so the state
    // carries the normalised address instead of an account.
    f.client->signUpAnswers.push(std::nullopt);
    EXPECT_EQ(runTask(f.service.signUp(QStringLiteral(" New@Example.com "), QStringLiteral(" 234567 "))),
              State::verificationPending(QStringLiteral("new@example.com")));
    // The address was trimmed and put in lower case but the password was handed over as typed. Its
    // two spaces count: six digits and two spaces make the required eight characters.
    EXPECT_EQ(f.client->calls.last(), QStringLiteral("signUp new@example.com  234567 "));

    f.client->signUpAnswers.push(account(2));
    EXPECT_EQ(runTask(f.service.signUp(QStringLiteral("a@b.c"), QStringLiteral("12345678"))), State::authenticated(account(2)));

    f.client->signUpAnswers.pushError(CommercialError::emailVerificationRequired());
    EXPECT_EQ(failureOf(f.service.signUp(QStringLiteral("a@b.c"), QStringLiteral("12345678"))),
              CommercialError::Case::emailVerificationRequired);
    // A client error is passed on and also ends the session of the sign-up before it.
    EXPECT_EQ(f.service.state(), State::signedOut());
}

TEST(AuthenticationService, PasswordLengthCountsUserPerceivedCharacters)
{
    Fixture f;
    // Seven family emoji are many code units but seven characters.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // One family is three emoji of two UTF-16 units each plus two joiners, 8 units in all. Seven
    // families are 56 units, so a check on the string's size would let them through.
    EXPECT_EQ(failureOf(f.service.signUp(QStringLiteral("a@b.c"), family.repeated(7))), CommercialError::Case::passwordTooShort);
    f.client->signUpAnswers.push(std::nullopt);
    runTask(f.service.signUp(QStringLiteral("a@b.c"), family.repeated(8)));
    // Only the attempt with eight families reached the client.
    EXPECT_EQ(f.client->calls.size(), 1);
}

TEST(AuthenticationService, SignInNeedsAPasswordAndAFailureSignsOut)
{
    Fixture f;
    // Signing in asks only for a password that is not empty; the minimum length belongs to signing
    // up and to password changes. The single space below therefore reaches the client untouched.
    EXPECT_EQ(failureOf(f.service.signIn(QStringLiteral("a@b.c"), QString())), CommercialError::Case::invalidCredentials);
    EXPECT_TRUE(f.client->calls.isEmpty());
    f.signInAs(account(1));
    EXPECT_EQ(f.service.state(), State::authenticated(account(1)));

    f.client->signInAnswers.pushError(CommercialError::invalidCredentials());
    EXPECT_EQ(failureOf(f.service.signIn(QStringLiteral("A@B.C"), QStringLiteral(" "))), CommercialError::Case::invalidCredentials);
    EXPECT_EQ(f.client->calls.last(), QStringLiteral("signIn a@b.c  "));
    // The account signed in before is gone as well: a failed sign-in does not fall back to the
    // earlier session.
    EXPECT_EQ(f.service.state(), State::signedOut());
}

TEST(AuthenticationService, TransitionalStatesShowWhileTheClientWorks)
{
    Fixture f;
    f.client->gate.close();
    f.client->signInAnswers.push(account(1));
    // The task starts at once and runs up to the gate, so the transitional state is visible before
    // anything waits for the result.
    auto signingIn = f.service.signIn(QStringLiteral("a@b.c"), QStringLiteral("pw"));
    EXPECT_EQ(f.service.state(), State::signingIn());
    f.client->gate.open();
    EXPECT_EQ(runTask(std::move(signingIn)), State::authenticated(account(1)));

    f.client->gate.close();
    f.client->deleteAnswers.pushSuccess();
    // Needs the account signed in by the first half of the test, since deletion is refused in
    // other states.
    auto deleting = f.service.deleteAccount();
    EXPECT_EQ(f.service.state(), State::deletingAccount());
    f.client->gate.open();
    EXPECT_EQ(runTask(std::move(deleting)), State::signedOut());
}

TEST(AuthenticationService, TheClientCallThatFinishesLastDecides)
{
    Fixture f;
    f.client->gate.close();
    f.client->signInAnswers.push(account(1));
    f.client->restoreAnswers.push(std::nullopt);
    auto signingIn = f.service.signIn(QStringLiteral("a@b.c"), QStringLiteral("pw"));
    auto restoring = f.service.restore();
    // The call started last sets the transitional state that shows, even though the sign-in is
    // still under way.
    EXPECT_EQ(f.service.state(), State::restoring());
    f.client->gate.open(); // sign-in resumes first, then the restore
    // This is the state the sign-in task itself returned; the state of the service is checked only
    // after both tasks have ended.
    EXPECT_EQ(runTask(std::move(signingIn)), State::authenticated(account(1)));
    EXPECT_EQ(runTask(std::move(restoring)), State::signedOut());
    EXPECT_EQ(f.service.state(), State::signedOut());
}

TEST(AuthenticationService, GoogleSignInAndCallbacks)
{
    Fixture f;
    f.client->urlAnswers.push(*Url::parse(QStringLiteral("https://backend.example/authorize")));
    EXPECT_EQ(runTask(f.service.googleSignInURL()).text(), QStringLiteral("https://backend.example/authorize"));
    // Fetching the address to open is not yet a sign-in, so the state stays as it was.
    EXPECT_EQ(f.service.state(), State::restoring());

    f.client->googleAnswers.pushError(CommercialError::authenticationCancelled());
    // Cancelling counts as a failure like others here: the error is passed on and the service ends
    // signed out.
    EXPECT_EQ(failureOf(f.service.signInWithGoogle()), CommercialError::Case::authenticationCancelled);
    EXPECT_EQ(f.service.state(), State::signedOut());
    f.client->googleAnswers.push(account(3));
    EXPECT_EQ(runTask(f.service.signInWithGoogle()), State::authenticated(account(3)));

    const Url callback = *Url::parse(QStringLiteral("orlin-commercial://auth/callback?code=1"));
    // The flag beside the account decides the outcome: false signs the account in, true leads to
    // password recovery for it.
    f.client->callbackAnswers.push({account(4), false});
    EXPECT_EQ(runTask(f.service.handleCallback(callback)), State::authenticated(account(4)));
    f.client->callbackAnswers.push({account(4), true});
    EXPECT_EQ(runTask(f.service.handleCallback(callback)), State::passwordRecovery(account(4)));

}

TEST(AuthenticationService, AFailingCallbackLeavesTheSessionAsItWas)
{
    // Another program may open any callback address; the sign-in stands.
    const Url garbage = *Url::parse(QStringLiteral("orlin-commercial://elsewhere/%7B%7D?x=1"));
    // One arrangement for each state that a callback may interrupt. The last does nothing, because
    // a new service already is in the restoring state.
    const std::vector<std::pair<const char*, std::function<void(Fixture&)>>> before{
        {"signed in", [](Fixture& f) { f.signInAs(account(1)); }},
        {"recovering a password", [](Fixture& f) { f.recoverAs(account(2)); }},
        {"signed out", [](Fixture& f) { runTask(f.service.signOut()); }},
        {"restoring", [](Fixture&) {}},
    };
    for (const auto& [name, arrange] : before) {
        SCOPED_TRACE(name);
        // A fresh service for each row keeps the state of one arrangement from leaking into the
        // next.
        Fixture f;
        arrange(f);
        const State was = f.service.state();
        // Closed only after the arrangement, which has to run its own client calls to the end.
        f.client->gate.close();
        f.client->callbackAnswers.pushError(CommercialError::invalidAuthenticationCallback());
        auto failing = f.service.handleCallback(garbage);
        // The transitional state does replace the earlier one for a while, so the service has to
        // remember what to go back to.
        EXPECT_EQ(f.service.state(), State::signingIn());
        f.client->gate.open();
        EXPECT_EQ(failureOf(std::move(failing)), CommercialError::Case::invalidAuthenticationCallback);
        EXPECT_EQ(f.service.state(), was);
    }
}

TEST(AuthenticationService, PasswordRecoveryMailLeavesTheStateAlone)
{
    Fixture f;
    f.signInAs(account(1));
    // Nothing is scripted yet: the address is refused by the service before the client is asked.
    EXPECT_EQ(failureOf(f.service.sendPasswordRecovery(QStringLiteral("bad"))), CommercialError::Case::invalidCredentials);
    f.client->recoveryAnswers.pushSuccess();
    runTask(f.service.sendPasswordRecovery(QStringLiteral(" X@Y.Z ")));
    EXPECT_EQ(f.client->calls.last(), QStringLiteral("recovery x@y.z"));
    f.client->recoveryAnswers.pushError(CommercialError::configurationMissing());
    EXPECT_EQ(failureOf(f.service.sendPasswordRecovery(QStringLiteral("x@y.z"))), CommercialError::Case::configurationMissing);
    // Neither the refused address, the mail sent nor the client's error has changed the session.
    EXPECT_EQ(f.service.state(), State::authenticated(account(1)));
}

TEST(AuthenticationService, PasswordUpdateOnlyDuringRecovery)
{
    Fixture f;
    // The service is still restoring here, which would be refused as well, so this error shows
    // that the length is checked before the state.
    EXPECT_EQ(failureOf(f.service.updatePassword(QStringLiteral("short"))), CommercialError::Case::passwordTooShort);
    f.signInAs(account(1));
    // A long enough password does not help: being signed in is not sufficient, only a recovery
    // admits the update.
    EXPECT_EQ(failureOf(f.service.updatePassword(QStringLiteral("long enough"))), CommercialError::Case::authenticationRequired);
    EXPECT_EQ(f.service.state(), State::authenticated(account(1)));

    f.recoverAs(account(1));
    f.client->gate.close();
    f.client->updateAnswers.pushError(CommercialError::authenticationRequired());
    auto failing = f.service.updatePassword(QStringLiteral("long enough"));
    EXPECT_EQ(f.service.state(), State::updatingPassword(account(1)));
    f.client->gate.open();
    EXPECT_EQ(failureOf(std::move(failing)), CommercialError::Case::authenticationRequired);
    // A failed update goes back to recovery with the same account, so the user can try again, as
    // the next call does with success.
    EXPECT_EQ(f.service.state(), State::passwordRecovery(account(1)));

    f.client->updateAnswers.push(account(5));
    // The account comes from the client's answer, 5 in place of 1, and not from the recovery
    // state.
    EXPECT_EQ(runTask(f.service.updatePassword(QStringLiteral("long enough"))), State::authenticated(account(5)));
}

TEST(AuthenticationService, SignOutAlwaysEndsSignedOut)
{
    Fixture f;
    f.signInAs(account(1));
    // No answer is scripted for this call; the test relies on an empty script counting as success
    // for an operation without a result.
    EXPECT_EQ(runTask(f.service.signOut()), State::signedOut());
    f.signInAs(account(1));
    f.client->signOutAnswers.pushError(CommercialError::syncUnavailable());
    // The error still reaches the caller, but the local session ends regardless of what the client
    // could do.
    EXPECT_EQ(failureOf(f.service.signOut()), CommercialError::Case::syncUnavailable);
    EXPECT_EQ(f.service.state(), State::signedOut());
}

TEST(AuthenticationService, DeletionNeedsASignedInAccountAndRestoresAfterAFailure)
{
    Fixture f;
    f.recoverAs(account(1));
    // Password recovery carries an account too, yet it does not admit deletion, and the refusal
    // leaves the recovery in place.
    EXPECT_EQ(failureOf(f.service.deleteAccount()), CommercialError::Case::authenticationRequired);
    EXPECT_EQ(f.service.state(), State::passwordRecovery(account(1)));

    f.signInAs(account(1));
    f.client->deleteAnswers.pushError(CommercialError::invalidCredentials());
    // After a failed deletion the service asks the client for the stored session. Answering with
    // account 6 instead of 1 shows that the state comes from that restore and not from memory.
    f.client->restoreAnswers.push(account(6));
    EXPECT_EQ(failureOf(f.service.deleteAccount()), CommercialError::Case::invalidCredentials);
    EXPECT_EQ(f.service.state(), State::authenticated(account(6)));

    f.client->deleteAnswers.pushError(CommercialError::invalidCredentials());
    f.client->restoreAnswers.pushError(CommercialError::syncUnavailable());
    // If the restore fails too, the caller still gets the error of the deletion, not that of the
    // restore, and the service ends signed out.
    EXPECT_EQ(failureOf(f.service.deleteAccount()), CommercialError::Case::invalidCredentials);
    EXPECT_EQ(f.service.state(), State::signedOut());
}

TEST(AuthenticationService, VerificationPendingRefusesUpdateAndDeletion)
{
    Fixture f;
    f.client->signUpAnswers.push(std::nullopt);
    runTask(f.service.signUp(QStringLiteral("a@b.c"), QStringLiteral("12345678")));
    // The password is long enough, so the refusal is due to the state. The pending address
    // survives both refused calls.
    EXPECT_EQ(failureOf(f.service.updatePassword(QStringLiteral("12345678"))), CommercialError::Case::authenticationRequired);
    EXPECT_EQ(failureOf(f.service.deleteAccount()), CommercialError::Case::authenticationRequired);
    EXPECT_EQ(f.service.state(), State::verificationPending(QStringLiteral("a@b.c")));
}

TEST(AuthenticationService, WithoutConfigurationNobodySignsIn)
{
    AuthenticationService service(std::make_shared<UnavailableAuthenticationClient>());
    // Restoring and signing out work without a configuration, so the service can start up and
    // settle in the signed-out state.
    EXPECT_EQ(runTask(service.restore()), State::signedOut());
    EXPECT_EQ(runTask(service.signOut()), State::signedOut());
    // The address is checked first, so a bad one gives invalidCredentials; a good one gets as far
    // as the client and its configurationMissing.
    EXPECT_EQ(failureOf(service.signIn(QStringLiteral("bad"), QStringLiteral("pw"))), CommercialError::Case::invalidCredentials);
    EXPECT_EQ(failureOf(service.signIn(QStringLiteral("a@b.c"), QStringLiteral("pw"))), CommercialError::Case::configurationMissing);
    EXPECT_EQ(service.state(), State::signedOut());
    EXPECT_EQ(failureOf(service.signUp(QStringLiteral("a@b.c"), QStringLiteral("12345678"))), CommercialError::Case::configurationMissing);
    EXPECT_EQ(failureOf(service.signInWithGoogle()), CommercialError::Case::configurationMissing);
    EXPECT_EQ(failureOf(service.googleSignInURL()), CommercialError::Case::configurationMissing);
    EXPECT_EQ(failureOf(service.handleCallback(*Url::parse(QStringLiteral("x:y")))), CommercialError::Case::configurationMissing);
    EXPECT_EQ(failureOf(service.sendPasswordRecovery(QStringLiteral("a@b.c"))), CommercialError::Case::configurationMissing);
    EXPECT_EQ(service.state(), State::signedOut());
}

} // namespace
} // namespace tt
