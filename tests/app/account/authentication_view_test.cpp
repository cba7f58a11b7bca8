// The sign-in and account creation form, its verification card and the
// password-recovery sheet, driven through the model over the loopback
// backend.

#include "account_fixture.h"
#include "app/account/authentication_view.h"
#include "app/account/password_recovery_view.h"
#include "app/brand/orlin_status_banner.h"
#include "app/widgets/segmented_picker.h"

#include <QPushButton>
#include <QToolButton>

namespace tt::test {
namespace {

using Mode = AuthenticationView::Mode;

// Expected both for an address with an account and for one that is only spaces, so the text gives
// away nothing about who is registered.
const QString kNotice = QStringLiteral("If that address can receive recovery mail, instructions are on the way.");

// The placeholder keeps a missing banner apart from one with empty text, and spares the tests a
// null check.
QString bannerText(const AuthenticationView& form)
{
    return form.banner() ? form.banner()->message() : QStringLiteral("<none>");
}

// The member order matters: the form refers to the fixture's model, so it is built after the
// fixture and destroyed before it.
struct SignedOutForm {
    AccountFixture f;
    AuthenticationView form{*f.model};
    // Loading first takes the model out of its restoring state, so tests start signed out. The
    // form is shown because many checks ask isVisible() and the clicks need a visible widget.
    SignedOutForm()
    {
        runTask(f.model->load());
        form.show();
    }
};

// The button asks only that neither field is empty and does not trim: three spaces with "x" enable
// it, while an address with no password does not. Judging the content is left to the model.
TEST(AuthenticationView, submitNeedsBothFieldsWhateverTheirContent)
{
    struct Case {
        const char* email;
        const char* password;
        bool enabled;
    };
    const std::vector<Case> cases{
        {"", "", false},         {"a@b.co", "", false},   {"", "secret", false},
        {"   ", "x", true},      {"a@b.co", "abc", true}, {"nobody", " ", true},
    };
    SignedOutForm s;
    // Both modes run on the same form, so the empty first case of the second round also checks
    // that the button is disabled again after having been enabled.
    for (Mode mode : {Mode::signIn, Mode::signUp}) {
        s.form.setMode(mode);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.email) + "/" + c.password);
            // For an empty text type() just clears the field, which is how the disabled cases are
            // reached.
            type(s.form.emailField(), QString::fromUtf8(c.email));
            type(s.form.passwordField(), QString::fromUtf8(c.password));
            EXPECT_EQ(s.form.submitButton()->isEnabled(), c.enabled);
            EXPECT_TRUE(s.form.googleButton()->isEnabled()) << "Google does not need the fields";
        }
    }
}

TEST(AuthenticationView, modesChangeTitlePlaceholderAndTheRecoveryLink)
{
    SignedOutForm s;
    AuthenticationView& form = s.form;
    EXPECT_EQ(form.modePicker()->accessibleName(), QStringLiteral("Account action"));
    EXPECT_EQ(form.modePicker()->segment(0)->text(), QStringLiteral("Sign In"));
    EXPECT_EQ(form.modePicker()->segment(1)->text(), QStringLiteral("Create Account"));
    EXPECT_EQ(form.emailField()->placeholderText(), QStringLiteral("Email"));
    EXPECT_EQ(form.googleButton()->text(), QStringLiteral("Continue with Google"));
    // Qt reports a focus widget only for the active window, so the test waits for activation
    // before it asks which field has the focus.
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_EQ(QApplication::focusWidget(), form.emailField()) << "typing starts in the address";
    type(form.emailField(), QStringLiteral("me@example.com"));
    type(form.passwordField(), QStringLiteral("abc"));

    struct Expected {
        Mode mode;
        QString submit, placeholder;
        bool forgotShown;
    };
    // Goes to account creation first and then back, so the recovery link has to disappear and
    // return, and the typed texts have to survive two changes.
    for (const Expected& e : {Expected{Mode::signUp, QStringLiteral("Create Account"), QStringLiteral("Password (8+ characters)"), false},
                              Expected{Mode::signIn, QStringLiteral("Sign In"), QStringLiteral("Password"), true}}) {
        // Switches by clicking the segment, as a user would, so the link from picker to form is
        // tested and not just setMode().
        press(form.modePicker()->segment(e.mode == Mode::signUp ? 1 : 0));
        EXPECT_EQ(form.mode(), e.mode);
        EXPECT_EQ(form.submitButton()->text(), e.submit);
        EXPECT_EQ(form.passwordField()->placeholderText(), e.placeholder);
        EXPECT_EQ(form.forgotPasswordButton()->isVisible(), e.forgotShown);
        EXPECT_EQ(form.forgotPasswordButton()->text(), QStringLiteral("Forgot password?"));
        EXPECT_EQ(form.emailField()->text(), QStringLiteral("me@example.com")) << "typed texts stay";
        EXPECT_EQ(form.passwordField()->text(), QStringLiteral("abc"));
    }
}

TEST(AuthenticationView, aRefusedSignInShowsTheModelsMessageAndKeepsTheFields)
{
    SignedOutForm s;
    s.f.backend.addUser(QStringLiteral("ada@example.com"), QStringLiteral("correct horse"));
    // Holding the request keeps the sign-in in flight for as long as the checks below need.
    // Otherwise the answer could arrive before the disabled buttons were seen.
    s.f.backend.http().holdRequestsTo(QStringLiteral("/auth/v1/token"));
    type(s.form.emailField(), QStringLiteral("ada@example.com"));
    type(s.form.passwordField(), QStringLiteral("wrong horse"));
    press(s.form.submitButton());
    waitFor([&] { return s.f.backend.http().heldRequests() == 1; }, "the sign-in call in flight");
    // While it runs both account buttons wait; the fields stay usable.
    EXPECT_FALSE(s.form.submitButton()->isEnabled());
    EXPECT_FALSE(s.form.googleButton()->isEnabled());
    EXPECT_TRUE(s.form.emailField()->isEnabled());
    EXPECT_TRUE(s.form.forgotPasswordButton()->isEnabled());
    // Pressed again during the call on purpose; the count of one request after the release shows
    // that this click did nothing.
    press(s.form.submitButton());
    s.f.backend.http().releaseHeld();
    waitFor([&] { return !s.f.model->isAuthenticating(); }, "the sign-in's end");
    EXPECT_EQ(s.f.backend.http().requestsTo(QStringLiteral("/auth/v1/token")).size(), 1u) << "one call per press";
    // Compared with the model's own error text, so a change of wording there needs no change here.
    EXPECT_EQ(bannerText(s.form), CommercialError::invalidCredentials().errorDescription());
    EXPECT_FALSE(s.form.banner()->isError()) << "the informational look, also for failures";
    EXPECT_EQ(s.form.emailField()->text(), QStringLiteral("ada@example.com"));
    EXPECT_EQ(s.form.passwordField()->text(), QStringLiteral("wrong horse"));
    EXPECT_TRUE(s.form.submitButton()->isEnabled());

    // A malformed address is the model's to refuse, with the same banner.
    type(s.form.emailField(), QStringLiteral("   "));
    // Three spaces are enough to enable the button, so the refusal has to come after the press.
    press(s.form.submitButton());
    waitFor([&] { return !s.f.model->isAuthenticating() && s.form.banner(); }, "the refusal");
    EXPECT_EQ(bannerText(s.form), CommercialError::invalidCredentials().errorDescription());
}

// Telling a new user that the password is "incorrect" sends them looking
// for a typo: the refusal names the length rule.
TEST(AuthenticationView, aShortNewPasswordIsRefusedByTheModelWithTheRule)
{
    SignedOutForm s;
    s.form.setMode(Mode::signUp);
    type(s.form.emailField(), QStringLiteral("new@example.com"));
    type(s.form.passwordField(), QStringLiteral("abc"));
    // Three characters are below the minimum of 8 and still enable the button. This makes sure the
    // message below comes from the model's refusal and not from a button that never worked.
    ASSERT_TRUE(s.form.submitButton()->isEnabled());
    press(s.form.submitButton());
    waitFor([&] { return s.form.banner() != nullptr; }, "the model's message");
    EXPECT_EQ(bannerText(s.form), QStringLiteral("Use a password of at least 8 characters."));
    // The sign-up handler would have added the account, so its absence shows that the password was
    // refused before any request.
    EXPECT_FALSE(s.f.backend.user(QStringLiteral("new@example.com"))) << "nothing reached the backend";
}

// Create account → verification card with the address as the model
// validated it → back to the form in sign-in mode; the mailed link then
// signs the user in.
TEST(AuthenticationView, accountCreationWaitsForTheMailedConfirmation)
{
    SignedOutForm s;
    // The backend reads this flag when the sign-up request arrives, so it must be set before the
    // form is submitted. Otherwise the answer would be a session and no card would appear.
    s.f.backend.confirmationRequired = true;
    press(s.form.modePicker()->segment(1));
    type(s.form.emailField(), QStringLiteral("  New@Example.COM "));
    type(s.form.passwordField(), QStringLiteral("long enough"));
    press(s.form.submitButton());
    // The backend answers with a user and no session, which is what leads the form to the card.
    waitFor([&] { return s.form.showsVerificationCard(); }, "the verification card");
    EXPECT_EQ(s.form.verificationText()->text(),
              QStringLiteral("We sent a verification link to new@example.com. After verifying, return here and sign in."));
    // A banner may be absent or merely hidden; the null test comes first so that both count as
    // none.
    EXPECT_FALSE(s.form.banner() && s.form.banner()->isVisible()) << "the card has no banner";
    EXPECT_EQ(s.form.returnToSignInButton()->text(), QStringLiteral("Return to Sign In"));

    press(s.form.returnToSignInButton());
    EXPECT_FALSE(s.form.showsVerificationCard());
    EXPECT_EQ(s.form.mode(), Mode::signIn);
    EXPECT_EQ(s.f.model->authenticationState(), AuthenticationState::signedOut());
    EXPECT_FALSE(s.form.banner());
    // The card showed the trimmed, lower-case address, but the field keeps exactly what was typed.
    EXPECT_EQ(s.form.emailField()->text(), QStringLiteral("  New@Example.COM "));
    EXPECT_TRUE(s.f.backend.user(QStringLiteral("new@example.com"))) << "the waiting account is left alone";

    // Signing in before confirming is refused by the backend.
    press(s.form.submitButton());
    // Both fields still hold the sign-up values, so the password is right and the refusal is about
    // the missing confirmation alone.
    waitFor([&] { return s.form.banner() != nullptr; }, "the refusal");
    EXPECT_EQ(bannerText(s.form), CommercialError::emailVerificationRequired().errorDescription());

    const auto mail = s.f.backend.mailTo(QStringLiteral("new@example.com"));
    // An assertion, because the next step indexes the first mail. The refused sign-in must not
    // have sent another.
    ASSERT_EQ(mail.size(), 1u);
    // The link brings back code-1, which the client redeems with the verifier it kept from
    // sign-up. The backend then confirms the account and issues access-2, so no further sign-in is
    // needed.
    s.f.follow(mail[0]);
    EXPECT_EQ(s.f.model->authenticationState().account()->email, QStringLiteral("new@example.com"));
}

// The message is set before the form exists, so the form has to read the model's current message
// when it is built and not just wait for the next change.
TEST(AuthenticationView, anEarlierMessageShowsAsSoonAsTheFormDoes)
{
    AccountFixture f;
    runTask(f.model->load());
    f.model->setAuthenticationMessage(QStringLiteral("Your account was deleted."));
    AuthenticationView form(*f.model);
    EXPECT_EQ(bannerText(form), QStringLiteral("Your account was deleted."));
}

TEST(AuthenticationView, recoverySheetSendsOneRequestAndTheFormShowsTheNotice)
{
    SignedOutForm s;
    s.f.backend.addUser(QStringLiteral("ada@example.com"), QStringLiteral("correct horse"));

    // From an empty form: empty field, nothing to send until one character.
    press(s.form.forgotPasswordButton());
    // An assertion, since the sheet is dereferenced on the next line.
    ASSERT_TRUE(s.form.recoverySheet());
    PasswordRecoveryView* sheet = s.form.recoverySheet()->view();
    EXPECT_TRUE(sheet->emailField()->text().isEmpty());
    EXPECT_FALSE(sheet->sendButton()->isEnabled());
    // One character is enough, even though it is no address; as in the main form, the button does
    // not judge the content.
    QTest::keyClicks(sheet->emailField(), QStringLiteral("a"));
    EXPECT_TRUE(sheet->sendButton()->isEnabled());
    press(sheet->cancelButton());
    // Closing may finish after the click returns, so the test waits until the form no longer has a
    // sheet. The old view pointer is not used after that.
    waitFor([&] { return !s.form.recoverySheet(); }, "the sheet closes");
    EXPECT_TRUE(s.f.backend.http().requestsTo(QStringLiteral("/auth/v1/recover")).empty()) << "Cancel sends nothing";
    EXPECT_FALSE(s.form.banner());

    // Pre-filled with what the form holds; repeated presses send one mail.
    type(s.form.emailField(), QStringLiteral("ada@example.com"));
    press(s.form.forgotPasswordButton());
    // The first sheet is gone, so its view must be fetched anew.
    sheet = s.form.recoverySheet()->view();
    EXPECT_EQ(sheet->emailField()->text(), QStringLiteral("ada@example.com"));
    // Keeps the recovery call open, so that the second press and the Return key really meet a
    // request in progress.
    s.f.backend.http().holdRequestsTo(QStringLiteral("/auth/v1/recover"));
    press(sheet->sendButton());
    waitFor([&] { return s.f.backend.http().heldRequests() == 1; }, "the request in flight");
    EXPECT_FALSE(sheet->sendButton()->isEnabled());
    press(sheet->sendButton());
    // Return in the field is a second way to send, and it has to respect the running call just as
    // the button does.
    QTest::keyClick(sheet->emailField(), Qt::Key_Return);
    EXPECT_TRUE(s.form.recoverySheet()) << "the sheet waits for the call";
    s.f.backend.http().releaseHeld();
    waitFor([&] { return !s.form.recoverySheet(); }, "the sheet closes after sending");
    // Three attempts to send, one request: the repeated press and the Return key added nothing.
    // The mailbox is checked as well, as it shows what the user would receive.
    EXPECT_EQ(s.f.backend.http().requestsTo(QStringLiteral("/auth/v1/recover")).size(), 1u);
    EXPECT_EQ(s.f.backend.mailTo(QStringLiteral("ada@example.com")).size(), 1u);
    EXPECT_EQ(bannerText(s.form), kNotice);

    // An address that is no address gets the same notice.
    s.f.model->setAuthenticationMessage(std::nullopt);
    // The earlier notice was cleared just before, so finding it again at the end proves that this
    // attempt produced it.
    type(s.form.emailField(), QStringLiteral("   "));
    press(s.form.forgotPasswordButton());
    press(s.form.recoverySheet()->view()->sendButton());
    waitFor([&] { return !s.form.recoverySheet(); }, "the sheet closes");
    EXPECT_EQ(bannerText(s.form), kNotice);
}

TEST(AuthenticationView, googleSignInGoesToTheBrowserAndAFailureShowsInTheBanner)
{
    SignedOutForm s;
    // The backend has no Google provider: the browser page answers with an
    // error that comes back through the callback.
    s.f.browser->onOpen = [&](const Url&) {
        // Answers from within the open call, before it has returned, so the client must already be
        // waiting for the callback by the time it opens the browser.
        s.f.client->deliverWebAuthenticationCallback(
            *Url::parse(kCallback + QStringLiteral("?error=server_error&error_description=Unsupported+provider")));
    };
    press(s.form.googleButton());
    waitFor([&] { return s.form.banner() != nullptr; }, "the failure");
    // An assertion, because the address is read by index below. The opener only records it, so no
    // page is really requested.
    ASSERT_EQ(s.f.browser->opened.size(), 1u);
    // Only the beginning is compared; the rest of the address carries query parameters.
    EXPECT_TRUE(s.f.browser->opened[0].text().startsWith(s.f.backend.projectURL() + QStringLiteral("/auth/v1/authorize")));
    // The provider's own description is not shown; the user sees the model's general credentials
    // message.
    EXPECT_EQ(bannerText(s.form), CommercialError::invalidCredentials().errorDescription());
    EXPECT_TRUE(s.form.googleButton()->isEnabled());
}

// A browser that never comes back must not hold the form: the user can
// cancel, the wait ends by itself, and a later try works again.
TEST(AuthenticationView, aGoogleSignInThatWaitsCanBeCancelledAndTimesOut)
{
    struct Case {
        const char* name;
        std::chrono::milliseconds timeout;
        bool userCancels;
        QString message;
    };
    // Each case isolates one way out: five minutes is far longer than the test waits, so only
    // Cancel can end the first, while 300 milliseconds lets the second end with no user action.
    const std::vector<Case> cases{
        {"cancelled by the user", std::chrono::minutes(5), true, CommercialError::authenticationCancelled().errorDescription()},
        {"no answer in time", std::chrono::milliseconds(300), false,
         QStringLiteral("Google sign-in timed out. Try again, or sign in with your email and password.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, because the timeout is handed to the model when it is
        // built.
        AccountFixture f(QStringLiteral("test"), c.timeout);
        runTask(f.model->load());
        AuthenticationView form(*f.model);
        form.show();
        EXPECT_TRUE(form.googleSection()->isVisible()) << "a hosted project offers Google";
        EXPECT_FALSE(form.googleWaitingRow()->isVisible());
        // With both fields filled, the submit button can be disabled below only because of the
        // running sign-in, and it must be enabled again afterwards without more typing.
        type(form.emailField(), QStringLiteral("ada@example.com"));
        type(form.passwordField(), QStringLiteral("secret"));
        press(form.googleButton());
        // No answer is set up for the opener at this point, so the sign-in stays open until it is
        // cancelled or times out.
        waitFor([&] { return f.browser->opened.size() == 1; }, "the browser opens");
        waitFor([&] { return form.googleWaitingRow()->isVisible(); }, "the form tells where the sign-in is");
        EXPECT_FALSE(form.googleButton()->isEnabled());
        EXPECT_FALSE(form.submitButton()->isEnabled());
        // The one account button that must work during the wait, as it is the user's way out.
        EXPECT_TRUE(form.cancelGoogleButton()->isEnabled());
        if (c.userCancels)
            press(form.cancelGoogleButton());
        waitFor([&] { return !f.model->isAuthenticating(); }, "the sign-in ends");
        EXPECT_EQ(bannerText(form), c.message);
        EXPECT_FALSE(form.googleWaitingRow()->isVisible());
        EXPECT_TRUE(form.googleButton()->isEnabled());
        EXPECT_TRUE(form.submitButton()->isEnabled()) << "the password form is usable again";
        // The attempt has to leave the model signed out, not caught in a signing-in state.
        EXPECT_EQ(f.model->authenticationState().kind(), AuthenticationState::Case::signedOut);

        // A callback that comes afterwards finds no sign-in waiting for it.
        EXPECT_FALSE(f.client->deliverWebAuthenticationCallback(*Url::parse(kCallback + QStringLiteral("?code=late"))));

        // A second try starts afresh and ends as the browser answers.
        f.browser->onOpen = [&](const Url&) {
            // The browser now answers at once, so even the case with 300 milliseconds ends with
            // the provider's failure and not with another timeout.
            f.client->deliverWebAuthenticationCallback(
                *Url::parse(kCallback + QStringLiteral("?error=server_error&error_description=Unsupported+provider")));
        };
        press(form.googleButton());
        // Both conditions are needed: the second address is recorded while the sign-in is still
        // running, and the banner is final only once the model is idle.
        waitFor([&] { return f.browser->opened.size() == 2 && !f.model->isAuthenticating(); }, "the second try");
        EXPECT_EQ(bannerText(form), CommercialError::invalidCredentials().errorDescription());
        EXPECT_FALSE(form.googleWaitingRow()->isVisible());
    }
}

// Google sign-in needs a hosted project with the provider; the backend on
// this computer and a program without any backend cannot offer it.
TEST(AuthenticationView, googleSignInIsOfferedOnlyWhereItCanWork)
{
    struct Case {
        const char* name;
        // A function and not a ready client, because a client needs the storage, browser and clock
        // of the fixture that is created later, inside the loop.
        std::function<std::shared_ptr<AuthenticationServicing>(AccountFixture&)> client;
        bool offered;
    };
    const std::vector<Case> cases{
        {"hosted project", [](AccountFixture& f) { return f.client; }, true},
        {"local backend",
         [](AccountFixture& f) -> std::shared_ptr<AuthenticationServicing> {
             // Built like the fixture's own client, with the same loopback address, and differs
             // just in the environment name "local". The offer therefore has to depend on that
             // name and not on where the backend's URL points.
             return std::make_shared<SupabaseAuthenticationClient>(
                 CloudConfiguration{*Url::parse(f.backend.projectURL()), QStringLiteral("publishable"),
                                    *Url::parse(kCallback), QStringLiteral("local")},
                 SupabaseAuthenticationClient::Collaborators{f.sessions, f.recoveryMarks, f.browser, f.clock, nullptr, {}});
         },
         false},
        {"no backend", [](AccountFixture&) { return std::make_shared<UnavailableAuthenticationClient>(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountFixture f;
        // Replaces the client the fixture has already put in place. It takes effect with the build
        // below, so the test uses the model returned there and not f.model, which was built with
        // the first client.
        f.models.authentication = std::make_shared<AuthenticationService>(c.client(f));
        AppModel& model = f.models.build();
        runTask(model.load());
        AuthenticationView form(model);
        form.show();
        // Asks the model first and then the widgets, so a failure shows whether the decision or
        // its display is wrong.
        EXPECT_EQ(model.offersGoogleSignIn(), c.offered);
        EXPECT_EQ(form.googleSection()->isVisible(), c.offered);
        EXPECT_EQ(form.googleButton()->isVisible(), c.offered);
        // The rest of the form is there either way.
        EXPECT_TRUE(form.submitButton()->isVisible());
        // Password sign-in and recovery must stay available when the Google section is hidden.
        EXPECT_TRUE(form.forgotPasswordButton()->isVisible());
    }
}

} // namespace
} // namespace tt::test
