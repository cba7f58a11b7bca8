// The user profile: restoring on appearance, the forms it shows for each
// account state, the signed-in page with its dashboard, sign-out, deletion
// and the new-password form after a recovery link.

#include "account_fixture.h"
#include "app/account/authentication_view.h"
#include "app/account/password_update_view.h"
#include "app/account/user_profile_view.h"
#include "app/brand/orlin_status_banner.h"
#include "app/widgets/segmented_picker.h"

#include <QMessageBox>
#include <QToolButton>

#include <functional>
#include <QPushButton>

namespace tt::test {
namespace {

using Content = UserProfileView::Content;

// Checks which content the user profile shows as the model's authentication state changes, and
// what its forms and buttons do on the way. Some tests set the state directly; the others go
// through the fixture's backend by signing in, signing out, deleting the account or following a
// recovery link. Where the moment between a press and its answer matters, the matching HTTP path
// is held before the press, the page is checked while the request waits, and the request is then
// released. Results that arrive later are awaited with waitFor before they are compared.
const QString kEmail = QStringLiteral("ada@example.com");
const QString kPassword = QStringLiteral("correct horse");

// A missing banner gives a text of its own, so a comparison fails with a readable message instead
// of following a null pointer.
QString messageOf(const OrlinStatusBanner* banner)
{
    return banner ? banner->message() : QStringLiteral("<none>");
}

// A signed-in profile on screen.
struct SignedIn {
    // Declared before the profile, which refers to its model and is therefore destroyed first.
    AccountFixture f;
    UserProfileView profile{*f.model};
    SignedIn()
    {
        // The user has to exist before the sign-in, and the profile is shown last, so it appears
        // with the account already signed in and not on the sign-in form.
        f.backend.addUser(kEmail, kPassword);
        f.signIn(kEmail, kPassword);
        profile.show();
    }
    QPushButton* button(const char* name) const
    {
        // Finds a button of the open confirmation by object name; null when no confirmation is
        // open.
        return deleteConfirmation() ? deleteConfirmation()->findChild<QPushButton*>(QString::fromLatin1(name)) : nullptr;
    }
    QMessageBox* deleteConfirmation() const { return profile.deleteConfirmation(); }
};

TEST(UserProfileView, appearingWhileRestoringLoadsOnce)
{
    for (bool stored : {true, false}) {
        SCOPED_TRACE(stored);
        AccountFixture f;
        if (stored) {
            // A session kept from an earlier start.
            f.backend.addUser(kEmail, kPassword);
            // Signs in through the client and not through the model: the session is there to be
            // found, but the model has not yet restored it and the profile still starts out busy.
            runTask(f.client->signIn(kEmail, kPassword));
        }
        UserProfileView profile(*f.model);
        EXPECT_EQ(profile.content(), Content::busy);
        EXPECT_EQ(textOf(profile.findChild<QLabel*>(QStringLiteral("progressText"))), QStringLiteral("Updating your profile…"));
        profile.show();
        // Read straight after show(), so the load has to start with the appearance itself and not
        // at some later event.
        EXPECT_EQ(profile.loadsStarted(), 1);
        waitFor([&] { return profile.content() != Content::busy; }, "the restored state");
        // With a stored session the restore ends on the signed-in page, without one on the sign-in
        // form.
        EXPECT_EQ(profile.content(), stored ? Content::signedIn : Content::authentication);

        // Appearing again once the state is known loads nothing.
        profile.hide();
        profile.show();
        EXPECT_EQ(profile.loadsStarted(), 1);
    }
}

TEST(UserProfileView, eachStateShowsItsContent)
{
    const UserAccount user = account(1);
    struct Case {
        AuthenticationState state;
        Content content;
    };
    // A pending verification still belongs to the authentication form, which has a card for it.
    // Password update and deletion give the busy content here, where each follows another busy
    // state; the tests that start them from their own page expect that page to stay up meanwhile.
    const std::vector<Case> cases{
        {AuthenticationState::signedOut(), Content::authentication},
        {AuthenticationState::verificationPending(QStringLiteral("a@b.co")), Content::authentication},
        {AuthenticationState::passwordRecovery(user), Content::passwordUpdate},
        {AuthenticationState::authenticated(user), Content::signedIn},
        {AuthenticationState::restoring(), Content::busy},
        {AuthenticationState::signingIn(), Content::busy},
        {AuthenticationState::signingUp(), Content::busy},
        {AuthenticationState::updatingPassword(user), Content::busy},
        {AuthenticationState::deletingAccount(), Content::busy},
    };
    AccountFixture f;
    UserProfileView profile(*f.model);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.state.kind()));
        f.model->setAuthenticationState(c.state);
        // Read without waiting: the content has to follow the state within the call that sets it.
        EXPECT_EQ(profile.content(), c.content);
    }
    // 620 square where the screen has room, else its free area.
    const QSize room = QGuiApplication::primaryScreen()->availableGeometry().size() - QSize(32, 64);
    // With 1080 pixels of free height the room is 1016, so the minimum must be at least 620. With
    // 600 it is 536, and the two height checks together then allow exactly 536.
    EXPECT_GE(profile.minimumWidth(), std::min(620, room.width()));
    EXPECT_GE(profile.minimumHeight(), std::min(620, room.height()));
    EXPECT_LE(profile.minimumHeight(), room.height());
}

// The signed-out card's "Sign In" / "Create Account" selector: whatever
// the user clicks, and whatever the model answers, exactly the half of the
// form shown is highlighted.
TEST(UserProfileView, theSelectorHighlightsTheHalfOfTheFormShown)
{
    using Mode = AuthenticationView::Mode;
    AccountFixture f;
    // Makes a new account wait for its mail, which the step with the verification card depends on.
    f.backend.confirmationRequired = true;
    f.backend.addUser(kEmail, kPassword);
    // The model is loaded before the profile is built, so the page opens on the sign-in form
    // instead of the busy content.
    runTask(f.model->load());
    UserProfileView profile(*f.model);
    profile.resize(620, 760);
    profile.show();
    profile.activateWindow();
    // Qt reports a focus widget only for the active window, so the focus checks below would mean
    // nothing without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&profile));
    ASSERT_EQ(profile.content(), Content::authentication);
    // Kept for the whole test; the loop checks after each step that the profile still shows this
    // same form, which also keeps the pointers to its selector valid.
    AuthenticationView* form = profile.authenticationView();
    SegmentedPicker* picker = form->modePicker();
    QAbstractButton* signIn = picker->segment(0);
    QAbstractButton* signUp = picker->segment(1);

    // One action and the mode expected once it is done. The steps share a single form and run in
    // order, each starting from the mode, texts and focus the one before it left.
    struct Step {
        const char* what;
        std::function<void()> act;
        Mode shown;
    };
    const auto submitted = [&] {
        press(form->submitButton());
        // An idle model alone does not prove that an answer came, so the wait also asks for a
        // visible result: a banner for a refusal, or the card for an account awaiting its mail.
        waitFor([&] { return !f.model->isAuthenticating() && (form->banner() || form->showsVerificationCard()); },
                "the model's answer");
    };
    // Gives the button focus as Tab would and presses it with Space, so the focus starts on the
    // button as it does for a keyboard user.
    const auto keyboardPress = [](QAbstractButton* button) {
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Space);
    };
    // Pressing the half already chosen is tried for both halves, since a checkable button could
    // otherwise switch itself off on the second click.
    const std::vector<Step> steps{
        {"Shift+Tab from the address onto the selector",
         [&] {
             form->emailField()->setFocus();
             QTest::keyClick(form->emailField(), Qt::Key_Backtab);
             EXPECT_TRUE(picker->isAncestorOf(QApplication::focusWidget()));
         },
         Mode::signIn},
        {"Create Account", [&] { press(signUp); }, Mode::signUp},
        {"Create Account again", [&] { press(signUp); }, Mode::signUp},
        {"Sign In", [&] { press(signIn); }, Mode::signIn},
        {"Sign In again", [&] { press(signIn); }, Mode::signIn},
        {"a refused sign-in",
         [&] {
             type(form->emailField(), kEmail);
             type(form->passwordField(), QStringLiteral("wrong horse"));
             submitted();
         },
         Mode::signIn},
        {"Create Account after the refusal", [&] { press(signUp); }, Mode::signUp},
        {"a refused account creation",
         [&] {
             type(form->passwordField(), QStringLiteral("short"));
             submitted();
         },
         Mode::signUp},
        {"an account waiting for its mail, then Return to Sign In",
         [&] {
             // An address the backend does not know yet, so the creation goes through and ends at
             // the verification card.
             type(form->emailField(), QStringLiteral("new@example.com"));
             type(form->passwordField(), QStringLiteral("long enough"));
             submitted();
             // A failure here leaves only the lambda and skips the key press; the checks in the
             // loop below still run.
             ASSERT_TRUE(form->showsVerificationCard());
             keyboardPress(form->returnToSignInButton());
         },
         Mode::signIn},
        {"Tab round to the selector",
         [&] {
             // At most 12 Tab presses, so a focus chain that misses the selector ends in a failed
             // check and not in an endless loop.
             for (int i = 0; i < 12 && !picker->isAncestorOf(QApplication::focusWidget()); ++i)
                 QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
             EXPECT_TRUE(picker->isAncestorOf(QApplication::focusWidget()));
         },
         Mode::signIn},
        {"Sign In after returning", [&] { press(signIn); }, Mode::signIn},
        {"Create Account after returning", [&] { press(signUp); }, Mode::signUp},
        {"the arrow key back to Sign In",
         [&] {
             signUp->setFocus();
             // Left moves from the second half to the first and has to change the form's mode too,
             // not just the focus.
             QTest::keyClick(signUp, Qt::Key_Left);
         },
         Mode::signIn},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        // Lets posted events run first, so the checks see the settled form and not a state halfway
        // through a change.
        QApplication::processEvents();
        ASSERT_EQ(profile.authenticationView(), form) << "the same form throughout";
        EXPECT_FALSE(form->showsVerificationCard());
        EXPECT_EQ(form->mode(), step.shown);
        const bool up = step.shown == Mode::signUp;
        // The mode, the selector's index and the checked state of both halves must agree: for
        // signUp the index is 1, the second half is checked and the first is not.
        EXPECT_EQ(picker->currentIndex(), up ? 1 : 0);
        EXPECT_EQ(signIn->isChecked(), !up);
        EXPECT_EQ(signUp->isChecked(), up);
        EXPECT_FALSE(signIn->isDown() || signUp->isDown()) << "no half is left pressed";
        // The focus ring is a highlight too: it never marks the other half.
        EXPECT_NE(QApplication::focusWidget(), up ? signIn : signUp) << "the focus is on the half not shown";
        EXPECT_EQ(form->submitButton()->text(), AuthenticationView::rawValue(step.shown));
    }
}

TEST(UserProfileView, signedInPageShowsTheAccountTheDashboardAndTheStatusLine)
{
    SignedIn s;
    ASSERT_EQ(s.profile.content(), Content::signedIn);
    EXPECT_EQ(textOf(s.profile.accountEmailLabel()), kEmail);
    EXPECT_EQ(s.profile.logOutButton()->text(), QStringLiteral("Log Out"));
    EXPECT_EQ(s.profile.deleteAccountButton()->text(), QStringLiteral("Delete Account…"));
    // Gathers the label texts of the page, so the headings can be checked without naming their
    // labels. Each must match a label's whole text.
    const QStringList texts = [&] {
        QStringList all;
        for (const QLabel* label : s.profile.signedInPage()->findChildren<QLabel*>())
            all << label->text();
        return all;
    }();
    for (const char* text : {"User Profile", "Your account and productivity trends", "TackTrove account",
                             "Identity, session, and account management"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;

    // An account without records still has its dashboard; new records reach
    // it, counted up to the day of the clock the model dates them by.
    ASSERT_TRUE(s.profile.dashboard());
    EXPECT_TRUE(s.profile.dashboard()->records().empty());
    // Midday in the middle of June, so no time zone could move the date into another year; the
    // subtitle can then end in 2031 only if the dashboard follows this clock.
    s.f.models.clock->set(QDateTime(QDate(2031, 6, 15), QTime(12, 0), QTimeZone::utc()));
    runTask(s.f.model->confirm(draft(QStringLiteral("Write the report"))));
    // The confirmed record reaches the dashboard by way of the model, so its arrival is awaited
    // and not assumed.
    waitFor([&] { return s.profile.dashboard()->records().size() == 1; }, "the record on the dashboard");
    EXPECT_EQ(s.profile.dashboard()->records()[0].title, QStringLiteral("Write the report"));
    EXPECT_TRUE(s.profile.dashboard()->findChild<QLabel*>(QStringLiteral("headingSubtitle"))->text().endsWith(
        QStringLiteral("2031")));

    // The status line appears at the foot only while there is one.
    EXPECT_FALSE(s.profile.statusBanner() && s.profile.statusBanner()->message().startsWith(QStringLiteral("Shortcut")));
    // Serves here as a simple way to make the model set a status message; the banner has to be
    // there as soon as the call returns.
    s.f.model->applyShortcut();
    ASSERT_TRUE(s.profile.statusBanner());
    EXPECT_EQ(messageOf(s.profile.statusBanner()), *s.f.model->statusMessage());
    EXPECT_FALSE(s.profile.statusBanner()->isError());
}

// A closed profile keeps no copy of the account's records; a record that
// arrives meanwhile is on the dashboard when the profile opens again.
TEST(UserProfileView, aClosedProfileLetsTheRecordsGoAndShowsTheCurrentOnesWhenOpenedAgain)
{
    SignedIn s;
    runTask(s.f.model->confirm(draft(QStringLiteral("Write the report"))));
    waitFor([&] { return s.profile.dashboard()->records().size() == 1; }, "the record on the dashboard");

    s.profile.hide();
    // The records go as soon as the page is hidden, with no wait in between.
    EXPECT_TRUE(s.profile.dashboard()->records().empty());
    runTask(s.f.model->confirm(draft(QStringLiteral("Plan the review"))));
    // Shows that the model did take the second record, so the empty dashboard checked next is the
    // profile's doing and not a lost record.
    ASSERT_EQ(s.f.model->cloudRecords().size(), 2u);
    EXPECT_TRUE(s.profile.dashboard()->records().empty()) << "nothing is copied for a closed profile";

    s.profile.show();
    // Filled by the time show() returns, including the record that came while the profile was
    // closed.
    ASSERT_EQ(s.profile.dashboard()->records().size(), 2u);
    QStringList titles;
    for (const CloudRecord& record : s.profile.dashboard()->records())
        titles << record.title;
    // Sorted because the dashboard's own order is not what this test is about.
    titles.sort();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Plan the review"), QStringLiteral("Write the report")}));
}

// From the keyboard, Tab goes from control to control, round the page and
// back: nothing in the chain takes the focus without showing it (the
// page's scroll area, the dashboard's chart).
TEST(UserProfileView, tabVisitsOnlyControlsThatShowTheFocus)
{
    SignedIn s;
    ASSERT_EQ(s.profile.content(), Content::signedIn);
    s.profile.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&s.profile));
    QStringList chain;
    // Before the first Tab either nothing has the focus or a button does.
    EXPECT_TRUE(!QApplication::focusWidget() || qobject_cast<QAbstractButton*>(QApplication::focusWidget()));
    for (int step = 0; step < 14; ++step) {
        // While nothing has the focus, the key goes to the window itself, which is where the chain
        // begins.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &s.profile, Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused) << "step " << step;
        // Class and object name of each stop, so a failure prints the path that led to the wrong
        // widget.
        chain << QString::fromLatin1(focused->metaObject()->className()) + QLatin1Char(' ') + focused->objectName();
        // Being a button is the test for showing the focus: a scroll area or a chart in the chain
        // fails the cast.
        EXPECT_TRUE(qobject_cast<QAbstractButton*>(focused)) << chain.join(QStringLiteral(" > ")).toStdString();
    }
}

TEST(UserProfileView, logOutShowsTheSignInFormAndWaitsWhileRunning)
{
    SignedIn s;
    // Set before the press, so the request cannot be answered before the disabled buttons are
    // checked.
    s.f.backend.http().holdRequestsTo(QStringLiteral("/auth/v1/logout"));
    press(s.profile.logOutButton());
    waitFor([&] { return s.f.backend.http().heldRequests() == 1; }, "the sign-out in flight");
    EXPECT_FALSE(s.profile.logOutButton()->isEnabled()) << "a second press cannot race the first";
    EXPECT_FALSE(s.profile.deleteAccountButton()->isEnabled());
    s.f.backend.http().releaseHeld();
    waitFor([&] { return s.profile.content() == Content::authentication; }, "the sign-in form");
    AuthenticationView* form = s.profile.authenticationView();
    EXPECT_EQ(form->mode(), AuthenticationView::Mode::signIn);
    // The form starts afresh: the address of the account just signed out is not filled in, and no
    // message is carried over.
    EXPECT_TRUE(form->emailField()->text().isEmpty());
    EXPECT_FALSE(form->banner());
    // Counts the requests of the whole test: the one press led to one sign-out call.
    EXPECT_EQ(s.f.backend.http().requestsTo(QStringLiteral("/auth/v1/logout")).size(), 1u);
}

TEST(UserProfileView, refusingTheDeletionLeavesTheAccount)
{
    SignedIn s;
    press(s.profile.deleteAccountButton());
    ASSERT_TRUE(s.deleteConfirmation());
    EXPECT_EQ(s.deleteConfirmation()->text(), QStringLiteral("Permanently delete your TackTrove account?"));
    EXPECT_EQ(s.deleteConfirmation()->informativeText(),
              QStringLiteral("This removes your cloud records and signs out every device. This action cannot be undone."));
    EXPECT_EQ(s.button("confirmDelete")->text(), QStringLiteral("Delete Account"));
    EXPECT_EQ(s.button("cancelDelete")->text(), QStringLiteral("Cancel"));
    press(s.button("cancelDelete"));
    // The confirmation may close only after events have run, so its end is awaited.
    waitFor([&] { return !s.deleteConfirmation(); }, "the confirmation closes");
    EXPECT_TRUE(s.f.backend.user(kEmail));
    // The account still being there is not enough; no deletion request may have been sent at all.
    EXPECT_TRUE(s.f.backend.http().requestsTo(QStringLiteral("/rest/v1/rpc/delete_orlin_account")).empty());
    EXPECT_EQ(s.profile.content(), Content::signedIn);

    // Asked again, it asks again.
    press(s.profile.deleteAccountButton());
    // A refusal must not be remembered: the next press opens a new confirmation instead of
    // deleting or doing nothing.
    EXPECT_TRUE(s.deleteConfirmation());
}

TEST(UserProfileView, confirmedDeletionSignsOutWithItsMessage)
{
    SignedIn s;
    s.f.backend.http().holdRequestsTo(QStringLiteral("/rest/v1/rpc/delete_orlin_account"));
    press(s.profile.deleteAccountButton());
    press(s.button("confirmDelete"));
    // The request is held at the backend, so the account still exists while the page is checked.
    waitFor([&] { return s.f.backend.http().heldRequests() == 1; }, "the deletion in flight");
    EXPECT_EQ(s.profile.content(), Content::signedIn) << "the page stays while it runs";
    EXPECT_FALSE(s.profile.logOutButton()->isEnabled());
    EXPECT_FALSE(s.profile.deleteAccountButton()->isEnabled());
    s.f.backend.http().releaseHeld();
    waitFor([&] { return s.profile.content() == Content::authentication; }, "the sign-in form");
    // The account is gone from the backend too; this is more than a sign-out on the device.
    EXPECT_FALSE(s.f.backend.user(kEmail));
    ASSERT_TRUE(s.profile.authenticationView());
    // The message has to survive the change of page: the deletion starts on the signed-in page,
    // but its result is shown on the sign-in form.
    ASSERT_TRUE(s.profile.authenticationView()->banner());
    EXPECT_EQ(s.profile.authenticationView()->banner()->message(), QStringLiteral("Your account was deleted."));
}

TEST(UserProfileView, aFailedDeletionShowsItsMessageOnTheSignedInPage)
{
    SignedIn s;
    s.f.backend.deletionFails = true;
    press(s.profile.deleteAccountButton());
    press(s.button("confirmDelete"));
    // Waits for the model to be idle as well as for the banner, because the button checked at the
    // end is enabled again only when the operation is over.
    waitFor([&] { return !s.f.model->isAuthenticating() && s.profile.accountBanner(); }, "the failure");
    EXPECT_EQ(s.profile.content(), Content::signedIn) << "the session is still valid";
    EXPECT_EQ(messageOf(s.profile.accountBanner()), CommercialError::serviceUnreachable().errorDescription());
    EXPECT_TRUE(s.f.backend.user(kEmail));
    // The user can try again after a failure.
    EXPECT_TRUE(s.profile.deleteAccountButton()->isEnabled());
}

TEST(UserProfileView, newPasswordRules)
{
    struct Case {
        const char* name;
        QString password, confirmation;
        // At most one of the three holds in each row: an update is allowed, or one rule is named,
        // or neither line shows because a field is still empty.
        bool enabled, lengthLine, mismatchLine;
    };
    const QString eight = QStringLiteral("abcdefgh");
    // Eight emoji, each several code units (a family and a flag among them).
    const QString emoji = QString::fromUtf8("😀👍🏽👨‍👩‍👧🇫🇷🎉🐻🌍✨");
    // Both spellings read as the same 9 characters, but the first has 9 code points and the second
    // 10, so a plain comparison would call them different.
    const QString composed = QString::fromUtf8("caf\u00e9 noir");   // é as one code point
    const QString decomposed = QString::fromUtf8("cafe\u0301 noir"); // e + combining acute
    // Length is counted in characters as the user sees them. Seven letters with combining marks
    // make 14 code points yet stay below 8 characters, so a count of code units would wrongly let
    // them pass. A family emoji is 8 UTF-16 units but counts as one.
    const std::vector<Case> cases{
        {"empty", QString(), QString(), false, false, false},
        {"7 characters, matching", QStringLiteral("abcdefg"), QStringLiteral("abcdefg"), false, true, false},
        {"8, empty confirmation", eight, QString(), false, false, false},
        {"8, different confirmation", eight, QStringLiteral("abcdefgX"), false, false, true},
        {"8, differs only in case", eight, QStringLiteral("ABCDEFGH"), false, false, true},
        {"8, matching", eight, eight, true, false, false},
        {"8 emoji", emoji, emoji, true, false, false},
        {"7 letters with combining marks", QString::fromUtf8("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"),
         QString::fromUtf8("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"), false, true, false},
        {"canonically equal spellings", composed, decomposed, true, false, false},
    };
    AccountFixture f;
    PasswordUpdateView form(*f.model, kEmail);
    EXPECT_EQ(form.explanation()->text(),
              QStringLiteral("Resetting the password for ada@example.com. Use at least 8 characters."));
    EXPECT_EQ(form.mismatchLabel()->text(), QStringLiteral("Passwords do not match."));
    // A child of a hidden window never reports itself visible, so the two rule lines can be
    // checked only on a shown form.
    form.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one form, so both fields are typed anew each time, the empty ones
        // included; nothing from the previous row may remain.
        type(form.passwordField(), c.password);
        type(form.confirmationField(), c.confirmation);
        EXPECT_EQ(form.updateButton()->isEnabled(), c.enabled);
        EXPECT_EQ(form.lengthRuleLabel()->isVisible(), c.lengthLine);
        EXPECT_EQ(form.mismatchLabel()->isVisible(), c.mismatchLine);
    }
}

// Recovery mail → the link comes back to the running model → the profile
// shows the new-password form → the new password signs the user in.
TEST(UserProfileView, recoveryLinkLeadsToTheNewPasswordForm)
{
    AccountFixture f;
    f.backend.addUser(kEmail, kPassword);
    // Brings the model out of restoring first, so the link reaches a model that is already
    // running.
    runTask(f.model->load());
    UserProfileView profile(*f.model);
    profile.show();
    runTask(f.model->sendPasswordRecovery(kEmail));
    const auto mail = f.backend.mailTo(kEmail);
    ASSERT_EQ(mail.size(), 1u);
    f.follow(mail[0]);
    // Read without a wait: following the link has to leave the profile on the new-password form.
    ASSERT_EQ(profile.content(), Content::passwordUpdate);
    PasswordUpdateView* form = profile.passwordUpdateView();
    EXPECT_EQ(form->email(), kEmail);
    EXPECT_TRUE(form->passwordField()->text().isEmpty());

    // Held only from here on, after the link has been followed, so it is the password update that
    // gets stopped.
    f.backend.http().holdRequestsTo(QStringLiteral("/auth/v1/user"));
    type(form->passwordField(), QStringLiteral("a new horse"));
    type(form->confirmationField(), QStringLiteral("a new horse"));
    press(form->updateButton());
    waitFor([&] { return f.backend.http().heldRequests() == 1; }, "the update in flight");
    // The form must not give way to the busy content, as it would when the updating state is set
    // with no form on screen.
    EXPECT_EQ(profile.content(), Content::passwordUpdate) << "the form stays while it saves";
    EXPECT_FALSE(form->updateButton()->isEnabled());
    f.backend.http().releaseHeld();
    waitFor([&] { return profile.content() == Content::signedIn; }, "the signed-in page");
    // Checks the backend's own copy, so the new password was really stored and not just reported
    // as saved.
    EXPECT_EQ(f.backend.user(kEmail)->password, QStringLiteral("a new horse"));
    // The confirmation appears on the signed-in page, since the form that started the update is
    // gone by then.
    EXPECT_EQ(messageOf(profile.accountBanner()), QStringLiteral("Your password has been updated."));
}

} // namespace
} // namespace tt::test
