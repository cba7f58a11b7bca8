#include "app/library/common/library_state.h"
#include "core/library/list_orderings.h"

#include "core/text/text.h"

#include <QLocale>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <bitset>

namespace tt {

namespace {

std::atomic<quint64> sorts{0};

std::size_t slot(CaptureType type)
{
    return type == CaptureType::bookmark ? 1 : 0;
}

int sign(int value)
{
    return (value > 0) - (value < 0);
}

template <typename T>
int threeWay(const T& a, const T& b)
{
    if (a < b) {
        return -1;
    }
    if (b < a) {
        return 1;
    }
    return 0;
}

template <typename T>
std::optional<int> missingRule(const std::optional<T>& a, const std::optional<T>& b)
{
    if (a.has_value() == b.has_value()) {
        return std::nullopt;
    }
    return a.has_value() ? -1 : 1;
}

// Negative, zero or positive as `a` comes before, ties with or comes after
// `b` in a list sorted by `comparators`.
int compareBy(const std::vector<ItemComparator>& comparators, const NotionListItem& a, const NotionListItem& b,
              const QCollator& collator)
{
    for (const ItemComparator& comparator : comparators) {
        const int result = comparator.compare(a, b, collator);
        if (result != 0) {
            return result;
        }
    }
    // Rows the order does not tell apart (created in the same second, say)
    // stand in one order however they were loaded: a sign-in loads them in
    // another.
    return collator.compare(a.id, b.id);
}

// The identifiers a step touched, asked about for every row of a large
// list: a bit per pair of last characters rules out almost every row
// before any comparison of whole texts. A burst's many identifiers are
// looked up in a set instead of one after another.
class TouchedIDs {
public:
    explicit TouchedIDs(const std::vector<QString>& ids) : ids_(ids)
    {
        for (const QString& id : ids) {
            hints_.set(hint(id));
        }
        if (ids.size() > kMostSearched) {
            set_ = QSet<QString>(ids.begin(), ids.end());
        }
    }
    bool contains(const QString& id) const
    {
        if (!hints_.test(hint(id))) {
            return false;
        }
        return ids_.size() > kMostSearched ? set_.contains(id) : std::find(ids_.begin(), ids_.end(), id) != ids_.end();
    }

private:
    static std::size_t hint(const QString& id)
    {
        const qsizetype size = id.size();
        if (size == 0) {
            return 0;
        }
        const unsigned last = id.at(size - 1).unicode();
        const unsigned before = size > 1 ? id.at(size - 2).unicode() : 0u;
        return (last * 31u + before) % 1024u;
    }

    static constexpr std::size_t kMostSearched = 16;
    const std::vector<QString>& ids_;
    std::bitset<1024> hints_;
    QSet<QString> set_;
};

// Beyond this many touched rows, and a quarter of the list, a full pass is
// about as quick. A burst of agents' creates touches a few hundred rows
// between two lists; sorting ten thousand again for each costs the burst
// its slowest answers.
constexpr std::size_t followedRowsLimit = 64;
std::size_t mostFollowedRows(std::size_t listed)
{
    return std::max(followedRowsLimit, listed / 4);
}
// Blocks the rows of a followed list may lie in.
constexpr std::size_t followedBlocksLimit = 256;

} // namespace

QCollator libraryCollator()
{
    return NotionListItemOrdering::nameCollator();
}

std::optional<int> ItemComparator::compareMissingValues(const NotionListItem& a, const NotionListItem& b) const
{
    switch (field) {
    case Field::name:
        return std::nullopt;
    case Field::priority:
        return missingRule(a.priority, b.priority);
    case Field::dueDate:
        return missingRule(a.dueDate, b.dueDate);
    case Field::createdAt:
        return missingRule(a.createdAt, b.createdAt);
    }
    return std::nullopt;
}

int ItemComparator::compare(const NotionListItem& a, const NotionListItem& b) const
{
    return compare(a, b, libraryCollator());
}

int ItemComparator::compare(const NotionListItem& a, const NotionListItem& b, const QCollator& collator) const
{
    if (const auto missing = compareMissingValues(a, b)) {
        return *missing;
    }
    int result = 0;
    switch (field) {
    case Field::name:
        result = sign(collator.compare(a.title, b.title));
        break;
    case Field::priority:
        result = threeWay(priorityRank(a.priority), priorityRank(b.priority));
        break;
    case Field::dueDate:
        // Both present or both absent here; two absent dates are the same.
        result = (a.dueDate && b.dueDate) ? threeWay(*a.dueDate, *b.dueDate) : 0;
        break;
    case Field::createdAt:
        result = (a.createdAt && b.createdAt) ? threeWay(*a.createdAt, *b.createdAt) : 0;
        break;
    }
    if (result == 0) {
        result = sign(collator.compare(a.id, b.id));
    }
    return order == Order::reverse ? -result : result;
}

QString displayTitle(const NotionListItem& item)
{
    return item.title.isEmpty() ? QStringLiteral("Untitled") : item.title.toString();
}

QString LibraryState::query() const
{
    return text::trimmed(searchText).normalized(QString::NormalizationForm_C);
}

bool LibraryState::passes(const NotionListItem& item) const
{
    return passes(item, query());
}

bool LibraryState::passes(const NotionListItem& item, const QString& query) const
{
    if (completionFilter == CompletionFilter::incomplete && item.isDone) {
        return false;
    }
    if (item.type == CaptureType::task && taskStatusFilter == TaskStatusFilter::active &&
        item.progress == TaskProgress::notStarted) {
        return false;
    }
    if (!selectedLabels.empty()) {
        const bool shared = std::any_of(item.labels.begin(), item.labels.end(),
                                        [this](RecordLabel label) { return selectedLabels.count(label) != 0; });
        if (!shared) {
            return false;
        }
    }
    if (query.isEmpty()) {
        return true;
    }
    const auto contains = [&query](const QString& text) {
        return text.normalized(QString::NormalizationForm_C).contains(query, Qt::CaseInsensitive);
    };
    // A title held as UTF-8 is read in place when it and the query are both
    // ASCII, which match alike as Latin-1 and as Unicode whatever their case;
    // otherwise it is converted.
    const bool asciiQuery = std::all_of(query.begin(), query.end(), [](QChar c) { return c.unicode() < 0x80; });
    const auto titleContains = [&](const Utf8Text& title) {
        if (asciiQuery && title.isAscii())
            return QLatin1StringView(title.utf8()).contains(query, Qt::CaseInsensitive);
        return contains(title.toString());
    };
    return titleContains(item.title) || contains(item.taskID()) || contains(item.id);
}

LibraryState::EmptyReason LibraryState::emptyReason(const SharedList<NotionListItem>& items) const
{
    if (items.empty()) {
        return EmptyReason::noRecords;
    }
    // The first filter that alone hides every record names the case: all
    // done under "Incomplete" whatever else is chosen, then the search.
    if (completionFilter == CompletionFilter::incomplete &&
        std::all_of(items.begin(), items.end(), [](const NotionListItem& item) { return item.isDone; })) {
        return EmptyReason::allDone;
    }
    if (!query().isEmpty()) {
        LibraryState unsearched = *this;
        unsearched.searchText.clear();
        if (std::any_of(items.begin(), items.end(),
                        [&unsearched](const NotionListItem& item) { return unsearched.passes(item, QString()); })) {
            return EmptyReason::noSearchMatch;
        }
    }
    return EmptyReason::filteredOut;
}

std::vector<NotionListItem> LibraryState::filtered(const std::vector<NotionListItem>& items) const
{
    const QString matched = query();
    std::vector<NotionListItem> result;
    std::copy_if(items.begin(), items.end(), std::back_inserter(result),
                 [this, &matched](const NotionListItem& item) { return passes(item, matched); });
    return result;
}

std::vector<NotionListItem> LibraryState::sorted(std::vector<NotionListItem> items, CaptureType type) const
{
    std::vector<const NotionListItem*> order;
    order.reserve(items.size());
    for (const NotionListItem& item : items) {
        order.push_back(&item);
    }
    sortRows(order, type);
    std::vector<NotionListItem> result;
    result.reserve(items.size());
    for (const NotionListItem* item : order) {
        result.push_back(*item);
    }
    return result;
}

void LibraryState::sortRows(std::vector<const NotionListItem*>& rows, CaptureType type) const
{
    const std::vector<ItemComparator>& comparators = sortOrder(type);
    if (comparators.empty()) {
        return;
    }
    sorts.fetch_add(1, std::memory_order_relaxed);
    const QCollator collator = libraryCollator();
    const ItemComparator& first = comparators.front();
    // Stable, so that items no comparator tells apart (equal identifiers)
    // keep their input order.
    if (first.field == ItemComparator::Field::name) {
        // Rows keep their titles as UTF-8: each is read into a string once,
        // not at each of the twenty or so comparisons a row takes part in.
        struct Named {
            const NotionListItem* row;
            QString title;
        };
        std::vector<Named> named;
        named.reserve(rows.size());
        for (const NotionListItem* row : rows)
            named.push_back({row, row->title.toString()});
        const bool forward = first.order == ItemComparator::Order::forward;
        std::stable_sort(named.begin(), named.end(), [&](const Named& a, const Named& b) {
            // As the name's comparator: titles first, then the rest in full.
            if (const int byTitle = sign(collator.compare(a.title, b.title)); byTitle != 0)
                return (forward ? byTitle : -byTitle) < 0;
            return compareBy(comparators, *a.row, *b.row, collator) < 0;
        });
        for (std::size_t i = 0; i < named.size(); ++i)
            rows[i] = named[i].row;
        return;
    }
    // The first key of each row read once into a number: a large account's
    // sort compares each row about twenty times, and every comparison would
    // read both rows and compare their dates through several calls into Qt.
    // Only rows whose numbers tie (or that the number cannot stand for) are
    // compared in full.
    struct Keyed {
        const NotionListItem* row;
        qint64 value;
        // 0: `value` orders it; 1: present, compared in full; 2: missing.
        int rank;
    };
    const auto keyOf = [&](const NotionListItem& row) -> Keyed {
        const auto date = [&](const std::optional<QDateTime>& value) -> Keyed {
            if (!value)
                return {&row, 0, 2};
            // Times in UTC compare as their instants; any other kind of
            // time is compared as the full comparison does.
            if (value->isValid() && value->timeSpec() == Qt::UTC)
                return {&row, value->toMSecsSinceEpoch(), 0};
            return {&row, 0, 1};
        };
        switch (first.field) {
        case ItemComparator::Field::priority:
            return row.priority ? Keyed{&row, priorityRank(row.priority), 0} : Keyed{&row, 0, 2};
        case ItemComparator::Field::dueDate:
            return date(row.dueDate);
        case ItemComparator::Field::createdAt:
        case ItemComparator::Field::name:
            break;
        }
        return date(row.createdAt);
    };
    std::vector<Keyed> keyed;
    keyed.reserve(rows.size());
    for (const NotionListItem* row : rows)
        keyed.push_back(keyOf(*row));
    const bool forward = first.order == ItemComparator::Order::forward;
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        // As compareMissingValues(): a row with the value first, whatever
        // the direction.
        if ((a.rank == 2) != (b.rank == 2))
            return a.rank != 2;
        if (a.rank == 0 && b.rank == 0 && a.value != b.value)
            return forward ? a.value < b.value : a.value > b.value;
        return compareBy(comparators, *a.row, *b.row, collator) < 0;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i)
        rows[i] = keyed[i].row;
}

std::vector<NotionListItem> LibraryState::shown(const std::vector<NotionListItem>& items, CaptureType type) const
{
    return sorted(filtered(items), type);
}

quint64 LibraryState::sortsMade()
{
    return sorts.load(std::memory_order_relaxed);
}

LibraryRows::Filter LibraryRows::filterOf(const SharedList<NotionListItem>& items, const LibraryState& state)
{
    return {items.revision(), state.completionFilter, state.taskStatusFilter, state.selectedLabels, state.query()};
}

SharedList<NotionListItem> LibraryRows::shown(const SharedList<NotionListItem>& items, const LibraryState& state,
                                              CaptureType type)
{
    Filter filter = filterOf(items, state);
    const std::vector<ItemComparator>& order = state.sortOrder(type);
    std::optional<Shown>& kept = shown_[slot(type)];
    if (kept && kept->filter == filter && kept->order == order) {
        return kept->rows;
    }
    std::optional<SharedList<NotionListItem>> rows;
    // A followed list keeps the untouched rows of the kept one: they are the
    // items' own rows only if the kept ones were.
    bool sameRows = true;
    if (kept && kept->order == order) {
        Filter keptFilter = kept->filter;
        keptFilter.revision = filter.revision;
        if (keptFilter == filter) {
            rows = followed(*kept, items, state, filter.query);
            sameRows = !rows || kept->sameRows;
        }
    }
    if (!rows) {
        // The rows stay where the list holds them; only the order is made.
        std::vector<const NotionListItem*> order;
        order.reserve(items.size());
        for (const NotionListItem& item : items) {
            if (state.passes(item, filter.query)) {
                order.push_back(&item);
            }
        }
        state.sortRows(order, type);
        SharedList<NotionListItem>::Builder sorted;
        sorted.holdBlocksOf(items);
        sorted.reserve(order.size());
        for (const NotionListItem* item : order) {
            sorted.keep(*item);
        }
        rows = sorted.finish();
    }
    kept = Shown{std::move(filter), order, *rows, sameRows};
    return std::move(*rows);
}

std::optional<SharedList<NotionListItem>> LibraryRows::followed(const Shown& kept,
                                                                 const SharedList<NotionListItem>& items,
                                                                 const LibraryState& state, const QString& query)
{
    const SharedList<NotionListItem>::Step* step = items.step();
    if (step == nullptr || step->from != kept.filter.revision || kept.order.empty() ||
        step->touched.size() > mostFollowedRows(kept.rows.size())) {
        return std::nullopt;
    }
    SharedList<NotionListItem>::Builder rows;
    rows.holdBlocksOf(kept.rows);
    rows.holdBlocksOf(items);
    // The kept rows' blocks stay held while the list is followed; once the
    // items are made afresh (they are, every so many changes), so are these.
    if (rows.blocks() > followedBlocksLimit) {
        return std::nullopt;
    }
    const TouchedIDs touched(step->touched);
    // Where the step says where its rows are and which it replaced, and the
    // kept rows are that list's very rows, no row is read to find them.
    const bool placed = step->known && kept.sameRows;
    const auto replaced = [&](const NotionListItem& row) {
        return placed ? std::binary_search(step->replaced.begin(), step->replaced.end(), &row) : touched.contains(row.id);
    };
    std::vector<const NotionListItem*> added;
    if (placed) {
        for (std::size_t at : step->touchedAt) {
            if (state.passes(items[at], query)) {
                added.push_back(&items[at]);
            }
        }
    } else {
        for (const NotionListItem& item : items) {
            if (touched.contains(item.id) && state.passes(item, query)) {
                added.push_back(&item);
            }
        }
    }
    const QCollator collator = libraryCollator();
    const auto before = [&](const NotionListItem& a, const NotionListItem& b) {
        return compareBy(kept.order, a, b, collator) < 0;
    };
    std::sort(added.begin(), added.end(), [&](const NotionListItem* a, const NotionListItem* b) { return before(*a, *b); });
    // Where a full sort puts rows that tie depends on where they stand in
    // the whole list, which this does not look at.
    for (std::size_t i = 1; i < added.size(); ++i) {
        if (compareBy(kept.order, *added[i - 1], *added[i], collator) == 0) {
            return std::nullopt;
        }
    }
    const SharedList<NotionListItem>& earlier = kept.rows;
    std::vector<std::size_t> places;
    places.reserve(added.size());
    for (const NotionListItem* item : added) {
        auto place = std::lower_bound(earlier.begin(), earlier.end(), *item,
                                      [&](const NotionListItem& row, const NotionListItem& it) { return before(row, it); });
        const std::size_t at = std::size_t(place - earlier.begin());
        for (; place != earlier.end() && compareBy(kept.order, *place, *item, collator) == 0; ++place) {
            if (!replaced(*place)) {
                return std::nullopt;
            }
        }
        places.push_back(at);
    }
    rows.reserve(earlier.size() + added.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < earlier.size(); ++i) {
        for (; next < added.size() && places[next] == i; ++next) {
            rows.keep(*added[next]);
        }
        if (!replaced(earlier[i])) {
            rows.keep(earlier[i]);
        }
    }
    for (; next < added.size(); ++next) {
        rows.keep(*added[next]);
    }
    return rows.finish();
}

void LibraryRows::carryOver(quint64 previous, quint64 current)
{
    for (std::optional<Shown>& kept : shown_) {
        if (kept && kept->filter.revision == previous) {
            kept->filter.revision = current;
            kept->sameRows = false;
        }
    }
    for (std::optional<Counted>& kept : counted_) {
        if (kept && kept->filter.revision == previous)
            kept->filter.revision = current;
    }
}

int LibraryRows::count(const SharedList<NotionListItem>& items, const LibraryState& state, CaptureType type)
{
    Filter filter = filterOf(items, state);
    std::optional<Counted>& kept = counted_[slot(type)];
    if (kept && kept->filter == filter) {
        return kept->count;
    }
    // The rows listed under the same filters are the ones that pass them.
    if (const std::optional<Shown>& listed = shown_[slot(type)]; listed && listed->filter == filter) {
        const int count = int(listed->rows.size());
        kept = Counted{std::move(filter), count};
        return count;
    }
    const QString& matched = filter.query;
    const int count = int(std::count_if(items.begin(), items.end(),
                                        [&](const NotionListItem& item) { return state.passes(item, matched); }));
    kept = Counted{std::move(filter), count};
    return count;
}

const std::vector<ItemComparator>& LibraryState::sortOrder(CaptureType type) const
{
    return type == CaptureType::bookmark ? bookmarkSortOrder : taskSortOrder;
}

void LibraryState::setSortOrder(CaptureType type, std::vector<ItemComparator> order)
{
    (type == CaptureType::bookmark ? bookmarkSortOrder : taskSortOrder) = std::move(order);
}

void LibraryState::toggleLabelFilter(RecordLabel label)
{
    if (selectedLabels.count(label) != 0) {
        selectedLabels.erase(label);
    } else {
        selectedLabels.insert(label);
    }
}

QString LibraryState::labelFilterTitle() const
{
    if (selectedLabels.empty()) {
        return QStringLiteral("All tags");
    }
    if (selectedLabels.size() == 1) {
        return rawValue(*selectedLabels.begin());
    }
    return QString::number(qulonglong(selectedLabels.size())) + QStringLiteral(" tags");
}

} // namespace tt
