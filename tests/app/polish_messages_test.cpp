// The messages a new user reads when something cannot go on: each names
// what is wrong in the user's terms, at once, and loses nothing typed.

#include "app/account/account_fixture.h"
#include "app/account/authentication_view.h"
#include "app/brand/orlin_status_banner.h"
#include "app/capture/capture_view.h"
#include "app/library/common/library_formatting.h"
#include "app/library/sheets/edit_details_view.h"
#include "app/recent/recent_captures_view.h"
#include "app/library/sheets/manual_entry_view.h"
#include "app/capture/capture_form_fixture.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace tt::test {
namespace {

const QString kInvalidAddress = QStringLiteral("Enter a valid email address, such as name@example.com.");

QString bannerText(const AuthenticationView& form)
{
    return form.banner() ? form.banner()->message() : QStringLiteral("<none>");
}

// A new account's address is checked first: "incorrect" would send the
// user looking for a password that does not exist yet.
TEST(PolishMessages, createAccountNamesAnAddressThatIsNoAddress)
{
    struct Case {
        const char* email;
        const char* password;
        AuthenticationView::Mode mode;
        QString message;
    };
    const std::vector<Case> cases{
        {"notanemail", "long enough password", AuthenticationView::Mode::signUp, kInvalidAddress},
        {"name@example", "long enough password", AuthenticationView::Mode::signUp, kInvalidAddress},
        {"   ", "long enough password", AuthenticationView::Mode::signUp, kInvalidAddress},
        // The address comes before the password rule.
        {"notanemail", "abc", AuthenticationView::Mode::signUp, kInvalidAddress},
        {"new@example.com", "abc", AuthenticationView::Mode::signUp,
         QStringLiteral("Use a password of at least 8 characters.")},
        // Signing in says nothing of which part was wrong.
        {"notanemail", "abc", AuthenticationView::Mode::signIn, CommercialError::invalidCredentials().errorDescription()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.email) + " / " + c.password);
        AccountFixture f;
        runTask(f.model->load());
        AuthenticationView form(*f.model);
        form.show();
        form.setMode(c.mode);
        type(form.emailField(), QString::fromUtf8(c.email));
        type(form.passwordField(), QString::fromUtf8(c.password));
        press(form.submitButton());
        waitFor([&] { return form.banner() != nullptr && !f.model->isAuthenticating(); }, "the message");
        EXPECT_EQ(bannerText(form), c.message);
        EXPECT_TRUE(f.backend.http().requestsTo(QStringLiteral("/auth/v1/signup")).empty()) << "nothing was sent";
        EXPECT_EQ(form.emailField()->text(), QString::fromUtf8(c.email)) << "the fields keep what was typed";
        EXPECT_EQ(form.passwordField()->text(), QString::fromUtf8(c.password));
        EXPECT_FALSE(form.showsVerificationCard());
        EXPECT_TRUE(form.submitButton()->isEnabled());
    }
}

// Notes past a record's limit are refused before the save starts, with the
// limit and the length named, and stay in the form for shortening.
TEST(PolishMessages, aCaptureOverTheNotesLimitSaysSoAtOnce)
{
    struct Case {
        qsizetype length;
        bool saves;
        QString message;
    };
    const std::vector<Case> cases{
        {146000, false, QStringLiteral("Notes can hold up to 100,000 characters; these have 146,000. Shorten them to save.")},
        {100001, false, QStringLiteral("Notes can hold up to 100,000 characters; these have 100,001. Shorten them to save.")},
        {100000, true, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        FakePasteboard pasteboard;
        FakeClock clock;
        ConfirmRecorder confirm;
        PreparedCapture prepared = browserCapture();
        prepared.draft.body = QString(c.length, QLatin1Char('x'));
        CaptureView::Actions actions;
        actions.confirm = confirm.function();
        CaptureView form(prepared, std::move(actions), pasteboard, clock);
        form.show();
        QTest::mouseClick(form.saveButton(), Qt::LeftButton);
        EXPECT_EQ(confirm.drafts.size(), c.saves ? 1u : 0u);
        if (c.saves) {
            EXPECT_FALSE(form.validationMessage().has_value());
            continue;
        }
        ASSERT_TRUE(form.statusBanner());
        EXPECT_EQ(form.statusBanner()->message(), c.message);
        EXPECT_TRUE(form.statusBanner()->isError());
        EXPECT_EQ(form.notesEditor()->toPlainText().size(), c.length) << "nothing is cut";
        // A bookmark carries no notes: the same text does not stop it.
        QTest::mouseClick(form.typeButton(CaptureType::bookmark), Qt::LeftButton);
        QTest::mouseClick(form.saveButton(), Qt::LeftButton);
        EXPECT_EQ(confirm.drafts.size(), 1u);
    }
}

// Save is off while the name is empty, and the sheet says why.
TEST(PolishMessages, anEmptyNameSaysWhyTheSheetCannotSave)
{
    NotionListItem item;
    item.id = QStringLiteral("4C2F6A1B-0000-4000-8000-00000000ABCD");
    item.type = CaptureType::task;
    item.title = QStringLiteral("Review the draft");
    item.priority = TaskPriority::high;
    EditDetailsView edit(item, {}, EditDetailsView::Actions{}, QDateTime(QDate(2026, 3, 2), QTime(9, 0)));
    edit.show();
    EXPECT_FALSE(edit.nameRequiredNote()->isVisible());
    EXPECT_TRUE(edit.saveButton()->isEnabled());
    for (const QString& name : {QString(), QStringLiteral("   ")}) {
        edit.nameField()->setText(name);
        EXPECT_TRUE(edit.nameRequiredNote()->isVisible());
        EXPECT_EQ(edit.nameRequiredNote()->text(), QStringLiteral("Enter a name to save the changes."));
        EXPECT_FALSE(edit.saveButton()->isEnabled());
    }
    edit.nameField()->setText(QStringLiteral("Back again"));
    EXPECT_FALSE(edit.nameRequiredNote()->isVisible());
    EXPECT_TRUE(edit.saveButton()->isEnabled());

    // A new sheet starts empty without scolding; once typed in and emptied
    // it says why.
    ManualEntryView entry(CaptureType::task, ManualEntryView::Actions{}, QDateTime(QDate(2026, 3, 2), QTime(9, 0)));
    entry.show();
    EXPECT_FALSE(entry.nameRequiredNote()->isVisible());
    EXPECT_FALSE(entry.createButton()->isEnabled());
    QTest::keyClicks(entry.nameField(), QStringLiteral("ab"));
    EXPECT_FALSE(entry.nameRequiredNote()->isVisible());
    QTest::keyClick(entry.nameField(), Qt::Key_Backspace);
    QTest::keyClick(entry.nameField(), Qt::Key_Backspace);
    EXPECT_TRUE(entry.nameRequiredNote()->isVisible());
    EXPECT_EQ(entry.nameRequiredNote()->text(), QStringLiteral("Enter a name to save."));
}

// A stored record keeps only its source category; the application's name
// comes back from the identifier the record kept.
TEST(PolishMessages, aCapturesSourceShowsTheApplicationWhereTheRecordKnowsIt)
{
    struct Case {
        const char* stored;
        std::optional<QString> identifier;
        const char* shown;
    };
    const std::vector<Case> cases{
        {"None", QStringLiteral("XTerm"), "XTerm"},
        {"Web", QStringLiteral("org.mozilla.firefox"), "Firefox"},
        {"Web", QStringLiteral("com.google.Chrome"), "Google Chrome"},
        {"Slack", QStringLiteral("com.tinyspeck.slackmacgap"), "Slack"},
        {"None", QStringLiteral("com.orlin.app"), "TackTrove"},
        // An identifier that is no name leaves the category.
        {"File", QStringLiteral("org.example.Unheard"), "File"},
        {"None", std::nullopt, "None"},
        {"None", QStringLiteral("  "), "None"},
        // A source that was never stored shows its own name.
        {"Emacs", QStringLiteral("Emacs"), "Emacs"},
        {"", std::nullopt, "Unknown Application"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " / " + c.identifier.value_or(QStringLiteral("-")).toStdString());
        SourceContext source;
        source.applicationName = QString::fromUtf8(c.stored);
        source.bundleIdentifier = c.identifier;
        EXPECT_EQ(sourceApplicationName(source), QString::fromUtf8(c.shown));
    }

    // Recent Captures shows it in each row.
    Capture capture;
    capture.id = QUuid::createUuid();
    capture.title = QStringLiteral("From the terminal");
    capture.type = CaptureType::task;
    capture.source.applicationName = QStringLiteral("None");
    capture.source.bundleIdentifier = QStringLiteral("XTerm");
    capture.createdAt = QDateTime::currentDateTimeUtc();
    capture.updatedAt = capture.createdAt;
    RecentCapturesActions actions;
    actions.load = []() -> QCoro::Task<void> { co_return; };
    actions.refresh = []() -> QCoro::Task<void> { co_return; };
    actions.now = [] { return QDateTime::currentDateTimeUtc(); };
    RecentCapturesView view(std::move(actions));
    view.setCaptures({capture});
    view.show();
    QCoreApplication::processEvents();
    auto* shown = view.findChild<QLabel*>(QStringLiteral("captureSource"));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text(), QStringLiteral("XTerm"));
}

} // namespace
} // namespace tt::test
