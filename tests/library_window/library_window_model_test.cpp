// The library window on the real application model with the test doubles:
// a task handed to an agent from its row, a due date picked in its cell,
// the model's outcome and failures in the window's status line.
#include "app/brand/orlin_status_banner.h"
#include "app/library/library_model_wiring.h"
#include "app/library/library_table_view.h"
#include "app/library/library_view.h"
#include "app_model/app_model_fixture.h"

#include <QAbstractButton>
#include <QCalendarWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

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

} // namespace
} // namespace tt::test
