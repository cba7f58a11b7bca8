// The library window on the real application model with the test doubles:
// a task handed to an agent from its row, a due date picked in its cell,
// files attached in both sheets, the model's outcome and failures in the
// window's status line.
#include "app/brand/orlin_status_banner.h"
#include "app/library/attachments/task_attachment_editor.h"
#include "app/library/library_binding.h"
#include "app/library/library_model_wiring.h"
#include "app/library/library_table_view.h"
#include "app/library/library_view.h"
#include "app/library/sheets/edit_details_view.h"
#include "app/library/sheets/manual_entry_view.h"
#include "app/model/app_model_fixture.h"
#include "cells_made.h"
#include "app/focus/quiet_focus_timer.h"

#include <QDialog>
#include <QFileInfo>
#include <QLineEdit>

#include <QAbstractButton>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QTimeZone>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tt::test {
namespace {

struct WindowFixture : ModelFixture {
    UserAccount user = account(1);
    std::unique_ptr<LibraryView> view;

    WindowFixture()
    {
        build();
        signedInLoad(user);
        CloudRecordService service(accountStore(user), clock, uuids);
        runTask(service.create(draft(QStringLiteral("Write the report"))));
        runTask(model->reconcileCloud(false));
        view = std::make_unique<LibraryView>();
        view->setClock([clock = clock] { return clock->now(); }, UserCalendar::system());
        view->setTasks(model->notionTasks());
        new LibraryModelWiring(*model, *view);
        QObject::connect(model.get(), &AppModel::changed, view.get(), [this] { view->setTasks(model->notionTasks()); });
        view->resize(1280, 760);
        view->show();
    }

    LibraryTableView* table() const { return view->taskTable(); }
    QWidget* cell(LibraryTableModel::Column column) const { return table()->cellWidget(0, column); }
    CloudRecord stored() const { return accountStores.at(user.id)->document.records.at(0).record; }
    OrlinStatusBanner* banner() const { return view->findChild<OrlinStatusBanner*>(QStringLiteral("statusBanner")); }
};

// The program's own binding of a library view, in a shown window.
struct BoundWindow {
    explicit BoundWindow(AppModel& model)
        : view(LibraryBinding::makeBoundView(model, test::quietLibraryEnvironment(), &window)),
          binding(view->findChild<LibraryBinding*>())
    {
        window.resize(1280, 760);
        window.show();
    }

    QWidget window;
    LibraryView* view;
    LibraryBinding* binding;
};

// `count` tasks stored for a signed-in account and pulled into the model.
void holdTasks(ModelFixture& f, const UserAccount& user, int count)
{
    CloudRecordService service(f.accountStore(user), f.clock, f.uuids);
    for (int n = 0; n < count; ++n)
        runTask(service.create(draft(QStringLiteral("Task %1").arg(n))));
    runTask(f.model->reconcileCloud(false));
}

TEST(LibraryWindowOnTheModel, ATaskGoesToAnAgentFromItsRow)
{
    WindowFixture f;
    ASSERT_EQ(f.table()->tableModel()->rowCount(), 1);
    // Without a workspace the cell points to the settings.
    EXPECT_NE(f.cell(LibraryTableModel::Column::agent)->findChild<QWidget*>(QStringLiteral("setUpAI")), nullptr);

    ASSERT_TRUE(f.model->saveWorkspacePath(f.dir.path(), AIProviderKind::claude));
    QCoreApplication::processEvents();
    QToolButton* start = nullptr;
    for (auto* button : f.cell(LibraryTableModel::Column::agent)->findChildren<QToolButton*>(QStringLiteral("startAgent")))
        if (button->text() == QStringLiteral("Claude"))
            start = button;
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->toolTip(), "Send this task to Claude after confirmation");
    QSignalSpy selection(f.view.get(), &LibraryView::agentLaunchSelectionChanged);
    start->click();
    ASSERT_EQ(selection.count(), 1);
    ASSERT_TRUE(f.view->state().agentLaunchSelection);
    EXPECT_EQ(f.view->state().agentLaunchSelection->provider, AIProviderKind::claude);
    EXPECT_EQ(f.view->state().agentLaunchSelection->item.title, "Write the report");
}

// A large account's tasks are not each looked up for a conversation on
// every change of the model: only the rows the table draws are, and only
// when something their agent cells show changed. A conversation link the
// agent reports is drawn with the next change.
TEST(LibraryWindowOnTheModel, ConversationsAreLookedUpForTheDrawnRowsOnly)
{
    ModelFixture f;
    AppModel& model = f.build();
    const UserAccount user = account(1);
    f.signedInLoad(user);
    ASSERT_TRUE(model.saveWorkspacePath(f.dir.path(), AIProviderKind::claude));
    constexpr int tasks = 300;
    holdTasks(f, user, tasks);
    BoundWindow bound(model);
    drainEvents();
    LibraryTableView* table = bound.view->taskTable();
    ASSERT_EQ(table->tableModel()->rowCount(), tasks);

    f.claude->conversationLookups = 0;
    for (int n = 0; n < 5; ++n)
        model.setStatusMessage(QStringLiteral("Change %1").arg(n));
    drainEvents();
    EXPECT_EQ(f.claude->conversationLookups, 0) << "a status line redraws no agent cell";

    const NotionListItem first = table->tableModel()->item(0);
    f.claude->desktopCode.insert(first.id);
    ASSERT_TRUE(f.claude->onConversationChanged);
    f.claude->onConversationChanged();
    model.setStatusMessage(QStringLiteral("Handed off"));
    drainEvents();
    EXPECT_GT(f.claude->conversationLookups, 0);
    EXPECT_LT(f.claude->conversationLookups, tasks / 2) << "only the drawn rows are looked up";
    QWidget* agent = table->cellWidget(0, LibraryTableModel::Column::agent);
    ASSERT_NE(agent, nullptr);
    EXPECT_NE(agent->findChild<QToolButton*>(QStringLiteral("openConversation")), nullptr);
    QWidget* second = table->cellWidget(1, LibraryTableModel::Column::agent);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->findChild<QToolButton*>(QStringLiteral("openConversation")), nullptr);
}

TEST(LibraryWindowOnTheModel, ADueDatePickedInItsCellIsStoredAndReported)
{
    WindowFixture f;
    auto* editor = qobject_cast<TaskDueDateEditor*>(f.cell(LibraryTableModel::Column::dueDate));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->cellButton()->toolTip(), "Set due date");
    editor->openEditor();
    ASSERT_TRUE(editor->showingEditor());
    const QDateTime picked = editor->selectedDate().addDays(3);
    editor->setSelectedDate(picked);
    editor->save(editor->selectedDate());
    ASSERT_TRUE(settle([&] { return !editor || !editor->showingEditor(); }));
    ASSERT_TRUE(f.stored().dueDate);
    EXPECT_EQ(f.stored().dueDate->date(), picked.date());
    // The window's status line carries the model's word on it.
    ASSERT_NE(f.banner(), nullptr);
    EXPECT_EQ(f.banner()->message(), f.model->statusMessage().value_or(QString()));
    auto* after = qobject_cast<TaskDueDateEditor*>(f.cell(LibraryTableModel::Column::dueDate));
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->cellButton()->toolTip(), "Change due date");
}

// The program's own binding: a closed library window lets its rows (and
// their controls) go, and shows what changed meanwhile when it opens again.
TEST(LibraryWindowOnTheModel, AClosedWindowLetsItsRowsGoAndShowsTheCurrentOnesWhenOpenedAgain)
{
    ModelFixture f;
    const UserAccount user = account(1);
    f.build();
    f.signedInLoad(user);
    CloudRecordService service(f.accountStore(user), f.clock, f.uuids);
    runTask(service.create(draft(QStringLiteral("Write the report"))));
    runTask(f.model->reconcileCloud(false));
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    LibraryView* view = LibraryBinding::makeBoundView(*f.model, test::quietLibraryEnvironment(), &window);
    layout->addWidget(view);
    window.resize(1280, 760);
    window.show();
    auto titles = [view] {
        QStringList shown;
        for (const NotionListItem& item : view->taskTable()->tableModel()->items())
            shown << item.title;
        shown.sort();
        return shown;
    };
    ASSERT_EQ(titles(), QStringList{QStringLiteral("Write the report")});
    ASSERT_NE(view->taskTable()->cellWidget(0, LibraryTableModel::Column::dueDate), nullptr);

    window.hide();
    EXPECT_TRUE(titles().isEmpty());
    runTask(service.create(draft(QStringLiteral("Plan the review"))));
    runTask(f.model->reconcileCloud(false));
    ASSERT_EQ(f.model->notionTasks().size(), 2u);
    EXPECT_TRUE(titles().isEmpty()) << "nothing is built for a closed window";
    EXPECT_EQ(view->count(CaptureType::task), 0) << "a closed window holds none of the model's rows";

    window.show();
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("Plan the review"), QStringLiteral("Write the report")}));
    EXPECT_EQ(view->count(CaptureType::task), 2);
    EXPECT_NE(view->taskTable()->cellWidget(0, LibraryTableModel::Column::dueDate), nullptr);
}

TEST(LibraryWindowOnTheModel, AFailureShowsItsOwnMessage)
{
    WindowFixture f;
    // A row the account no longer holds: the model refuses the change and
    // says so; the window shows that, not an older message.
    const NotionListItem row = f.model->notionTasks().front();
    runTask(f.model->deleteItem(row));
    const QString deleted = f.model->statusMessage().value_or(QString());
    ASSERT_NE(f.banner(), nullptr);
    EXPECT_EQ(f.banner()->message(), deleted);
    EXPECT_FALSE(runTask(f.model->updateTaskPriority(row, TaskPriority::high)));
    ASSERT_NE(f.banner(), nullptr);
    EXPECT_EQ(f.banner()->message(), f.model->statusMessage().value_or(QString()));
    EXPECT_NE(f.banner()->message(), deleted);
}

// The window judges due dates, and its new-entry sheet starts, on the clock
// the model dates its records by, not on this computer's.
TEST(LibraryWindowOnTheModel, DueDatesAndANewSheetGoByTheModelsClock)
{
    ModelFixture f;
    const QDateTime now(QDate(2031, 5, 6), QTime(12, 0), QTimeZone::utc());
    f.clock->set(now);
    AppModel& model = f.build();
    f.signedInLoad(account(1));
    BoundWindow bound(model);
    EXPECT_EQ(bound.view->taskTable()->tableModel()->clock()(), now);
    f.clock->advance(std::chrono::hours(30));
    EXPECT_EQ(bound.view->taskTable()->tableModel()->clock()(), f.clock->now()) << "read when asked";

    bound.view->setSelectedType(CaptureType::task);
    bound.view->setShowingNewEntry(true);
    ASSERT_NE(bound.binding->newEntrySheet(), nullptr);
    auto* entry = bound.binding->newEntrySheet()->findChild<ManualEntryView*>();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->dueDatePicker()->date(), f.clock->now().date());
    bound.binding->newEntrySheet()->close();
}

// The files go through the program's own binding: chosen in the new-entry
// sheet, stored with the record the model creates, found again when the
// task's edit sheet opens, added to there, and found again after that.
// Return in a sheet's field keeps the sheet and what was typed in it; only
// Cancel, Escape or a save closes it.
TEST(LibraryWindowOnTheModel, ReturnInASheetKeepsWhatWasTyped)
{
    ModelFixture f;
    AppModel& model = f.build();
    f.signedInLoad(account(1));
    BoundWindow bound(model);
    LibraryView* view = bound.view;
    LibraryBinding* binding = bound.binding;
    ASSERT_NE(binding, nullptr);
    for (const CaptureType type : {CaptureType::bookmark, CaptureType::task}) {
        view->setSelectedType(type);
        view->setShowingNewEntry(true);
        ASSERT_NE(binding->newEntrySheet(), nullptr);
        auto* entry = binding->newEntrySheet()->findChild<ManualEntryView*>();
        ASSERT_NE(entry, nullptr);
        entry->nameField()->setText(QStringLiteral("Qt widgets docs"));
        for (QLineEdit* field : {entry->nameField(), entry->sourceField()})
            QTest::keyClick(field, Qt::Key_Return);
        QCoreApplication::processEvents();
        ASSERT_NE(binding->newEntrySheet(), nullptr) << "the sheet stays open";
        EXPECT_EQ(entry->nameField()->text(), QStringLiteral("Qt widgets docs"));
        EXPECT_TRUE(model.notionTasks().empty() && model.notionBookmarks().empty());
        binding->newEntrySheet()->close();
        QCoreApplication::processEvents();
    }
}

TEST(LibraryWindowOnTheModel, FilesAttachedInEitherSheetAreThereWhenTheTaskIsOpenedAgain)
{
  for (bool notion : {false, true}) {
    SCOPED_TRACE(notion ? "with Notion connected" : "without Notion");
    ModelFixture f;
    if (notion)
        f.connectNotion();
    AppModel& model = f.build();
    f.signedInLoad(account(1));
    auto file = [&f](const QString& name) {
        QFile out(f.dir.filePath(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(name.toUtf8());
        return QUrl::fromLocalFile(out.fileName());
    };
    const QUrl slides = file(QStringLiteral("slides.pdf"));
    const QUrl notes = file(QStringLiteral("notes.txt"));
    auto chooser = [](QUrl url) {
        return [url](QWidget*, const FilePanelRequest&) { return std::optional<QList<QUrl>>(QList<QUrl>{url}); };
    };
    auto names = [](const QList<QUrl>& urls) {
        QStringList result;
        for (const QUrl& url : urls)
            result.append(QFileInfo(url.toLocalFile()).fileName());
        return result;
    };

    BoundWindow bound(model);
    LibraryView* view = bound.view;
    LibraryBinding* binding = bound.binding;
    ASSERT_NE(binding, nullptr);

    view->setSelectedType(CaptureType::task);
    view->setShowingNewEntry(true);
    ASSERT_NE(binding->newEntrySheet(), nullptr);
    auto* entry = binding->newEntrySheet()->findChild<ManualEntryView*>();
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry->attachmentEditor(), nullptr);
    entry->nameField()->setText(QStringLiteral("Rehearse the talk"));
    entry->attachmentEditor()->setFilesChooser(chooser(slides));
    entry->attachmentEditor()->chooseFiles();
    entry->create();
    ASSERT_TRUE(settle([&] { return binding->newEntrySheet() == nullptr; })) << "the sheet closes once saved";
    ASSERT_EQ(model.notionTasks().size(), 1u);

    // The edit sheet lists the stored copy, and a file added there joins it.
    view->setEditingItem(model.notionTasks().front());
    ASSERT_NE(binding->editSheet(), nullptr);
    auto* edit = binding->editSheet()->findChild<EditDetailsView*>();
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(edit->attachmentEditor(), nullptr);
    EXPECT_EQ(names(edit->attachmentEditor()->attachmentURLs()), QStringList{QStringLiteral("slides.pdf")});
    edit->attachmentEditor()->setFilesChooser(chooser(notes));
    edit->attachmentEditor()->chooseFiles();
    edit->save();
    ASSERT_TRUE(settle([&] { return binding->editSheet() == nullptr; }));

    view->setEditingItem(model.notionTasks().front());
    ASSERT_NE(binding->editSheet(), nullptr);
    edit = binding->editSheet()->findChild<EditDetailsView*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(names(edit->attachmentEditor()->attachmentURLs()),
              (QStringList{QStringLiteral("notes.txt"), QStringLiteral("slides.pdf")}));
    for (const QUrl& url : edit->attachmentEditor()->attachmentURLs())
        EXPECT_FALSE(url.toLocalFile().startsWith(f.dir.path() + QStringLiteral("/notes")))
            << "the task keeps copies, not the chosen originals";
    binding->editSheet()->close();
    drainEvents();
    ASSERT_TRUE(settle([&] { return model.recordDeliveryQueue().jobCount() == 0 && !model.isCloudSyncing(); }));
  }
}

// A burst of agents' creates while the library is shown, each followed into
// the list before the next: the new rows get their controls, the rows
// already in view keep theirs. Remaking the controls of every row in view
// for each change of the list cost the burst its slowest answers.
TEST(LibraryWindowOnTheModel, ABurstOfCreatesMakesControlsForTheNewRowsOnly)
{
    for (const bool syncing : {false, true}) {
        SCOPED_TRACE(syncing ? "sync on" : "sync off");
        ModelFixture f;
        AppModel& model = f.build();
        const UserAccount user = account(1);
        f.signedInLoad(user);
        if (!syncing)
            runTask(model.setCloudSyncEnabled(false));
        constexpr int held = 120;
        holdTasks(f, user, held);
        BoundWindow bound(model);
        LibraryTableView* table = bound.view->taskTable();
        ASSERT_TRUE(settle([&] { return table->tableModel()->rowCount() == held; }));
        drainEvents();
        const int labels = table->tableModel()->section(LibraryTableModel::Column::labels);
        const auto rowsWithControls = [&] {
            int rows = 0;
            for (int row = 0; row < table->tableModel()->rowCount(); ++row)
                rows += table->indexWidget(table->tableModel()->index(row, labels)) != nullptr;
            return rows;
        };
        // The rows beyond the view get theirs once the list has settled.
        const int inView = table->rowAt(table->viewport()->height() - 1) + 1;
        ASSERT_GT(inView, 0);
        ASSERT_TRUE(settle([&] { return rowsWithControls() > inView; }));
        const int window = rowsWithControls();
        ASSERT_LT(window, held / 2) << "only the rows near the view hold controls";
        int cellsPerRow = 0;
        for (int column = 0; column < table->tableModel()->columnCount(); ++column)
            cellsPerRow += table->indexWidget(table->tableModel()->index(0, column)) != nullptr;

        CellsMade made(table->viewport());
        constexpr int burst = 100;
        for (int n = 0; n < burst; ++n) {
            runTask(model.createAgentRecord(draft(QStringLiteral("Agent task %1").arg(n))));
            ASSERT_TRUE(settle([&] { return table->tableModel()->rowCount() == held + n + 1; }));
            drainEvents();
        }
        ASSERT_TRUE(settle([&] { return model.recordDeliveryQueue().jobCount() == 0 && !model.isCloudSyncing(); }));
        drainEvents();
        EXPECT_TRUE(settle([&] { return rowsWithControls() == window; }))
            << rowsWithControls() << " rows with controls, " << window << " before the burst";
        // Each new row's controls, made again once more when its push is
        // answered, and the window's once or twice when a pass changes much
        // at a time: far below a window's for each of the burst's updates.
        EXPECT_LE(made.count, cellsPerRow * (2 * burst + 3 * window))
            << cellsPerRow << " cells a row, " << window << " rows with controls";
    }
}

} // namespace
} // namespace tt::test
