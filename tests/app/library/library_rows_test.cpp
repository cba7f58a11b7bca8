// The library window sorts its rows only when the rows or their order
// change: every other input (a flag, a status, a busy set) redraws without a
// sort. Sorts are counted, not timed.

#include "app/library/library_state.h"
#include "app/library/library_table_view.h"
#include "app/library/library_view.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLocale>

using namespace tt;

namespace {

NotionListItem row(int n, CaptureType type = CaptureType::task)
{
    NotionListItem item;
    item.id = QStringLiteral("%1-%2").arg(type == CaptureType::task ? "T" : "B").arg(n, 3, 10, QLatin1Char('0'));
    item.title = QStringLiteral("Record %1").arg(n);
    item.type = type;
    item.isDone = n % 5 == 0;
    item.createdAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).addSecs(qint64(n) * 7919 % 86400);
    return item;
}

SharedList<NotionListItem> rows(int count, CaptureType type = CaptureType::task, int first = 1)
{
    std::vector<NotionListItem> made;
    for (int n = first; n < first + count; ++n)
        made.push_back(row(n, type));
    return SharedList<NotionListItem>(std::move(made));
}

QStringList ids(const std::vector<NotionListItem>& items)
{
    QStringList result;
    for (const NotionListItem& item : items)
        result << item.id;
    return result;
}

class LibraryRowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        view.resize(1200, 800);
        view.show();
        view.setTasks(rows(60));
        view.setBookmarks(rows(20, CaptureType::bookmark));
    }

    quint64 sortsDuring(const std::function<void()>& change)
    {
        const quint64 before = LibraryState::sortsMade();
        change();
        return LibraryState::sortsMade() - before;
    }

    LibraryTableView* taskTable()
    {
        for (LibraryTableView* table : view.findChildren<LibraryTableView*>())
            if (table->tableModel()->type() == CaptureType::task)
                return table;
        return nullptr;
    }
    LibraryTableModel* tasks() { return taskTable()->tableModel(); }

    // What the tab lists worked out afresh from the state, as the rows must be.
    QStringList expected(const SharedList<NotionListItem>& items, CaptureType type)
    {
        return ids(view.state().shown(items, type));
    }

    LibraryView view;
};

} // namespace

// A flag, the sync status, the conflicts or a busy set change what the
// window draws but neither its rows nor their order: no sort, and the table
// keeps the very rows it had.
TEST_F(LibraryRowsTest, InputsBesideTheRowsRedrawWithoutASort)
{
    ASSERT_EQ(tasks()->rowCount(), 48); // every fifth is done and hidden
    const std::vector<NotionListItem>* shown = &tasks()->items();
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"syncing", [&] { view.setCloudSyncing(true); }},
        {"not syncing", [&] { view.setCloudSyncing(false); }},
        {"loading", [&] { view.setLibraryLoading(true); }},
        {"loaded", [&] { view.setLibraryLoading(false); }},
        {"sync status", [&] { view.setSyncedToCloud(true, QStringLiteral("Synced")); }},
        {"conflicts", [&] { view.setSyncConflicts({}); }},
        {"completing", [&] { view.setCompletingItemIDs({QStringLiteral("T-001")}); }},
        {"updating", [&] { view.setUpdatingTaskFieldKeys({QStringLiteral("T-002:details")}); }},
        {"deleting", [&] { view.setDeletingItemIDs({QStringLiteral("T-003")}); }},
        {"status line", [&] { view.setStatusMessage(QStringLiteral("Saved.")); }},
    };
    for (const auto& [name, change] : changes) {
        EXPECT_EQ(sortsDuring(change), 0u) << name;
        EXPECT_EQ(&tasks()->items(), shown) << name << ": the table keeps its rows";
    }
    EXPECT_EQ(ids(tasks()->items()), expected(rows(60), CaptureType::task));
}

// Each change of the rows or of what orders or filters them sorts once, and
// the table then lists exactly what the state picks; going back to a tab
// whose rows did not change sorts nothing.
TEST_F(LibraryRowsTest, RowsAndOrderChangesSortOnceEach)
{
    const SharedList<NotionListItem> more = rows(70);
    EXPECT_EQ(sortsDuring([&] { view.setTasks(more); }), 1u);
    EXPECT_EQ(ids(tasks()->items()), expected(more, CaptureType::task));

    // The same contents as a new list are new rows (another revision).
    EXPECT_EQ(sortsDuring([&] { view.setTasks(rows(70)); }), 1u);

    auto* header = taskTable()->horizontalHeader();
    const int nameSection = tasks()->section(LibraryTableModel::Column::name);
    EXPECT_EQ(sortsDuring([&] { header->sectionClicked(nameSection); }), 1u);
    EXPECT_EQ(view.state().taskSortOrder.front().field, ItemComparator::Field::name);
    EXPECT_EQ(ids(tasks()->items()), expected(rows(70), CaptureType::task));

    EXPECT_EQ(sortsDuring([&] { view.setSearchText(QStringLiteral("Record 1")); }), 1u);
    EXPECT_EQ(ids(tasks()->items()), expected(rows(70), CaptureType::task));
    EXPECT_EQ(sortsDuring([&] { view.setSearchText(QStringLiteral("  Record 1 ")); }), 0u)
        << "the same trimmed search";
    EXPECT_EQ(sortsDuring([&] { view.setCompletionFilter(CompletionFilter::all); }), 1u);

    EXPECT_EQ(sortsDuring([&] { view.setSelectedType(CaptureType::bookmark); }), 1u);
    EXPECT_EQ(sortsDuring([&] { view.setSelectedType(CaptureType::task); }), 0u);
    EXPECT_EQ(ids(tasks()->items()), expected(rows(70), CaptureType::task));
}

// A closed window sorts nothing for the rows it is given, and sorts them
// once when it shows again.
TEST_F(LibraryRowsTest, AClosedWindowSortsOnlyWhenShownAgain)
{
    view.hide();
    EXPECT_TRUE(tasks()->items().empty());
    EXPECT_EQ(sortsDuring([&] {
                  view.setTasks(rows(30));
                  view.setCloudSyncing(true);
              }),
              0u);
    EXPECT_EQ(sortsDuring([&] { view.show(); }), 1u);
    EXPECT_EQ(ids(tasks()->items()), expected(rows(30), CaptureType::task));
}
