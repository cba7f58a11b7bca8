/*
 * Sorts copies of library lists by building light entries of position and pointer, sorting those
 * with a chosen comparison, and copying the items out in the resulting order. The comparisons are
 * chained: each key passes its ties to the next, and the last link is byPosition. Since no two
 * entries share a position, no two ever tie, so the unstable std::sort still gives one repeatable
 * result. The input list is never changed.
 */
#include "core/library/list_orderings.h"

#include <QCollator>
#include <QHashFunctions>
#include <QLocale>
#include <algorithm>
#include <functional>

namespace tt {

namespace {

// The pointer refers into the caller's vector, so an entry is valid only while that vector stays
// alive and unmodified.
struct Entry {
    std::size_t position;
    const NotionListItem* item;
};

using Before = std::function<bool(const Entry&, const Entry&)>;

bool byPosition(const Entry& a, const Entry& b)
{
    return a.position < b.position;
}

bool newestFirst(const Entry& a, const Entry& b)
{
    const auto& left = a.item->createdAt;
    const auto& right = b.item->createdAt;
    if (left && right) {
        if (*left != *right) {
            return *left > *right;
        }
        return byPosition(a, b);
    }
    // Exactly one date is present here, so the item that has it goes first; two undated items fall
    // through to their positions.
    if (left || right) {
        return left.has_value();
    }
    return byPosition(a, b);
}

// An earlier due date first, dated before undated; `tie` decides the rest.
bool dueDateThen(const Entry& a, const Entry& b, bool (*tie)(const Entry&, const Entry&))
{
    const auto& left = a.item->dueDate;
    const auto& right = b.item->dueDate;
    if (left && right) {
        if (*left != *right) {
            return *left < *right;
        }
        return tie(a, b);
    }
    if (left || right) {
        return left.has_value();
    }
    return tie(a, b);
}

bool dueDateFirst(const Entry& a, const Entry& b)
{
    return dueDateThen(a, b, newestFirst);
}

// `before` must be a strict ordering, answering false for an entry against itself, because
// std::sort has undefined behaviour otherwise. Sorting entries moves two small fields per swap;
// each item is copied just once, at the end. An empty list gives an empty list.
std::vector<NotionListItem> sortedBy(const std::vector<NotionListItem>& items, const Before& before)
{
    std::vector<Entry> entries;
    entries.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        entries.push_back(Entry{i, &items[i]});
    }
    std::sort(entries.begin(), entries.end(), before);
    std::vector<NotionListItem> result;
    result.reserve(items.size());
    for (const Entry& entry : entries) {
        result.push_back(*entry.item);
    }
    return result;
}

// The user's locale, letter case ignored, digit runs compared as numbers:
// the order a file manager shows names in.
QCollator titleCollator()
{
    // The C locale compares code points and ignores numeric mode; a session
    // without a locale gets the common Unicode order instead.
    QLocale locale;
    if (locale.language() == QLocale::C) {
        locale = QLocale(QLocale::English);
    }
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

} // namespace

int priorityRank(const std::optional<TaskPriority>& priority)
{
    if (!priority) {
        return 3;
    }
    switch (*priority) {
    case TaskPriority::high:
        return 0;
    case TaskPriority::medium:
        return 1;
    case TaskPriority::low:
        return 2;
    }
    // Reached only by a value outside the enumerators, which then sorts together with the items
    // that have no priority.
    return 3;
}

QString displayName(NotionListItemSort sort)
{
    switch (sort) {
    case NotionListItemSort::newest:
        return QStringLiteral("Newest");
    case NotionListItemSort::name:
        return QStringLiteral("Name");
    case NotionListItemSort::priority:
        return QStringLiteral("Priority");
    case NotionListItemSort::dueDate:
        return QStringLiteral("Due Date");
    }
    return {};
}

size_t qHash(NotionListItemSort sort, size_t seed) noexcept
{
    return ::qHash(rawValue(sort), seed);
}

std::vector<NotionListItem> NotionListItemOrdering::sorted(const std::vector<NotionListItem>& items,
                                                           NotionListItemSort sort)
{
    switch (sort) {
    case NotionListItemSort::newest:
        return sortedBy(items, newestFirst);
    case NotionListItemSort::name: {
        const QCollator collator = titleCollator();
        // Titles are kept as UTF-8: each is read into a string once, not at
        // every comparison.
        std::vector<QString> titles;
        // The titles must stay in input order, one per item, because the comparison looks them up
        // by an entry's original position, not its current place in the sort.
        titles.reserve(items.size());
        for (const NotionListItem& item : items)
            titles.push_back(item.title.toString());
        // Capturing by reference is sound because sortedBy finishes sorting before it returns.
        // Titles that differ only in case, such as "Plan" and "plan", compare as 0 and are ordered
        // by creation date.
        return sortedBy(items, [&collator, &titles](const Entry& a, const Entry& b) {
            const int order = collator.compare(titles[a.position], titles[b.position]);
            if (order != 0) {
                return order < 0;
            }
            return newestFirst(a, b);
        });
    }
    case NotionListItemSort::priority:
        return sortedBy(items, [](const Entry& a, const Entry& b) {
            const int left = priorityRank(a.item->priority);
            const int right = priorityRank(b.item->priority);
            if (left != right) {
                return left < right;
            }
            return dueDateFirst(a, b);
        });
    case NotionListItemSort::dueDate:
        return sortedBy(items, dueDateFirst);
    }
    return items;
}

// Unlike sorted() with the priority order, creation dates play no part. Two high tasks due at the
// same moment, the older at position 0 and the newer at 1, keep that order here, while sorted()
// puts the newer one first.
std::vector<NotionListItem> NotionListItemOrdering::tasksByPriorityAndDueDate(const std::vector<NotionListItem>& items)
{
    return sortedBy(items, [](const Entry& a, const Entry& b) {
        const int left = priorityRank(a.item->priority);
        const int right = priorityRank(b.item->priority);
        if (left != right) {
            return left < right;
        }
        return dueDateThen(a, b, byPosition);
    });
}

QCollator NotionListItemOrdering::nameCollator()
{
    return titleCollator();
}

} // namespace tt
