// The main window's gate: what each account state shows, the prompt's
// button, and the library that appears when the user signs in elsewhere.

#include "account_fixture.h"
#include "app/account/account_gate_view.h"
#include "app/account/legacy_import_view.h"
#include "app/account/user_profile_view.h"
#include "app/account/authentication_view.h"
#include "app/brand/orlin_status_banner.h"

#include <QPushButton>

namespace tt::test {
namespace {

using Content = AccountGateView::Content;

// A library stand-in that counts how often the gate built one.
struct Libraries {
    // Tells whether the gate made the library once or again on later state changes.
    int built = 0;
    // The returned function captures this, so a Libraries object has to outlive the gate that
    // calls it. The tests declare it before the gate for that reason.
    AccountGateView::LibraryFactory factory()
    {
        return [this](QWidget* parent) {
            ++built;
            // The parent owns the label, so Qt deletes it together with the gate's widgets and the
            // test never does.
            auto* library = new QLabel(QStringLiteral("library"), parent);
            library->setObjectName(QStringLiteral("library"));
            return library;
        };
    }
};

// Sets the states directly on the model, with no request involved. One gate runs through all the
// cases, so each step also checks that the previous content has gone.
TEST(AccountGateView, eachStateShowsItsContent)
{
    const UserAccount user = account(1);
    struct Case {
        AuthenticationState state;
        Content content;
        QString progress;
    };
    // The authenticated case comes first and appears once, which is why a single library is
    // expected at the end; the states after it must have removed it. The two password states carry
    // a user as well, yet must not show the library.
    const std::vector<Case> cases{
        {AuthenticationState::authenticated(user), Content::library, QString()},
        {AuthenticationState::signedOut(), Content::signedOutPrompt, QString()},
        {AuthenticationState::verificationPending(QStringLiteral("a@b.co")), Content::signedOutPrompt, QString()},
        {AuthenticationState::restoring(), Content::progress, QStringLiteral("Restoring your account…")},
        {AuthenticationState::signingIn(), Content::progress, QStringLiteral("Signing in…")},
        {AuthenticationState::signingUp(), Content::progress, QStringLiteral("Creating your account…")},
        {AuthenticationState::deletingAccount(), Content::progress, QStringLiteral("Deleting your account…")},
        {AuthenticationState::passwordRecovery(user), Content::progress, QStringLiteral("Loading…")},
        {AuthenticationState::updatingPassword(user), Content::progress, QStringLiteral("Loading…")},
    };
    AccountFixture f;
    Libraries libraries;
    AccountGateView gate(*f.model, libraries.factory());
    // Nothing has called load() yet, so this is the state a new model begins with.
    EXPECT_EQ(gate.content(), Content::progress) << "the model starts restoring";
    for (const Case& c : cases) {
        // Cases without progress text would look alike in a failure message, so the number of the
        // state is added.
        SCOPED_TRACE(c.progress.toStdString() + " " + std::to_string(int(c.state.kind())));
        f.model->setAuthenticationState(c.state);
        EXPECT_EQ(gate.content(), c.content);
        EXPECT_EQ(gate.progressText(), c.progress);
        EXPECT_EQ(gate.library() != nullptr, c.content == Content::library);
        if (c.content == Content::progress) {
            // The gate is never shown here, so isVisible() would be false throughout.
            // isVisibleTo() asks whether the indicator would appear if the gate did.
            EXPECT_TRUE(gate.findChild<QWidget*>(QStringLiteral("progressIndicator"))->isVisibleTo(&gate));
        }
    }
    EXPECT_EQ(libraries.built, 1);
}

TEST(AccountGateView, signedOutPromptTextsAndButton)
{
    AccountFixture f;
    // An empty factory is enough, as this test never signs in and so needs no library.
    AccountGateView gate(*f.model, {});
    f.model->setAuthenticationState(AuthenticationState::signedOut());
    EXPECT_EQ(textOf(gate.findChild<QLabel*>(QStringLiteral("promptTitle"))), QStringLiteral("Sign in to TackTrove"));
    EXPECT_EQ(textOf(gate.findChild<QLabel*>(QStringLiteral("promptExplanation"))),
              QStringLiteral("Login and account management are available in User Profile."));
    EXPECT_EQ(gate.openProfileButton()->text(), QStringLiteral("Open User Profile"));

    // The window has to be on screen for the clicks and for the banner's isVisible() check further
    // down.
    gate.show();
    // Without a callback the button does nothing and changes nothing.
    press(gate.openProfileButton());
    EXPECT_EQ(f.model->authenticationState(), AuthenticationState::signedOut());

    int shown = 0;
    // Set after the gate was built and after a first press, so the gate must look up the callback
    // at the time of the click.
    f.model->onShowUserProfile = [&] { ++shown; };
    press(gate.openProfileButton());
    EXPECT_EQ(shown, 1);

    // The shortcut, signed out, brings this window forward with its reason.
    EXPECT_FALSE(gate.promptBanner());
    f.model->setAuthenticationMessage(QStringLiteral("Sign in before capturing a record."));
    // The banner object is expected as soon as the message is set; being visible on screen may
    // take some turns of the event loop, hence the wait below.
    ASSERT_TRUE(gate.promptBanner());
    EXPECT_EQ(gate.promptBanner()->message(), QStringLiteral("Sign in before capturing a record."));
    waitFor([&] { return gate.promptBanner() && gate.promptBanner()->isVisible(); }, "the banner on screen");
    // Clearing the message has to remove the banner itself, not just empty its text.
    f.model->setAuthenticationMessage(std::nullopt);
    EXPECT_FALSE(gate.promptBanner());
}

// A user opens the profile from the prompt, signs in there, and the main
// window turns from the prompt into the library at the same moment; signing
// out turns it back.
TEST(AccountGateView, signingInInTheProfileShowsTheLibrary)
{
    // Here the state changes come from real sign-in and sign-out calls to the loopback backend,
    // with gate and profile watching the same model.
    AccountFixture f;
    f.backend.addUser(QStringLiteral("ada@example.com"), QStringLiteral("correct horse"));
    Libraries libraries;
    AccountGateView gate(*f.model, libraries.factory());
    UserProfileView profile(*f.model);
    f.model->onShowUserProfile = [&] { profile.show(); };
    gate.show();

    // No session is stored in the fixture, so loading ends the restoring state as signed out.
    runTask(f.model->load());
    ASSERT_EQ(gate.content(), Content::signedOutPrompt);
    press(gate.openProfileButton());
    ASSERT_TRUE(profile.isVisible());
    AuthenticationView* form = profile.authenticationView();
    ASSERT_TRUE(form);
    // The capitals and outer spaces differ from the stored address on purpose; sign-in has to find
    // the account all the same.
    type(form->emailField(), QStringLiteral("  Ada@Example.com "));
    type(form->passwordField(), QStringLiteral("correct horse"));
    press(form->submitButton());
    // The answer comes over HTTP, so the test lets the event loop run until the gate has changed.
    // The profile is then checked without another wait, since both follow one model.
    waitFor([&] { return gate.content() == Content::library; }, "the library after sign-in");
    EXPECT_EQ(profile.content(), UserProfileView::Content::signedIn);
    ASSERT_TRUE(gate.library());
    EXPECT_EQ(gate.library()->objectName(), QStringLiteral("library"));
    EXPECT_EQ(gate.library()->parentWidget()->objectName(), QStringLiteral("librarySlot")) << "nothing around it";

    press(profile.logOutButton());
    waitFor([&] { return gate.content() == Content::signedOutPrompt; }, "the prompt after sign-out");
    EXPECT_FALSE(gate.library());
    // Signing in built the one library, and signing out dropped it without building another.
    EXPECT_EQ(libraries.built, 1);
}

} // namespace
} // namespace tt::test
