// The account windows on this computer's own account service, which sends
// no mail: the windows say where its links are. The new-password form the
// recovery link opens starts in its first field.

#include "app/account/account_fixture.h"
#include "support/machine_pace.h"
#include "app/account/account_gate_view.h"
#include "app/account/legacy_import_view.h"
#include "app/account/authentication_view.h"
#include "app/account/password_update_view.h"
#include "app/account/user_profile_view.h"
#include "app/brand/orlin_status_banner.h"
#include "app/widgets/segmented_picker.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace tt::test {
namespace {

// Drives the account views over a fixture that joins an account model to a controllable backend.
// Each test prepares users or local data on the backend or fixture first, then lets the model or a
// view act, and reads the outcome from the view or the model. Model calls are run to completion
// with runTask, while what the windows do in answer is polled for, because it may need further
// turns of the event loop.
const QString kEmail = QStringLiteral("ada@example.com");
const QString kLog = QStringLiteral("/home/ada/.local/share/tacktrove-backend/links.log");

TEST(WindowsAccount, theLocalServiceSaysWhereItsLinksAre)
{
    // One run per kind of service: log is handed to the fixture, and its absence means a service
    // that mails. The two texts are what the same steps must then produce.
    struct Case {
        const char* name;
        std::optional<QString> log;
        QString recovery;
        QString verification;
    };
    const Case cases[] = {
        {"a service that mails", std::nullopt,
         QStringLiteral("If that address can receive recovery mail, instructions are on the way."),
         QStringLiteral("We sent a verification link to new@example.com. After verifying, return here and sign in.")},
        {"this computer's service", kLog,
         QStringLiteral("This computer’s account service sends no mail. If that address has an account, its recovery "
                        "link is in the terminal TackTrove was started from and in ") + kLog + QStringLiteral("."),
         QStringLiteral("This computer’s account service sends no mail: the verification link for new@example.com is "
                        "in the terminal TackTrove was started from and in ") + kLog
             + QStringLiteral(". After verifying, return here and sign in.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountFixture f(QStringLiteral("local"), std::chrono::minutes(5), c.log);
        f.backend.addUser(kEmail, QStringLiteral("correct horse"));
        // Sign-up must end at the verification card here, so confirmation is demanded before the
        // form is submitted.
        f.backend.confirmationRequired = true;
        runTask(f.model->load());
        runTask(f.model->sendPasswordRecovery(kEmail));
        EXPECT_EQ(f.model->authenticationMessage(), std::optional<QString>(c.recovery));
        // The form below is built on the same model, so the recovery message is cleared before
        // sign-up begins.
        f.model->setAuthenticationMessage(std::nullopt);

        AuthenticationView form(*f.model);
        form.show();
        form.setMode(AuthenticationView::Mode::signUp);
        type(form.emailField(), QStringLiteral("new@example.com"));
        type(form.passwordField(), QStringLiteral("long enough"));
        press(form.submitButton());
        // The card follows the submission asynchronously; its text is read after it shows.
        waitFor([&] { return form.showsVerificationCard(); }, "the verification card");
        EXPECT_EQ(form.verificationText()->text(), c.verification);
    }
}

TEST(WindowsAccount, theNewPasswordFormStartsInItsFirstField)
{
    AccountFixture f;
    f.backend.addUser(kEmail, QStringLiteral("correct horse"));
    runTask(f.model->load());
    UserProfileView profile(*f.model);
    profile.show();
    profile.activateWindow();
    // Qt reports no focus widget while none of the program's windows is active, so the focus check
    // below depends on this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&profile, tt::test::scaledMsecs(std::chrono::milliseconds(5000))));
    runTask(f.model->sendPasswordRecovery(kEmail));
    const auto mail = f.backend.mailTo(kEmail);
    // Stops the test before mail[0] is read from an empty list.
    ASSERT_EQ(mail.size(), 1u);
    f.follow(mail[0]);
    PasswordUpdateView* form = profile.passwordUpdateView();
    ASSERT_TRUE(form);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == form->passwordField(); }, 2000))
        << "the focus is on " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                                               : std::string("nothing"));
    // The first typing goes into the new password.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("a new horse"));
    // The keys went to whichever widget had the focus, so finding them here proves where typing
    // lands.
    EXPECT_EQ(form->passwordField()->text(), QStringLiteral("a new horse"));
}

// The import offer made while the main window is put away (the tour runs
// after a new account's first sign-in) opens over the window once it is
// back, never behind it.
TEST(WindowsAccount, theImportOfferWaitsForItsWindow)
{
    AccountFixture f;
    // Gives the model something to import; it has to exist before the sign-in that leads to the
    // offer.
    f.addLocalCapture(QStringLiteral("Old capture"));
    f.backend.addUser(kEmail, QStringLiteral("correct horse"));
    AccountGateView gate(*f.model, {});
    gate.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gate, tt::test::scaledMsecs(std::chrono::milliseconds(5000))));
    gate.hide();
    f.signIn(kEmail, QStringLiteral("correct horse"));
    // The model already makes the offer although the window is hidden; what has to wait is the
    // sheet.
    ASSERT_TRUE(f.model->showsLegacyImport());
    // Lets an opening that was merely queued happen now, so that the check below would catch it.
    QCoreApplication::processEvents();
    EXPECT_FALSE(gate.legacyImportSheet() && gate.legacyImportSheet()->isVisible())
        << "no sheet over a window that is not there";

    gate.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return gate.legacyImportSheet() && gate.legacyImportSheet()->isVisible(); }, 2000));
    EXPECT_EQ(gate.legacyImportSheet()->parentWidget(), gate.window());
    // Put away again, and back: one sheet, over the window.
    gate.hide();
    QCoreApplication::processEvents();
    gate.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return gate.legacyImportSheet() && gate.legacyImportSheet()->isVisible(); }, 2000));
    // A sheet built anew on the second showing, with the first still a child of the gate, would
    // make this 2.
    EXPECT_EQ(gate.findChildren<LegacyImportSheet*>().size(), 1);
}

} // namespace
} // namespace tt::test
