/*
 * Checks the buttons, menus and progress bars that table rows carry, how they turn into signals,
 * and how few rows hold them at a time. Tests fill the table through its model, reach a control
 * through the index widget of its cell, trigger it and read the signal's item. A model update can
 * replace a cell's widgets, so controls are looked up again after each change. The later tests use
 * long lists to check that updates avoid resets, leave untouched rows' widgets in place and put
 * off work for rows outside the view.
 */
#include "app/library/common/library_palette.h"
#include "app/library/library_row_controls.h"
#include "app/library/library_table_view.h"
#include "app/library/library_view.h"
#include "cells_made.h"
#include "library_fixtures.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

using namespace tt;
using tt::test::libraryItem;
using Column = LibraryTableModel::Column;
namespace palette = tt::library_palette;

namespace {

class RowControlsTest : public ::testing::Test {
protected:
    // Builds and fills a table but does not display it, despite the name; tests that need geometry
    // call show() on the table. It destroys the table before it, so widgets fetched earlier are no
    // longer valid.
    void show(CaptureType type, std::vector<NotionListItem> items)
    {
        table = std::make_unique<LibraryTableView>(type);
        table->tableModel()->setItems(std::move(items));
    }

    // Null means either that the cell has no widget or that it holds no child of that type and
    // name. Tests use this to tell an editor from the progress bar that replaces it.
    template <typename T = QToolButton>
    T* control(int row, Column column, const char* name)
    {
        LibraryTableModel* model = table->tableModel();
        // Goes through section() because the position of a column is the model's business; the
        // enum value is not used as an index.
        QWidget* cell = table->indexWidget(model->index(row, model->section(column)));
        return cell ? cell->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }

    // Marks checked entries with a star, so "High*" says in one string that the entry exists and
    // is the current value.
    static QStringList menuTexts(QToolButton* button)
    {
        QStringList texts;
        for (QAction* action : button->menu()->actions()) {
            texts << action->text() + (action->isChecked() ? "*" : "");
        }
        return texts;
    }

    // Triggers the action without opening the menu, which would block. It stops at the first
    // match, and an unknown text fails the test instead of passing as a choice that did nothing.
    static void choose(QToolButton* button, const QString& text)
    {
        for (QAction* action : button->menu()->actions()) {
            if (action->text() == text) {
                action->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no menu entry " << text.toStdString();
    }

    std::unique_ptr<LibraryTableView> table;
};

} // namespace

// A label that is present is removed, and one that is absent goes to the end, so the order of the
// rest is kept. Repeats collapse on the way: two work labels plus personal give work, personal.
TEST(RowControlRules, ToggledLabels)
{
    using L = RecordLabel;
    struct Case {
        std::vector<L> labels;
        L chosen;
        std::vector<L> expected;
    };
    const std::vector<Case> cases{
        {{L::work}, L::work, {}},
        {{}, L::personal, {L::personal}},
        {{L::personal, L::work}, L::personal, {L::work}},
        {{L::work}, L::personal, {L::work, L::personal}},
        {{L::work, L::work}, L::personal, {L::work, L::personal}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toggledLabels(c.labels, c.chosen), c.expected);
    }
}

// Each condition blocks by itself: a deletion already running refuses a task that is otherwise
// free, and a working task is refused with no deletion running. Finished, failed and waiting tasks
// may be deleted.
TEST(RowControlRules, DeleteWaitsForWorkingTasksAndRunningDeletions)
{
    auto item = libraryItem("A1", "x");
    EXPECT_TRUE(canDelete(item, false));
    EXPECT_FALSE(canDelete(item, true));
    EXPECT_EQ(deleteHelp(item), "Move to Notion Trash");
    for (TaskProgress progress : {TaskProgress::waiting, TaskProgress::completed, TaskProgress::failed}) {
        item.progress = progress;
        EXPECT_TRUE(canDelete(item, false));
    }
    item.progress = TaskProgress::working;
    EXPECT_FALSE(canDelete(item, false));
    EXPECT_EQ(deleteHelp(item), "Wait for Codex to finish before deleting");
}

TEST_F(RowControlsTest, PriorityEditor)
{
    auto high = libraryItem("A1", "x");
    high.priority = TaskPriority::high;
    show(CaptureType::task, {libraryItem("A0", "none"), high});

    // Row 0 has no priority, so it shows the prompt "Set" in the secondary colour and its menu has
    // no checked entry.
    QToolButton* unset = control(0, Column::priority, "priorityEditor");
    ASSERT_NE(unset, nullptr);
    EXPECT_EQ(unset->text(), "Set");
    EXPECT_EQ(unset->accessibleName(), "Priority, not set. Change priority");
    EXPECT_EQ(unset->toolTip(), "Change priority");
    EXPECT_EQ(unset->palette().color(QPalette::ButtonText), palette::secondary());
    EXPECT_EQ(menuTexts(unset), (QStringList{"Low", "Medium", "High"}));

    QToolButton* editor = control(1, Column::priority, "priorityEditor");
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "High");
    EXPECT_EQ(editor->accessibleName(), "Priority, High. Change priority");
    EXPECT_EQ(editor->palette().color(QPalette::ButtonText), palette::red());
    EXPECT_EQ(menuTexts(editor), (QStringList{"Low", "Medium", "High*"}));

    QSignalSpy spy(table.get(), &LibraryTableView::priorityChangeRequested);
    // Picking the value that is already set still sends a request, so the table does not filter
    // choices and the spy counts two.
    choose(editor, "High");
    choose(editor, "Low");
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).value<NotionListItem>().id, "A1");
    EXPECT_EQ(spy.at(0).at(1).value<TaskPriority>(), TaskPriority::high);
    EXPECT_EQ(spy.at(1).at(1).value<TaskPriority>(), TaskPriority::low);

    // A key is the item id and the field joined by a colon, so only this cell of A1 turns into a
    // progress bar. The other row keeps its editor.
    table->tableModel()->setUpdatingTaskFieldKeys({"A1:priority"});
    EXPECT_EQ(control(1, Column::priority, "priorityEditor"), nullptr);
    auto* progress = control<QProgressBar>(1, Column::priority, "priorityProgress");
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->accessibleName(), "Updating priority");
    EXPECT_NE(control(0, Column::priority, "priorityEditor"), nullptr);
}

TEST_F(RowControlsTest, LabelsEditor)
{
    auto both = libraryItem("A1", "x");
    both.labels = {RecordLabel::personal, RecordLabel::work};
    auto none = libraryItem("A2", "y");
    none.labels = {};
    show(CaptureType::task, {both, none, libraryItem("A3", "z")});

    QToolButton* editor = control(0, Column::labels, "labelsEditor");
    ASSERT_NE(editor, nullptr);
    // The text follows the order stored in the item, while the menu has a fixed order with Work
    // first. The fixture puts personal first to keep the two apart.
    EXPECT_EQ(editor->text(), "Personal · Work");
    EXPECT_EQ(editor->toolTip(), "Set Work and Personal labels");
    EXPECT_EQ(editor->palette().color(QPalette::ButtonText), palette::highlight());
    EXPECT_EQ(menuTexts(editor), (QStringList{"Work*", "Personal*"}));
    EXPECT_EQ(control(1, Column::labels, "labelsEditor")->text(), "Add label");
    EXPECT_EQ(control(1, Column::labels, "labelsEditor")->palette().color(QPalette::ButtonText),
              palette::secondary());

    QSignalSpy spy(table.get(), &LibraryTableView::labelsChangeRequested);
    // The signal carries the complete new label set, not the label clicked. A3 has the fixture's
    // default of work, so choosing Work leaves an empty list; A2 had none and ends up with
    // personal alone.
    choose(control(2, Column::labels, "labelsEditor"), "Work");
    choose(control(1, Column::labels, "labelsEditor"), "Personal");
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).value<NotionListItem>().id, "A3");
    EXPECT_TRUE(spy.at(0).at(1).value<std::vector<RecordLabel>>().empty());
    EXPECT_EQ(spy.at(1).at(1).value<std::vector<RecordLabel>>(), std::vector<RecordLabel>{RecordLabel::personal});

    table->tableModel()->setUpdatingTaskFieldKeys({"A1:labels"});
    EXPECT_EQ(control(0, Column::labels, "labelsEditor"), nullptr);
    EXPECT_EQ(control<QProgressBar>(0, Column::labels, "labelsProgress")->accessibleName(), "Updating labels");
}

TEST_F(RowControlsTest, EditAndDeleteButtonsOfTasks)
{
    auto working = libraryItem("A2", "Busy agent");
    working.progress = TaskProgress::working;
    // The empty title shows what the accessible names fall back on: "Untitled", not a blank.
    show(CaptureType::task, {libraryItem("A1", ""), working});

    QToolButton* edit = control(0, Column::actions, "editButton");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), "Edit Details");
    EXPECT_EQ(edit->toolTip(), "Edit details");
    EXPECT_EQ(edit->accessibleName(), "Edit details for Untitled");
    EXPECT_TRUE(edit->isEnabled());

    QToolButton* remove = control(0, Column::actions, "deleteButton");
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->toolTip(), "Move to Notion Trash");
    EXPECT_EQ(remove->accessibleName(), "Delete Untitled");
    EXPECT_TRUE(remove->isEnabled());

    QToolButton* blocked = control(1, Column::actions, "deleteButton");
    EXPECT_FALSE(blocked->isEnabled());
    EXPECT_EQ(blocked->toolTip(), "Wait for Codex to finish before deleting");

    QSignalSpy edits(table.get(), &LibraryTableView::editRequested);
    QSignalSpy deletes(table.get(), &LibraryTableView::deleteRequested);
    edit->click();
    remove->click();
    ASSERT_EQ(edits.count(), 1);
    EXPECT_EQ(edits.at(0).at(0).value<NotionListItem>().id, "A1");
    ASSERT_EQ(deletes.count(), 1);
    EXPECT_EQ(deletes.at(0).at(0).value<NotionListItem>().id, "A1");

    // While details are being saved the edit button stays in place but is disabled, unlike the
    // priority and labels editors, which give way to a progress bar. The other row is unaffected.
    table->tableModel()->setUpdatingTaskFieldKeys({"A1:details"});
    EXPECT_FALSE(control(0, Column::actions, "editButton")->isEnabled());
    EXPECT_TRUE(control(1, Column::actions, "editButton")->isEnabled());

    // Deleting swaps the button for a progress bar, so a second click has nothing to hit.
    table->tableModel()->setDeletingItemIDs({"A1"});
    EXPECT_EQ(control(0, Column::actions, "deleteButton"), nullptr);
    auto* progress = control<QProgressBar>(0, Column::actions, "deleteProgress");
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->size(), QSize(24, 24));
}

// Bookmarks share the task table's layout for these controls: the labels cell holds just the
// labels editor, and both buttons sit in the actions cell.
TEST_F(RowControlsTest, BookmarksKeepTheirButtonsInTheActionsColumn)
{
    show(CaptureType::bookmark, {libraryItem("B1", "Docs", CaptureType::bookmark)});
    EXPECT_NE(control(0, Column::labels, "labelsEditor"), nullptr);
    EXPECT_EQ(control(0, Column::labels, "editButton"), nullptr);
    EXPECT_NE(control(0, Column::actions, "editButton"), nullptr);
    EXPECT_EQ(control(0, Column::actions, "deleteButton")->accessibleName(), "Delete Docs");
}

TEST_F(RowControlsTest, LibraryViewAsksBeforeDeletingAndPassesEditsOn)
{
    LibraryView view;
    view.setTasks({libraryItem("A1", "Report")});
    QSignalSpy deletes(&view, &LibraryView::deleteRequested);
    QSignalSpy priorities(&view, &LibraryView::priorityChangeRequested);
    QSignalSpy labels(&view, &LibraryView::labelsChangeRequested);
    LibraryTableView* tasks = view.taskTable();
    LibraryTableModel* model = tasks->tableModel();
    QWidget* cell = tasks->indexWidget(model->index(0, model->section(Column::labels)));
    QWidget* actions = tasks->indexWidget(model->index(0, model->section(Column::actions)));
    // The table's delete request stops at the view, which stores the item for confirmation. The
    // view's own signal stays silent until the user has confirmed, hence the count of zero below.
    actions->findChild<QToolButton*>("deleteButton")->click();
    ASSERT_TRUE(view.state().deleteConfirmationItem);
    EXPECT_EQ(view.state().deleteConfirmationItem->id, "A1");
    EXPECT_EQ(deletes.count(), 0);

    actions->findChild<QToolButton*>("editButton")->click();
    ASSERT_TRUE(view.state().editingItem);

    QWidget* priorityCell = tasks->indexWidget(model->index(0, model->section(Column::priority)));
    // Priority and label changes need no confirmation and pass straight through the view as
    // signals.
    choose(priorityCell->findChild<QToolButton*>("priorityEditor"), "Medium");
    EXPECT_EQ(priorities.count(), 1);
    choose(cell->findChild<QToolButton*>("labelsEditor"), "Personal");
    ASSERT_EQ(labels.count(), 1);
    EXPECT_EQ(labels.at(0).at(1).value<std::vector<RecordLabel>>(),
              (std::vector<RecordLabel>{RecordLabel::work, RecordLabel::personal}));

    view.setDeletingItemIDs({"A1"});
    // Fetched again because a change in the deleting set can remake the row's cells, which would
    // leave the earlier pointer stale.
    cell = tasks->indexWidget(model->index(0, model->section(Column::labels)));
    EXPECT_EQ(cell->findChild<QToolButton*>("deleteButton"), nullptr);
}

// A large library holds controls only for the rows near the view: ten
// thousand rows of widgets would hold hundreds of megabytes.
TEST_F(RowControlsTest, OnlyRowsNearTheViewHoldControls)
{
    std::vector<NotionListItem> items;
    for (int i = 0; i < 2000; ++i) {
        items.push_back(libraryItem(QStringLiteral("T%1").arg(i), QStringLiteral("Task %1").arg(i)));
    }
    show(CaptureType::task, items);
    // The size decides how many rows are near the view, so it is set before the table is shown and
    // counted.
    table->resize(900, 600);
    table->show();
    QApplication::processEvents();

    LibraryTableModel* model = table->tableModel();
    const int labels = model->section(Column::labels);
    // Walks the whole model and not just the neighbourhood of the view, so controls left behind by
    // scrolling are counted as well.
    auto controlledRows = [&] {
        int count = 0;
        for (int row = 0; row < model->rowCount(); ++row) {
            count += table->indexWidget(model->index(row, labels)) != nullptr;
        }
        return count;
    };
    EXPECT_NE(table->indexWidget(model->index(0, labels)), nullptr);
    EXPECT_EQ(table->indexWidget(model->index(1999, labels)), nullptr);
    // The exact number depends on the row height of the platform's style, so the test sets a
    // generous limit that is still far below 2000.
    EXPECT_LT(controlledRows(), 150);

    table->scrollToBottom();
    QApplication::processEvents();
    EXPECT_NE(table->indexWidget(model->index(1999, labels)), nullptr);
    // Scrolling has to release the rows left behind as well as fill the new ones; otherwise a trip
    // through the list would end with controls in every row.
    EXPECT_EQ(table->indexWidget(model->index(0, labels)), nullptr);
    EXPECT_LT(controlledRows(), 150);

    // The controls work as before where they are.
    const int last = table->rowAt(table->viewport()->height() - 1);
    // rowAt gives -1 when no row lies at that height, which would make every index below invalid.
    ASSERT_GE(last, 0);
    QSignalSpy deletes(table.get(), &LibraryTableView::deleteRequested);
    QToolButton* remove = control(last, Column::actions, "deleteButton");
    ASSERT_NE(remove, nullptr);
    remove->click();
    ASSERT_EQ(deletes.size(), 1);
    EXPECT_EQ(deletes.at(0).at(0).value<NotionListItem>().id, model->item(last).id);

    // A view that has no height (not laid out yet, or in a window that is
    // being built) shows no rows, and so holds controls only near its top.
    table->scrollToTop();
    table->resize(900, 0);
    model->setItems(items);
    QApplication::processEvents();
    EXPECT_NE(table->indexWidget(model->index(0, labels)), nullptr);
    EXPECT_LT(controlledRows(), 150);
    table->resize(900, 600);
    QApplication::processEvents();

    // New rows (a reset) start again from the top of the view.
    table->scrollToTop();
    // Five rows fit in the view together, so each of them must have controls.
    model->setItems(std::vector<NotionListItem>(items.begin(), items.begin() + 5));
    for (int row = 0; row < 5; ++row) {
        EXPECT_NE(table->indexWidget(model->index(row, labels)), nullptr) << row;
    }
}

// A new list that keeps most rows where they were (a record added, changed
// or gone, as each store change publishes) is shown without a reset: the
// rows it did not touch keep their controls, and every row in view has
// controls that act on its own item.
TEST_F(RowControlsTest, ARowAddedChangedOrGoneKeepsTheOtherRowsControls)
{
    std::vector<NotionListItem> items;
    for (int i = 0; i < 300; ++i) {
        items.push_back(libraryItem(QStringLiteral("T%1").arg(i), QStringLiteral("Task %1").arg(i)));
    }
    // Works on a copy of the list with one new row at the given position, so the cases do not
    // affect each other.
    const auto added = [&](std::size_t at) {
        std::vector<NotionListItem> next = items;
        next.insert(next.begin() + std::ptrdiff_t(at), libraryItem(QStringLiteral("NEW"), QStringLiteral("New")));
        return next;
    };
    std::vector<NotionListItem> removed = items;
    removed.erase(removed.begin() + 3);
    std::vector<NotionListItem> changed = items;
    changed[2].title = QStringLiteral("Renamed");
    changed[2].labels = {RecordLabel::personal};
    std::vector<NotionListItem> moved = items;
    // Turns the ten rows at positions 1 to 10 by one place: T1 lands at position 10, and T2 to T10
    // each move up one. That is why the touched set of this case names all ten.
    std::rotate(moved.begin() + 1, moved.begin() + 2, moved.begin() + 11);
    std::vector<NotionListItem> several = added(0);
    // With NEW in front, positions 7 and 8 hold T6 and T7, which go. Position 20 then holds T21,
    // the row renamed next, so the touched stretch runs from T0 to T21.
    several.erase(several.begin() + 7, several.begin() + 9);
    several[20].title = QStringLiteral("Renamed");
    // Told as one stretch from the first row to the renamed one.
    std::set<QString> severalTouched{QStringLiteral("NEW")};
    for (int i = 0; i <= 21; ++i)
        severalTouched.insert(QStringLiteral("T%1").arg(i));

    const struct {
        const char* name;
        std::vector<NotionListItem> next;
        std::set<QString> touched;
    } cases[] = {
        {"added at the top", added(0), {"NEW"}},
        {"added in the middle", added(5), {"NEW"}},
        {"added far below the view", added(280), {"NEW"}},
        {"removed", removed, {"T3"}},
        {"changed in place", changed, {"T2"}},
        {"moved down", moved, {"T1", "T2", "T3", "T4", "T5", "T6", "T7", "T8", "T9", "T10"}},
        {"added, removed and changed at once", several, severalTouched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new table filled with the original list, so its update always starts
        // from the same 300 rows.
        show(CaptureType::task, items);
        table->resize(900, 600);
        table->show();
        QApplication::processEvents();
        LibraryTableModel* model = table->tableModel();
        const int labels = model->section(Column::labels);
        // Remembers the labels cell by item id and not by row, since a row number means another
        // item after the update. Rows without controls are left out.
        std::map<QString, QWidget*> before;
        for (int row = 0; row < model->rowCount(); ++row) {
            if (QWidget* cell = table->indexWidget(model->index(row, labels)))
                before[model->item(row).id] = cell;
        }
        // Created after the first fill, so only a reset caused by the update is counted.
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);

        model->setItems(c.next);
        QApplication::processEvents();

        EXPECT_EQ(resets.count(), 0);
        ASSERT_EQ(model->rowCount(), int(c.next.size()));
        const int last = table->rowAt(table->viewport()->height() - 1);
        // Makes sure the positions changed near the top are really in view; with a shorter view
        // the checks on them would be skipped.
        ASSERT_GT(last, 5);
        int controlled = 0;
        for (int row = 0; row < model->rowCount(); ++row) {
            QWidget* cell = table->indexWidget(model->index(row, labels));
            controlled += cell != nullptr;
            const QString id = model->item(row).id;
            if (row > last) {
                continue;
            }
            ASSERT_NE(cell, nullptr) << "row " << row;
            // Rows listed as touched may be remade, and a row that had no controls before has
            // nothing to compare. For the rest the very same widget must still be there.
            if (!c.touched.count(id) && before.count(id)) {
                EXPECT_EQ(cell, before[id]) << id.toStdString() << " kept its controls";
            }
            // A new spy for each row keeps the count at one and the signal at position 0.
            QSignalSpy edits(table.get(), &LibraryTableView::editRequested);
            QToolButton* edit = control(row, Column::actions, "editButton");
            ASSERT_NE(edit, nullptr) << "row " << row;
            edit->click();
            ASSERT_EQ(edits.size(), 1);
            // Compares the whole item, not just the id, so a button still holding the old title or
            // labels of the renamed row would fail.
            EXPECT_EQ(edits.at(0).at(0).value<NotionListItem>(), c.next[std::size_t(row)]) << "row " << row;
        }
        EXPECT_LT(controlled, 150);
    }
}

// A burst of agents' creates reaches the list as one new list with a few
// hundred rows added on top, some changed and some gone further down. It is
// followed stretch by stretch, never with a reset: the current row stays
// with its item, and the update makes controls only for the rows in view,
// their margin coming afterwards. A reset, or the margin made at once,
// held the program's answers back for as long as a window of controls takes.
TEST_F(RowControlsTest, ABurstOfNewRowsMakesControlsForTheRowsInViewAndKeepsTheCurrentRow)
{
    std::vector<NotionListItem> items;
    for (int i = 0; i < 400; ++i)
        items.push_back(libraryItem(QStringLiteral("T%1").arg(i), QStringLiteral("Task %1").arg(i)));
    // The next list: 150 new rows on top, every twentieth old row from the
    // 200th renamed, and five gone.
    std::set<QString> touched;
    // Decides the fate of one old row; an empty result means it is gone. Row 300 matches both
    // rules, and the first one wins, so rows 300 to 304 go and nine rows are renamed: 200, 220 and
    // so on up to 380, without 300. It also notes each touched id as it goes.
    const auto nextRow = [&](const NotionListItem& row, int at) -> std::optional<NotionListItem> {
        if (at >= 300 && at < 305) {
            touched.insert(row.id);
            return std::nullopt;
        }
        if (at >= 200 && at % 20 == 0) {
            touched.insert(row.id);
            NotionListItem renamed = row;
            renamed.title = renamed.title.toString() + QStringLiteral(" renamed");
            return renamed;
        }
        return row;
    };
    // The same change is made twice: once with a builder that reuses the rows of the shown list,
    // once with a plain vector. The update has to behave the same even when no storage is shared.
    for (const bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "a list made from the shown one" : "a list made anew");
        touched.clear();
        show(CaptureType::task, items);
        table->resize(900, 600);
        table->show();
        LibraryTableModel* model = table->tableModel();
        const int labels = model->section(Column::labels);
        const int buttons = model->section(Column::actions);
        // Counts the widgets of row 0 to learn how many cells a row costs, so the limit below
        // follows the table's columns and not a fixed number.
        int cellsPerRow = 0;
        for (int column = 0; column < model->columnCount(); ++column)
            cellsPerRow += table->indexWidget(model->index(0, column)) != nullptr;
        ASSERT_GT(cellsPerRow, 0);
        const auto controlledRows = [&] {
            int count = 0;
            for (int row = 0; row < model->rowCount(); ++row)
                count += table->indexWidget(model->index(row, buttons)) != nullptr;
            return count;
        };
        // The view is at the top, so the last visible row plus one is the number of rows in view,
        // a partly visible one included.
        const int inView = table->rowAt(table->viewport()->height() - 1) + 1;
        ASSERT_GT(inView, 3);
        // Waits for the margin of the original list first. Otherwise cells made late for the old
        // rows would be counted against the update.
        ASSERT_TRUE(tt::test::eventually([&] { return controlledRows() > inView; })) << "the margin is made";
        // Row 2 should end up at row 152, behind the 150 new ones. The test follows it by id,
        // because the row number must change for the item to stay current.
        table->setCurrentIndex(model->index(2, model->section(Column::name)));
        const QString currentID = model->item(2).id;

        const SharedList<NotionListItem> shown = model->items();
        SharedList<NotionListItem>::Builder builder;
        // The builder is told about the shown list before any of its rows are passed to keep(),
        // which takes only rows that are unchanged.
        builder.holdBlocksOf(shown);
        std::vector<NotionListItem> anew;
        for (int n = 0; n < 150; ++n) {
            NotionListItem row = libraryItem(QStringLiteral("NEW%1").arg(n), QStringLiteral("New %1").arg(n));
            touched.insert(row.id);
            if (shared)
                builder.add(row);
            else
                anew.push_back(row);
        }
        for (int at = 0; at < int(shown.size()); ++at) {
            const std::optional<NotionListItem> row = nextRow(shown[std::size_t(at)], at);
            if (!row)
                continue;
            if (!shared)
                anew.push_back(*row);
            else if (*row == shown[std::size_t(at)])
                builder.keep(shown[std::size_t(at)]);
            else
                builder.add(*row);
        }
        const SharedList<NotionListItem> next = shared ? builder.finish() : SharedList<NotionListItem>(anew);
        std::map<QString, QWidget*> before;
        for (int row = 0; row < model->rowCount(); ++row) {
            if (QWidget* cell = table->indexWidget(model->index(row, labels)))
                before[model->item(row).id] = cell;
        }
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        // Installed right before the update, after the table has settled, so it counts only cells
        // that the update makes.
        tt::test::CellsMade made(table->viewport());

        model->showRows(next);

        EXPECT_EQ(resets.count(), 0);
        ASSERT_EQ(model->rowCount(), int(next.size()));
        // Read before the event loop gets a turn, so this is what the update did on the spot. With
        // 3 cells a row and 20 rows in view the limit would be 60; a margin made at once would go
        // over it.
        EXPECT_LE(made.count, cellsPerRow * inView) << cellsPerRow << " cells a row, " << inView << " rows in view";
        ASSERT_TRUE(table->currentIndex().isValid());
        EXPECT_EQ(model->item(table->currentIndex().row()).id, currentID);
        // Then the margin, and every row near the view acts on its own item;
        // the rows the burst left alone kept their controls.
        ASSERT_TRUE(tt::test::eventually([&] { return controlledRows() > inView; }));
        // The loop below expects controls from row 0 down to this row, so it also relies on the
        // view having stayed at the top while rows came in there.
        const int last = table->rowAt(table->viewport()->height() - 1);
        for (int row = 0; row < model->rowCount(); ++row) {
            QWidget* cell = table->indexWidget(model->index(row, labels));
            const QString id = model->item(row).id;
            if (cell && !touched.count(id) && before.count(id)) {
                EXPECT_EQ(cell, before[id]) << id.toStdString() << " kept its controls";
            }
            if (row > last)
                continue;
            ASSERT_NE(cell, nullptr) << "row " << row;
            QSignalSpy edits(table.get(), &LibraryTableView::editRequested);
            QToolButton* edit = control(row, Column::actions, "editButton");
            ASSERT_NE(edit, nullptr) << "row " << row;
            edit->click();
            ASSERT_EQ(edits.size(), 1);
            EXPECT_EQ(edits.at(0).at(0).value<NotionListItem>(), next[std::size_t(row)]) << "row " << row;
        }
        // A tighter limit than in the tests above: the rows pushed far down by the 150 new ones
        // must have given up their controls.
        EXPECT_LT(controlledRows(), 60);
    }
}

// Down from the last row in view while the rows below it still wait for
// their controls (a burst changed them a moment ago): the keyboard lands on
// the same control of the next row, which gets its controls as it comes
// into view, not on the bare cell.
TEST_F(RowControlsTest, DownIntoARowStillWaitingForControlsReachesItsControl)
{
    std::vector<NotionListItem> items;
    for (int i = 0; i < 300; ++i)
        items.push_back(libraryItem(QStringLiteral("T%1").arg(i), QStringLiteral("Task %1").arg(i)));
    show(CaptureType::task, items);
    table->resize(900, 600);
    table->show();
    table->activateWindow();
    // A widget has the keyboard focus only in an active window, so the focus checks below depend
    // on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(table.get()));
    LibraryTableModel* model = table->tableModel();
    const int labels = model->section(Column::labels);
    std::vector<NotionListItem> next;
    for (int n = 0; n < 150; ++n)
        next.push_back(libraryItem(QStringLiteral("NEW%1").arg(n), QStringLiteral("New %1").arg(n)));
    next.insert(next.end(), items.begin(), items.end());
    // The 150 new rows push the old ones, and the controls they had, out of the view. The rows
    // just below the view are now new ones that have none yet.
    model->setItems(next);
    QApplication::processEvents();
    const int last = table->rowAt(table->viewport()->height() - 1);
    ASSERT_GT(last, 0);
    // The precondition of the whole test: if the row below already had controls, the key press
    // would prove nothing about waiting rows.
    ASSERT_EQ(table->indexWidget(model->index(last + 1, labels)), nullptr) << "the row below waits for its controls";

    QToolButton* editor = control(last, Column::labels, "labelsEditor");
    ASSERT_NE(editor, nullptr);
    editor->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(editor->hasFocus());
    // Sent to the focused button and not to the table, as a real key press would be. The table has
    // to pick it up from there and move the current row.
    QTest::keyClick(editor, Qt::Key_Down);

    EXPECT_EQ(table->currentIndex().row(), last + 1);
    QToolButton* below = control(last + 1, Column::labels, "labelsEditor");
    ASSERT_NE(below, nullptr);
    // Asks the application for the focus, which tells the labels button of the new row apart from
    // a table that merely moved its current cell.
    EXPECT_EQ(QApplication::focusWidget(), below);
}
