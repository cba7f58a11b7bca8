#include "app/library/library_table_view.h"

#include <QHeaderView>

namespace tt {

namespace {

struct Width {
    int minimum;
    int ideal;
    // Zero: the column takes what is left of the table's width.
    int maximum;
};

Width widthOf(CaptureType type, LibraryTableModel::Column column)
{
    using Column = LibraryTableModel::Column;
    switch (column) {
    case Column::done:
        return {76, 76, 76};
    case Column::name:
        return type == CaptureType::task ? Width{145, 180, 220} : Width{190, 280, 0};
    case Column::agent:
        return {125, 180, 220};
    case Column::source:
        return type == CaptureType::task ? Width{125, 160, 210} : Width{240, 380, 0};
    case Column::status:
        return {92, 105, 120};
    case Column::priority:
        return {90, 100, 115};
    case Column::dueDate:
        return {100, 110, 125};
    case Column::notes:
        return {105, 130, 160};
    case Column::labels:
        return type == CaptureType::task ? Width{175, 195, 220} : Width{100, 120, 145};
    case Column::actions:
        return {88, 88, 88};
    case Column::createdDate:
        return {105, 115, 130};
    }
    return {100, 100, 100};
}

} // namespace

LibraryTableView::LibraryTableView(CaptureType type, QWidget* parent)
    : QTableView(parent), model_(new LibraryTableModel(type, this))
{
    setModel(model_);
    setObjectName(type == CaptureType::task ? QStringLiteral("taskTable") : QStringLiteral("bookmarkTable"));
    setAccessibleName(type == CaptureType::task ? tr("Notion tasks table") : tr("Notion bookmarks table"));
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAlternatingRowColors(false);
    setShowGrid(false);
    setWordWrap(true);
    verticalHeader()->hide();

    QHeaderView* header = horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setMinimumSectionSize(40);
    for (int section = 0; section < model_->columnCount(); ++section) {
        const Width width = widthOf(type, model_->column(section));
        if (width.maximum == 0) {
            header->setSectionResizeMode(section, QHeaderView::Stretch);
        } else if (width.minimum == width.maximum) {
            header->setSectionResizeMode(section, QHeaderView::Fixed);
        } else {
            header->setSectionResizeMode(section, QHeaderView::Interactive);
        }
        setColumnWidth(section, width.ideal);
    }
    // Keep user resizing within each column's bounds.
    connect(header, &QHeaderView::sectionResized, this, [this, type](int section, int, int size) {
        const Width width = widthOf(type, model_->column(section));
        const int bounded = std::max(width.minimum, width.maximum == 0 ? size : std::min(size, width.maximum));
        if (bounded != size) {
            setColumnWidth(section, bounded);
        }
    });
    connect(header, &QHeaderView::sectionClicked, this, &LibraryTableView::onHeaderClicked);
    connect(this, &QAbstractItemView::clicked, this, &LibraryTableView::onCellClicked);
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { resizeRowsToContents(); });
    showSortIndicator();
}

void LibraryTableView::setSortOrder(std::vector<ItemComparator> order)
{
    sortOrder_ = std::move(order);
    showSortIndicator();
}

std::optional<std::vector<ItemComparator>> LibraryTableView::sortOrderAfterClicking(int section) const
{
    if (section < 0 || section >= model_->columnCount()) {
        return std::nullopt;
    }
    const auto field = LibraryTableModel::sortField(model_->column(section));
    if (!field) {
        return std::nullopt;
    }
    if (!sortOrder_.empty() && sortOrder_.front().field == *field) {
        ItemComparator turned = sortOrder_.front();
        turned.order = turned.order == ItemComparator::Order::forward ? ItemComparator::Order::reverse
                                                                      : ItemComparator::Order::forward;
        return std::vector<ItemComparator>{turned};
    }
    return std::vector<ItemComparator>{{*field, ItemComparator::Order::forward}};
}

void LibraryTableView::onHeaderClicked(int section)
{
    const auto order = sortOrderAfterClicking(section);
    // The header moves its indicator on every click; put it back to the
    // order the rows are really in until the window answers.
    showSortIndicator();
    if (order) {
        emit sortOrderChanged(*order);
    }
}

void LibraryTableView::showSortIndicator()
{
    QHeaderView* header = horizontalHeader();
    const QSignalBlocker blocker(header);
    if (sortOrder_.empty()) {
        header->setSortIndicator(-1, Qt::AscendingOrder);
        return;
    }
    const ItemComparator& first = sortOrder_.front();
    for (int section = 0; section < model_->columnCount(); ++section) {
        if (LibraryTableModel::sortField(model_->column(section)) == first.field) {
            header->setSortIndicator(section, first.order == ItemComparator::Order::forward ? Qt::AscendingOrder
                                                                                            : Qt::DescendingOrder);
            return;
        }
    }
    header->setSortIndicator(-1, Qt::AscendingOrder);
}

void LibraryTableView::onCellClicked(const QModelIndex& index)
{
    if (!index.isValid() || !(model_->flags(index) & Qt::ItemIsEnabled)) {
        return;
    }
    switch (model_->column(index.column())) {
    case LibraryTableModel::Column::name:
        emit editRequested(model_->item(index.row()));
        break;
    case LibraryTableModel::Column::source: {
        const QVariant link = model_->data(index, LibraryTableModel::LinkRole);
        if (link.isValid()) {
            emit openURLRequested(link.toString());
        }
        break;
    }
    default:
        break;
    }
}

} // namespace tt
