/*
 * Exercises the capture form by itself, from the prepared capture it is filled with to the draft
 * it hands to confirm. The fixture's open() builds and shows a form wired to a recorder and to
 * counters for cancels and saves; tests then type, click and paste, and compare the recorded draft
 * with what was entered. Status, validation and notice banners are checked as separate sources of
 * text with their own precedence. The last tests place the form at the panel's size and check
 * which parts can be seen without scrolling.
 */
#include "app/brand/orlin_status_banner.h"
#include "app/capture/capture_view.h"
#include "capture_form_fixture.h"
#include "core/text/text.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <memory>

namespace tt {
namespace {

using test::browserCapture;

class CaptureViewTest : public ::testing::Test {
protected:
    // Replaces any form opened earlier in the same test, so references to the previous one become
    // invalid. Every call reuses the same recorder and counters; tests that open several forms
    // clear the drafts in between.
    CaptureView& open(const PreparedCapture& prepared = browserCapture())
    {
        CaptureView::Actions actions;
        actions.confirm = confirm.function();
        // The callbacks only count, so the form stays open after a cancel or a save and a test can
        // go on using it.
        actions.onCancel = [this] { ++cancels; };
        actions.onSaved = [this] { ++saves; };
        view = std::make_unique<CaptureView>(prepared, std::move(actions), pasteboard, clock);
        view->show();
        view->activateWindow();
        // The form must be the active window before focus can be checked or shortcuts sent.
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
        return *view;
    }

    // What the user sees in the labels of the widget tree, for text checks.
    QStringList labelTexts() const
    {
        QStringList texts;
        // Hidden labels are included as well, so a match here shows that a text exists in the
        // form, not that it is on screen.
        for (const QLabel* label : view->findChildren<QLabel*>())
            texts << label->text();
        return texts;
    }

    // Stores the text under the plain-text type that the paste buttons read.
    void clipboard(const QString& text) { pasteboard.setString(text, QString::fromUtf16(selection::kPlainTextType)); }

    // On its box: a switch stretched by the layout ignores clicks past its text.
    static void clickSwitch(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2)); }

    // A disabled button ignores the click, so tests also use this to show that a form which may
    // not save hands nothing on.
    void clickSave() { QTest::mouseClick(view->saveButton(), Qt::LeftButton); }

    test::FakePasteboard pasteboard;
    test::FakeClock clock;
    test::ConfirmRecorder confirm;
    int cancels = 0;
    int saves = 0;
    // Declared last so that the form is destroyed first: its callbacks point back into this
    // fixture and its confirm function into the recorder.
    std::unique_ptr<CaptureView> view;
};

TEST_F(CaptureViewTest, FieldsStartFromThePreparedCapture)
{
    CaptureView& form = open();
    EXPECT_EQ(form.titleField()->text(), "Quarterly report");
    EXPECT_EQ(form.notesEditor()->toPlainText(), "Quarterly report\nFigures due Friday.");
    EXPECT_EQ(form.sourceField()->text(), "https://example.com/reports/q3");
    // The application name in this line comes from the capture's source, here Safari.
    EXPECT_EQ(form.sourceSubtitle()->text(), "TackTrove detected this from Safari");
    EXPECT_TRUE(form.typeButton(CaptureType::task)->isChecked());
    EXPECT_FALSE(form.typeButton(CaptureType::bookmark)->isChecked());
    EXPECT_TRUE(form.labelButton(RecordLabel::work)->isChecked());
    EXPECT_FALSE(form.labelButton(RecordLabel::personal)->isChecked());
    EXPECT_EQ(form.priorityPicker()->currentText(), "Medium");
    EXPECT_FALSE(form.dueDateSwitch()->isChecked());
    EXPECT_FALSE(form.dueDatePicker()->isVisible());
    EXPECT_TRUE(form.notesBlock()->isVisible());
    EXPECT_TRUE(form.taskDetailsCard()->isVisible());
    EXPECT_FALSE(form.bookmarkPasteButton()->isVisible());
    // Without a notice or a status the banners do not exist at all; they are not merely hidden.
    EXPECT_EQ(form.noticeBanner(), nullptr);
    EXPECT_EQ(form.statusBanner(), nullptr);
    EXPECT_FALSE(form.progressIndicator()->isVisible());
    EXPECT_TRUE(form.saveButton()->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), form.titleField());
}

// Tab goes from field to field: nothing it stops at hides the focus (the
// form's scroll area would).
TEST_F(CaptureViewTest, TabStopsOnlyWhereTheFocusShows)
{
    CaptureView& form = open();
    QStringList stops;
    QWidget* start = form.titleField();
    // The focus chain is a ring, so the walk ends when it comes back to the title field, which is
    // itself not listed.
    for (QWidget* w = start->nextInFocusChain(); w != start; w = w->nextInFocusChain()) {
        // Tab skips widgets that are hidden, disabled or without the tab focus flag, so only the
        // remaining ones count as stops.
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled())
            stops << QString::fromLatin1(w->metaObject()->className());
    }
    // Without this an empty list would pass the next check and prove nothing.
    EXPECT_FALSE(stops.isEmpty());
    EXPECT_FALSE(stops.contains(QStringLiteral("QScrollArea"))) << stops.join(QStringLiteral(" > ")).toStdString();
}

TEST_F(CaptureViewTest, FileSourceShowsItsPathAndADueDateTurnsTheSwitchOn)
{
    PreparedCapture prepared = browserCapture();
    // The escaped space in the URL must appear as a real space in the field, because file sources
    // are shown as paths.
    prepared.draft.source.sourceURL = Url::parse(QStringLiteral("file:///home/me/plan%20b.txt"));
    prepared.draft.dueDate = QDateTime(QDate(2026, 4, 2), QTime(15, 0), Qt::UTC);
    prepared.draft.priority = TaskPriority::high;
    prepared.draft.labels = {RecordLabel::personal, RecordLabel::work};
    CaptureView& form = open(prepared);
    EXPECT_EQ(form.sourceField()->text(), "/home/me/plan b.txt");
    EXPECT_TRUE(form.dueDateSwitch()->isChecked());
    EXPECT_TRUE(form.dueDatePicker()->isVisible());
    // The picker shows local dates while the draft holds UTC. In a zone ten hours ahead, 15:00 UTC
    // on 2 April is already 3 April, so the expected date is converted first.
    EXPECT_EQ(form.dueDatePicker()->date(), prepared.draft.dueDate->toLocalTime().date());
    EXPECT_EQ(form.priorityPicker()->currentText(), "High");
    EXPECT_TRUE(form.labelButton(RecordLabel::work)->isChecked());
    EXPECT_TRUE(form.labelButton(RecordLabel::personal)->isChecked());
}

TEST_F(CaptureViewTest, TextsAreAsWritten)
{
    CaptureView& form = open();
    const QStringList labels = labelTexts();
    for (const char* text : {"Trove It", "Turn this selection into something you can act on.", "Notes (optional)", "Source",
                             "TackTrove detected this from Safari", "Labels", "Choose Work, Personal, or both", "Task details",
                             "Set priority and an optional due date", "Priority", "Due"}) {
        // Matches a label's whole text, so a changed word or a text split over two labels fails.
        EXPECT_TRUE(labels.contains(QString::fromUtf8(text))) << text;
    }
    EXPECT_EQ(form.typeButton(CaptureType::task)->text(), "Task");
    EXPECT_EQ(form.typeButton(CaptureType::bookmark)->text(), "Bookmark");
    // The group's name is set on the widget holding the two type buttons, so it is read from their
    // parent.
    EXPECT_EQ(form.typeButton(CaptureType::task)->parentWidget()->accessibleName(), "Tack type");
    EXPECT_EQ(form.titleField()->placeholderText(), "What do you want to remember?");
    EXPECT_EQ(form.titleField()->accessibleName(), "Trove name");
    EXPECT_EQ(form.bookmarkPasteButton()->text(), "Paste");
    EXPECT_EQ(form.bookmarkPasteButton()->toolTip(), "Insert clipboard text as the bookmark name");
    EXPECT_EQ(form.bookmarkPasteButton()->accessibleDescription(), "Reads the clipboard only when activated");
    EXPECT_EQ(form.notesPasteButton()->text(), "Paste");
    EXPECT_EQ(form.notesPasteButton()->toolTip(), "Insert clipboard text after your explicit action");
    EXPECT_EQ(form.notesPasteButton()->accessibleDescription(), "Reads the clipboard only when activated");
    // Decoded as UTF-8 because the text ends in a real ellipsis character rather than three dots.
    EXPECT_EQ(form.notesEditor()->placeholderText(), QString::fromUtf8("Add context, details, or the selected text…"));
    EXPECT_EQ(form.notesEditor()->accessibleName(), "Task notes");
    EXPECT_EQ(form.sourceField()->placeholderText(), "URL or file path (optional)");
    EXPECT_EQ(form.sourceField()->accessibleName(), "Source URL or file path");
    EXPECT_EQ(form.labelButton(RecordLabel::work)->text(), "Work");
    EXPECT_EQ(form.labelButton(RecordLabel::personal)->text(), "Personal");
    // The order matters as well as the texts, since choices are made by index; 2 stands for High.
    ASSERT_EQ(form.priorityPicker()->count(), 3);
    EXPECT_EQ(form.priorityPicker()->itemText(0), "Low");
    EXPECT_EQ(form.priorityPicker()->itemText(1), "Medium");
    EXPECT_EQ(form.priorityPicker()->itemText(2), "High");
    EXPECT_EQ(form.dueDateSwitch()->text(), "Add a due date");
    EXPECT_EQ(form.cancelButton()->text(), "Cancel");
    EXPECT_EQ(form.saveButton()->text(), "Create Task");
    EXPECT_EQ(form.progressIndicator()->accessibleName(), "Saving capture");
}

TEST_F(CaptureViewTest, NoticeBannerTable)
{
    struct Case {
        CapturePreparationNotice notice;
        const char* symbol;
        const char* text;
    };
    const Case cases[] = {
        {CapturePreparationNotice::permissionDenied, "lock.trianglebadge.exclamationmark",
         "TackTrove needs Accessibility access to read the selection. You can still type or paste explicitly."},
        {CapturePreparationNotice::noSelection, "info.circle", "No selected text was available. Type content or choose Paste."},
        {CapturePreparationNotice::unsupported, "info.circle",
         "This app did not expose its selected text. Type content or choose Paste."},
        {CapturePreparationNotice::sourceUnresponsive, "info.circle",
         "The source app did not respond. Try again, type content, or choose Paste."},
    };
    for (const Case& c : cases) {
        PreparedCapture prepared = browserCapture();
        // Title and body are cleared as they would be when nothing could be read, which also makes
        // the save button's state worth checking.
        prepared.draft.title.clear();
        prepared.draft.body.clear();
        prepared.notice = c.notice;
        CaptureView& form = open(prepared);
        ASSERT_NE(form.noticeBanner(), nullptr);
        EXPECT_TRUE(form.noticeBanner()->isVisible());
        EXPECT_EQ(form.noticeText()->text(), QString::fromUtf8(c.text));
        // The banner publishes its symbol as a dynamic property, so the icon can be checked
        // without looking at pixels.
        EXPECT_EQ(form.noticeBanner()->property("symbol").toString(), QString::fromUtf8(c.symbol));
        EXPECT_FALSE(form.saveButton()->isEnabled()) << "an empty title cannot be saved";
    }
}

TEST_F(CaptureViewTest, SwitchingToBookmarkAndBackResetsTaskOnlyFields)
{
    PreparedCapture prepared = browserCapture();
    // Starts at High so that Medium after the round trip shows a reset to the default and not a
    // return of the old value.
    prepared.draft.priority = TaskPriority::high;
    prepared.draft.dueDate = QDateTime(QDate(2026, 4, 2), QTime(15, 0), Qt::UTC);
    CaptureView& form = open(prepared);

    QTest::mouseClick(form.typeButton(CaptureType::bookmark), Qt::LeftButton);
    EXPECT_EQ(form.draft().type, CaptureType::bookmark);
    EXPECT_FALSE(form.notesBlock()->isVisible());
    EXPECT_FALSE(form.taskDetailsCard()->isVisible());
    EXPECT_TRUE(form.bookmarkPasteButton()->isVisible());
    EXPECT_EQ(form.saveButton()->text(), "Save Bookmark");
    // The task-only values leave the draft as soon as the type changes, not just at saving, so a
    // bookmark cannot carry a priority or a due date along.
    EXPECT_FALSE(form.draft().priority);
    EXPECT_FALSE(form.draft().dueDate);
    EXPECT_FALSE(form.includeDueDate());
    EXPECT_EQ(form.draft().body, prepared.draft.body) << "the hidden notes stay in the draft";

    QTest::mouseClick(form.typeButton(CaptureType::task), Qt::LeftButton);
    EXPECT_EQ(form.draft().type, CaptureType::task);
    EXPECT_TRUE(form.notesBlock()->isVisible());
    EXPECT_TRUE(form.taskDetailsCard()->isVisible());
    EXPECT_FALSE(form.bookmarkPasteButton()->isVisible());
    EXPECT_EQ(form.saveButton()->text(), "Create Task");
    EXPECT_EQ(form.draft().priority, TaskPriority::medium);
    EXPECT_EQ(form.priorityPicker()->currentText(), "Medium");
    // The due date does not come back: the draft, the switch and the picker must all agree that
    // there is none.
    EXPECT_FALSE(form.draft().dueDate);
    EXPECT_FALSE(form.dueDateSwitch()->isChecked());
    EXPECT_FALSE(form.dueDatePicker()->isVisible());
}

TEST_F(CaptureViewTest, BookmarkKeepsItsHiddenNotes)
{
    CaptureView& form = open();
    QTest::mouseClick(form.typeButton(CaptureType::bookmark), Qt::LeftButton);
    clickSave();
    ASSERT_EQ(confirm.drafts.size(), 1u);
    EXPECT_EQ(confirm.drafts[0].type, CaptureType::bookmark);
    // The notes are no longer visible for a bookmark but are still handed on with it, while the
    // priority is dropped.
    EXPECT_EQ(confirm.drafts[0].body, "Quarterly report\nFigures due Friday.");
    EXPECT_FALSE(confirm.drafts[0].priority);
}

TEST_F(CaptureViewTest, SourceTextTable)
{
    struct Case {
        const char* typed;
        const char* saved; // nullptr: no source URL; ignored when rejected
        bool rejected;
    };
    // A bare host gains https, an absolute path becomes a file URL, outer spaces are trimmed, and
    // blank input means no source. A single word, an ftp address and a host with a space inside
    // are refused.
    const Case cases[] = {
        {"example.com/page", "https://example.com/page", false},
        {"  http://example.com/a  ", "http://example.com/a", false},
        {"/Users/me/notes.txt", "file:///Users/me/notes.txt", false},
        {"slack://channel?team=T1&id=C1", "slack://channel?team=T1&id=C1", false},
        {"", nullptr, false},
        {"   ", nullptr, false},
        {"notes", nullptr, true},
        {"ftp://example.com/file", nullptr, true},
        {"exa mple.com", nullptr, true},
    };
    for (const Case& c : cases) {
        // The recorder is shared by all cases, so it is emptied to make the count of one refer to
        // this case only.
        confirm.drafts.clear();
        CaptureView& form = open();
        form.sourceField()->setFocus();
        form.sourceField()->selectAll();
        // Removes the prepared URL first. For the blank cases this deletion is what must clear the
        // source from the draft.
        QTest::keyClick(form.sourceField(), Qt::Key_Delete);
        QTest::keyClicks(form.sourceField(), QString::fromUtf8(c.typed));
        clickSave();
        if (c.rejected) {
            EXPECT_TRUE(confirm.drafts.empty()) << c.typed;
            EXPECT_EQ(form.validationMessage(), "Source must be a web URL or an absolute file path.") << c.typed;
            ASSERT_NE(form.statusBanner(), nullptr);
            EXPECT_TRUE(form.statusBanner()->isError());
            EXPECT_EQ(form.statusBanner()->message(), "Source must be a web URL or an absolute file path.");
            // Focus goes to the field that has to be corrected, although the save button was
            // clicked.
            EXPECT_EQ(QApplication::focusWidget(), form.sourceField()) << c.typed;
            continue;
        }
        ASSERT_EQ(confirm.drafts.size(), 1u) << c.typed;
        // The optional itself is kept, because an absent URL is a valid result for blank text.
        const auto& url = confirm.drafts[0].source.sourceURL;
        if (c.saved) {
            ASSERT_TRUE(url) << c.typed;
            EXPECT_EQ(url->text(), QString::fromUtf8(c.saved));
        } else {
            EXPECT_FALSE(url) << c.typed << " had a prepared URL that clearing removes";
        }
        // Editing the address must leave the rest of the source alone, so the application and its
        // process are still those of the capture.
        EXPECT_EQ(confirm.drafts[0].source.applicationName, "Safari");
        EXPECT_EQ(confirm.drafts[0].source.processIdentifier, 4242);
        EXPECT_FALSE(form.validationMessage());
    }
}

TEST_F(CaptureViewTest, ValidationMessageStaysUntilTheNextSave)
{
    PreparedCapture prepared = browserCapture();
    // This URL can be prepared and displayed, yet it is refused at saving; a prepared source is
    // checked by the same rule as a typed one.
    prepared.draft.source.sourceURL = Url::parse(QStringLiteral("mailto:someone@example.com"));
    CaptureView& form = open(prepared);
    form.setStatusMessage(QStringLiteral("Capture saved locally."));
    EXPECT_EQ(form.sourceField()->text(), "mailto:someone@example.com");

    clickSave();
    EXPECT_TRUE(confirm.drafts.empty());
    EXPECT_EQ(form.statusBanner()->message(), "Source must be a web URL or an absolute file path.");
    EXPECT_TRUE(form.statusBanner()->isError()) << "the form's own error wins over the model's line";

    // The message is not re-evaluated while typing; only the next save clears or renews it.
    QTest::keyClicks(form.sourceField(), QStringLiteral("x"));
    EXPECT_EQ(form.statusBanner()->message(), "Source must be a web URL or an absolute file path.") << "typing keeps it";

    // An empty field is valid, so this save goes through and drops the source.
    form.sourceField()->clear();
    clickSave();
    ASSERT_EQ(confirm.drafts.size(), 1u);
    EXPECT_FALSE(confirm.drafts[0].source.sourceURL);
    EXPECT_FALSE(form.statusBanner()->isError());
    // With the form's own error gone, the model's line set at the start appears again: it was
    // covered, not lost.
    EXPECT_EQ(form.statusBanner()->message(), "Capture saved locally.");
}

TEST_F(CaptureViewTest, DraftHandedOnIsWhatTheUserEntered)
{
    PreparedCapture prepared = browserCapture();
    prepared.draft.title.clear();
    prepared.draft.body.clear();
    prepared.notice = CapturePreparationNotice::noSelection;
    CaptureView& form = open(prepared);

    QTest::keyClicks(form.titleField(), QStringLiteral("  Call the bank  "));
    form.notesEditor()->setFocus();
    QTest::keyClicks(form.notesEditor(), QStringLiteral("About the loan"));
    // The prepared label is Work, so the two clicks lead from {work} through an empty set to
    // {personal}.
    QTest::mouseClick(form.labelButton(RecordLabel::work), Qt::LeftButton);
    QTest::mouseClick(form.labelButton(RecordLabel::personal), Qt::LeftButton);
    form.priorityPicker()->setCurrentIndex(2);
    // setCurrentIndex() does not emit activated(), which Qt sends only for a choice made by the
    // user, so the test sends it to play that choice.
    emit form.priorityPicker()->activated(2);
    clickSwitch(form.dueDateSwitch());
    ASSERT_TRUE(form.dueDatePicker()->isVisible());
    // Changes only the day. The time of day stays the one the picker took from the clock, which
    // the expected value below rebuilds.
    form.dueDatePicker()->setDate(QDate(2026, 5, 20));
    clickSave();

    ASSERT_EQ(confirm.drafts.size(), 1u);
    CaptureDraft expected = prepared.draft;
    expected.title = QStringLiteral("  Call the bank  "); // cleaned by the model, not by the form
    expected.body = QStringLiteral("About the loan");
    expected.labels = {RecordLabel::personal};
    expected.priority = TaskPriority::high;
    const QTime shownTime = clock.now().toLocalTime().time();
    // The chosen day and the clock's time are joined in local time and only then converted to UTC;
    // joining them in UTC could give the wrong day near midnight.
    expected.dueDate = QDateTime(QDate(2026, 5, 20), shownTime).toUTC();
    EXPECT_EQ(confirm.drafts[0], expected);
    // The success callback runs once for the one accepted save.
    EXPECT_EQ(saves, 1);
}

TEST_F(CaptureViewTest, DueDateSwitchDecidesTheSavedDueDate)
{
    {
        CaptureView& form = open();
        clickSwitch(form.dueDateSwitch());
        clickSave();
        ASSERT_EQ(confirm.drafts.size(), 1u);
        // Compared with the clock directly: turning the switch on is enough to give a due date,
        // without touching the picker.
        EXPECT_EQ(confirm.drafts[0].dueDate, clock.now()) << "switched on, nothing picked: due at the moment of saving";
    }
    {
        confirm.drafts.clear();
        CaptureView& form = open();
        clickSwitch(form.dueDateSwitch());
        form.dueDatePicker()->setDate(QDate(2026, 6, 1));
        // Confirms that the draft really held a date before the switch goes off, so its absence at
        // the end is the switch's doing.
        EXPECT_TRUE(form.draft().dueDate);
        clickSwitch(form.dueDateSwitch());
        EXPECT_FALSE(form.dueDatePicker()->isVisible());
        clickSave();
        ASSERT_EQ(confirm.drafts.size(), 1u);
        EXPECT_FALSE(confirm.drafts[0].dueDate) << "switched off again: no due date";
    }
}

TEST_F(CaptureViewTest, KeyboardShortcuts)
{
    CaptureView& form = open();
    form.titleField()->setFocus();
    // Return in a single-line field often triggers a default button, so both such fields are
    // tried.
    QTest::keyClick(form.titleField(), Qt::Key_Return);
    form.sourceField()->setFocus();
    QTest::keyClick(form.sourceField(), Qt::Key_Return);
    EXPECT_TRUE(confirm.drafts.empty()) << "Return alone does not save";

    QTest::keyClick(form.sourceField(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(confirm.drafts.size(), 1u);
    form.notesEditor()->setFocus();
    QTest::keyClick(form.notesEditor(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(confirm.drafts.size(), 2u) << "also from the notes";
    // The editor would normally take Control-Return as input; an unchanged body shows that the
    // shortcut reached the form first.
    EXPECT_EQ(confirm.drafts[1].body, "Quarterly report\nFigures due Friday.") << "Control-Return adds no line";

    form.setBusy(true);
    EXPECT_FALSE(form.saveButton()->isEnabled());
    EXPECT_TRUE(form.progressIndicator()->isVisible());
    // The shortcut must obey the same conditions as the button, otherwise a second save could
    // start while the first is running.
    QTest::keyClick(form.titleField(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(confirm.drafts.size(), 2u) << "not while busy";
    form.setBusy(false);

    form.titleField()->setFocus();
    // Spaces and tabs alone count as blank, although the field is not empty.
    form.titleField()->setText(QStringLiteral(" \t "));
    EXPECT_FALSE(form.saveButton()->isEnabled());
    QTest::keyClick(form.titleField(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(confirm.drafts.size(), 2u) << "not with a blank title";

    EXPECT_EQ(cancels, 0);
    QTest::keyClick(form.titleField(), Qt::Key_Escape);
    EXPECT_EQ(cancels, 1);
    form.notesEditor()->setFocus();
    QTest::keyClick(form.notesEditor(), Qt::Key_Escape);
    EXPECT_EQ(cancels, 2);
    QTest::mouseClick(form.cancelButton(), Qt::LeftButton);
    // Escape from a single-line field, Escape from the notes editor and the button each cancel
    // exactly once.
    EXPECT_EQ(cancels, 3);
}

TEST_F(CaptureViewTest, FailedSaveKeepsTheFormAndShowsTheModelLine)
{
    confirm.answer = false;
    CaptureView& form = open();
    QTest::keyClicks(form.titleField(), QStringLiteral(" v2"));
    clickSave();
    ASSERT_EQ(confirm.drafts.size(), 1u);
    // A refused save does not run the success callback, which is what leaves the form open with
    // the edited title.
    EXPECT_EQ(saves, 0);
    form.setStatusMessage(QStringLiteral("Could not save the capture."));
    EXPECT_EQ(form.titleField()->text(), "Quarterly report v2");
    ASSERT_NE(form.statusBanner(), nullptr);
    EXPECT_FALSE(form.statusBanner()->isError()) << "the model's failure uses the info look";
    EXPECT_EQ(form.statusBanner()->message(), "Could not save the capture.");
    // Passing no message removes the banner altogether instead of leaving an empty one.
    form.setStatusMessage(std::nullopt);
    EXPECT_EQ(form.statusBanner(), nullptr);
}

TEST_F(CaptureViewTest, NotesPasteFillsOnlyAnEmptyTitle)
{
    PreparedCapture prepared = browserCapture();
    prepared.draft.title.clear();
    prepared.draft.body.clear();
    CaptureView& form = open(prepared);

    QTest::mouseClick(form.notesPasteButton(), Qt::LeftButton);
    EXPECT_EQ(form.draft().body, "") << "an empty clipboard changes nothing";
    EXPECT_EQ(form.draft().title, "");

    // The first line that is not blank, trimmed, becomes the title: the empty line and the line of
    // spaces are passed over. The notes keep every character, including the carriage return.
    clipboard(QStringLiteral("\n   \n  First real line  \nsecond\r\n"));
    QTest::mouseClick(form.notesPasteButton(), Qt::LeftButton);
    EXPECT_EQ(form.draft().body, "\n   \n  First real line  \nsecond\r\n") << "replaced exactly as read";
    EXPECT_EQ(form.draft().title, "First real line");
    EXPECT_EQ(form.titleField()->text(), "First real line");
    EXPECT_TRUE(form.saveButton()->isEnabled());

    // Filling the title depends on its being empty, not blank. Three spaces therefore survive the
    // paste, and the save below is still refused because blank titles cannot be saved.
    form.titleField()->setText(QStringLiteral("   "));
    clipboard(QStringLiteral("Other text"));
    QTest::mouseClick(form.notesPasteButton(), Qt::LeftButton);
    EXPECT_EQ(form.draft().body, "Other text");
    EXPECT_EQ(form.draft().title, "   ") << "a title of spaces is left alone";
    clickSave();
    EXPECT_TRUE(confirm.drafts.empty());
}

TEST_F(CaptureViewTest, BookmarkPasteSetsTitleAndNotes)
{
    CaptureView& form = open();
    QTest::mouseClick(form.typeButton(CaptureType::bookmark), Qt::LeftButton);
    const QString long2500 = QString(2500, QLatin1Char('a'));
    // The surrounding spaces and line breaks are there to be trimmed: for a bookmark both title
    // and notes lose them, unlike the notes paste, which keeps the text as read.
    clipboard(QStringLiteral("  \n") + long2500 + QStringLiteral("\n "));
    QTest::mouseClick(form.bookmarkPasteButton(), Qt::LeftButton);
    // Cut to the one limit of a record's name.
    EXPECT_EQ(form.draft().title, QString(500, QLatin1Char('a')));
    EXPECT_EQ(form.titleField()->text(), QString(500, QLatin1Char('a')));
    // Only the title is cut to 500 characters. The full 2500 go into the notes, so the long text
    // is not lost.
    EXPECT_EQ(form.draft().body, long2500);
    clickSave();
    ASSERT_EQ(confirm.drafts.size(), 1u);
    EXPECT_EQ(confirm.drafts[0].body, long2500);
}

TEST_F(CaptureViewTest, ANameOverTheLimitSaysWhyItCannotBeSaved)
{
    CaptureView& form = open();
    // Exactly 500 characters is still allowed, so the limit is inclusive and the note stays
    // hidden.
    form.titleField()->setText(QString(500, QLatin1Char('t')));
    EXPECT_TRUE(form.saveButton()->isEnabled());
    EXPECT_FALSE(form.findChild<QLabel*>(QStringLiteral("titleLimitNote"))->isVisible());
    // One character over the limit even when the two leading spaces are not counted.
    form.titleField()->setText(QStringLiteral("  ") + QString(501, QLatin1Char('t')));
    EXPECT_FALSE(form.saveButton()->isEnabled());
    // Found by its object name, so renaming the label in the form would leave this pointer null.
    auto* note = form.findChild<QLabel*>(QStringLiteral("titleLimitNote"));
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), "Names can contain up to 500 characters.");
    clickSave();
    EXPECT_TRUE(confirm.drafts.empty());
}

TEST_F(CaptureViewTest, ModelStatusBeforeOpeningIsShown)
{
    // Built by hand instead of through open(), because the status has to be set before the form is
    // first shown.
    CaptureView::Actions actions;
    actions.confirm = confirm.function();
    CaptureView form(browserCapture(), std::move(actions), pasteboard, clock);
    form.setStatusMessage(QStringLiteral("Capture saved locally."));
    form.show();
    ASSERT_NE(form.statusBanner(), nullptr);
    EXPECT_EQ(form.statusBanner()->message(), "Capture saved locally.");
    EXPECT_EQ(form.statusBanner()->accessibleName(), "Status: Capture saved locally.");
}

} // namespace
} // namespace tt

namespace tt {
namespace {

// Whether `widget` is drawn whole inside `form` without scrolling.
bool wholeOnFirstScreen(const QWidget& form, const QWidget* widget, int atLeastHeight = -1)
{
    // Mapped into the form's coordinates, so that it can be compared with the areas of parents at
    // any depth.
    const QRect inForm(widget->mapTo(&form, QPoint(0, 0)), widget->size());
    QRect needed = inForm;
    // With a positive height only the top part has to be visible: for 60 and an editor 200 tall,
    // the first 60 rows. A widget shorter than that must be visible whole, and the default of -1
    // asks for the full widget.
    if (atLeastHeight > 0)
        needed.setHeight(std::min(inForm.height(), atLeastHeight));
    // Clipped by every scrolling parent on the way up.
    QRect visible = form.rect();
    // Each parent cuts the visible area down to its own rectangle, including a scroll area's
    // viewport. Once the area is empty, nothing can be contained in it.
    for (const QWidget* parent = widget->parentWidget(); parent && parent != &form; parent = parent->parentWidget())
        visible &= QRect(parent->mapTo(&form, QPoint(0, 0)), parent->size());
    // isVisible() stays true for a widget that is scrolled out of view, so the rectangle test is
    // what detects that.
    return widget->isVisible() && visible.contains(needed);
}

TEST_F(CaptureViewTest, FirstScreenHoldsTitleNotesAndSaveAtThePanelsSize)
{
    // The panel's default size, with the tallest extra: a notice banner.
    PreparedCapture prepared = browserCapture();
    prepared.notice = CapturePreparationNotice::permissionDenied;
    // Long enough to overfill the editor, which must not grow and push the buttons out of the
    // form.
    prepared.draft.body = QString(4000, QLatin1Char('x'));
    CaptureView::Actions actions;
    actions.confirm = confirm.function();
    CaptureView form(prepared, std::move(actions), pasteboard, clock);
    form.resize(590, 560);
    form.show();
    // Lets the layout place everything at 590 by 560 before positions are read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(wholeOnFirstScreen(form, form.titleField()));
    // The editor may run past the visible area as long as its top 60 pixels can be read.
    EXPECT_TRUE(wholeOnFirstScreen(form, form.notesEditor(), 60)) << "the text's first lines";
    EXPECT_TRUE(wholeOnFirstScreen(form, form.saveButton()));
    EXPECT_TRUE(wholeOnFirstScreen(form, form.cancelButton()));
}

TEST_F(CaptureViewTest, FirstScreenHoldsTheWholeSourceCardWithoutANotice)
{
    CaptureView::Actions actions;
    actions.confirm = confirm.function();
    CaptureView form(browserCapture(), std::move(actions), pasteboard, clock);
    form.resize(590, 560);
    form.show();
    QCoreApplication::processEvents();
    // The field and the card around it, its padding included.
    const QWidget* card = form.sourceField()->parentWidget()->parentWidget();
    EXPECT_TRUE(wholeOnFirstScreen(form, form.sourceField()));
    // The card is two parents above the field. The failure text gives its position and height,
    // which shows by how much it misses.
    EXPECT_TRUE(wholeOnFirstScreen(form, card)) << "card at " << card->mapTo(&form, QPoint(0, 0)).y() << ", "
                                                 << card->height() << " tall";
    EXPECT_TRUE(wholeOnFirstScreen(form, form.saveButton()));
}

TEST_F(CaptureViewTest, ALongSourceShowsItsStart)
{
    PreparedCapture prepared = browserCapture();
    prepared.draft.source.sourceURL = Url::parse(
        QStringLiteral("https://docs.example.com/a/very/long/path/that/goes/on/and/on/for/quite/a/while/report.html"));
    // No callbacks are set, as this test neither saves nor cancels.
    CaptureView::Actions actions;
    CaptureView form(prepared, std::move(actions), pasteboard, clock);
    form.resize(590, 560);
    form.show();
    // QLineEdit puts the cursor at the end after its text is set and scrolls to it, which would
    // show the tail of a long address; at position 0 the host stays readable.
    EXPECT_EQ(form.sourceField()->cursorPosition(), 0);
}

} // namespace
} // namespace tt
