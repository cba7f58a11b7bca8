/*
 * Checks how a LibraryState turns a list of records into the rows a library tab shows. A test
 * typically builds records with libraryItem, sets a filter, search text or sort order on a fresh
 * state, and compares the identifiers that come back. Calling filtered drops records and leaves
 * the rest in input order, sorted arranges a list by the comparators of the tab it is given, and
 * shown does both. The expected lists rely on what libraryItem fills in by default: an open record
 * with the Work label and a creation time, but no priority or due date.
 */
#include "app/library/common/library_state.h"
#include "library_fixtures.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <algorithm>

using namespace tt;
using tt::test::libraryItem;
using tt::test::utc;
using Field = ItemComparator::Field;
using Order = ItemComparator::Order;

namespace {

// Reduces records to their identifiers in list order, so one comparison checks both which records
// came back and how they were arranged.
QStringList ids(const std::vector<NotionListItem>& items)
{
    QStringList result;
    for (const auto& item : items) {
        result << item.id;
    }
    return result;
}

// The default locale is shared by the whole process. Setting it before each test keeps anything
// that depends on it from varying with the machine's settings or with an earlier test.
class LibraryStateTest : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
};

} // namespace

TEST_F(LibraryStateTest, StartsOnTasksNewestFirstHidingDone)
{
    const LibraryState state;
    EXPECT_EQ(state.selectedType, CaptureType::task);
    EXPECT_FALSE(state.showingNewEntry);
    EXPECT_TRUE(state.selectedLabels.empty()) << "no tag filter the user did not choose";
    EXPECT_EQ(state.completionFilter, CompletionFilter::incomplete);
    EXPECT_EQ(state.taskStatusFilter, TaskStatusFilter::all);
    EXPECT_TRUE(state.searchText.isEmpty());
    // Reverse order on the creation time puts the latest record first. Both tabs start with it,
    // but each has its own vector, so changing one later leaves the other alone.
    const std::vector<ItemComparator> newest{{Field::createdAt, Order::reverse}};
    EXPECT_EQ(state.taskSortOrder, newest);
    EXPECT_EQ(state.bookmarkSortOrder, newest);
    EXPECT_FALSE(state.agentLaunchSelection);
    EXPECT_FALSE(state.editingItem);
    EXPECT_FALSE(state.deleteConfirmationItem);
    EXPECT_EQ(state.labelFilterTitle(), "All tags");
}

// The active filter's text names statuses as the table shows them, not enum values: waiting,
// completed and failed tasks are all displayed as Review, so one word stands for three progress
// values.
TEST_F(LibraryStateTest, FilterEnumerationsCarryTheirDisplayTexts)
{
    EXPECT_EQ(rawValue(CompletionFilter::incomplete), "Incomplete");
    EXPECT_EQ(rawValue(CompletionFilter::all), "All");
    EXPECT_EQ(rawValue(TaskStatusFilter::all), "All statuses");
    EXPECT_EQ(rawValue(TaskStatusFilter::active), "Working & Review");
}

// Each record differs from the plain task A1 in the property a case tests, so an identifier
// missing from a result points at the filter that dropped it. Done, progress and labels are
// separate filters, and a record has to pass all of them.
TEST_F(LibraryStateTest, FiltersTable)
{
    auto plain = libraryItem("A1", "Plain task");
    auto unlabelled = libraryItem("A2", "No labels");
    unlabelled.labels = {};
    auto both = libraryItem("A3", "Both labels");
    both.labels = {RecordLabel::personal, RecordLabel::work};
    auto personal = libraryItem("A4", "Personal only");
    personal.labels = {RecordLabel::personal};
    auto done = libraryItem("A5", "Done task");
    done.isDone = true;
    auto working = libraryItem("A6", "Working task");
    working.progress = TaskProgress::working;
    auto waiting = libraryItem("A7", "Waiting task");
    waiting.progress = TaskProgress::waiting;
    auto bookmark = libraryItem("B1", "New bookmark", CaptureType::bookmark);
    // Done and completed are independent. A8 passes the active status filter because of its
    // progress, yet stays hidden until the completion filter is also set to all.
    auto doneCompleted = libraryItem("A8", "Done completed");
    doneCompleted.isDone = true;
    doneCompleted.progress = TaskProgress::completed;
    // The bookmark stands before A8 on purpose of order: results that end in B1, A8 show that
    // filtering keeps the input order and does not group by type.
    const std::vector<NotionListItem> all{plain, unlabelled, both, personal, done, working, waiting, bookmark,
                                          doneCompleted};

    // A case changes a fresh state through its function, then lists the identifiers that should
    // remain.
    struct Case {
        const char* name;
        std::function<void(LibraryState&)> change;
        QStringList expected;
    };
    // Search text is matched against the title, the raw identifier and a task id. For A7 that id
    // is the identifier padded with zeros to eight characters after the prefix, so tack-000000a7
    // finds it alone, while the bare prefix finds every record the other filters let through, the
    // bookmark included.
    const std::vector<Case> cases{
        // The window starts without a tag filter: unlabelled records are listed.
        {"initial state hides done but lists unlabelled", [](LibraryState&) {},
         {"A1", "A2", "A3", "A4", "A6", "A7", "B1"}},
        {"only Work includes Work and Personal",
         [](LibraryState& s) { s.toggleLabelFilter(RecordLabel::work); }, {"A1", "A3", "A6", "A7", "B1"}},
        {"only Personal", [](LibraryState& s) { s.toggleLabelFilter(RecordLabel::personal); }, {"A3", "A4"}},
        {"both labels chosen hides unlabelled",
         [](LibraryState& s) {
             // Chosen labels widen each other: a record needs only one of them. A4 has just
             // Personal and A1 just Work, and both are listed, but A2 has neither and drops out
             // once any label is chosen.
             s.toggleLabelFilter(RecordLabel::work);
             s.toggleLabelFilter(RecordLabel::personal);
         },
         {"A1", "A3", "A4", "A6", "A7", "B1"}},
        {"cleared after choosing lists unlabelled",
         [](LibraryState& s) {
             // Clearing has to return to no filter at all. Selecting both labels instead would
             // still hide the unlabelled A2.
             s.toggleLabelFilter(RecordLabel::personal);
             s.clearLabelFilter();
         },
         {"A1", "A2", "A3", "A4", "A6", "A7", "B1"}},
        {"completion all shows done", [](LibraryState& s) { s.completionFilter = CompletionFilter::all; },
         {"A1", "A2", "A3", "A4", "A5", "A6", "A7", "B1", "A8"}},
        {"active status hides new tasks but not bookmarks",
         [](LibraryState& s) { s.taskStatusFilter = TaskStatusFilter::active; }, {"A6", "A7", "B1"}},
        {"active status with all completion shows completed",
         [](LibraryState& s) {
             // The status filter applies to tasks only, so B1 stays. A5 is done but not started
             // and fails on status, which leaves A8 as the one done record added.
             s.taskStatusFilter = TaskStatusFilter::active;
             s.completionFilter = CompletionFilter::all;
         },
         {"A6", "A7", "B1", "A8"}},
        {"blank search matches everything", [](LibraryState& s) { s.searchText = " \n\t "; },
         {"A1", "A2", "A3", "A4", "A6", "A7", "B1"}},
        {"search title ignores case and surrounding space", [](LibraryState& s) { s.searchText = "  wORKing\n"; },
         {"A6"}},
        {"search task id prefix in lower case finds all", [](LibraryState& s) { s.searchText = "tack-"; },
         {"A1", "A2", "A3", "A4", "A6", "A7", "B1"}},
        {"search task id", [](LibraryState& s) { s.searchText = "tack-000000a7"; }, {"A7"}},
        {"search raw identifier", [](LibraryState& s) { s.searchText = "b1"; }, {"B1"}},
        {"search without match", [](LibraryState& s) { s.searchText = "zzz"; }, {}},
    };
    for (const Case& c : cases) {
        // A new state per case keeps one case's filters from leaking into the next.
        LibraryState state;
        c.change(state);
        EXPECT_EQ(ids(state.filtered(all)), c.expected) << c.name;
    }
}

TEST_F(LibraryStateTest, SearchComparesCanonicalForms)
{
    LibraryState state;
    // The query spells the last letter as e followed by a combining accent, while the title uses
    // the single character for it. They look the same but differ code by code, so both sides need
    // the same normal form before they are compared.
    state.searchText = QStringLiteral("cafe\u0301");
    const std::vector<NotionListItem> items{libraryItem("A1", QStringLiteral("Caf\u00e9 plans"))};
    EXPECT_EQ(ids(state.filtered(items)), QStringList{"A1"});
}

TEST_F(LibraryStateTest, SearchFoldsCaseInAsciiAndBeyond)
{
    // Titles and queries in and beyond ASCII: a letter that folds to an
    // ASCII one (the Kelvin sign to k, the long s to s) finds it, and back.
    const std::vector<NotionListItem> items{libraryItem("A1", QStringLiteral("Kelvin scale")),
                                            libraryItem("A2", QStringLiteral("\u212Aelvin \u017Fcale")),
                                            libraryItem("A3", QStringLiteral("Caf\u00e9 PLANS"))};
    struct Case {
        QString query;
        QStringList expected;
    };
    const std::vector<Case> cases{{QStringLiteral("KELVIN"), {"A1", "A2"}},
                                  {QStringLiteral("\u212Aelvin"), {"A1", "A2"}},
                                  {QStringLiteral("scale"), {"A1", "A2"}},
                                  {QStringLiteral("plans"), {"A3"}},
                                  {QStringLiteral("CAF\u00c9"), {"A3"}},
                                  {QStringLiteral("cafe"), {}}};
    for (const Case& c : cases) {
        LibraryState state;
        state.searchText = c.query;
        EXPECT_EQ(ids(state.filtered(items)), c.expected) << c.query.toStdString();
    }
}

// Trimming for the search must work on a copy. If filtered wrote the trimmed text back, a space
// typed between two words would vanish from the search field before the second word was begun.
TEST_F(LibraryStateTest, SearchKeepsWhatTheUserTyped)
{
    LibraryState state;
    state.searchText = "  tack ";
    (void)state.filtered({libraryItem("A1", "x")});
    EXPECT_EQ(state.searchText, "  tack ");
}

// A toggle adds a label that is absent and removes one that is present. The title follows the size
// of the set: none gives All tags, one gives that label's name, and two give a count.
TEST_F(LibraryStateTest, LabelFilterTitleAndToggling)
{
    LibraryState state;
    state.toggleLabelFilter(RecordLabel::work);
    EXPECT_EQ(state.labelFilterTitle(), "Work");
    state.toggleLabelFilter(RecordLabel::work);
    EXPECT_EQ(state.labelFilterTitle(), "All tags");
    state.toggleLabelFilter(RecordLabel::personal);
    EXPECT_EQ(state.labelFilterTitle(), "Personal");
    state.toggleLabelFilter(RecordLabel::work);
    EXPECT_EQ(state.labelFilterTitle(), "2 tags");
    state.clearLabelFilter();
    EXPECT_TRUE(state.selectedLabels.empty());
    EXPECT_EQ(state.labelFilterTitle(), "All tags");
}

TEST_F(LibraryStateTest, SortOrdersTable)
{
    auto high = libraryItem("C3", "Task 10");
    high.priority = TaskPriority::high;
    high.dueDate = utc(2026, 3, 1);
    high.createdAt = utc(2026, 1, 3);
    // The small t and the 9 are deliberate. Plain character order would put this title after Zulu
    // because of its case, and Task 10 before it because 1 comes before 9.
    auto medium = libraryItem("C1", "task 9");
    medium.priority = TaskPriority::medium;
    medium.createdAt = utc(2026, 1, 1);
    auto low = libraryItem("C2", "Alpha");
    low.priority = TaskPriority::low;
    low.dueDate = utc(2026, 2, 1);
    // The fixture fills in a creation time, so a record without one has to have it removed.
    low.createdAt.reset();
    auto none = libraryItem("C4", "Alpha");
    none.createdAt = utc(2026, 1, 2);
    auto none2 = libraryItem("C5", "Zulu");
    // The same time as C4, so only the identifier can separate the two: C4, C5 forward and C5, C4
    // in reverse.
    none2.createdAt = utc(2026, 1, 2);
    const std::vector<NotionListItem> items{high, medium, low, none, none2};

    struct Case {
        ItemComparator comparator;
        QStringList expected;
    };
    // Reversing turns round the values and the identifier tie-break, but not the place of missing
    // values. By due date, forward gives C2 (February), C3 (March), then the undated C1, C4, C5;
    // reverse gives C3, C2, then C5, C4, C1.
    const std::vector<Case> cases{
        // Numeric-aware, case-insensitive titles; equal titles by identifier.
        {{Field::name, Order::forward}, {"C2", "C4", "C1", "C3", "C5"}},
        {{Field::name, Order::reverse}, {"C5", "C3", "C1", "C4", "C2"}},
        // Records without a priority last in both directions, by identifier.
        {{Field::priority, Order::forward}, {"C3", "C1", "C2", "C4", "C5"}},
        {{Field::priority, Order::reverse}, {"C2", "C1", "C3", "C5", "C4"}},
        // Undated last in both directions; undated among themselves by identifier.
        {{Field::dueDate, Order::forward}, {"C2", "C3", "C1", "C4", "C5"}},
        {{Field::dueDate, Order::reverse}, {"C3", "C2", "C5", "C4", "C1"}},
        // Missing creation time last; equal times by identifier.
        {{Field::createdAt, Order::forward}, {"C1", "C4", "C5", "C3", "C2"}},
        {{Field::createdAt, Order::reverse}, {"C3", "C5", "C4", "C1", "C2"}},
    };
    for (const Case& c : cases) {
        LibraryState state;
        // A single comparator is enough for a complete order, because the tie-break on identifiers
        // is part of the comparator itself.
        state.taskSortOrder = {c.comparator};
        EXPECT_EQ(ids(state.sorted(items, CaptureType::task)), c.expected)
            << int(c.comparator.field) << "/" << int(c.comparator.order);
    }
}

TEST_F(LibraryStateTest, MissingValueRuleIgnoresDirectionAndNeverDecidesNames)
{
    auto dated = libraryItem("A", "a");
    dated.dueDate = utc(2026, 1, 1);
    const auto undated = libraryItem("B", "b");
    // The result is an optional: -1 or 1 when just one record lacks the value, and empty when both
    // have it, which leaves the decision to the values. An order that flipped this rule would move
    // undated records to the top in reverse.
    for (Order order : {Order::forward, Order::reverse}) {
        const ItemComparator byDue{Field::dueDate, order};
        EXPECT_EQ(byDue.compareMissingValues(dated, undated), -1);
        EXPECT_EQ(byDue.compareMissingValues(undated, dated), 1);
        EXPECT_EQ(byDue.compare(dated, undated), -1);
        EXPECT_FALSE(byDue.compareMissingValues(dated, dated));
        // Names have no missing-value rule, so even a dated and an undated record get no answer
        // here. The extra parentheses keep the macro from splitting its argument at the comma
        // inside the braces.
        EXPECT_FALSE((ItemComparator{Field::name, order}.compareMissingValues(dated, undated)));
    }
    EXPECT_EQ((ItemComparator{Field::name, Order::forward}.compare(dated, dated)), 0);
}

TEST_F(LibraryStateTest, EachTabSortsWithItsOwnOrder)
{
    auto older = libraryItem("A", "b", CaptureType::bookmark);
    older.createdAt = utc(2026, 1, 1);
    auto newer = libraryItem("B", "a", CaptureType::bookmark);
    newer.createdAt = utc(2026, 1, 2);
    LibraryState state;
    state.setSortOrder(CaptureType::task, {{Field::name, Order::forward}});
    EXPECT_EQ(ids(state.sorted({older, newer}, CaptureType::bookmark)), (QStringList{"B", "A"}));
    // The order comes from the type passed in, not from the records, which are bookmarks here: by
    // title, a (B) comes before b (A).
    EXPECT_EQ(ids(state.sorted({older, newer}, CaptureType::task)), (QStringList{"B", "A"}));
    state.setSortOrder(CaptureType::bookmark, {{Field::createdAt, Order::forward}});
    // The task order, by title, would give B, A. Getting A, B shows that the bookmark tab uses the
    // order just set for it.
    EXPECT_EQ(ids(state.sorted({newer, older}, CaptureType::bookmark)), (QStringList{"A", "B"}));
    // A new state starts newest first again.
    EXPECT_EQ(ids(LibraryState{}.sorted({older, newer}, CaptureType::bookmark)), (QStringList{"B", "A"}));
}

TEST_F(LibraryStateTest, LaterComparatorsDecideWhenEarlierOnesTie)
{
    // Equal identifiers make a comparator report the same.
    auto first = libraryItem("A", "Same");
    first.priority = TaskPriority::low;
    auto second = libraryItem("A", "Same");
    second.priority = TaskPriority::high;
    LibraryState state;
    // With different identifiers the name comparator would settle the order by itself and priority
    // would never be asked. Here it reports a tie, and the high priority moves the second record
    // to the front.
    state.taskSortOrder = {{Field::name, Order::forward}, {Field::priority, Order::forward}};
    const auto result = state.sorted({first, second}, CaptureType::task);
    EXPECT_EQ(result[0].priority, TaskPriority::high);
}

TEST_F(LibraryStateTest, ShownIsSortedFilteredList)
{
    auto done = libraryItem("A", "a");
    done.isDone = true;
    auto older = libraryItem("B", "b");
    older.createdAt = utc(2025, 1, 1);
    // Keeps the fixture's creation time, which is later than the start of 2025, so it comes before
    // B.
    const auto newer = libraryItem("C", "c");
    EXPECT_EQ(ids(LibraryState{}.shown({done, older, newer}, CaptureType::task)), (QStringList{"C", "B"}));
}

TEST_F(LibraryStateTest, DisplayTitleFallsBackToUntitled)
{
    EXPECT_EQ(displayTitle(libraryItem("A", "")), "Untitled");
    EXPECT_EQ(displayTitle(libraryItem("A", "Plan")), "Plan");
}

// Records created in the same second keep one order under Created Date
// whatever order a sign-in loads them in.
TEST_F(LibraryStateTest, RowsCreatedTogetherKeepOneOrderWhateverTheLoadingOrder)
{
    std::vector<NotionListItem> loaded;
    for (const char* id : {"C3", "A1", "B2", "D4"}) {
        loaded.push_back(libraryItem(QString::fromLatin1(id), QStringLiteral("Same second")));
    }
    LibraryState state;
    state.completionFilter = CompletionFilter::all;
    const QStringList first = ids(state.shown(loaded, CaptureType::task));
    for (int turn = 0; turn < 3; ++turn) {
        // Rotating and then reversing gives different loading orders: C3 A1 B2 D4 becomes A1 B2 D4
        // C3, then C3 D4 B2 A1. With equal times a sort without a tie-break could follow these
        // changes, and rows would jump after a reload.
        std::rotate(loaded.begin(), loaded.begin() + 1, loaded.end());
        EXPECT_EQ(ids(state.shown(loaded, CaptureType::task)), first) << turn;
        std::reverse(loaded.begin(), loaded.end());
        EXPECT_EQ(ids(state.shown(loaded, CaptureType::task)), first) << turn << " reversed";
    }
}
