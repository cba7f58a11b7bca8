// The library window sorts its rows only when the rows or their order
// change: every other input (a flag, a status, a busy set) redraws without a
// sort. Sorts are counted, not timed.

#include "app/library/common/library_state.h"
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

template <typename Rows>
QStringList ids(const Rows& items)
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
        return ids(view.state().shown(items.toVector(), type));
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
    const quint64 shown = tasks()->items().revision();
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
        EXPECT_EQ(tasks()->items().revision(), shown) << name << ": the table keeps its rows";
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

    // The same contents as a new list (a reload that found nothing new)
    // are the same rows.
    EXPECT_EQ(sortsDuring([&] { view.setTasks(rows(70)); }), 0u);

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

// Every reload of the store publishes a new list: one with the same rows
// sorts nothing and leaves the table and its row controls as they are, while
// a list that differs in a single field of one row, even a hidden one,
// sorts once and shows it.
TEST_F(LibraryRowsTest, ANewListOfTheSameRowsKeepsTheTableAndItsControls)
{
    const quint64 shown = tasks()->items().revision();
    QWidget* labels = taskTable()->cellWidget(0, LibraryTableModel::Column::labels);
    ASSERT_NE(labels, nullptr);
    EXPECT_EQ(sortsDuring([&] { view.setTasks(rows(60)); }), 0u);
    EXPECT_EQ(tasks()->items().revision(), shown);
    EXPECT_EQ(taskTable()->cellWidget(0, LibraryTableModel::Column::labels), labels)
        << "the row controls are not made again";

    struct Case {
        const char* name;
        std::function<void(NotionListItem&)> change;
        int rowCount;
    };
    const std::vector<Case> cases = {
        {"a title", [](NotionListItem& item) { item.title = QStringLiteral("Renamed"); }, 48},
        {"a hidden row done no more", [](NotionListItem& item) { item.isDone = false; }, 49},
        {"a creation time", [](NotionListItem& item) { item.createdAt = item.createdAt->addDays(1); }, 48},
    };
    for (const Case& c : cases) {
        std::vector<NotionListItem> changed = rows(60).toVector();
        c.change(changed[4]); // row 5: done, so hidden by default
        const SharedList<NotionListItem> list(std::move(changed));
        EXPECT_EQ(sortsDuring([&] { view.setTasks(list); }), 1u) << c.name;
        EXPECT_EQ(tasks()->rowCount(), c.rowCount) << c.name;
        EXPECT_EQ(ids(tasks()->items()), expected(list, CaptureType::task)) << c.name;
        view.setTasks(rows(60));
    }
}

// A list made from the shown one with a few rows touched (as a change of one
// record brings) is brought up to date without a full sort, and lists
// exactly the rows, in exactly the order, that a full sort gives: under
// each ordering, for a row that moves, arrives, leaves or leaves the filter,
// and for rows that tie on the sort key.
TEST_F(LibraryRowsTest, ATouchedRowIsPlacedWithoutAFullSort)
{
    struct Case {
        const char* name;
        // Changes the rows and answers the identifiers it touched.
        std::function<QStringList(std::vector<NotionListItem>&)> change;
    };
    const auto at = [](std::vector<NotionListItem>& items, const QString& id) -> NotionListItem& {
        return *std::find_if(items.begin(), items.end(), [&](const NotionListItem& item) { return item.id == id; });
    };
    const std::vector<Case> cases = {
        {"a title moving its row",
         [&](std::vector<NotionListItem>& items) {
             at(items, "T-007").title = QStringLiteral("Aardvark");
             at(items, "T-007").createdAt = at(items, "T-007").createdAt->addDays(3);
             return QStringList{"T-007"};
         }},
        {"a new record",
         [](std::vector<NotionListItem>& items) {
             items.insert(items.begin(), row(61));
             items.front().title = QStringLiteral("Record 30");
             return QStringList{"T-061"};
         }},
        {"a deletion",
         [](std::vector<NotionListItem>& items) {
             items.erase(items.begin() + 11);
             return QStringList{"T-012"};
         }},
        {"a record leaving the filter",
         [&](std::vector<NotionListItem>& items) {
             at(items, "T-013").isDone = true;
             return QStringList{"T-013"};
         }},
        {"a hidden record coming back",
         [&](std::vector<NotionListItem>& items) {
             at(items, "T-020").isDone = false;
             return QStringList{"T-020"};
         }},
        {"equal sort keys",
         [&](std::vector<NotionListItem>& items) {
             for (const QString& id : {QStringLiteral("T-003"), QStringLiteral("T-041"), QStringLiteral("T-009")}) {
                 at(items, id).title = QStringLiteral("Same");
                 at(items, id).createdAt = at(items, "T-022").createdAt;
             }
             return QStringList{"T-003", "T-041", "T-009"};
         }},
        {"untouched rows and a record of the other kind",
         [](std::vector<NotionListItem>&) { return QStringList{"T-030", "B-001"}; }},
    };
    const std::vector<std::pair<const char*, ItemComparator>> orders = {
        {"newest first", {ItemComparator::Field::createdAt, ItemComparator::Order::reverse}},
        {"by name", {ItemComparator::Field::name, ItemComparator::Order::forward}},
        {"by name reversed", {ItemComparator::Field::name, ItemComparator::Order::reverse}},
    };
    auto* header = taskTable()->horizontalHeader();
    const int nameSection = tasks()->section(LibraryTableModel::Column::name);
    for (const auto& [orderName, order] : orders) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(orderName) + ": " + c.name);
            const SharedList<NotionListItem> before = rows(60);
            view.setTasks(before);
            const int section = order.field == ItemComparator::Field::name
                ? nameSection
                : tasks()->section(LibraryTableModel::Column::createdDate);
            for (int clicks = 0; clicks < 3 && view.state().taskSortOrder.front() != order; ++clicks)
                header->sectionClicked(section);
            ASSERT_EQ(view.state().taskSortOrder.front(), order);
            ASSERT_EQ(ids(tasks()->items()), expected(before, CaptureType::task));

            std::vector<NotionListItem> changed = before.toVector();
            const QStringList touched = c.change(changed);
            const SharedList<NotionListItem> after(
                std::move(changed), {before.revision(), std::vector<QString>(touched.begin(), touched.end())});
            EXPECT_EQ(sortsDuring([&] { view.setTasks(after); }), 0u);
            EXPECT_EQ(ids(tasks()->items()), expected(after, CaptureType::task));
            EXPECT_EQ(view.state().taskSortOrder.front(), order);
        }
    }
}

// What cannot be placed row by row is sorted whole, and still comes out as
// a full sort gives it: a step from another list than the shown one, a
// touched row that ties with an untouched one in every key (the same
// identifier), and more touched rows than are worth placing one by one.
TEST_F(LibraryRowsTest, WhatCannotBePlacedRowByRowIsSortedWhole)
{
    struct Case {
        const char* name;
        std::function<SharedList<NotionListItem>(const SharedList<NotionListItem>&)> next;
    };
    const std::vector<Case> cases = {
        {"a step from another list",
         [](const SharedList<NotionListItem>& shown) {
             std::vector<NotionListItem> changed = shown.toVector();
             changed[2].title = QStringLiteral("Moved");
             const QString id = changed[2].id;
             return SharedList<NotionListItem>(std::move(changed), {shown.revision() + 1000, {id}});
         }},
        {"a tie with an untouched row",
         [](const SharedList<NotionListItem>& shown) {
             std::vector<NotionListItem> changed = shown.toVector();
             // Identifiers are collated without case, so only the input
             // order tells these two apart.
             NotionListItem twin = changed[5];
             twin.id = twin.id.toLower();
             changed.push_back(twin);
             return SharedList<NotionListItem>(std::move(changed), {shown.revision(), {twin.id}});
         }},
        {"many touched rows",
         [](const SharedList<NotionListItem>& shown) {
             std::vector<NotionListItem> changed = shown.toVector();
             std::vector<QString> touched;
             for (NotionListItem& item : changed) {
                 item.title = item.title.toString() + QStringLiteral(" again");
                 touched.push_back(item.id);
             }
             for (int n = 0; n < 80; ++n)
                 touched.push_back(QStringLiteral("T-x%1").arg(n));
             return SharedList<NotionListItem>(std::move(changed), {shown.revision(), std::move(touched)});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SharedList<NotionListItem> before = rows(60);
        view.setTasks(before);
        const SharedList<NotionListItem> after = c.next(before);
        EXPECT_EQ(sortsDuring([&] { view.setTasks(after); }), 1u);
        EXPECT_EQ(ids(tasks()->items()), expected(after, CaptureType::task));
    }
}
