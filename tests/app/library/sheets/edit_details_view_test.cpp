/*
 * Runs the sheet that edits one record by itself, with no application model behind it: three
 * callbacks take the place of whatever would save, report and close. A test builds the sheet
 * through the fixture, changes its widgets, triggers a save by call, click or key, and then reads
 * what the callbacks recorded next to what the sheet shows. The answer to a save is set on the
 * fixture beforehand, so success and failure take the same path. The sheet is given a fixed time
 * as its present, which keeps expected due dates independent of the day the tests run.
 */
#include "app/brand/orlin_status_banner.h"
#include "app/widgets/record_label_selector.h"
#include "app/library/attachments/task_attachment_editor.h"
#include "app/library/common/library_formatting.h"
#include "app/library/sheets/edit_details_view.h"

#include <gtest/gtest.h>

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

QDateTime utc(int year, int month, int day, int hour = 12, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone::utc());
}

// The half hour is deliberate: it differs from the noon default of utc(), so a due date that takes
// its time of day from here can be told from one that doesn't.
const QDateTime kNow = utc(2026, 12, 9, 15, 30);

// A task with every field of the form filled except the due date, so the toggle starts off; tests
// that need a date set it on their copy.
NotionListItem task()
{
    NotionListItem item;
    item.id = QStringLiteral("4C2F6A1B-0000-4000-8000-00000000ABCD");
    item.type = CaptureType::task;
    item.title = QStringLiteral("Review the draft");
    item.source = QStringLiteral("https://example.com/draft");
    item.notes = QStringLiteral("First pass");
    item.priority = TaskPriority::high;
    item.progress = TaskProgress::working;
    item.labels = {RecordLabel::work};
    return item;
}

// Leaves notes, priority and labels unset.
NotionListItem bookmark()
{
    NotionListItem item;
    item.id = QStringLiteral("9D1E2F3A-0000-4000-8000-000000001234");
    item.type = CaptureType::bookmark;
    item.title = QStringLiteral("Reading list");
    item.source = QStringLiteral("https://example.com/list");
    return item;
}

// One save as the sheet handed it over. The members are held by value, so a call can still be
// inspected after its view is gone.
struct Call {
    NotionListItem item;
    RecordDetailsUpdate update;
    std::vector<QUrl> attachments;
};

// GoogleTest builds a new fixture for each test, so the counters start at zero there, but they add
// up over several sheets made within one test.
class EditDetailsViewTest : public ::testing::Test {
protected:
    // The callbacks hold a pointer to the fixture and read its fields when called, so a result set
    // after this returns still counts. The view must not outlive the fixture; tests keep it in a
    // local, which goes first.
    std::unique_ptr<EditDetailsView> make(NotionListItem item, std::vector<QUrl> attachments = {})
    {
        EditDetailsView::Actions actions;
        // The parameters are taken by value so that the coroutine owns them. It awaits nothing, so
        // a save is answered without an event loop, and tests can read the recorded calls straight
        // after triggering it.
        actions.save = [this](NotionListItem i, RecordDetailsUpdate u,
                              std::vector<QUrl> a) -> QCoro::Task<bool> {
            calls.push_back({std::move(i), std::move(u), std::move(a)});
            co_return result;
        };
        actions.statusMessage = [this] { return statusMessage; };
        actions.dismiss = [this] { ++dismissed; };
        auto view = std::make_unique<EditDetailsView>(std::move(item), std::move(attachments), actions, kNow);
        // A child widget reports itself visible only when its window is shown, so the visibility
        // checks depend on this.
        view->show();
        return view;
    }

    bool result = true;
    // Absent and empty are different answers: with no value the sheet falls back to its own text,
    // while an empty string is taken as the message.
    std::optional<QString> statusMessage;
    std::vector<Call> calls;
    int dismissed = 0;
};

TEST_F(EditDetailsViewTest, FilesAreEditedAndSavedWithTheTask)
{
    const QUrl stored = QUrl::fromLocalFile(QStringLiteral("/tmp/stored.pdf"));
    const QUrl added = QUrl::fromLocalFile(QStringLiteral("/tmp/added.png"));
    auto view = make(task(), {stored});
    ASSERT_NE(view->attachmentEditor(), nullptr);
    EXPECT_EQ(view->attachmentEditor()->attachmentURLs(), QList<QUrl>{stored});
    // Takes the place of the file dialog, so chooseFiles() gets its answer at once. Only paths are
    // passed around; the test creates neither file.
    view->attachmentEditor()->setFilesChooser(
        [added](QWidget*, const FilePanelRequest&) { return std::optional<QList<QUrl>>(QList<QUrl>{added}); });
    view->attachmentEditor()->chooseFiles();
    view->save();
    ASSERT_EQ(calls.size(), 1u);
    // Order counts: the files the sheet was opened with come first, the newly chosen one after
    // them.
    EXPECT_EQ(calls[0].attachments, (std::vector<QUrl>{stored, added}));
    EXPECT_EQ(view->dueDatePicker()->displayFormat(), abbreviatedDatePattern());

    auto bookmarkSheet = make(bookmark());
    EXPECT_EQ(bookmarkSheet->attachmentEditor(), nullptr);
}

TEST_F(EditDetailsViewTest, ANameOverTheLimitSaysWhy)
{
    auto view = make(task());
    view->nameField()->setText(QString(501, QLatin1Char('n')));
    EXPECT_FALSE(view->saveButton()->isEnabled());
    EXPECT_TRUE(view->titleLimitNote()->isVisible());
    // The button is disabled at 501 characters, so the save is called directly; it checks the form
    // again itself and puts the reason in the banner.
    view->save();
    ASSERT_NE(view->statusBanner(), nullptr);
    EXPECT_EQ(view->statusBanner()->message(), QStringLiteral("Names can contain up to 500 characters."));
    EXPECT_TRUE(calls.empty());
}

TEST_F(EditDetailsViewTest, TaskFormIsFilledFromTheItem)
{
    auto view = make(task());
    EXPECT_EQ(view->titleLabel()->text(), QStringLiteral("Edit Task"));
    EXPECT_EQ(view->subtitleLabel()->text(),
              QStringLiteral("Update the details saved in TackTrove and connected services"));
    EXPECT_EQ(view->nameField()->text(), QStringLiteral("Review the draft"));
    EXPECT_EQ(view->nameField()->placeholderText(), QStringLiteral("Name"));
    EXPECT_EQ(view->sourceField()->text(), QStringLiteral("https://example.com/draft"));
    EXPECT_EQ(view->sourceField()->placeholderText(), QStringLiteral("Source URL or absolute file path (optional)"));
    EXPECT_EQ(view->labelSelector()->selection(), std::set<RecordLabel>{RecordLabel::work});
    EXPECT_EQ(view->priorityPicker()->currentText(), QStringLiteral("High"));
    QStringList choices;
    for (int i = 0; i < view->priorityPicker()->count(); ++i) {
        choices << view->priorityPicker()->itemText(i);
    }
    // The order matters beyond the display, as another test picks Low by its index 0.
    EXPECT_EQ(choices, (QStringList{"Low", "Medium", "High"}));
    EXPECT_EQ(view->statusValue()->text(), QStringLiteral("Working"));
    EXPECT_EQ(view->dueDateToggle()->text(), QStringLiteral("Has due date"));
    EXPECT_FALSE(view->dueDateToggle()->isChecked());
    // The picker exists even without a due date and is merely hidden, whereas a bookmark's sheet
    // has no due date controls at all.
    EXPECT_FALSE(view->dueDatePicker()->isVisible());
    EXPECT_EQ(view->notesEditor()->toPlainText(), QStringLiteral("First pass"));
    EXPECT_FALSE(view->notesPlaceholder()->isVisible());
    EXPECT_EQ(view->notesPlaceholder()->text(), QStringLiteral("Add context or details…"));
    EXPECT_EQ(view->cancelButton()->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(view->saveButton()->text(), QStringLiteral("Save Changes"));
    EXPECT_FALSE(view->progressIndicator()->isVisible());
    EXPECT_EQ(view->statusBanner(), nullptr);
    // It may be made as small as the heading, a field or two and Save: the
    // form scrolls below that.
    EXPECT_GE(view->minimumHeight(), 400);
    EXPECT_EQ(view->width(), 560);
}

TEST_F(EditDetailsViewTest, BookmarkFormEndsAfterTheLabels)
{
    auto view = make(bookmark(), {QUrl::fromLocalFile("/tmp/a.txt")});
    EXPECT_EQ(view->titleLabel()->text(), QStringLiteral("Edit Bookmark"));
    EXPECT_EQ(view->priorityPicker(), nullptr);
    EXPECT_EQ(view->dueDateToggle(), nullptr);
    EXPECT_EQ(view->notesEditor(), nullptr);
    EXPECT_EQ(view->minimumHeight(), 350);
    QTest::mouseClick(view->saveButton(), Qt::LeftButton);
    ASSERT_EQ(calls.size(), 1u);
    // A file was passed in, yet a bookmark has no attachment editor and its save carries no files.
    EXPECT_TRUE(calls[0].attachments.empty());
    EXPECT_EQ(calls[0].update.type, CaptureType::bookmark);
}

TEST_F(EditDetailsViewTest, ProgressTexts)
{
    EXPECT_EQ(EditDetailsView::progressText(TaskProgress::notStarted), QStringLiteral("New"));
    EXPECT_EQ(EditDetailsView::progressText(TaskProgress::working), QStringLiteral("Working"));
    // Three states share one text, so the shown text can't be turned back into a state; a save has
    // to carry the item's own progress.
    for (TaskProgress p : {TaskProgress::waiting, TaskProgress::completed, TaskProgress::failed}) {
        EXPECT_EQ(EditDetailsView::progressText(p), QStringLiteral("Review"));
    }
}

TEST_F(EditDetailsViewTest, SaveHandsOnExactlyWhatWasEntered)
{
    NotionListItem item = task();
    item.progress = TaskProgress::failed;
    // With no priority on the item the picker shows Medium, which the test then changes to Low, so
    // the saved value is known to come from the picker.
    item.priority.reset();
    const std::vector<QUrl> files{QUrl::fromLocalFile("/home/u/a.pdf"), QUrl::fromLocalFile("/home/u/b.png")};
    auto view = make(item, files);
    EXPECT_EQ(view->priorityPicker()->currentText(), QStringLiteral("Medium"));
    EXPECT_EQ(view->statusValue()->text(), QStringLiteral("Review"));

    // The name is saved trimmed and a blank source becomes empty, but the notes keep their outer
    // spaces.
    view->nameField()->setText(QStringLiteral("  New name \n"));
    view->sourceField()->setText(QStringLiteral("   "));
    view->notesEditor()->setPlainText(QStringLiteral("  keep my spaces  "));
    view->priorityPicker()->setCurrentIndex(0);
    view->labelSelector()->setSelection({RecordLabel::personal, RecordLabel::work});
    // Switching the toggle on offers the time the sheet was built.
    view->dueDateToggle()->setChecked(true);
    EXPECT_TRUE(view->dueDatePicker()->isVisible());
    // Only the day is replaced. The time stays that of the sheet's present, 15:30, so the save
    // carries 4 January 2027 at 15:30 UTC.
    view->dueDatePicker()->setDate(QDate(2027, 1, 4));

    // Plain Return belongs to the text in a multi-line editor; with Control held it saves from
    // there too.
    QTest::keyClick(view->notesEditor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(calls.size(), 1u);
    const RecordDetailsUpdate expected = RecordDetailsUpdate::make(
        CaptureType::task, QStringLiteral("New name"), QString(), QStringLiteral("  keep my spaces  "),
        utc(2027, 1, 4, 15, 30), TaskPriority::low, TaskProgress::failed, {RecordLabel::personal, RecordLabel::work});
    const RecordDetailsUpdate& got = calls[0].update;
    // The fields are compared one by one first so that a failure names the field; the comparison
    // of the whole update follows.
    EXPECT_EQ(got.title, expected.title);
    EXPECT_EQ(got.source, expected.source);
    EXPECT_EQ(got.notes, expected.notes);
    EXPECT_EQ(got.dueDate, expected.dueDate) << got.dueDate.value_or(QDateTime()).toString(Qt::ISODate).toStdString();
    EXPECT_EQ(got.priority, expected.priority);
    EXPECT_EQ(got.progress, expected.progress);
    EXPECT_EQ(got.labels, expected.labels);
    EXPECT_EQ(got, expected);
    // The item comes back as it was given, and the edits travel only in the update. That lets the
    // receiver tell the old values from the new.
    EXPECT_EQ(calls[0].item, item);
    EXPECT_EQ(calls[0].attachments, files);
    EXPECT_EQ(dismissed, 1);
}

TEST_F(EditDetailsViewTest, DueDateToggleOnlyHidesThePicker)
{
    NotionListItem item = task();
    item.dueDate = utc(2027, 2, 1, 9);
    auto view = make(item);
    EXPECT_TRUE(view->dueDateToggle()->isChecked());
    EXPECT_EQ(view->dueDatePicker()->date(), QDate(2027, 2, 1));
    view->dueDateToggle()->setChecked(false);
    view->dueDateToggle()->setChecked(true);
    // Off and on again brings back the item's own 1 February 09:00, not the sheet's present, which
    // is offered only when there was no date.
    EXPECT_EQ(view->dueDate(), utc(2027, 2, 1, 9));
    view->dueDateToggle()->setChecked(false);
    view->save();
    ASSERT_EQ(calls.size(), 1u);
    // The hidden picker still holds its date, but the toggle decides: when it is off, the update
    // has no due date.
    EXPECT_FALSE(calls[0].update.dueDate.has_value());
}

TEST_F(EditDetailsViewTest, SaveIsEnabledOnlyForAValidForm)
{
    struct Case {
        const char* name;
        QString title;
        QString source;
        QString notes;
        bool canSave;
    };
    // An e followed by a combining acute accent: two code units but one character to the reader.
    // Repeated 500 times it makes 1000 units and must still pass, so the limit counts characters
    // as read, not the string's length.
    const QString accented = QStringLiteral("e\u0301");
    // Both limits are inclusive, so each is tried at its last allowed value and one above: 500 and
    // 501 for the name, 100000 and 100001 for the notes. A source of spaces counts as none and
    // does not block saving.
    const Case cases[] = {
        {"blank name", QStringLiteral(" \n\t "), QString(), QString(), false},
        {"500 characters", QString(500, QChar('a')), QString(), QString(), true},
        {"501 characters", QString(501, QChar('a')), QString(), QString(), false},
        {"500 clusters of two code units", accented.repeated(500), QString(), QString(), true},
        {"notes of 100000", QStringLiteral("x"), QString(), QString(100000, QChar('n')), true},
        {"notes of 100001", QStringLiteral("x"), QString(), QString(100001, QChar('n')), false},
        {"blank source", QStringLiteral("x"), QStringLiteral("   "), QString(), true},
        {"absolute path", QStringLiteral("x"), QStringLiteral("/home/u/notes.txt"), QString(), true},
        {"rejected source", QStringLiteral("x"), QStringLiteral("not a location"), QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = make(task());
        view->nameField()->setText(c.title);
        view->sourceField()->setText(c.source);
        view->notesEditor()->setPlainText(c.notes);
        EXPECT_EQ(view->canSave(), c.canSave);
        EXPECT_EQ(view->saveButton()->isEnabled(), c.canSave);
        // An invalid form only disables the button while it is being filled in; the banner waits
        // for an attempt to save.
        EXPECT_EQ(view->statusBanner(), nullptr);
    }
}

TEST_F(EditDetailsViewTest, ValidationMessages)
{
    auto view = make(task());
    view->nameField()->setText(QStringLiteral("  "));
    view->save();
    // Stops the test before the next line reads an optional that holds nothing.
    ASSERT_TRUE(view->validationMessage());
    EXPECT_EQ(*view->validationMessage(), QStringLiteral("Enter a name before saving."));
    EXPECT_NE(view->statusBanner(), nullptr);
    view->nameField()->setText(QStringLiteral("Name"));
    view->sourceField()->setText(QStringLiteral("not a location"));
    view->save();
    // The second attempt replaces the first message: once the name is valid, the source is what
    // gets reported.
    EXPECT_EQ(*view->validationMessage(), QStringLiteral("Enter a valid source URL or absolute file path."));
    EXPECT_TRUE(calls.empty());
}

TEST_F(EditDetailsViewTest, FailedSaveShowsTheModelsMessageAndKeepsTheValues)
{
    struct Case {
        std::optional<QString> status;
        QString shown;
    };
    // No status gives the sheet's own sentence, a status is shown word for word, and an empty
    // status stays empty instead of falling back.
    const Case cases[] = {
        {std::nullopt, QStringLiteral("TackTrove could not save the changes.")},
        {QStringLiteral("Names can contain up to 500 characters."),
         QStringLiteral("Names can contain up to 500 characters.")},
        {QString(), QString()},
    };
    for (const Case& c : cases) {
        result = false;
        statusMessage = c.status;
        auto view = make(task());
        view->nameField()->setText(QStringLiteral("Typed"));
        view->save();
        ASSERT_TRUE(view->validationMessage());
        EXPECT_EQ(*view->validationMessage(), c.shown);
        EXPECT_EQ(view->nameField()->text(), QStringLiteral("Typed"));
        // The count runs over all three cases, so zero here means that no failed save so far has
        // closed its sheet.
        EXPECT_EQ(dismissed, 0);
    }
}

TEST_F(EditDetailsViewTest, EscapeCancelsWithoutSaving)
{
    auto view = make(task());
    // The key goes to a field, not to the sheet, since that is where the focus is while someone
    // types.
    QTest::keyClick(view->nameField(), Qt::Key_Escape);
    EXPECT_EQ(dismissed, 1);
    EXPECT_TRUE(calls.empty());
}

TEST_F(EditDetailsViewTest, BusySheetShowsProgressAndCannotSave)
{
    auto view = make(task());
    view->setBusy(true);
    EXPECT_TRUE(view->progressIndicator()->isVisible());
    EXPECT_FALSE(view->saveButton()->isEnabled());
    // The shortcut does not pass through the disabled button, so it has to be held back separately
    // while the sheet is busy.
    QTest::keyClick(view->nameField(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(calls.empty());
    view->setBusy(false);
    // The form was valid all along, so ending the busy state is enough to allow saving again.
    EXPECT_TRUE(view->saveButton()->isEnabled());
}

} // namespace
