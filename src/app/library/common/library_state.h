#pragma once

#include "core/models/account.h"
#include "core/models/capture.h"
#include "core/base/enum_traits.h"
#include "core/models/library_items.h"
#include "app/model/shared_list.h"

#include <QCollator>
#include <QString>
#include <array>
#include <optional>
#include <set>
#include <vector>

namespace tt {

// Whether done records are listed.
enum class CompletionFilter { incomplete, all };
template <>
struct EnumTraits<CompletionFilter> {
    static constexpr std::array<EnumCase<CompletionFilter>, 2> cases{
        {{CompletionFilter::incomplete, "Incomplete"}, {CompletionFilter::all, "All"}}};
};

// Whether tasks that were never started are listed. Bookmarks are never
// affected.
enum class TaskStatusFilter { all, active };
template <>
struct EnumTraits<TaskStatusFilter> {
    static constexpr std::array<EnumCase<TaskStatusFilter>, 2> cases{
        {{TaskStatusFilter::all, "All statuses"}, {TaskStatusFilter::active, "Working & Review"}}};
};

// One sort key of a library table and its direction.
//
// Records missing the key's value (priority, due date, creation time) come
// after every record that has one in both directions; the direction only
// applies between records that both have or both lack the value, and the
// identifier breaks every remaining tie (reversed with the direction).
struct ItemComparator {
    enum class Field { name, priority, dueDate, createdAt };
    enum class Order { forward, reverse };

    Field field = Field::createdAt;
    Order order = Order::forward;

    // Negative: a before b; zero: the same; positive: b before a.
    int compare(const NotionListItem& a, const NotionListItem& b) const;
    // Same, with a collator made once for a whole sort.
    int compare(const NotionListItem& a, const NotionListItem& b, const QCollator& collator) const;
    // -1 or +1 when exactly one of the two lacks the field's value; nothing
    // when that rule does not decide (always nothing for the name).
    std::optional<int> compareMissingValues(const NotionListItem& a, const NotionListItem& b) const;

    bool operator==(const ItemComparator&) const = default;
};

// The collator of titles and identifiers: the user's locale, case ignored,
// digit runs compared as numbers.
QCollator libraryCollator();

// The item and agent chosen in a task's Agent column.
struct AgentLaunchSelection {
    NotionListItem item;
    AIProviderKind provider = AIProviderKind::none;

    bool operator==(const AgentLaunchSelection&) const = default;
};

// What the library window shows and how: the tab, the filters, the search
// text, a sort order per tab, and the items that open its sheets and dialog.
// Plain state with the pure functions that pick and order the rows; the
// window owns one and redraws from it.
struct LibraryState {
    CaptureType selectedType = CaptureType::task;
    bool showingNewEntry = false;
    // Empty: no tag filter until the user picks a label, so that a record
    // without labels is listed and the menu does not look narrowed.
    std::set<RecordLabel> selectedLabels;
    CompletionFilter completionFilter = CompletionFilter::incomplete;
    TaskStatusFilter taskStatusFilter = TaskStatusFilter::all;
    // As typed; only its trimmed form is matched.
    QString searchText;
    std::vector<ItemComparator> taskSortOrder{{ItemComparator::Field::createdAt, ItemComparator::Order::reverse}};
    std::vector<ItemComparator> bookmarkSortOrder{
        {ItemComparator::Field::createdAt, ItemComparator::Order::reverse}};
    std::optional<AgentLaunchSelection> agentLaunchSelection;
    std::optional<NotionListItem> editingItem;
    std::optional<NotionListItem> deleteConfirmationItem;

    // The items passing the completion, status, tag and search filters, in
    // input order.
    std::vector<NotionListItem> filtered(const std::vector<NotionListItem>& items) const;
    bool passes(const NotionListItem& item) const;
    // The search text as items are matched against it.
    QString query() const;
    // passes(), with query() worked out once for many items.
    bool passes(const NotionListItem& item, const QString& query) const;
    // Sorted with the bookmark order for bookmarks and the task order otherwise.
    std::vector<NotionListItem> sorted(std::vector<NotionListItem> items, CaptureType type) const;
    // sorted(), of rows that stay where they are.
    void sortRows(std::vector<const NotionListItem*>& rows, CaptureType type) const;
    // What the tab of `type` lists: sorted(filtered(items), type).
    std::vector<NotionListItem> shown(const std::vector<NotionListItem>& items, CaptureType type) const;

    const std::vector<ItemComparator>& sortOrder(CaptureType type) const;
    void setSortOrder(CaptureType type, std::vector<ItemComparator> order);

    void toggleLabelFilter(RecordLabel label);
    void clearLabelFilter() { selectedLabels.clear(); }
    // "All tags", the one label's name, or the count followed by " tags".
    QString labelFilterTitle() const;

    bool operator==(const LibraryState&) const = default;

    // Why a tab of `items` lists nothing: it has no records, or the
    // filters hide them all. Only meaningful when shown() is empty.
    enum class EmptyReason { noRecords, allDone, noSearchMatch, filteredOut };
    EmptyReason emptyReason(const SharedList<NotionListItem>& items) const;

    // How many sorts of rows this process has made: the library is sorted
    // only when its rows or their order change, and tests count it.
    static quint64 sortsMade();
};

// The rows each tab lists and each tab's count, kept until the records, the
// filters or the order they depend on change: a window redraws for many
// reasons (a flag, a status line), and sorting a large account's rows with
// the locale's collation for each of them is most of what it would cost.
class LibraryRows {
public:
    // What `state` lists of `items` in the tab of `type`.
    SharedList<NotionListItem> shown(const SharedList<NotionListItem>& items, const LibraryState& state,
                                     CaptureType type);
    // How many of `items` pass the filters of `state`.
    int count(const SharedList<NotionListItem>& items, const LibraryState& state, CaptureType type);
    // Forgets everything (a window that lets its rows go).
    void clear() { *this = LibraryRows(); }
    // What was worked out for the list of revision `previous` holds for the
    // list of revision `current` too: a new list with the same items, as a
    // store reload publishes when nothing in it changed.
    void carryOver(quint64 previous, quint64 current);

private:
    struct Filter {
        quint64 revision = 0;
        CompletionFilter completion = CompletionFilter::incomplete;
        TaskStatusFilter status = TaskStatusFilter::all;
        std::set<RecordLabel> labels;
        QString query;
        bool operator==(const Filter&) const = default;
    };
    static Filter filterOf(const SharedList<NotionListItem>& items, const LibraryState& state);
    struct Shown {
        Filter filter;
        std::vector<ItemComparator> order;
        SharedList<NotionListItem> rows;
        // The rows are elements of the list of `filter.revision` itself,
        // not equal rows of another list (see carryOver()).
        bool sameRows = true;
    };
    // The rows of `kept` brought up to `items` by taking out the rows the
    // step of `items` touched and putting their new versions where a full
    // sort would: the order is exactly that of a full sort. Nothing when
    // that cannot be told (no step from the kept list, too many touched
    // rows, two rows no comparator tells apart).
    static std::optional<SharedList<NotionListItem>> followed(const Shown& kept,
                                                              const SharedList<NotionListItem>& items,
                                                              const LibraryState& state, const QString& query);
    struct Counted {
        Filter filter;
        int count = 0;
    };
    // One each for tasks and bookmarks.
    std::optional<Shown> shown_[2];
    std::optional<Counted> counted_[2];
};

// The name a record goes by in texts: its title, or "Untitled".
QString displayTitle(const NotionListItem& item);

} // namespace tt
