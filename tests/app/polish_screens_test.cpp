// The sheets, the capture panel and the sign-in form on a 1280x800 screen
// with a plain window manager: at the size each opens at and at the
// smallest it allows, in the states that once squeezed them (a due date, a
// long note, a message). Nothing is squeezed below the height it needs, the
// main button is always in view, and every window fits the screen. Each
// state is also kept as a picture in test-output/polish.

#include "app/account/account_fixture.h"
#include "app/account/authentication_view.h"
#include "app/account/user_profile_view.h"
#include "app/brand/orlin_status_banner.h"
#include "app/widgets/segmented_picker.h"
#include "app/widgets/record_label_selector.h"
#include "app/capture/capture_panel_coordinator.h"
#include "app/library/attachments/task_attachment_editor.h"
#include "app/library/sheets/edit_details_view.h"
#include "app/library/sheets/manual_entry_view.h"
#include "app/capture/capture_form_fixture.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace tt::test {
namespace {

const QString kLongNote = QString(QStringLiteral("A long note that goes on about the task at hand. ")).repeated(10).left(500);

void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(40);
    }
}

void keep(QWidget* window, const QString& name)
{
    settle();
    QDir().mkpath(QStringLiteral(TT_SCREENSHOT_FOLDER));
    window->grab().save(QDir(QStringLiteral(TT_SCREENSHOT_FOLDER)).filePath(name + QStringLiteral(".png")));
}

// The part of `widget` its window shows, clipped by every parent (a
// scrolling form shows only what its viewport does).
QRect shownPart(const QWidget* widget)
{
    QRect shown(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
    for (const QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget())
        shown &= QRect(parent->mapTo(widget->window(), QPoint(0, 0)), parent->size());
    return shown;
}

void expectWhollyShown(const QWidget* widget, const char* what)
{
    ASSERT_TRUE(widget) << what;
    EXPECT_TRUE(widget->isVisible()) << what;
    EXPECT_EQ(shownPart(widget).size(), widget->size()) << what << " is cut off";
}

// At least the height it asks for: nothing drawn over or cut in half.
void expectNotSqueezed(const QWidget* widget, const char* what)
{
    ASSERT_TRUE(widget) << what;
    const int needed = std::max(widget->minimumHeight(), widget->minimumSizeHint().height());
    EXPECT_GE(widget->height(), needed) << what << " is squeezed";
    if (!qobject_cast<const QPlainTextEdit*>(widget)) {
        // Wrapped text needs the height it has at the widget's width.
        const int wanted =
            widget->hasHeightForWidth() ? widget->heightForWidth(widget->width()) : widget->sizeHint().height();
        EXPECT_GE(widget->height(), wanted) << what << " is squeezed";
    }
}

void expectOnTheScreen(const QWidget* window)
{
    const QRect available = window->screen()->availableGeometry();
    // A window that grew and moved up is placed by the window manager in its
    // own time, which a busy machine stretches.
    EXPECT_TRUE(QTest::qWaitFor([&] { return available.contains(window->frameGeometry()); }, 10000))
        << "the window runs off the screen: " << window->frameGeometry().y() << "+" << window->frameGeometry().height()
        << " geometry " << window->geometry().y() << "+" << window->geometry().height() << " in " << available.y() << "+" << available.height();
}

// The window as it opened and at the smallest it allows, each kept as a
// picture (`name`, then `name-smallest`), each on the screen and checked.
void atBothSizes(QWidget* window, const QString& name, const std::function<void(bool smallest)>& check)
{
    for (const bool smallest : {false, true}) {
        SCOPED_TRACE(smallest ? "smallest" : "as opened");
        if (smallest)
            window->resize(window->minimumSize());
        keep(window, smallest ? name + QStringLiteral("-smallest") : name);
        expectOnTheScreen(window);
        check(smallest);
    }
}

void expectLabelsNotSqueezed(const RecordLabelSelector* selector)
{
    expectNotSqueezed(selector, "Labels");
    for (RecordLabel label : {RecordLabel::work, RecordLabel::personal})
        expectNotSqueezed(selector->button(label), "a label chip");
}

// The window the library shows a sheet in.
struct SheetWindow {
    QDialog dialog;
    explicit SheetWindow(QWidget* sheet)
    {
        auto* layout = new QVBoxLayout(&dialog);
        layout->setContentsMargins(0, 0, 0, 0);
        sheet->setParent(&dialog);
        layout->addWidget(sheet);
        dialog.show();
        // A window the window manager missed while it resized on showing
        // is shown once more.
        if (!QTest::qWaitForWindowExposed(&dialog, 8000)) {
            dialog.hide();
            dialog.show();
        }
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog, 12000));
        settle();
    }
};

TEST(PolishScreens, theScreenIsTheOneTheWindowsAreCheckedOn)
{
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1280, 800));
    // The screen maps windows before the checks start: on a busy machine
    // the first one takes a while.
    QWidget first;
    first.resize(200, 100);
    first.show();
    if (!QTest::qWaitForWindowExposed(&first, 8000)) {
        first.hide();
        first.show();
    }
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&first, 12000));
}

TEST(PolishScreens, newEntrySheetsNeverSqueezeTheirFields)
{
    struct Case {
        const char* name;
        CaptureType type;
        std::function<void(ManualEntryView&)> state;
    };
    const std::vector<Case> cases{
        {"new-task", CaptureType::task, [](ManualEntryView&) {}},
        {"new-task-due-date", CaptureType::task, [](ManualEntryView& v) { v.dueDateToggle()->setChecked(true); }},
        {"new-task-long-note", CaptureType::task,
         [](ManualEntryView& v) {
             v.dueDateToggle()->setChecked(true);
             v.notesEditor()->setPlainText(kLongNote);
         }},
        {"new-task-message", CaptureType::task,
         [](ManualEntryView& v) {
             v.dueDateToggle()->setChecked(true);
             v.nameField()->setText(QStringLiteral("Call the printer"));
             v.sourceField()->setText(QStringLiteral("not a place"));
             v.create();
         }},
        {"new-bookmark", CaptureType::bookmark, [](ManualEntryView&) {}},
        {"new-bookmark-message", CaptureType::bookmark,
         [](ManualEntryView& v) {
             v.nameField()->setText(QStringLiteral("Reading"));
             v.sourceField()->setText(QStringLiteral("not a place"));
             v.create();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* view = new ManualEntryView(c.type, ManualEntryView::Actions{}, QDateTime(QDate(2026, 3, 2), QTime(9, 0)));
        SheetWindow window(view);
        c.state(*view);
        settle();
        atBothSizes(&window.dialog, QString::fromLatin1(c.name), [&](bool smallest) {
            expectWhollyShown(view->createButton(), "the main button");
            expectWhollyShown(view->cancelButton(), "Cancel");
            expectNotSqueezed(view->nameField(), "Name");
            expectNotSqueezed(view->sourceField(), "Source");
            expectLabelsNotSqueezed(view->labelSelector());
            if (c.type == CaptureType::task) {
                expectNotSqueezed(view->attachmentEditor(), "Files");
                expectNotSqueezed(view->notesEditor(), "Notes");
                if (view->dueDateToggle()->isChecked())
                    expectNotSqueezed(view->dueDatePicker(), "the due date");
            }
            if (view->statusBanner() && !smallest)
                expectWhollyShown(view->statusBanner(), "the message");
            if (!smallest && c.type == CaptureType::task) {
                // Opened on a screen with room, the whole form shows at once.
                expectWhollyShown(view->notesEditor(), "Notes at the opened size");
                expectWhollyShown(view->attachmentEditor(), "Files at the opened size");
            }
        });
    }
}

TEST(PolishScreens, editSheetKeepsSaveInViewAndItsFieldsWhole)
{
    struct Case {
        const char* name;
        std::function<void(EditDetailsView&)> state;
    };
    const std::vector<Case> cases{
        {"edit-task", [](EditDetailsView&) {}},
        {"edit-task-due-date", [](EditDetailsView& v) { v.dueDateToggle()->setChecked(true); }},
        {"edit-task-empty-name", [](EditDetailsView& v) { v.nameField()->clear(); }},
        {"edit-task-message",
         [](EditDetailsView& v) {
             v.dueDateToggle()->setChecked(true);
             v.sourceField()->setText(QStringLiteral("not a place"));
             v.nameField()->clear();
             v.save();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NotionListItem item;
        item.id = QStringLiteral("4C2F6A1B-0000-4000-8000-00000000ABCD");
        item.type = CaptureType::task;
        item.title = QStringLiteral("Review the draft");
        item.source = QStringLiteral("https://example.com/draft");
        item.notes = kLongNote;
        item.priority = TaskPriority::high;
        item.progress = TaskProgress::working;
        item.labels = {RecordLabel::work, RecordLabel::personal};
        auto* view =
            new EditDetailsView(item, {}, EditDetailsView::Actions{}, QDateTime(QDate(2026, 3, 2), QTime(9, 0)));
        SheetWindow window(view);
        c.state(*view);
        settle();
        atBothSizes(&window.dialog, QString::fromLatin1(c.name), [&](bool smallest) {
            expectWhollyShown(view->saveButton(), "Save");
            expectNotSqueezed(view->nameField(), "Name");
            expectLabelsNotSqueezed(view->labelSelector());
            expectNotSqueezed(view->attachmentEditor(), "Files");
            expectNotSqueezed(view->notesEditor(), "Notes");
            if (view->nameField()->text().isEmpty() && !smallest)
                expectWhollyShown(view->nameRequiredNote(), "why Save is off");
            // With a message below the form, a short screen scrolls it.
            if (!smallest && !view->statusBanner())
                expectWhollyShown(view->notesEditor(), "Notes at the opened size");
        });
    }
}

TEST(PolishScreens, capturePanelGrowsToItsFormWithinTheScreen)
{
    struct Case {
        const char* name;
        bool notice;
        bool dueDate;
        bool tallNotes;
    };
    const std::vector<Case> cases{
        {"capture-panel", false, false, false},
        {"capture-panel-due-date", false, true, false},
        {"capture-panel-notice-due-date", true, true, false},
        {"capture-panel-long-selection", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePasteboard pasteboard;
        FakeClock clock;
        ConfirmRecorder confirm;
        CapturePanelCoordinator coordinator(confirm.function(), pasteboard, clock, nullptr);
        PreparedCapture prepared = browserCapture();
        if (c.notice)
            prepared.notice = CapturePreparationNotice::permissionDenied;
        if (c.tallNotes)
            prepared.draft.body = QString(QStringLiteral("A selected line of text.\n")).repeated(400);
        coordinator.show(prepared);
        QWidget* panel = coordinator.panel();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, 20000));
        CaptureView* form = panel->findChild<CaptureView*>();
        ASSERT_TRUE(form);
        if (c.dueDate)
            QTest::mouseClick(form->dueDateSwitch(), Qt::LeftButton, {}, QPoint(8, form->dueDateSwitch()->height() / 2));
        settle();
        keep(panel, QString::fromLatin1(c.name));
        SCOPED_TRACE(QStringLiteral("panel %1 high, form wants %2, notes %3 (at most %4)")
                         .arg(panel->height())
                         .arg(form->preferredHeight())
                         .arg(form->notesEditor()->height())
                         .arg(form->notesEditor()->maximumHeight())
                         .toStdString());
        expectOnTheScreen(panel);
        EXPECT_GE(panel->height(), CapturePanelCoordinator::kPanelHeight);
        EXPECT_EQ(panel->width(), CapturePanelCoordinator::kPanelWidth);
        // No taller than its form asks for (no blank band above the
        // buttons), and on this screen the whole form shows unscrolled.
        EXPECT_LE(panel->height(), std::max(form->preferredHeight(), int(CapturePanelCoordinator::kPanelHeight)));
        auto* formScroll = form->findChild<QScrollArea*>();
        ASSERT_TRUE(formScroll);
        EXPECT_EQ(formScroll->verticalScrollBar()->maximum(), 0) << "the form scrolls";
        expectWhollyShown(form->saveButton(), "Save");
        // Everything a task asks for is on the panel's one screen.
        expectWhollyShown(form->titleField(), "the name");
        expectWhollyShown(form->priorityPicker(), "the priority");
        expectWhollyShown(form->labelButton(RecordLabel::personal), "the labels");
        if (c.dueDate)
            expectWhollyShown(form->dueDatePicker(), "the due date");
    }
}

TEST(PolishScreens, signInFormWithAMessageAtItsSizes)
{
    AccountFixture f;
    runTask(f.model->load());
    UserProfileView profile(*f.model);
    profile.resize(profile.minimumSize().expandedTo(QSize(620, 700)));
    profile.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&profile, 20000));
    auto* form = profile.findChild<AuthenticationView*>();
    ASSERT_TRUE(form);
    form->setMode(AuthenticationView::Mode::signUp);
    type(form->emailField(), QStringLiteral("notanemail"));
    type(form->passwordField(), QStringLiteral("long enough password"));
    // On a loaded desktop the form may take the typing a moment later than
    // the click; a click on a button still waiting is simply made again.
    waitFor([&] { return form->submitButton()->isEnabled(); }, "the button");
    press(form->submitButton());
    if (!QTest::qWaitFor([&] { return form->banner() != nullptr; }, 5000))
        press(form->submitButton());
    waitFor([&] { return form->banner() != nullptr; }, "the message");
    atBothSizes(&profile, QStringLiteral("sign-in-message"), [&](bool) {
        expectNotSqueezed(form->emailField(), "Email");
        expectNotSqueezed(form->passwordField(), "Password");
        expectNotSqueezed(form->submitButton(), "Create Account");
        expectNotSqueezed(form->modePicker(), "the picker");
    });
}

} // namespace
} // namespace tt::test
