#pragma once

#include <QCollator>

#include "core/base/enum_traits.h"
#include "core/models/library_items.h"

#include <QString>
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

namespace tt {

// The orders a library list can be shown in.
enum class NotionListItemSort { newest, name, priority, dueDate };
template <>
struct EnumTraits<NotionListItemSort> {
    static constexpr std::array<EnumCase<NotionListItemSort>, 4> cases{{
        {NotionListItemSort::newest, "newest"},
        {NotionListItemSort::name, "name"},
        {NotionListItemSort::priority, "priority"},
        {NotionListItemSort::dueDate, "dueDate"},
    }};
};
// "Newest", "Name", "Priority", "Due Date".
QString displayName(NotionListItemSort sort);
// The hash of the raw value.
size_t qHash(NotionListItemSort sort, size_t seed = 0) noexcept;
// Where a priority sorts: high first, then medium, low, and none last.
int priorityRank(const std::optional<TaskPriority>& priority);

// Sorted copies of library lists. Every order ends with the items' positions
// in the input, so items whose keys tie keep their input order and the
// result never depends on the sorting algorithm.
class NotionListItemOrdering {
public:
    NotionListItemOrdering() = delete;

    // newest: created latest first, items without a creation date last.
    // name: titles in the user's locale, ignoring case and reading digit runs
    //       as numbers ("Item 2" before "Item 10"); equal titles newest first.
    // priority: high, medium, low, none; then earlier due date, undated last;
    //           then newest first.
    // dueDate: earlier due date first, undated last; then newest first.
    static std::vector<NotionListItem> sorted(const std::vector<NotionListItem>& items, NotionListItemSort sort);

    // Priority (high, medium, low, none), then earlier due date with undated
    // last, then input order. Items of any type are sorted alike.
    static std::vector<NotionListItem> tasksByPriorityAndDueDate(const std::vector<NotionListItem>& items);

    // How names compare wherever the user sees them sorted: the user's
    // locale, letter case ignored, digit runs read as numbers.
    static QCollator nameCollator();
};

} // namespace tt
