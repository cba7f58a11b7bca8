/*
 * Feeds a Qt table view with a list of tasks or bookmarks and answers, role by role, for the text,
 * symbol, colours and tool tip of each cell. A new list comes in through showRows, which has
 * differences compare it with the shown one and then tells the view of the stretches that changed,
 * or resets it when they cannot be followed. data hands each cell to a helper for its column; the
 * helpers draw on the clock, calendar and source names kept by the setters, while flags reads the
 * busy sets. Ticking a box only emits a request, and the row changes when a later list arrives.
 */
#include "app/library/library_table_model.h"

#include "app/library/common/library_formatting.h"
#include "app/library/common/library_palette.h"
#include "core/selection/source_location_resolver.h"

#include <QBrush>
#include <QFont>

#include <limits>
#include <unordered_map>

namespace tt {

namespace {

namespace palette = library_palette;

// Shown where a source, notes or created date is missing. Due date, priority and labels can be set
// from their cells, so they show a prompt such as "Set date" instead.
const QString kDash = QStringLiteral("—");

// Qt takes a QBrush for the foreground and background roles. Returning a QVariant lets callers
// choose between this and an empty QVariant() in one conditional expression.
QVariant brush(const QColor& color)
{
    return QBrush(color);
}

// Starts from the application's default font at each call and changes only the weight.
QFont mediumFont()
{
    QFont font;
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

// The columns are fixed here for the model's whole life. now_ stays empty until setClock is
// called, so no row has an urgency colour before then, while dates already follow the system
// calendar.
LibraryTableModel::LibraryTableModel(CaptureType type, QObject* parent)
    : QAbstractTableModel(parent), type_(type), columns_(columns(type)), calendar_(UserCalendar::system())
{
}

// The order of this list is the order of the sections: column() indexes it and section() searches
// it. Bookmarks have no agent, status, priority, due date or notes column.
std::vector<LibraryTableModel::Column> LibraryTableModel::columns(CaptureType type)
{
    if (type == CaptureType::bookmark) {
        return {Column::done, Column::name, Column::source, Column::labels, Column::actions, Column::createdDate};
    }
    // The edit and delete buttons have a column of their own in both tables,
    // so the Labels header names only labels.
    return {Column::done,     Column::name,    Column::agent, Column::source, Column::status,       Column::priority,
            Column::dueDate,  Column::notes,   Column::labels, Column::actions, Column::createdDate};
}

QString LibraryTableModel::title(Column column)
{
    switch (column) {
    case Column::done:
        return tr("Done");
    case Column::name:
        return tr("Name");
    case Column::agent:
        return tr("Agent");
    case Column::source:
        return tr("Source");
    case Column::status:
        return tr("Status");
    case Column::priority:
        return tr("Priority");
    case Column::dueDate:
        return tr("Due Date");
    case Column::notes:
        return tr("Notes");
    case Column::labels:
        return tr("Labels");
    case Column::actions:
        return tr("Actions");
    case Column::createdDate:
        return tr("Created Date");
    }
    // Reached only by a value outside the enum. With no default label above, a compiler can warn
    // when a new column is given no title.
    return {};
}

std::optional<ItemComparator::Field> LibraryTableModel::sortField(Column column)
{
    switch (column) {
    case Column::name:
        return ItemComparator::Field::name;
    case Column::priority:
        return ItemComparator::Field::priority;
    case Column::dueDate:
        return ItemComparator::Field::dueDate;
    case Column::createdDate:
        return ItemComparator::Field::createdAt;
    default:
        return std::nullopt;
    }
}

int LibraryTableModel::section(Column column) const
{
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (columns_[i] == column) {
            return int(i);
        }
    }
    // The column is not in this table, as with status in the bookmark table. Source is in both
    // lists, so the source setters below can use the result unchecked.
    return -1;
}

// The new list shares no elements with the shown one, so differences has to tell its rows equal by
// value instead of by address.
void LibraryTableModel::setItems(std::vector<NotionListItem> items)
{
    showRows(SharedList<NotionListItem>(std::move(items)));
}

void LibraryTableModel::showRows(SharedList<NotionListItem> rows)
{
    // The same list again sends no signal at all, not even rowsUpdated.
    if (rows.revision() == items_.revision() && rows.size() == items_.size()) {
        return;
    }
    // A new list mostly keeps the rows of the last one in their order (records
    // added, changed or gone): only the stretches that differ are told about,
    // so that the view keeps its other rows' controls, its selection and its
    // place instead of making them all again after a reset.
    std::optional<std::vector<Stretch>> stretches;
    // To or from an empty list there is no row to keep, so the view is simply reset.
    if (!items_.empty() && !rows.empty()) {
        stretches = differences(rows);
    }
    if (!stretches) {
        beginResetModel();
        items_ = std::move(rows);
        endResetModel();
        return;
    }
    // Told from the bottom up, so that the rows above each stretch are still
    // where the view has them: meanwhile the model lists the shown rows above
    // the stretch and the next list's from it on.
    RowSpans changed;
    int inserted = 0;
    int removed = 0;
    for (auto it = stretches->rbegin(); it != stretches->rend(); ++it) {
        const Stretch& stretch = *it;
        SharedList<NotionListItem> after;
        // The topmost stretch comes last in this loop. Every row above it is equal in both lists,
        // so the next list as a whole is already the right result, and oldFirst equals newFirst.
        if (std::next(it) == stretches->rend()) {
            after = rows;
        } else {
            // For a stretch further down, the shown rows above it are joined to the next list's
            // rows from newFirst on. With oldFirst 5, newFirst 7 and 20 new rows, the joined list
            // holds 5 + 20 - 7 = 18 rows. items_ already has the new rows of the lower stretches,
            // but its rows before oldFirst are still untouched.
            SharedList<NotionListItem>::Builder joined;
            joined.holdBlocksOf(items_);
            joined.holdBlocksOf(rows);
            joined.reserve(stretch.oldFirst + rows.size() - stretch.newFirst);
            for (std::size_t i = 0; i < stretch.oldFirst; ++i) {
                joined.keep(items_[i]);
            }
            for (std::size_t i = stretch.newFirst; i < rows.size(); ++i) {
                joined.keep(rows[i]);
            }
            after = joined.finish();
        }
        const int first = int(stretch.oldFirst);
        const int oldCount = int(stretch.oldCount);
        const int newCount = int(stretch.newCount);
        if (newCount > oldCount) {
            // Only the surplus counts as inserted; the other rows are changed in place below. A
            // stretch at row 5 that goes from 1 row to 3 inserts rows 6 and 7 and then reports row
            // 5 as changed. items_ must be replaced between the begin and end calls, since Qt
            // expects the row count to change exactly there.
            beginInsertRows({}, first + oldCount, first + newCount - 1);
            items_ = std::move(after);
            endInsertRows();
            inserted += newCount - oldCount;
        } else if (oldCount > newCount) {
            // The reverse case: 3 rows at row 5 that become 1 remove rows 6 and 7, and row 5 is
            // then reported as changed.
            beginRemoveRows({}, first + newCount, first + oldCount - 1);
            items_ = std::move(after);
            endRemoveRows();
            removed += oldCount - newCount;
        } else {
            items_ = std::move(after);
        }
        if (const int inPlace = std::min(oldCount, newCount); inPlace > 0) {
            // Sent after items_ is replaced, so that a view asking for these cells at once reads
            // the new rows.
            emit dataChanged(index(first, 0), index(first + inPlace - 1, columnCount() - 1));
        }
        if (newCount > 0) {
            // Put at the front because the loop runs from the bottom up and receivers get the
            // spans top to bottom. Positions are those of the next list and take in inserted rows
            // too; a stretch that only removes rows adds no span.
            changed.emplace(changed.begin(), int(stretch.newFirst), int(stretch.newFirst) + newCount - 1);
        }
    }
    // Equal rows of a list made anew: the list itself is kept all the same.
    items_ = std::move(rows);
    // Sent even when no row differs, with no spans and both counts zero.
    emit rowsUpdated(changed, inserted, removed);
}

// Trims the common start and end, pairs the rows in between that both lists hold, then walks the
// two lists together and collects the runs without a partner. An empty vector means the lists are
// equal; nothing at all means that the caller should reset. Stretches come out top to bottom, with
// at least one kept row between neighbours.
std::optional<std::vector<LibraryTableModel::Stretch>>
LibraryTableModel::differences(const SharedList<NotionListItem>& next) const
{
    const SharedList<NotionListItem>& shown = items_;
    // Lists made from one another share their untouched elements, so most
    // rows are told equal by their address.
    const auto same = [](const NotionListItem& a, const NotionListItem& b) { return &a == &b || a == b; };
    const std::size_t oldSize = shown.size();
    const std::size_t newSize = next.size();
    const std::size_t shorter = std::min(oldSize, newSize);
    std::size_t head = 0;
    while (head < shorter && same(shown[head], next[head])) {
        ++head;
    }
    std::size_t tail = 0;
    // Stopping at shorter - head keeps a row from being counted in both the common start and the
    // common end. For 10 rows with one added at position 4, head is 4 and tail 6, which gives
    // oldEnd 4 and newEnd 5.
    while (tail < shorter - head && same(shown[oldSize - 1 - tail], next[newSize - 1 - tail])) {
        ++tail;
    }
    const std::size_t oldEnd = oldSize - tail;
    const std::size_t newEnd = newSize - tail;
    if (head == oldEnd && head == newEnd) {
        return std::vector<Stretch>{};
    }
    // One list has nothing left between start and end, so this is a single insertion or removal
    // and needs no pairing. The example above gives {4, 0, 4, 1}.
    if (head == oldEnd || head == newEnd) {
        return std::vector<Stretch>{{head, oldEnd - head, head, newEnd - head}};
    }
    // Between the common start and end, a row stays when the other list
    // holds it unchanged: the same element, or (a list made anew) an equal
    // row of the same item. Each staying row knows where its partner is.
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    // Slots count from head, but the values are positions in the full lists. The two arrays must
    // mirror each other: whenever a pair is made or broken, both sides are written.
    std::vector<std::size_t> oldPartner(oldEnd - head, none);
    std::vector<std::size_t> newPartner(newEnd - head, none);
    std::unordered_map<const NotionListItem*, std::size_t> nextAt;
    nextAt.reserve(newEnd - head);
    for (std::size_t j = head; j < newEnd; ++j) {
        nextAt.emplace(&next[j], j);
    }
    for (std::size_t i = head; i < oldEnd; ++i) {
        if (const auto found = nextAt.find(&shown[i]); found != nextAt.end()) {
            oldPartner[i - head] = found->second;
            newPartner[found->second - head] = i;
        }
    }
    // Second pass, by identifier, for rows that do not share an element. If an identifier occurs
    // twice, the later position replaces the earlier one.
    QHash<QString, std::size_t> unmatched;
    for (std::size_t j = head; j < newEnd; ++j) {
        if (newPartner[j - head] == none) {
            unmatched.insert(next[j].id, j);
        }
    }
    for (std::size_t i = head; i < oldEnd && !unmatched.isEmpty(); ++i) {
        if (oldPartner[i - head] != none) {
            continue;
        }
        const auto match = unmatched.constFind(shown[i].id);
        // The row must be equal as a whole: a record edited under the same identifier gets no
        // partner and so is told as changed. The check on newPartner keeps two shown rows from
        // claiming the same new one.
        if (match != unmatched.cend() && newPartner[*match - head] == none && shown[i] == next[*match]) {
            oldPartner[i - head] = *match;
            newPartner[*match - head] = i;
        }
    }
    // The rows that stay are walked in step; each run of rows that do not is
    // one stretch. Where two staying rows differ, one of them moved: the one
    // whose partner is farther away is told gone here and new there.
    std::vector<Stretch> stretches;
    std::size_t i = head;
    std::size_t j = head;
    while (i < oldEnd || j < newEnd) {
        const bool oldStays = i < oldEnd && oldPartner[i - head] != none;
        const bool newStays = j < newEnd && newPartner[j - head] != none;
        if (oldStays && newStays) {
            if (oldPartner[i - head] == j) {
                ++i;
                ++j;
                continue;
            }
            // Neither subtraction can wrap below zero while the pairs mirror each other: a row
            // already walked past either matched in step or had no partner, so the partners of the
            // rows at i and j still lie ahead.
            const std::size_t oldMoved = oldPartner[i - head] - j;
            const std::size_t newMoved = newPartner[j - head] - i;
            // Take A B C D becoming D A B C. A's partner is 1 ahead and D's is 3 ahead, so D loses
            // its partner and is told as new at the top and gone at the bottom, while A, B and C
            // stay. On a tie the shown row gives way.
            if (oldMoved >= newMoved) {
                // Both ends of the pair are cleared; otherwise the moved row's other place would
                // later point back at a row already passed.
                newPartner[oldPartner[i - head] - head] = none;
                oldPartner[i - head] = none;
            } else {
                oldPartner[newPartner[j - head] - head] = none;
                newPartner[j - head] = none;
            }
        }
        Stretch stretch{i, 0, j, 0};
        while (i < oldEnd && oldPartner[i - head] == none) {
            ++i;
        }
        while (j < newEnd && newPartner[j - head] == none) {
            ++j;
        }
        stretch.oldCount = i - stretch.oldFirst;
        stretch.newCount = j - stretch.newFirst;
        if (stretch.oldCount == 0 && stretch.newCount == 0) {
            return std::nullopt; // no partners in step: never so for two lists of unique rows
        }
        // Two moved rows in a row give stretches that touch, and these are joined into one. For A
        // B C becoming C B A, first A and then B is dropped at the top, making one stretch of two
        // removed rows before C. Joined stretches also do not count towards the limit below.
        if (!stretches.empty() && stretches.back().oldFirst + stretches.back().oldCount == stretch.oldFirst &&
            stretches.back().newFirst + stretches.back().newCount == stretch.newFirst) {
            stretches.back().oldCount += stretch.oldCount;
            stretches.back().newCount += stretch.newCount;
            continue;
        }
        // Checked before adding, so 64 stretches are still followed and the 65th leads to a reset.
        if (stretches.size() == kMostStretchesFollowed) {
            return std::nullopt;
        }
        stretches.push_back(stretch);
    }
    return stretches;
}

// flags reads this set to disable the done box of a row being completed, so the cells are reported
// as changed. An empty list is skipped because its last row would be -1.
void LibraryTableModel::setCompletingItemIDs(QSet<QString> ids)
{
    completingItemIDs_ = std::move(ids);
    if (!items_.empty()) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    }
}

// Keys have the form item identifier, colon, field name, as isFieldBusy builds them. Both signals
// are needed: the name cell's flags depend on the "details" key, and the row controls listen for
// busyStateChanged.
void LibraryTableModel::setUpdatingTaskFieldKeys(QSet<QString> keys)
{
    updatingTaskFieldKeys_ = std::move(keys);
    if (!items_.empty()) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    }
    emit busyStateChanged();
}

// No cell's data or flags depend on this set, so only the row controls are told.
void LibraryTableModel::setDeletingItemIDs(QSet<QString> ids)
{
    deletingItemIDs_ = std::move(ids);
    emit busyStateChanged();
}

void LibraryTableModel::setSourceApplications(QHash<QString, QString> names)
{
    // The names can be compared only while they are in use. With a lookup set, the call must go
    // through even for equal names, because sourceApplication prefers the lookup.
    if (!sourceLookup_ && names == sourceApplications_) {
        return;
    }
    sourceLookup_ = {};
    sourceApplications_ = std::move(names);
    if (!items_.empty()) {
        const int section = this->section(Column::source);
        emit dataChanged(index(0, section), index(rowCount() - 1, section));
    }
}

// Names and lookup replace each other. Two functions cannot be compared, so the source column is
// reported as changed at every call.
void LibraryTableModel::setSourceApplicationLookup(SourceApplicationLookup lookup)
{
    sourceApplications_.clear();
    sourceLookup_ = std::move(lookup);
    if (!items_.empty()) {
        const int section = this->section(Column::source);
        emit dataChanged(index(0, section), index(rowCount() - 1, section));
    }
}

// Urgency colours appear in several columns and both date columns use the calendar, so the whole
// table is reported as changed.
void LibraryTableModel::setClock(std::function<QDateTime()> now, UserCalendar calendar)
{
    now_ = std::move(now);
    calendar_ = std::move(calendar);
    if (!items_.empty()) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    }
}

std::optional<QColor> LibraryTableModel::urgencyColor(const NotionListItem& item) const
{
    // No clock yet (the binding gives the model's): nothing is late or due.
    if (!now_) {
        return std::nullopt;
    }
    return taskUrgencyColor(item, now_(), calendar_);
}

int LibraryTableModel::rowCount(const QModelIndex& parent) const
{
    // A table has no child rows, so a valid parent has none. The column count follows the same
    // rule.
    return parent.isValid() ? 0 : int(items_.size());
}

int LibraryTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant LibraryTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        QString text = title(column(section));
        if (titlesOnTwoLines_) {
            // Only the first space becomes a line break: "Due Date" goes on two lines and "Done"
            // stays as it is.
            if (const qsizetype space = text.indexOf(QLatin1Char(' ')); space > 0) {
                text[space] = QLatin1Char('\n');
            }
        }
        return text;
    }
    return {};
}

bool LibraryTableModel::setTitlesOnTwoLines(bool twoLines)
{
    if (titlesOnTwoLines_ == twoLines) {
        return false;
    }
    titlesOnTwoLines_ = twoLines;
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    return true;
}

// A done box whose completion is under way stays checkable but is not enabled, and setData refuses
// cells that are not enabled, so a second tick sends no second request.
Qt::ItemFlags LibraryTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    const NotionListItem& row = item(index.row());
    switch (column(index.column())) {
    case Column::done:
        return isCompleting(row) ? Qt::ItemIsUserCheckable : (Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    case Column::name:
        return isFieldBusy(row, QStringLiteral("details")) ? Qt::NoItemFlags : Qt::ItemIsEnabled;
    default:
        return Qt::ItemIsEnabled;
    }
}

bool LibraryTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::CheckStateRole || column(index.column()) != Column::done ||
        !(flags(index) & Qt::ItemIsEnabled)) {
        return false;
    }
    // A copy: a receiver may change the records, and with them the rows this
    // model shows, before the next receiver reads the row.
    const NotionListItem row = item(index.row());
    Q_UNUSED(value);
    // The box always asks for the opposite of the record's state; the model
    // answers with a refreshed row.
    emit completionToggleRequested(row, !row.isDone);
    // Returns false although the request was sent: the model's own value has not changed, and no
    // dataChanged is due until the record does.
    return false;
}

QVariant LibraryTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const NotionListItem& row = item(index.row());
    // The identifier and the urgency colour belong to the row, so they are answered for any
    // column, including agent and actions, which have no data of their own.
    if (role == ItemIDRole) {
        return row.id;
    }
    if (role == UrgencyColorRole) {
        const auto color = urgencyColor(row);
        return color ? QVariant(*color) : QVariant(QColor());
    }
    switch (column(index.column())) {
    case Column::done:
        return doneData(row, role);
    case Column::name:
        return nameData(row, role);
    case Column::source:
        return sourceData(row, role);
    case Column::status:
        return statusData(row, role);
    case Column::priority:
        return priorityData(row, role);
    case Column::dueDate:
        return dueDateData(row, role);
    case Column::notes:
        return notesData(row, role);
    case Column::labels:
        return labelsData(row, role);
    case Column::createdDate:
        return createdDateData(row, role);
    case Column::agent:
    case Column::actions:
        return {};
    }
    return {};
}

QVariant LibraryTableModel::doneData(const NotionListItem& item, int role) const
{
    const QString title = displayTitle(item);
    switch (role) {
    case Qt::CheckStateRole:
        return item.isDone ? Qt::Checked : Qt::Unchecked;
    case SymbolRole:
        return item.isDone ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square");
    case Qt::ForegroundRole:
        if (item.isDone) {
            return brush(palette::green());
        }
        // An open task's box takes its urgency colour, or the accent colour when nothing is
        // pressing, over a 10% tint of the same colour. A done one is plain green with no tint.
        return brush(urgencyColor(item).value_or(palette::accent()));
    case Qt::BackgroundRole:
        if (item.isDone) {
            return {};
        }
        return brush(palette::withOpacity(urgencyColor(item).value_or(palette::accent()), 0.10));
    case Qt::ToolTipRole:
        return item.isDone ? tr("Mark as incomplete") : tr("Mark as done");
    case Qt::AccessibleTextRole:
        return item.isDone ? QStringLiteral("Mark ") + title + QStringLiteral(" incomplete")
                           : QStringLiteral("Mark ") + title + QStringLiteral(" done");
    default:
        return {};
    }
}

QVariant LibraryTableModel::nameData(const NotionListItem& item, int role) const
{
    const QString title = displayTitle(item);
    // Bookmarks have no due date, so only tasks are ever coloured.
    const auto color = type_ == CaptureType::task ? urgencyColor(item) : std::nullopt;
    switch (role) {
    case Qt::DisplayRole:
        return title;
    case Qt::FontRole:
        return mediumFont();
    case Qt::ForegroundRole:
        return color ? brush(*color) : QVariant();
    case Qt::BackgroundRole:
        return color ? brush(palette::withOpacity(*color, 0.12)) : QVariant();
    case Qt::ToolTipRole:
        return type_ == CaptureType::task ? title : QStringLiteral("Open details for ") + title;
    case Qt::AccessibleTextRole:
        return QStringLiteral("Open details for ") + title;
    default:
        return {};
    }
}

QVariant LibraryTableModel::sourceData(const NotionListItem& item, int role) const
{
    const QString application = sourceApplication(item);
    if (item.source.isEmpty()) {
        // With no link, the application the text was captured from is the
        // record's source.
        switch (role) {
        case Qt::DisplayRole:
            return application.isEmpty() ? kDash : application;
        case Qt::ForegroundRole:
            return brush(application.isEmpty() ? palette::tertiary() : palette::secondary());
        case Qt::ToolTipRole:
            return application.isEmpty() ? QVariant() : QVariant(tr("Captured from %1").arg(application));
        case LineLimitRole:
            return 1;
        default:
            return {};
        }
    }
    const QString source = item.source;
    const std::optional<Url> url = SourceLocationResolver::normalize(source);
    // Text that cannot be normalized and file locations are not links: they get the "doc" symbol
    // and no LinkRole. The cell shows the source as recorded, while LinkRole carries the
    // normalized address.
    const bool isLink = url && url->scheme().toLower() != QLatin1String("file");
    const bool isMail = isLink && (url->scheme() == QLatin1String("message") || url->scheme() == QLatin1String("mid"));
    switch (role) {
    case Qt::DisplayRole:
        return isMail ? tr("Open in Mail") : source;
    case SymbolRole:
        return isMail ? QStringLiteral("envelope") : (isLink ? QStringLiteral("link") : QStringLiteral("doc"));
    case LinkRole:
        return isLink ? QVariant(url->text()) : QVariant();
    case Qt::ForegroundRole:
        return isLink ? brush(palette::accent()) : brush(palette::secondary());
    case Qt::ToolTipRole:
        return application.isEmpty() ? source : tr("Captured from %1: %2").arg(application, source);
    case LineLimitRole:
        return 1;
    default:
        return {};
    }
}

QVariant LibraryTableModel::statusData(const NotionListItem& item, int role) const
{
    const TaskStatus status = taskStatus(item.progress);
    QColor color = palette::secondary();
    QString symbol = QStringLiteral("circle");
    // A ticked task is finished whatever stage its work last reached;
    // calling it "New" would read as work still to start.
    QString text = displayName(status);
    // Being done is tested before the stage, so a finished task still marked as working shows a
    // green "Done". Stages other than working and review keep the grey circle and their own name.
    if (item.isDone) {
        color = palette::green();
        symbol = QStringLiteral("checkmark.circle");
        text = tr("Done");
    } else if (status == TaskStatus::working) {
        color = palette::blue();
        symbol = QStringLiteral("bolt.circle");
    } else if (status == TaskStatus::review) {
        color = palette::orange();
        symbol = QStringLiteral("eye.circle");
    }
    switch (role) {
    case Qt::DisplayRole:
        return text;
    case SymbolRole:
        return symbol;
    case Qt::ForegroundRole:
        return brush(color);
    case Qt::BackgroundRole:
        return brush(palette::withOpacity(color, 0.10));
    case Qt::ToolTipRole:
        return QStringLiteral("Task status: ") + text;
    default:
        return {};
    }
}

QVariant LibraryTableModel::priorityData(const NotionListItem& item, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
        return item.priority ? displayName(*item.priority) : tr("Set");
    case SymbolRole:
        return QStringLiteral("flag");
    case Qt::ForegroundRole:
        return brush(palette::priorityColor(item.priority));
    case Qt::ToolTipRole:
        return tr("Change priority");
    case Qt::AccessibleTextRole:
        return QStringLiteral("Priority, ") + (item.priority ? displayName(*item.priority) : QStringLiteral("not set")) +
               QStringLiteral(". Change priority");
    default:
        return {};
    }
}

QVariant LibraryTableModel::dueDateData(const NotionListItem& item, int role) const
{
    const auto color = urgencyColor(item);
    switch (role) {
    case Qt::DisplayRole:
        return item.dueDate ? abbreviatedDate(calendar_.dayOf(*item.dueDate)) : tr("Set date");
    case SymbolRole:
        return QStringLiteral("calendar");
    case Qt::ForegroundRole:
        // Three cases: an urgent date takes its urgency colour, any other date returns nothing and
        // leaves the colour to the view, and a missing date uses the accent colour for the "Set
        // date" prompt.
        return color ? brush(*color) : (item.dueDate ? QVariant() : brush(palette::accent()));
    case Qt::BackgroundRole:
        return color ? brush(palette::withOpacity(*color, 0.12)) : QVariant();
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
        return item.dueDate ? tr("Change due date") : tr("Set due date");
    default:
        return {};
    }
}

QVariant LibraryTableModel::notesData(const NotionListItem& item, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
        // Lines are run together: the cell shows the first two lines' worth.
        return item.notes.isEmpty() ? kDash : item.notes.toString().simplified();
    case Qt::ForegroundRole:
        return brush(item.notes.isEmpty() ? palette::tertiary() : palette::secondary());
    case Qt::ToolTipRole:
        return item.notes.toString();
    case LineLimitRole:
        return 2;
    default:
        return {};
    }
}

QVariant LibraryTableModel::labelsData(const NotionListItem& item, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
        return item.labels.empty() ? tr("Add label") : labelsText(item.labels);
    case Qt::ForegroundRole:
        return brush(item.labels.empty() ? palette::secondary() : palette::highlight());
    case Qt::ToolTipRole:
        return tr("Set Work and Personal labels");
    default:
        return {};
    }
}

QVariant LibraryTableModel::createdDateData(const NotionListItem& item, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
        return item.createdAt ? abbreviatedDate(calendar_.dayOf(*item.createdAt)) : kDash;
    case Qt::ForegroundRole:
        return brush(item.createdAt ? palette::secondary() : palette::tertiary());
    case Qt::ToolTipRole:
        // The tool tip is converted to the time zone of the same calendar that gives the cell its
        // day, so that the two are worked out on one basis.
        return item.createdAt ? longDateTime(item.createdAt->toTimeZone(calendar_.timeZone))
                              : tr("Created date unavailable");
    default:
        return {};
    }
}

} // namespace tt
