#pragma once

#include "app/library/common/library_state.h"
#include "core/models/due_date_urgency.h"
#include "core/models/library_items.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tt {

// The rows of the task or the bookmark table, already filtered and sorted
// by the library window. The model never changes a record: ticking a row's
// done box or choosing a row only reports the request, and the rows change
// when the library window hands over the model's refreshed lists.
class LibraryTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum class Column { done, name, agent, source, status, priority, dueDate, notes, labels, actions, createdDate };
    // Stretches of rows, each its first and last row.
    using RowSpans = std::vector<std::pair<int, int>>;

    enum Role {
        // The symbol name a cell shows next to its text ("link", "doc", ...).
        SymbolRole = Qt::UserRole + 1,
        // The address a source cell opens, as text; absent when not clickable.
        LinkRole,
        // The urgency colour of the row (an invalid colour when none).
        UrgencyColorRole,
        // The row's item identifier.
        ItemIDRole,
        // How many lines the cell's text may take before it is cut with an
        // ellipsis (two when absent); the whole text is its tool tip.
        LineLimitRole,
    };

    explicit LibraryTableModel(CaptureType type, QObject* parent = nullptr);

    static std::vector<Column> columns(CaptureType type);
    static QString title(Column column);
    // Titles of two words on two lines, for a font too large for the
    // columns to hold them on one; false when that changed nothing.
    bool setTitlesOnTwoLines(bool twoLines);
    // The field a column sorts by; nothing for columns that cannot be sorted.
    static std::optional<ItemComparator::Field> sortField(Column column);

    CaptureType type() const { return type_; }
    Column column(int section) const { return columns_.at(std::size_t(section)); }
    int section(Column column) const;

    void setItems(std::vector<NotionListItem> items);
    // The rows of a published list; the same list again changes nothing.
    void showRows(SharedList<NotionListItem> rows);
    const SharedList<NotionListItem>& items() const { return items_; }
    const NotionListItem& item(int row) const { return items_.at(std::size_t(row)); }

    void setCompletingItemIDs(QSet<QString> ids);
    void setUpdatingTaskFieldKeys(QSet<QString> keys);
    void setDeletingItemIDs(QSet<QString> ids);
    // The name of the application each row's record came from, by row
    // identifier; rows missing from it came from no application known by name.
    void setSourceApplications(QHash<QString, QString> names);
    // The same as a lookup asked only for the rows drawn, so that a large
    // account's names are not all worked out for each change of its records.
    using SourceApplicationLookup = std::function<QString(const NotionListItem&)>;
    void setSourceApplicationLookup(SourceApplicationLookup lookup);
    QString sourceApplication(const NotionListItem& item) const
    {
        return sourceLookup_ ? sourceLookup_(item) : sourceApplications_.value(item.id);
    }
    // The clock and calendar that urgency is judged by.
    void setClock(std::function<QDateTime()> now, UserCalendar calendar);

    std::optional<QColor> urgencyColor(const NotionListItem& item) const;
    const std::function<QDateTime()>& clock() const { return now_; }
    const UserCalendar& calendar() const { return calendar_; }
    bool isCompleting(const NotionListItem& item) const { return completingItemIDs_.contains(item.id); }
    bool isDeleting(const NotionListItem& item) const { return deletingItemIDs_.contains(item.id); }
    bool isFieldBusy(const NotionListItem& item, const QString& field) const
    {
        return updatingTaskFieldKeys_.contains(item.id + QLatin1Char(':') + field);
    }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A change of the done box is reported, not applied.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

signals:
    // The user asked to mark the item done (true) or not done (false).
    void completionToggleRequested(const tt::NotionListItem& item, bool isDone);
    // A busy set changed: the row controls are to be redrawn.
    void busyStateChanged();
    // A new list was shown without a reset: the rows of `changed` (first
    // and last row of each stretch, in the new list, top to bottom) hold
    // other items than before; rows were told inserted and removed around
    // them, `inserted` and `removed` of them in all.
    void rowsUpdated(const tt::LibraryTableModel::RowSpans& changed, int inserted, int removed);

private:
    // More separate stretches of changed rows than this between two lists
    // and the view is reset: each stretch told apart costs the view a pass
    // over its rows, and so many are a list made anew.
    static constexpr std::size_t kMostStretchesFollowed = 64;
    // Where two lists differ: `oldCount` rows at `oldFirst` of the shown one
    // in place of `newCount` at `newFirst` of the next.
    struct Stretch {
        std::size_t oldFirst;
        std::size_t oldCount;
        std::size_t newFirst;
        std::size_t newCount;
    };
    // Nothing when the lists are not the same rows in the same order around
    // the differences (another sort order, say), or differ in too many places.
    std::optional<std::vector<Stretch>> differences(const SharedList<NotionListItem>& next) const;

    QVariant doneData(const NotionListItem& item, int role) const;
    QVariant nameData(const NotionListItem& item, int role) const;
    QVariant sourceData(const NotionListItem& item, int role) const;
    QVariant statusData(const NotionListItem& item, int role) const;
    QVariant priorityData(const NotionListItem& item, int role) const;
    QVariant dueDateData(const NotionListItem& item, int role) const;
    QVariant notesData(const NotionListItem& item, int role) const;
    QVariant labelsData(const NotionListItem& item, int role) const;
    QVariant createdDateData(const NotionListItem& item, int role) const;

    CaptureType type_;
    bool titlesOnTwoLines_ = false;
    std::vector<Column> columns_;
    SharedList<NotionListItem> items_;
    QSet<QString> completingItemIDs_;
    QSet<QString> updatingTaskFieldKeys_;
    QSet<QString> deletingItemIDs_;
    QHash<QString, QString> sourceApplications_;
    SourceApplicationLookup sourceLookup_;
    std::function<QDateTime()> now_;
    UserCalendar calendar_;
};

} // namespace tt
