// Account actions: sign-in flows, password recovery, sign-out and deletion.

#include "app_model_fixture.h"

namespace tt::test {
namespace {

std::optional<QString> text(const char* value) { return QString::fromUtf8(value); }

TEST(AppModelAccount, signInAttachesRefreshesAndTellsTheDelegate)
{
    ModelFixture f;
    // Placed in the store before the sign-in, so that finding these destinations in the model at
    // the end shows that signing in also loaded the store.
    f.captureStore->document.destinations = destinationSet();
    AppModel& model = f.build();
    int completed = 0;
    model.onAuthenticationCompleted = [&] { ++completed; };
    // Answers are queued on the client before the action that takes them runs. The action has
    // finished when runTask() returns, so the checks need no waiting.
    f.authClient->signInAnswers.push(account(1));
    runTask(model.signIn(QStringLiteral("User1@Example.com"), QStringLiteral("password")));
    EXPECT_EQ(model.authenticationState(), AuthenticationState::authenticated(account(1)));
    EXPECT_EQ(model.attachedAccountID(), account(1).id);
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(model.destinations(), destinationSet());
    EXPECT_FALSE(model.isAuthenticating());
    EXPECT_FALSE(model.authenticationMessage());
}

TEST(AppModelAccount, failuresPublishTheServiceStateAndTheErrorText)
{
    // One failing action with the state and message it must leave behind. act queues the client's
    // answer itself when it needs one, then returns the action's task.
    struct Case {
        const char* name;
        std::function<QCoro::Task<void>(AppModel&, ModelFixture&)> act;
        AuthenticationState state;
        QString message;
    };
    // A freshly built model is in the restoring state, so the cases that expect restoring show
    // that the state was left alone. That holds for a malformed address, for which no answer is
    // queued, and for a foreign callback URL; a refused password or a cancelled Google sign-in
    // ends signed out.
    const std::vector<Case> cases = {
        {"refused password",
         [](AppModel& m, ModelFixture& f) {
             f.authClient->signInAnswers.pushError(CommercialError::invalidCredentials());
             return m.signIn(QStringLiteral("a@b.co"), QStringLiteral("x"));
         },
         AuthenticationState::signedOut(), CommercialError::invalidCredentials().errorDescription()},
        {"malformed address: state unchanged",
         [](AppModel& m, ModelFixture&) { return m.signIn(QStringLiteral("nobody"), QStringLiteral("x")); },
         AuthenticationState::restoring(), CommercialError::invalidCredentials().errorDescription()},
        {"Google cancelled",
         [](AppModel& m, ModelFixture& f) {
             f.authClient->googleAnswers.pushError(CommercialError::authenticationCancelled());
             return m.startGoogleSignIn();
         },
         AuthenticationState::signedOut(), QStringLiteral("Sign-in was cancelled.")},
        {"foreign callback URL: state unchanged",
         [](AppModel& m, ModelFixture& f) {
             f.authClient->callbackAnswers.pushError(CommercialError::invalidAuthenticationCallback());
             return m.handleExternalURL(*Url::parse(QStringLiteral("https://example.com/other")));
         },
         AuthenticationState::restoring(),
         QStringLiteral("TackTrove could not verify the sign-in response. Please try again.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fixture and model are new for each case, since a state or message left by one case would
        // hide what the next one does.
        ModelFixture f;
        AppModel& model = f.build();
        runTask(c.act(model, f));
        EXPECT_EQ(model.authenticationState(), c.state);
        EXPECT_EQ(model.authenticationMessage(), c.message);
        EXPECT_FALSE(model.isAuthenticating());
        EXPECT_FALSE(model.hasAttachedAccount());
    }
}

TEST(AppModelAccount, signUpAwaitingConfirmationAttachesNothing)
{
    ModelFixture f;
    AppModel& model = f.build();
    int completed = 0;
    model.onAuthenticationCompleted = [&] { ++completed; };
    // An empty answer to a sign-up means that there is no account to use yet, as the address has
    // still to be confirmed.
    f.authClient->signUpAnswers.push(std::nullopt);
    // The padded, mixed-case address is trimmed and put in lower case before it appears in the
    // pending state.
    runTask(model.signUp(QStringLiteral("  New@Example.COM "), QStringLiteral("longpassword")));
    EXPECT_EQ(model.authenticationState(), AuthenticationState::verificationPending(QStringLiteral("new@example.com")));
    EXPECT_FALSE(model.authenticationMessage());
    EXPECT_FALSE(model.hasAttachedAccount());
    EXPECT_EQ(completed, 0);
}

TEST(AppModelAccount, recoveryCallbackThenNewPassword)
{
    ModelFixture f;
    AppModel& model = f.build();
    int completed = 0;
    model.onAuthenticationCompleted = [&] { ++completed; };
    // The callback names the account, but in recovery the model just holds it in its state. It is
    // not attached until a new password has been accepted.
    f.authClient->callbackAnswers.push(AuthenticationCallbackResult{account(1), true});
    runTask(model.handleExternalURL(*Url::parse(QStringLiteral("orlin-commercial://auth/callback#type=recovery"))));
    EXPECT_EQ(model.authenticationState(), AuthenticationState::passwordRecovery(account(1)));
    EXPECT_FALSE(model.hasAttachedAccount());

    // Seven characters are too few. No answer is queued for this call, and the recovery state
    // stays, so the user can try another password.
    runTask(model.updatePassword(QStringLiteral("short77")));
    EXPECT_EQ(model.authenticationState(), AuthenticationState::passwordRecovery(account(1)));
    EXPECT_EQ(model.authenticationMessage(), CommercialError::passwordTooShort().errorDescription());

    // With eleven characters the request goes to the client, whose answer signs the account in and
    // attaches it.
    f.authClient->updatePasswordAnswers.push(account(1));
    runTask(model.updatePassword(QStringLiteral("long enough")));
    EXPECT_EQ(model.authenticationState(), AuthenticationState::authenticated(account(1)));
    EXPECT_EQ(model.authenticationMessage(), text("Your password has been updated."));
    EXPECT_TRUE(model.hasAttachedAccount());
    EXPECT_EQ(completed, 0) << "a password update does not run the completion callback";
}

TEST(AppModelAccount, recoveryMailShowsTheSameTextWhateverTheBackendSaid)
{
    // A malformed and a well-formed address must give the same text, so the text does not tell
    // whether an address has an account.
    for (bool malformed : {false, true}) {
        ModelFixture f;
        AppModel& model = f.build();
        runTask(model.sendPasswordRecovery(malformed ? QStringLiteral("nobody") : QStringLiteral("a@b.co")));
        EXPECT_EQ(model.authenticationMessage(),
                  text("If that address can receive recovery mail, instructions are on the way."));
    }
}

TEST(AppModelAccount, aRecoveryRequestThatNeverReachedTheServiceSaysSo)
{
    ModelFixture f;
    AppModel& model = f.build();
    // The exception to the neutral text: an unreachable service says nothing about the address,
    // and hiding it would leave the user waiting for a mail that nobody was asked to send.
    f.authClient->recoveryAnswers.pushError(CommercialError::serviceUnreachable());
    runTask(model.sendPasswordRecovery(QStringLiteral("a@b.co")));
    EXPECT_EQ(model.authenticationMessage(), CommercialError::serviceUnreachable().errorDescription());
}

TEST(AppModelAccount, signedInRefreshFailureKeepsTheAccount)
{
    ModelFixture f;
    AppModel& model = f.build();
    int completed = 0;
    // A load of the store follows the completion callback, so a failure set up here hits that
    // refresh. Set up before signIn(), it would hit whichever load came first.
    model.onAuthenticationCompleted = [&] {
        ++completed;
        f.captureStore->failNextLoad(OrlinError::storeCorrupted());
    };
    f.authClient->signInAnswers.push(account(1));
    runTask(model.signIn(QStringLiteral("a@b.co"), QStringLiteral("pw")));
    EXPECT_TRUE(model.hasAttachedAccount());
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(model.authenticationState(), AuthenticationState::authenticated(account(1)));
    EXPECT_EQ(model.authenticationMessage(), OrlinError::storeCorrupted().errorDescription());
    EXPECT_FALSE(model.isAuthenticating());
}

TEST(AppModelAccount, signOutAlwaysEndsSignedOutAndEmptied)
{
    ModelFixture f;
    f.captureStore->document.destinations = destinationSet();
    AppModel& model = f.build();
    f.signedInLoad(account(1));
    // Gives the model something to lose; the ASSERT below makes sure that the later check for
    // emptiness means something.
    runTask(model.confirm(draft(QStringLiteral("Mine"))));
    ASSERT_FALSE(model.captures().empty());
    // Signing out still ends signed out when the credential store refuses. The code passed here
    // differs from the 0 used in the expectation below, so the text shown must not depend on it.
    f.authClient->signOutAnswers.pushError(CommercialError::credentialStorageFailed(-25244));
    runTask(model.signOut());
    EXPECT_EQ(model.authenticationState(), AuthenticationState::signedOut());
    EXPECT_TRUE(model.captures().empty());
    EXPECT_TRUE(model.notionTasks().empty());
    EXPECT_FALSE(model.destinations());
    EXPECT_FALSE(model.hasAttachedAccount());
    // The session the keyring kept is reported, not passed over in silence.
    EXPECT_EQ(model.authenticationMessage(), CommercialError::credentialStorageFailed(0).errorDescription());
    // Deliveries still queued belong to the account that has left, so they must go as well.
    EXPECT_EQ(model.recordDeliveryQueue().jobCount(), 0u);

    f.signedInLoad(account(1));
    runTask(model.signOut());
    EXPECT_FALSE(model.authenticationMessage());
}

TEST(AppModelAccount, aForeignCallbackLeavesTheSignedInAccountAlone)
{
    ModelFixture f;
    AppModel& model = f.build();
    f.signedInLoad(account(1));
    // The refused callback has no bearing on the session in place: state and attached account
    // stay, and the message carries the refusal.
    f.authClient->callbackAnswers.pushError(CommercialError::invalidAuthenticationCallback());
    runTask(model.handleExternalURL(*Url::parse(QStringLiteral("orlin-commercial://elsewhere?garbage=%7B%7D"))));
    EXPECT_EQ(model.authenticationState(), AuthenticationState::authenticated(account(1)));
    EXPECT_EQ(model.attachedAccountID(), account(1).id);
    EXPECT_EQ(model.authenticationMessage(), CommercialError::invalidAuthenticationCallback().errorDescription());
    EXPECT_FALSE(model.isAuthenticating());
}

// The profile disables its account buttons while a sign-out runs; the flag
// is up from the first change to the last, failed sign-outs included.
TEST(AppModelAccount, signOutIsPublishedWhileItRuns)
{
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        ModelFixture f;
        AppModel& model = f.build();
        f.signedInLoad(account(1));
        if (fails)
            f.authClient->signOutAnswers.pushError(CommercialError::serviceUnreachable());
        std::vector<std::pair<bool, AuthenticationState::Case>> seen;
        // Connected after the account is loaded, so the list holds the changes made by signing out
        // and none from signing in.
        QObject::connect(&model, &AppModel::changed,
                         [&] { seen.emplace_back(model.isSigningOut(), model.authenticationState().kind()); });
        runTask(model.signOut());
        ASSERT_GE(seen.size(), 2u);
        // The flag goes up while the account is still signed in, so the buttons are off before the
        // state changes.
        EXPECT_EQ(seen.front(), std::make_pair(true, AuthenticationState::Case::authenticated));
        // Leaves out the last entry, which must be the one where the flag drops, together with the
        // signed-out state.
        for (std::size_t i = 0; i + 1 < seen.size(); ++i)
            EXPECT_TRUE(seen[i].first) << i;
        EXPECT_EQ(seen.back(), std::make_pair(false, AuthenticationState::Case::signedOut));
    }
}

TEST(AppModelAccount, deletion)
{
    {
        SCOPED_TRACE("deleted");
        ModelFixture f;
        AppModel& model = f.build();
        f.signedInLoad(account(1));
        f.authClient->deleteAnswers.pushSuccess();
        runTask(model.deleteAccount());
        EXPECT_EQ(model.authenticationState(), AuthenticationState::signedOut());
        EXPECT_EQ(model.authenticationMessage(), text("Your account was deleted."));
        EXPECT_FALSE(model.hasAttachedAccount());
    }
    {
        SCOPED_TRACE("refused");
        ModelFixture f;
        AppModel& model = f.build();
        f.signedInLoad(account(1));
        runTask(model.confirm(draft(QStringLiteral("Kept"))));
        // A refused deletion must leave the user where they were: signed in, attached and with the
        // captures in place.
        f.authClient->deleteAnswers.pushError(CommercialError::authorizationDenied());
        runTask(model.deleteAccount());
        EXPECT_EQ(model.authenticationState(), AuthenticationState::authenticated(account(1)))
            << "the service restored the stored sign-in";
        EXPECT_EQ(model.authenticationMessage(), CommercialError::authorizationDenied().errorDescription());
        EXPECT_TRUE(model.hasAttachedAccount());
        EXPECT_FALSE(model.captures().empty());
        EXPECT_FALSE(model.isAuthenticating());
    }
}

TEST(AppModelAccount, actionsWaitingForTheStartingServiceSaySoAndAFailedStartIsTold)
{
    // The local account service as the program sees it while it starts.
    struct StartingService final : AccountServiceStatus {
        bool starting = true;
        std::optional<QString> failure;
        // Kept so that a test can call it and so play a start that fails.
        std::function<void(QString)> handler;
        bool isStarting() const override { return starting; }
        std::optional<QString> startFailure() const override { return failure; }
        void setStartFailedHandler(std::function<void(QString)> h) override { handler = std::move(h); }
    };
    const QString starting = QStringLiteral("Starting the account service…");
    const QString notFound =
        QStringLiteral("The local backend program (tacktrove-backend) was not found beside the application.");

    {
        SCOPED_TRACE("waited for, then signed in");
        ModelFixture f;
        auto service = std::make_shared<StartingService>();
        // Set before build(), since the model hands the service its start-failed handler there.
        // The test keeps its own share of the pointer to change the service later.
        f.accountServiceStatus = service;
        AppModel& model = f.build();
        std::vector<std::optional<QString>> shown;
        // The waiting text is gone again when signIn() has finished, so it has to be caught from
        // the changes in between.
        QObject::connect(&model, &AppModel::changed, [&] { shown.push_back(model.authenticationMessage()); });
        f.authClient->signInAnswers.push(account(1));
        runTask(model.signIn(QStringLiteral("a@b.co"), QStringLiteral("password")));
        EXPECT_NE(std::find(shown.begin(), shown.end(), std::optional<QString>(starting)), shown.end());
        EXPECT_FALSE(model.authenticationMessage()) << "the wait is over once the service answered";
        EXPECT_EQ(model.authenticationState(), AuthenticationState::authenticated(account(1)));
    }
    {
        SCOPED_TRACE("the start failed meanwhile: the reason, not a connection message");
        ModelFixture f;
        auto service = std::make_shared<StartingService>();
        f.accountServiceStatus = service;
        AppModel& model = f.build();
        // Here the service is no longer starting and has a reason for its failure, but the handler
        // is not called: the model must ask for the reason when the client reports an unreachable
        // service.
        service->starting = false;
        service->failure = notFound;
        f.authClient->signInAnswers.pushError(CommercialError::serviceUnreachable());
        runTask(model.signIn(QStringLiteral("a@b.co"), QStringLiteral("password")));
        EXPECT_EQ(model.authenticationMessage(), notFound);
        // Password recovery must show the same reason; without a failed start it shows the
        // client's own text, as tested above.
        f.authClient->recoveryAnswers.pushError(CommercialError::serviceUnreachable());
        runTask(model.sendPasswordRecovery(QStringLiteral("a@b.co")));
        EXPECT_EQ(model.authenticationMessage(), notFound);
    }
    {
        SCOPED_TRACE("a failed start is told where the user looks");
        ModelFixture f;
        auto service = std::make_shared<StartingService>();
        f.accountServiceStatus = service;
        AppModel& model = f.build();
        // build() must have registered the handler; calling an empty std::function would throw.
        ASSERT_TRUE(service->handler);
        service->handler(notFound);
        EXPECT_EQ(model.authenticationMessage(), notFound) << "signed out: on the sign-in form";
        f.authClient->signInAnswers.push(account(1));
        service->starting = false;
        runTask(model.signIn(QStringLiteral("a@b.co"), QStringLiteral("password")));
        ASSERT_TRUE(model.hasAttachedAccount());
        // The same call now goes to the status line: the model picks the place by whether an
        // account is attached.
        service->handler(notFound);
        EXPECT_EQ(model.statusMessage(), notFound) << "signed in: on the status line";
    }
}

} // namespace
} // namespace tt::test
