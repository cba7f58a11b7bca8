// What a keyboard user meets in the windows: an open drop-down takes its
// own Escape and never throws away the form under it; a sheet opened from
// a row starts in its first field; Return presses the focused button.

#include "shown_windows.h"

#include "app/capture/capture_form_fixture.h"
#include "app/capture/capture_panel_coordinator.h"
#include "app/capture/capture_view.h"
#include "app/library/library_binding.h"
#include "app/library/library_table_model.h"
#include "app/library/library_table_view.h"
#include "app/library/library_view.h"
#include "app/library/sheets/edit_details_view.h"
#include "app/library/sheets/manual_entry_view.h"
#include "app/library/sheets/task_due_date_editor.h"
#include "app/settings/settings_sections.h"
#include "app/shell/main_window_coordinator.h"
#include "app/shell/panel_coordinators.h"
#include "app/shell/shell_commands.h"
#include "onboarding/onboarding_store.h"
#include "onboarding/onboarding_window.h"
#include "app/widgets/keyboard_conventions.h"
#include "core/sync/cloud_record_service.h"
#include "app/focus/quiet_focus_timer.h"

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QPlainTextEdit>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "ui/contrast.h"

#include <set>

namespace tt::test {
namespace {

// Sends real key and mouse events to shown windows and checks where the focus goes, what closes
// and what runs. The application-wide keyboard conventions are installed once, before the first
// test, and all the tests share them. A test usually builds a model, shows a window and waits
// until it is active, because focus and key delivery depend on that; then it sends keys and polls
// for the result. The later tests compare pictures of a window taken without and with the focus,
// to show that the focus can be seen.
struct Conventions : ::testing::Environment {
    // Runs inside RUN_ALL_TESTS, so the application object must have been created by then.
    void SetUp() override { installKeyboardConventions(*qApp); }
};
// Initialising this constant is what registers the environment. GoogleTest takes ownership of the
// object, so nothing here deletes it.
const auto* const kConventions = ::testing::AddGlobalTestEnvironment(new Conventions);

// The program's own binding of a library view, in a shown window.
struct LibraryWindow {
    // The view is made in the initializer list, with the address of the window that will show it.
    // The window is sized, shown and activated afterwards, so a test starts with the library in
    // front.
    explicit LibraryWindow(AppModel& model)
        : view(LibraryBinding::makeBoundView(model, test::quietLibraryEnvironment(), &window))
    {
        // The binding is found among the view's children, so it can be looked up only once the
        // view exists.
        binding = view->findChild<LibraryBinding*>();
        window.resize(1280, 760);
        window.show();
        window.activateWindow();
        // An EXPECT, since the ASSERT forms return from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window, tt::test::scaledMsecs(std::chrono::milliseconds(5000))));
    }
    // Declared before view: members are initialised in this order, and making the view needs the
    // address of a finished window.
    QWidget window;
    LibraryView* view;
    LibraryBinding* binding = nullptr;
};

// Opens `picker`'s list from the keyboard and presses Escape in it, as the
// window system delivers the key (to the list's window, shortcuts first).
void escapeFromOpenList(QComboBox* picker)
{
    picker->setFocus(Qt::TabFocusReason);
    QTest::keyClick(picker, Qt::Key_Space);
    // A failed ASSERT here leaves this helper but not the test that called it, so callers go on to
    // their own checks.
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 3000)) << "the list opens";
    QWidget* popup = QApplication::activePopupWidget();
    // The key is sent to the native window behind the popup, which must exist before it can
    // receive anything.
    ASSERT_TRUE(popup->windowHandle());
    QTest::keyClick(popup->windowHandle(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }, 3000)) << "the list closes";
}

// Covers both sheets that hold a priority list. After the list has taken its Escape, the sheet
// must still exist, still be visible and, for a new task, still hold the typed name.
TEST(WindowsKeyboard, escapeInAnOpenListClosesOnlyTheList)
{
    ModelFixture f;
    AppModel& model = f.signedInWithTasks({QStringLiteral("Write the report")});
    LibraryWindow library(model);

    {
        SCOPED_TRACE("New Task");
        // Ctrl+N is pressed with tasks selected, so that the sheet has the priority picker used
        // below.
        library.view->setSelectedType(CaptureType::task);
        QTest::keyClick(library.view, Qt::Key_N, Qt::ControlModifier);
        ASSERT_TRUE(library.binding->newEntrySheet());
        // QPointer turns null when the dialog is deleted, so a sheet that was thrown away can be
        // detected without touching freed memory.
        QPointer<QDialog> sheet = library.binding->newEntrySheet();
        auto* entry = sheet->findChild<ManualEntryView*>();
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet, tt::test::scaledMsecs(std::chrono::milliseconds(5000))));
        // Text typed before the list opens is what a wrongly delivered Escape would lose.
        QTest::keyClicks(entry->nameField(), QStringLiteral("Call the printer"));
        escapeFromOpenList(entry->priorityPicker());
        ASSERT_TRUE(sheet) << "the sheet was thrown away";
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(entry->nameField()->text(), QStringLiteral("Call the printer"));
        // Escape in the sheet itself still cancels it.
        QTest::keyClick(entry->nameField(), Qt::Key_Escape);
        // A sheet that was deleted and one that was merely hidden both count as cancelled.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet || !sheet->isVisible(); }, 3000));
    }
    {
        SCOPED_TRACE("Edit Task");
        // Setting the item being edited is enough to open its sheet; no click is needed.
        library.view->setEditingItem(model.notionTasks().front());
        QPointer<QDialog> sheet = library.binding->editSheet();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet, tt::test::scaledMsecs(std::chrono::milliseconds(5000))));
        auto* edit = sheet->findChild<EditDetailsView*>();
        escapeFromOpenList(edit->priorityPicker());
        ASSERT_TRUE(sheet) << "the sheet was thrown away";
        EXPECT_TRUE(sheet->isVisible());
        sheet->close();
    }
}

// The same Escape in windows that are not library sheets: one list in Settings, and the priority
// list of the capture panel.
TEST(WindowsKeyboard, escapeInAnOpenListLeavesSettingsAndThePanelOpen)
{
    {
        SCOPED_TRACE("Settings");
        ShownSettings settings;
        ASSERT_TRUE(settings.window);
        auto* picker = settings.window->findChild<QComboBox*>(QStringLiteral("shortcutKeyPicker"));
        ASSERT_TRUE(picker);
        escapeFromOpenList(picker);
        EXPECT_TRUE(settings.window->isVisible()) << "Settings closed";
    }
    {
        SCOPED_TRACE("capture panel");
        ShownCapturePanel capture;
        ASSERT_TRUE(capture.form);
        QWidget* panel = capture.panel;
        CaptureView* form = capture.form;
        escapeFromOpenList(form->priorityPicker());
        EXPECT_TRUE(panel->isVisible()) << "the panel closed";
        // The title the panel was shown with must survive as well, not just the panel.
        EXPECT_EQ(form->titleField()->text(), QStringLiteral("Quarterly report"));
    }
}

TEST(WindowsKeyboard, aSheetOpenedFromARowStartsInItsFirstField)
{
    ModelFixture f;
    AppModel& model = f.signedInWithTasks({QStringLiteral("Write the report")});
    LibraryWindow library(model);
    LibraryTableView* table = library.view->taskTable();
    ASSERT_EQ(table->model()->rowCount(), 1);
    const QModelIndex title = table->model()->index(0, int(LibraryTableModel::Column::name));
    // Item views receive mouse events on their viewport, and visualRect is in viewport
    // coordinates, so the click goes there and not to the table itself.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(title).center());
    QPointer<QDialog> sheet = library.binding->editSheet();
    ASSERT_TRUE(sheet) << "a click on the row opens its editor";
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet, tt::test::scaledMsecs(std::chrono::milliseconds(5000))));
    auto* edit = sheet->findChild<EditDetailsView*>();
    // Focus may settle a little after the window becomes active, so it is polled for up to two
    // seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == edit->nameField(); }, 2000))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing")
        << " has the focus";
    // The first key typed goes into the name: nothing is saved.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    // Runs any close or save the space may have queued, so that the checks below see its effect.
    QCoreApplication::processEvents();
    ASSERT_TRUE(sheet) << "a space saved and closed the sheet";
    // The trailing space is the key just typed: it was appended to the title and pressed no
    // button.
    EXPECT_EQ(edit->nameField()->text(), QStringLiteral("Write the report "));
    EXPECT_NE(model.statusMessage(), std::optional<QString>(QStringLiteral("Task updated.")));
    sheet->close();
}

// The table is one Tab stop, reached before the footer whatever number of
// rows it holds; inside it the arrow keys move between the cells and the
// controls in them, and Space or Return act on the cell.
TEST(WindowsKeyboard, theTableIsOneTabStopAndTheArrowsReachEveryControl)
{
    ModelFixture f;
    AppModel& model =
        f.signedInWithTasks({QStringLiteral("Write the report"), QStringLiteral("Call the bank"), QStringLiteral("Plan the trip")});
    LibraryWindow library(model);
    LibraryTableView* table = library.view->taskTable();
    ASSERT_EQ(table->model()->rowCount(), 3);
    auto* sync = library.view->findChild<QWidget*>(QStringLiteral("syncButton"));
    auto* search = library.view->findChild<QWidget*>(QStringLiteral("searchField"));
    ASSERT_TRUE(sync && search);
    const auto focused = [] { return QApplication::focusWidget(); };
    // Names a widget for comparison and failure messages: its accessible name if it has one,
    // otherwise its object name, or "nothing" when no widget has the focus.
    const auto named = [](QWidget* widget) {
        return widget ? (widget->accessibleName().isEmpty() ? widget->objectName() : widget->accessibleName())
                            .toStdString()
                      : std::string("nothing");
    };

    // A whole Tab cycle from the search field: the table once, before Sync,
    // and nothing inside it.
    search->setFocus(Qt::TabFocusReason);
    // The stops in the order Tab reaches them. The search field, where the cycle starts and ends,
    // is left out because the loop breaks before adding it.
    std::vector<QWidget*> visited;
    // The limit ends the loop if Tab gets stuck in a smaller circle; the ASSERT after it then
    // tells that apart from a completed cycle.
    for (int press = 0; press < 60; ++press) {
        QTest::keyClick(focused(), Qt::Key_Tab);
        if (focused() == search)
            break;
        visited.push_back(focused());
    }
    ASSERT_EQ(focused(), search) << "Tab never came round";
    // Gives the index of the first visit. A widget that was not visited gets visited.size(), which
    // is past every real position.
    const auto position = [&](QWidget* widget) { return std::find(visited.begin(), visited.end(), widget) - visited.begin(); };
    EXPECT_EQ(std::count(visited.begin(), visited.end(), table), 1);
    EXPECT_LT(position(table), position(sync)) << "the footer's Sync comes before the rows";
    for (QWidget* widget : visited)
        EXPECT_FALSE(widget != table && table->isAncestorOf(widget)) << named(widget) << " is a Tab stop of its own";

    // In the table: Right from the first cell reaches each control of the row.
    table->setFocus(Qt::TabFocusReason);
    // Entering by Tab with no earlier position puts the current cell at the first row and column.
    ASSERT_EQ(table->currentIndex(), table->model()->index(0, 0));
    const LibraryTableModel* rows = table->tableModel();
    // Titles are read from the model by row, so the test does not depend on how the three tasks
    // are sorted.
    const QString first = rows->item(0).title;
    const QString editFirst = QStringLiteral("Edit details for ") + first;
    std::vector<std::string> reached;
    for (int press = 0; press < 30 && named(focused()) != editFirst.toStdString(); ++press) {
        // The key goes to whatever has the focus at that moment, since an arrow may have moved it
        // from the table to a control inside a cell.
        QTest::keyClick(focused(), Qt::Key_Right);
        reached.push_back(named(focused()));
    }
    // On failure this prints the names passed on the way, which shows where the arrows stopped.
    ASSERT_EQ(named(focused()), editFirst.toStdString()) << ::testing::PrintToString(reached);
    EXPECT_NE(std::find(reached.begin(), reached.end(), "No AI agent set up"), reached.end())
        << "the agent cell's note is passed by";
    // The current index has to follow the focus into a cell's control; section() turns the
    // column's name into its place in this table.
    EXPECT_EQ(table->currentIndex().column(), rows->section(LibraryTableModel::Column::actions));
    QTest::keyClick(focused(), Qt::Key_Right);
    EXPECT_EQ(named(focused()), (QStringLiteral("Delete ") + first).toStdString());
    QTest::keyClick(focused(), Qt::Key_Left);
    EXPECT_EQ(named(focused()), editFirst.toStdString());

    // Down: the same column one row further.
    QTest::keyClick(focused(), Qt::Key_Down);
    // The row changed and the kind of control did not: from row 0's edit button, Down lands on row
    // 1's.
    EXPECT_EQ(named(focused()), (QStringLiteral("Edit details for ") + rows->item(1).title).toStdString());
    EXPECT_EQ(table->currentIndex().row(), 1);

    // Tab leaves the table for the footer; Shift+Tab comes back to it.
    QTest::keyClick(focused(), Qt::Key_Tab);
    EXPECT_FALSE(focused() == table || table->isAncestorOf(focused())) << named(focused());
    QTest::keyClick(focused(), Qt::Key_Backtab);
    // Coming back lands on the table as a whole and not on the button that had the focus when Tab
    // was pressed.
    EXPECT_EQ(focused(), table) << named(focused());

    // Return on the name opens the row; Space on the done cell marks it.
    for (int press = 0; press < 30 && table->currentIndex().column() != 0; ++press)
        QTest::keyClick(focused(), Qt::Key_Left);
    // In the first column the table itself holds the focus, so the keys that follow can be sent to
    // it directly.
    ASSERT_EQ(focused(), table) << named(focused());
    // Leaving with Tab and coming back kept the row; it was 1 before the table was left.
    ASSERT_EQ(table->currentIndex().row(), 1);
    const QString second = rows->item(1).title;
    QTest::keyClick(table, Qt::Key_Right);
    ASSERT_EQ(table->currentIndex().column(), rows->section(LibraryTableModel::Column::name));
    QTest::keyClick(table, Qt::Key_Return);
    QPointer<QDialog> sheet = library.binding->editSheet();
    ASSERT_TRUE(sheet) << "Return on the name opens the row";
    sheet->close();
    QCoreApplication::processEvents();
    // The sheet took the focus, so it is given back before the next key is sent to the table.
    table->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(table, Qt::Key_Left);
    ASSERT_EQ(table->currentIndex(), rows->index(1, 0));
    // Listens for the request to toggle completion, which is what Space must cause. The item it
    // carries is compared by title, to prove that the current row was meant and not row 0.
    QSignalSpy marked(table->tableModel(), &LibraryTableModel::completionToggleRequested);
    QTest::keyClick(table, Qt::Key_Space);
    ASSERT_EQ(marked.count(), 1);
    EXPECT_EQ(marked[0][0].value<NotionListItem>().title, second);
}

// Uses a plain widget rather than a dialog, so no default button of a dialog can answer Return;
// what presses the button is the application-wide conventions.
TEST(WindowsKeyboard, returnPressesTheFocusedButton)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    auto* push = new QPushButton(QStringLiteral("Check Again"), &window);
    auto* check = new QCheckBox(QStringLiteral("Sync to the Cloud"), &window);
    layout->addWidget(field);
    layout->addWidget(push);
    layout->addWidget(check);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, tt::test::scaledMsecs(std::chrono::milliseconds(5000))));
    QSignalSpy pressed(push, &QPushButton::clicked);
    // Qt tells the main Return key from the keypad's Enter, and both have to press the button.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        push->setFocus();
        // Sent to the native window, so the key takes the application's usual route to the focused
        // control.
        QTest::keyClick(window.windowHandle(), key);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !pressed.isEmpty(); }, 1000)) << key;
        // Emptied between the keys, so that Enter cannot pass on the click Return made.
        pressed.clear();
    }
    check->setFocus();
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);
    // The box starts unchecked, so one toggle by Return leaves it checked.
    EXPECT_TRUE(QTest::qWaitFor([&] { return check->isChecked(); }, 1000));
    // A disabled button and a field are left alone; Ctrl+Return is not
    // the button's.
    push->setFocus();
    QTest::keyClick(window.windowHandle(), Qt::Key_Return, Qt::ControlModifier);
    // Nothing is expected to happen, so there is no condition to poll for; a fixed wait gives a
    // late click time to show up.
    QTest::qWait(300);
    EXPECT_TRUE(pressed.isEmpty());
    field->setFocus();
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);
    QTest::qWait(300);
    EXPECT_TRUE(pressed.isEmpty());
}

// The application's own keys do what the main window's menus do, from
// whichever of the program's windows is in front, exactly once.
TEST(WindowsKeyboard, theApplicationsKeysWorkInEveryWindow)
{
    ModelFixture f;
    AppModel& model = f.build();
    // Counts the runs per command; the names used here must match those in the table of keys
    // below.
    std::map<std::string, int> ran;
    shell::ShellCommands commands;
    commands.userProfile = [&] { ++ran["profile"]; };
    commands.settings = [&] { ++ran["settings"]; };
    commands.quit = [&] { ++ran["quit"]; };
    commands.newEntry = [&] { ++ran["new entry"]; };
    // The content is a bare line edit, which gives the window a control that takes the focus and
    // handles keys itself. The shortcuts must work in spite of that.
    shell::MainWindowCoordinator main(model, [](QWidget* parent) { return new QLineEdit(parent); }, commands,
                                      [] { return true; });
    QObject owner;
    shell::installApplicationKeys(commands, [&main]() -> const QWidget* { return &main.window(); }, &owner);

    shell::ProfileWindowCoordinator profile([](QWidget* parent) { return new QLineEdit(parent); });
    shell::SettingsWindowCoordinator settings(
        [](std::optional<SettingsDestination>, std::function<void()>, QWidget* parent) { return new QLineEdit(parent); },
        nullptr, nullptr);
    auto store = std::make_shared<UserDefaultsOnboardingStore>(f.defaults, QStringLiteral("tour"));
    shell::OnboardingWindowCoordinator tour(OnboardingGate(OnboardingConfiguration::tackTrove(), store),
                                            [](OnboardingStep::Action) {}, [] {});
    QDialog sheet(&main.window());
    // Parented to the sheet, which deletes it and in which the loop below finds it as the field to
    // focus.
    auto* sheetField = new QLineEdit(&sheet);
    (void)sheetField;

    // Showing is put off behind a function, so that the windows come up one at a time, when the
    // loop reaches them.
    struct Window {
        const char* name;
        std::function<QWidget*()> show;
    };
    const Window windows[] = {
        {"the main window", [&]() -> QWidget* { main.show(OrlinPresentationMode::medium); return &main.window(); }},
        {"the profile", [&]() -> QWidget* { profile.show(); return &profile.window(); }},
        {"Settings", [&]() -> QWidget* { settings.show(); return &settings.window(); }},
        {"the tour", [&]() -> QWidget* { tour.show(); return &tour.window(); }},
        {"a sheet", [&]() -> QWidget* { sheet.show(); return &sheet; }},
    };
    struct Key {
        const char* command;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    // Each row pairs a key with the counter it must raise: Ctrl+comma, for example, has to leave
    // ran as settings = 1 and nothing else.
    const Key keys[] = {
        {"profile", Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier},
        {"settings", Qt::Key_Comma, Qt::ControlModifier},
        {"quit", Qt::Key_Q, Qt::ControlModifier},
        {"new entry", Qt::Key_N, Qt::ControlModifier},
    };
    for (const Window& w : windows) {
        SCOPED_TRACE(w.name);
        QWidget* window = w.show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, tt::test::scaledMsecs(std::chrono::milliseconds(5000))));
        // The key goes where the window system sends it: the focused control.
        if (auto* field = window->findChild<QLineEdit*>())
            field->setFocus();
        for (const Key& k : keys) {
            if (std::string(w.name) == "the main window" && std::string(k.command) == "new entry")
                continue; // the library's own key, tested with the library
            // Cleared before each key, so the counts below belong to a single press.
            ran.clear();
            QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
            QTest::keyClick(target, k.key, k.modifiers);
            QCoreApplication::processEvents();
            // Looking up a missing name adds it with 0, so a key that did nothing fails here while
            // the size stays 1. If quit and settings both ran, the size is 2 and the next check
            // fails.
            EXPECT_EQ(ran[k.command], 1) << k.command;
            EXPECT_EQ(ran.size(), 1u) << k.command << " ran something else too";
        }
        // Taken away before the next window is shown, so the windows are tested in front one by
        // one.
        window->hide();
    }
}

// Tab leaves the notes as it leaves every other field; the due date's
// popover starts in its calendar, where Return takes the day.
TEST(WindowsKeyboard, tabLeavesTheNotesAndTheDueDateStartsInTheCalendar)
{
    {
        SCOPED_TRACE("a sheet's notes");
        // The date and time are fixed, so the form does not depend on the day the test runs.
        auto* view = new ManualEntryView(CaptureType::task, ManualEntryView::Actions{},
                                         QDateTime(QDate(2026, 3, 2), QTime(9, 0)));
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        // Adding the view to the layout makes the dialog its parent, and the dialog then deletes
        // it.
        layout->addWidget(view);
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, tt::test::scaledMsecs(std::chrono::milliseconds(5000))));
        view->notesEditor()->setFocus();
        view->notesEditor()->setPlainText(QStringLiteral("Call first"));
        // A plain text editor takes Tab as a character by default, so unchanged text together with
        // a moved focus shows that the key was used for navigation.
        QTest::keyClick(view->notesEditor(), Qt::Key_Tab);
        EXPECT_EQ(view->notesEditor()->toPlainText(), QStringLiteral("Call first"));
        EXPECT_NE(QApplication::focusWidget(), view->notesEditor());
    }
    {
        SCOPED_TRACE("the capture panel's notes");
        // These are declared before the coordinator that is given them, so they are destroyed
        // after it.
        FakePasteboard pasteboard;
        FakeClock clock;
        ConfirmRecorder confirm;
        CapturePanelCoordinator coordinator(confirm.function(), pasteboard, clock, nullptr);
        coordinator.show(browserCapture());
        QWidget* panel = coordinator.panel();
        panel->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel, tt::test::scaledMsecs(std::chrono::milliseconds(5000))));
        auto* form = panel->findChild<CaptureView*>();
        // The captured page may already have filled the notes, so they are compared with their own
        // earlier text and not with a fixed one.
        const QString before = form->notesEditor()->toPlainText();
        form->notesEditor()->setFocus();
        QTest::keyClick(form->notesEditor(), Qt::Key_Tab);
        EXPECT_EQ(form->notesEditor()->toPlainText(), before);
        EXPECT_NE(QApplication::focusWidget(), form->notesEditor());
        panel->hide();
    }
    {
        SCOPED_TRACE("the due date");
        NotionListItem item;
        item.id = QStringLiteral("4C2F6A1B-0000-4000-8000-00000000ABCD");
        item.type = CaptureType::task;
        item.title = QStringLiteral("Review the draft");
        // Collects the dates the editor asks to save; an empty list means that Return has not
        // taken a day yet.
        std::vector<std::optional<QDateTime>> saved;
        // The save is a coroutine that finishes at once and reports success.
        TaskDueDateEditor editor(item, [&](NotionListItem, std::optional<QDateTime> date) -> QCoro::Task<bool> {
            saved.push_back(date);
            co_return true;
        });
        // Pins today to 4 May 2026 before the popover opens, so the calendar does not depend on
        // the real date.
        editor.setClock([] { return QDateTime(QDate(2026, 5, 4), QTime(9, 0)); });
        editor.show();
        editor.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&editor, tt::test::scaledMsecs(std::chrono::milliseconds(5000))));
        editor.openEditor();
        auto* calendar = editor.popover()->findChild<QCalendarWidget*>();
        ASSERT_TRUE(calendar);
        // The calendar gives the focus to a view inside it, so a descendant is accepted as well as
        // the calendar itself.
        EXPECT_TRUE(QTest::qWaitFor([&] { return calendar->isAncestorOf(QApplication::focusWidget())
                                                || QApplication::focusWidget() == calendar; }, 2000));
        // Right moves to another day and Return takes it; both go to the focused widget, as a
        // user's keys would.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !saved.empty(); }, 2000)) << "Return takes the day";
    }
}

} // namespace
} // namespace tt::test

namespace tt::test {
namespace {

// How many pixels of `window` around `area` (window coordinates) change
// when `focus` runs, from a picture taken with the focus on `elsewhere`.
int pixelsChangedByFocus(QWidget* window, QRect area, QWidget* elsewhere, const std::function<void()>& focus)
{
    // Grown by 3 pixels on every side, to catch a ring drawn just outside the control, and then
    // clipped to the window. An area of 80 by 24 at (10, 10) becomes 86 by 30 at (7, 7).
    area = area.adjusted(-3, -3, 3, 3) & window->rect();
    elsewhere->setFocus(Qt::TabFocusReason);
    // Leaves time for the repaint, so that the picture does not show the earlier focus.
    QTest::qWait(50);
    const QImage before = window->grab(area).toImage();
    focus();
    QTest::qWait(50);
    const QImage after = window->grab(area).toImage();
    int changed = 0;
    // Bounded by the smaller picture, so no pixel is read outside either one.
    for (int y = 0; y < std::min(before.height(), after.height()); ++y)
        for (int x = 0; x < std::min(before.width(), after.width()); ++x)
            changed += before.pixel(x, y) != after.pixel(x, y);
    return changed;
}

// Where the keyboard is can be seen: the library's text cells, its tabs and
// its footer's Sync, and the capture panel's Paste all look different with
// the focus.
TEST(WindowsKeyboard, theFocusShowsWhereverItGoes)
{
    ModelFixture f;
    AppModel& model = f.signedInWithTasks({QStringLiteral("Write the report")});
    LibraryWindow library(model);
    auto* search = library.view->findChild<QWidget*>(QStringLiteral("searchField"));
    ASSERT_TRUE(search);
    for (const char* name : {"syncButton", "tasksTab", "bookmarksTab"}) {
        SCOPED_TRACE(name);
        auto* control = library.view->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_TRUE(control);
        // The rectangle is translated to window coordinates, which the comparison expects.
        const QRect area(control->mapTo(&library.window, QPoint()), control->size());
        // More pixels must change than the control is wide, about one line across it: a button 80
        // wide needs at least 81.
        EXPECT_GT(pixelsChangedByFocus(&library.window, area, search, [&] { control->setFocus(Qt::TabFocusReason); }),
                  control->width())
            << "the focus does not show";
    }
    LibraryTableView* table = library.view->taskTable();
    ASSERT_EQ(table->model()->rowCount(), 1);
    using Column = LibraryTableModel::Column;
    for (const Column column : {Column::name, Column::source, Column::status, Column::notes, Column::createdDate}) {
        SCOPED_TRACE(int(column));
        const QModelIndex cell = table->model()->index(0, table->tableModel()->section(column));
        // Scrolling moves the cell, so it comes before the cell's rectangle is read.
        table->scrollTo(cell);
        QTest::qWait(50);
        const QRect area(table->viewport()->mapTo(&library.window, table->visualRect(cell).topLeft()),
                         table->visualRect(cell).size());
        EXPECT_GT(pixelsChangedByFocus(&library.window, area, search,
                                       [&] {
                                           table->setFocus(Qt::OtherFocusReason);
                                           // Set after the focus, so the picture is of the cell
                                           // under test whichever cell the table made current on
                                           // gaining the focus.
                                           table->setCurrentIndex(cell);
                                       }),
                  area.width())
            << "the focused cell looks as it did";
    }

    ShownCapturePanel capture;
    ASSERT_TRUE(capture.form);
    QWidget* panel = capture.panel;
    CaptureView* form = capture.form;
    // A paste button that is absent or hidden is passed over, since it has no place in the
    // picture.
    for (QPushButton* paste : {form->bookmarkPasteButton(), form->notesPasteButton()}) {
        if (!paste || !paste->isVisible())
            continue;
        const QRect area(paste->mapTo(panel, QPoint()), paste->size());
        EXPECT_GT(pixelsChangedByFocus(panel, area, form->titleField(), [&] { paste->setFocus(Qt::TabFocusReason); }),
                  paste->width())
            << "Paste shows no focus";
    }
    panel->hide();
}

// Every cell of a row shows the focus as the arrows move it along, its own
// controls' cells too: drawn in a colour that stands out at 3:1 from what
// was there before.
TEST(WindowsKeyboard, theFocusShowsOnEveryCellOfARow)
{
    ModelFixture f;
    AppModel& model = f.signedInWithTasks({QStringLiteral("Write the report")});
    LibraryWindow library(model);
    auto* search = library.view->findChild<QWidget*>(QStringLiteral("searchField"));
    LibraryTableView* table = library.view->taskTable();
    ASSERT_TRUE(search);
    ASSERT_EQ(table->model()->rowCount(), 1);
    // The columns the arrows stopped in. A cell with several controls gives several stops, which
    // the set counts once.
    std::set<int> columns;
    table->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(table->currentIndex(), table->model()->index(0, 0));
    for (int stop = 0; stop < 30; ++stop) {
        // Either the table itself or a control inside the current cell; it is kept so that the
        // focus can go back to the same place.
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused);
        const int column = table->currentIndex().column();
        SCOPED_TRACE(table->model()->headerData(column, Qt::Horizontal).toString().toStdString() + " "
                     + focused->objectName().toStdString());
        columns.insert(column);
        // Remembered before the focus moves to the search field, to be restored for the second
        // picture and compared after the next arrow key.
        const QModelIndex cell = table->currentIndex();
        // Cut to the visible part of the table, so a cell that is partly scrolled out is not
        // compared with what lies beside the viewport.
        const QRect area = QRect(table->viewport()->mapTo(&library.window, table->visualRect(cell).topLeft()),
                                 table->visualRect(cell).size())
                           & QRect(table->viewport()->mapTo(&library.window, QPoint()), table->viewport()->size());
        // The same cell without the focus, then with it again.
        search->setFocus(Qt::TabFocusReason);
        QTest::qWait(50);
        // Both pictures are brought to the same opaque format, so their pixels can be compared as
        // plain colours.
        const QImage before = library.window.grab(area).toImage().convertToFormat(QImage::Format_RGB32);
        focused->setFocus(Qt::OtherFocusReason);
        table->setCurrentIndex(cell);
        QTest::qWait(50);
        const QImage after = library.window.grab(area).toImage().convertToFormat(QImage::Format_RGB32);
        int standingOut = 0;
        for (int y = 0; y < std::min(before.height(), after.height()); ++y)
            for (int x = 0; x < std::min(before.width(), after.width()); ++x)
                standingOut += ui::contrastRatio(QColor(before.pixel(x, y)), QColor(after.pixel(x, y))) >= 3.0;
        // The shorter side sets the bar: a cell of 120 by 32 needs more than 32 such pixels.
        EXPECT_GT(standingOut, std::min(area.width(), area.height())) << "the focus does not show";
        QTest::keyClick(focused, Qt::Key_Right);
        // Right changed neither the focus nor the cell, so the row has ended. Both are tested,
        // because a step between two controls of one cell leaves the cell as it was.
        if (QApplication::focusWidget() == focused && table->currentIndex() == cell)
            break; // the row's last cell
    }
    for (int column = 0; column < table->model()->columnCount(); ++column) {
        // A hidden column cannot be reached and is excused; any other must have been a stop in the
        // walk above.
        EXPECT_TRUE(table->isColumnHidden(column) || columns.count(column))
            << table->model()->headerData(column, Qt::Horizontal).toString().toStdString() << " is not reached";
    }
}

} // namespace
} // namespace tt::test
