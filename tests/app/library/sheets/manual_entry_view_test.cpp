/*
 * Drives the manual entry sheet for tasks and bookmarks through its widgets, shortcuts and
 * methods, and checks what it hands on. An accepted attempt reaches the fixture's create callback,
 * which records the draft and its files and answers with a preset bool; that answer decides
 * whether the sheet asks to be dismissed or shows a banner. The callbacks read the fixture's
 * members when they are called, so a test can change the answer or the status text between two
 * attempts. Dismissal is merely counted, so a sheet can be used again after a successful save.
 */
#include "app/brand/orlin_status_banner.h"
#include "app/widgets/record_label_selector.h"
#include "app/library/attachments/task_attachment_editor.h"
#include "app/library/common/library_formatting.h"
#include "app/library/sheets/manual_entry_view.h"
#include "core/selection/source_location_resolver.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimeZone>

using namespace tt;

namespace {

// Passed to the sheets as the current time. The time of day counts too: a due date picked in a
// sheet takes over 15:30 UTC, and the expected drafts below rely on it.
const QDateTime kNow(QDate(2026, 12, 9), QTime(15, 30), QTimeZone::utc());

struct Call {
    CaptureDraft draft;
    std::vector<QUrl> attachments;
};

class ManualEntryViewTest : public ::testing::Test {
protected:
    // Shows the sheet before returning it, because isVisible() is false for a widget whose window
    // is hidden, and several tests check visibility. The callbacks hold a pointer to the fixture,
    // so the returned sheet must be destroyed before it, as a local variable of the test body is.
    std::unique_ptr<ManualEntryView> make(CaptureType type)
    {
        ManualEntryView::Actions actions;
        // The arguments are taken by value, so they live in the coroutine frame. Nothing is
        // awaited in the body, so the answer is ready when the call returns, and the tests can
        // check the outcome straight after create().
        actions.create = [this](CaptureDraft draft, std::vector<QUrl> files) -> QCoro::Task<bool> {
            calls.push_back({std::move(draft), std::move(files)});
            co_return result;
        };
        actions.dismiss = [this] { ++dismissed; };
        actions.statusMessage = [this] { return statusMessage; };
        auto view = std::make_unique<ManualEntryView>(type, actions, kNow);
        view->show();
        return view;
    }

    bool result = true;
    // While empty, a failed save makes the sheet show its own general text; once set, the sheet
    // shows this text instead.
    std::optional<QString> statusMessage;
    std::vector<Call> calls;
    int dismissed = 0;
};

TEST_F(ManualEntryViewTest, TaskSheetStartsEmptyWithWorkAndMedium)
{
    auto view = make(CaptureType::task);
    EXPECT_EQ(view->titleLabel()->text(), QStringLiteral("New Task"));
    EXPECT_EQ(view->subtitleLabel()->text(), QStringLiteral("Add something you want to act on"));
    EXPECT_EQ(view->nameField()->placeholderText(), QStringLiteral("Name"));
    EXPECT_EQ(view->sourceField()->placeholderText(), QStringLiteral("Source URL or file path (optional)"));
    EXPECT_TRUE(view->nameField()->text().isEmpty());
    EXPECT_EQ(view->labelSelector()->selection(), std::set<RecordLabel>{RecordLabel::work});
    EXPECT_EQ(view->priorityPicker()->currentText(), QStringLiteral("Medium"));
    EXPECT_EQ(view->dueDateToggle()->text(), QStringLiteral("Add a due date"));
    EXPECT_FALSE(view->dueDateToggle()->isChecked());
    EXPECT_FALSE(view->dueDatePicker()->isVisible());
    EXPECT_EQ(view->createButton()->text(), QStringLiteral("Create Task"));
    EXPECT_EQ(view->cancelButton()->text(), QStringLiteral("Cancel"));
    EXPECT_FALSE(view->createButton()->isEnabled());
    // It may be made as small as the heading, a field or two and the
    // buttons: the form scrolls below that.
    EXPECT_GE(view->minimumHeight(), 400);
    EXPECT_EQ(view->width(), 540);
}

TEST_F(ManualEntryViewTest, BookmarkSheet)
{
    auto view = make(CaptureType::bookmark);
    EXPECT_EQ(view->titleLabel()->text(), QStringLiteral("New Bookmark"));
    EXPECT_EQ(view->subtitleLabel()->text(), QStringLiteral("Save something worth returning to"));
    EXPECT_EQ(view->createButton()->text(), QStringLiteral("Save Bookmark"));
    // The task controls are missing from a bookmark sheet, not just hidden: the accessors return
    // null, so code that handles both types must check before using them.
    EXPECT_EQ(view->priorityPicker(), nullptr);
    EXPECT_EQ(view->dueDateToggle(), nullptr);
    EXPECT_EQ(view->notesEditor(), nullptr);
    EXPECT_EQ(view->minimumHeight(), 330);

    view->nameField()->setText(QStringLiteral("Reading list"));
    view->create();
    ASSERT_EQ(calls.size(), 1u);
    const CaptureDraft& draft = calls[0].draft;
    EXPECT_EQ(draft.type, CaptureType::bookmark);
    // With no controls for them, these parts of the draft stay empty instead of taking a task's
    // defaults such as Medium.
    EXPECT_TRUE(draft.body.isEmpty());
    EXPECT_FALSE(draft.dueDate.has_value());
    EXPECT_FALSE(draft.priority.has_value());
}

TEST_F(ManualEntryViewTest, TaskDraftCarriesExactlyWhatWasEntered)
{
    auto view = make(CaptureType::task);
    // The outer spaces check that title and notes come through untrimmed, while the source goes
    // through normalization.
    view->nameField()->setText(QStringLiteral("  Call the bank  "));
    EXPECT_TRUE(view->createButton()->isEnabled());
    view->sourceField()->setText(QStringLiteral("  example.com/page "));
    view->notesEditor()->setPlainText(QStringLiteral(" ask about fees "));
    // Index 2 stands for TaskPriority::high in the expectation below, so the test depends on the
    // order of the picker's entries.
    view->priorityPicker()->setCurrentIndex(2);
    view->labelSelector()->setSelection({RecordLabel::personal});
    view->dueDateToggle()->setChecked(true);
    EXPECT_TRUE(view->dueDatePicker()->isVisible());
    view->dueDatePicker()->setDate(QDate(2027, 1, 4));

    QTest::keyClick(view->nameField(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(calls.size(), 1u);
    const CaptureDraft& draft = calls[0].draft;
    EXPECT_EQ(draft.title, QStringLiteral("  Call the bank  "));
    EXPECT_EQ(draft.body, QStringLiteral(" ask about fees "));
    EXPECT_EQ(draft.type, CaptureType::task);
    EXPECT_EQ(draft.source.applicationName, QStringLiteral("TackTrove"));
    EXPECT_EQ(draft.source.bundleIdentifier, std::optional<QString>(QStringLiteral("com.orlin.app")));
    EXPECT_FALSE(draft.source.processIdentifier.has_value());
    // The expected value comes from the resolver itself, given the text without its outer spaces.
    // If the resolver rejected it, both sides could be empty and still equal, so the next check
    // demands a value.
    EXPECT_EQ(draft.source.sourceURL, SourceLocationResolver::normalize(QStringLiteral("example.com/page")));
    ASSERT_TRUE(draft.source.sourceURL.has_value());
    // Day from the picker, time of day and zone from kNow: 4 January 2027 at 15:30 UTC.
    EXPECT_EQ(draft.dueDate, std::optional<QDateTime>(QDateTime(QDate(2027, 1, 4), QTime(15, 30), QTimeZone::utc())));
    EXPECT_EQ(draft.priority, std::optional<TaskPriority>(TaskPriority::high));
    EXPECT_TRUE(draft.tags.isEmpty());
    EXPECT_EQ(draft.labels, std::vector<RecordLabel>{RecordLabel::personal});
    EXPECT_TRUE(calls[0].attachments.empty());
    EXPECT_EQ(dismissed, 1);
}

// The toggle's state at the moment of creating decides whether a due date is sent; the picker
// keeps its day while the toggle is off.
TEST_F(ManualEntryViewTest, DueDateOnlyWhenToggledOnAtCreate)
{
    auto view = make(CaptureType::task);
    view->nameField()->setText(QStringLiteral("x"));
    view->dueDateToggle()->setChecked(true);
    view->dueDatePicker()->setDate(QDate(2027, 5, 5));
    view->dueDateToggle()->setChecked(false);
    view->create();
    // No new day is set here, so 5 May 2027 in the second draft is the value the picker kept.
    view->dueDateToggle()->setChecked(true);
    view->create();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0].draft.dueDate.has_value());
    EXPECT_EQ(calls[1].draft.dueDate, std::optional<QDateTime>(QDateTime(QDate(2027, 5, 5), QTime(15, 30), QTimeZone::utc())));
}

TEST_F(ManualEntryViewTest, BlankNameDisablesCreate)
{
    auto view = make(CaptureType::task);
    view->nameField()->setText(QStringLiteral("  \t "));
    EXPECT_FALSE(view->canCreate());
    EXPECT_FALSE(view->createButton()->isEnabled());
    // The shortcut must obey the same rule as the button. A blank name is refused without a
    // banner, unlike a rejected source.
    QTest::keyClick(view->nameField(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(view->statusBanner(), nullptr);
}

TEST_F(ManualEntryViewTest, RejectedSourceShowsTheBannerAndSendsNothing)
{
    auto view = make(CaptureType::task);
    view->nameField()->setText(QStringLiteral("x"));
    view->sourceField()->setText(QStringLiteral("not a location"));
    view->create();
    EXPECT_TRUE(calls.empty());
    ASSERT_TRUE(view->validationMessage());
    EXPECT_EQ(*view->validationMessage(), QStringLiteral("Source must be a web URL or an absolute file path."));
    EXPECT_NE(view->statusBanner(), nullptr);
    // The next attempt clears it.
    view->sourceField()->setText(QString());
    view->create();
    EXPECT_FALSE(view->validationMessage());
    EXPECT_EQ(calls.size(), 1u);
}

// The message below the form makes the sheet taller; the fields and the
// label buttons above it keep their height.
TEST_F(ManualEntryViewTest, TheValidationMessageLeavesTheFieldsWhole)
{
    for (const CaptureType type : {CaptureType::bookmark, CaptureType::task}) {
        SCOPED_TRACE(rawValue(type).toStdString());
        auto view = make(type);
        // Settles the layout at the sheet's natural size first, so that what is measured later
        // comes from the banner being added.
        view->adjustSize();
        QApplication::processEvents();
        view->nameField()->setText(QStringLiteral("Qt widgets docs"));
        view->sourceField()->setText(QStringLiteral("notaurl"));
        view->create();
        ASSERT_NE(view->statusBanner(), nullptr);
        // Qt applies a changed layout when it handles posted events; heights read before this call
        // could still be the old ones.
        QApplication::processEvents();
        for (QWidget* field : {static_cast<QWidget*>(view->nameField()), static_cast<QWidget*>(view->sourceField())})
            EXPECT_GE(field->height(), field->minimumSizeHint().height()) << field->objectName().toStdString();
        const auto buttons = view->findChild<RecordLabelSelector*>()->findChildren<QAbstractButton*>();
        ASSERT_FALSE(buttons.isEmpty());
        for (QAbstractButton* button : buttons)
            EXPECT_GE(button->height(), button->minimumSizeHint().height()) << button->text().toStdString();
        // The height a wrapped text needs depends on its width, so the banner is compared with the
        // height for the width it was given.
        EXPECT_GE(view->statusBanner()->height(), view->statusBanner()->heightForWidth(view->statusBanner()->width()));
    }
}

TEST_F(ManualEntryViewTest, FailedSaveLeavesTheSheetAsItIs)
{
    result = false;
    auto view = make(CaptureType::task);
    view->nameField()->setText(QStringLiteral("Typed"));
    view->notesEditor()->setPlainText(QStringLiteral("notes"));
    view->create();
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(dismissed, 0);
    EXPECT_EQ(view->nameField()->text(), QStringLiteral("Typed"));
    EXPECT_EQ(view->notesEditor()->toPlainText(), QStringLiteral("notes"));
    // The sheet says why, in the model's words.
    ASSERT_NE(view->statusBanner(), nullptr);
    EXPECT_EQ(view->statusBanner()->message(), QStringLiteral("TackTrove could not save this entry."));

    // A second attempt on the same sheet: the text given by the status callback now takes the
    // place of the general one.
    statusMessage = QStringLiteral("Sign in to save records.");
    view->create();
    ASSERT_NE(view->statusBanner(), nullptr);
    EXPECT_EQ(view->statusBanner()->message(), QStringLiteral("Sign in to save records."));
}

TEST_F(ManualEntryViewTest, FilesNameLimitCaptionsAndDateFormat)
{
    auto view = make(CaptureType::task);
    ASSERT_NE(view->attachmentEditor(), nullptr);
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/figures.xlsx"));
    // Takes the place of the file dialog, which would wait for a user. The lambda holds its own
    // copy of the URL and ignores the request.
    view->attachmentEditor()->setFilesChooser(
        [file](QWidget*, const FilePanelRequest&) { return std::optional<QList<QUrl>>(QList<QUrl>{file}); });
    view->attachmentEditor()->chooseFiles();
    view->nameField()->setText(QStringLiteral("With a file"));
    view->create();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].attachments, std::vector<QUrl>{file});

    // Captions stay above filled fields.
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("nameFieldCaption"))->text(), QStringLiteral("Name"));
    EXPECT_TRUE(view->findChild<QLabel*>(QStringLiteral("nameFieldCaption"))->isVisible());
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("sourceFieldCaption"))->text(), QStringLiteral("Source"));

    // The one name limit, with its reason.
    view->nameField()->setText(QString(501, QLatin1Char('n')));
    EXPECT_FALSE(view->createButton()->isEnabled());
    EXPECT_TRUE(view->titleLimitNote()->isVisible());
    EXPECT_EQ(view->titleLimitNote()->text(), QStringLiteral("Names can contain up to 500 characters."));
    // The limit is inclusive: 501 characters disable the button and show the note, 500 enable it
    // and hide the note again.
    view->nameField()->setText(QString(500, QLatin1Char('n')));
    EXPECT_TRUE(view->createButton()->isEnabled());
    EXPECT_FALSE(view->titleLimitNote()->isVisible());

    // The date reads as in the table.
    EXPECT_EQ(view->dueDatePicker()->displayFormat(), abbreviatedDatePattern());

    auto bookmarkSheet = make(CaptureType::bookmark);
    EXPECT_EQ(bookmarkSheet->attachmentEditor(), nullptr);
}

TEST_F(ManualEntryViewTest, BusyAndEscape)
{
    auto view = make(CaptureType::task);
    view->nameField()->setText(QStringLiteral("x"));
    // Busy outranks a valid name: the button goes off and the shortcut is ignored as well.
    view->setBusy(true);
    EXPECT_TRUE(view->progressIndicator()->isVisible());
    EXPECT_FALSE(view->createButton()->isEnabled());
    QTest::keyClick(view->nameField(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(calls.empty());
    // Escape is sent to the notes editor, which handles keys of its own, and still closes the
    // sheet, even while busy.
    QTest::keyClick(view->notesEditor(), Qt::Key_Escape);
    EXPECT_EQ(dismissed, 1);
}

} // namespace
