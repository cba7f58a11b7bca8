#include "app/library/library_table_view.h"

#include "app/library/library_row_controls.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QScopedValueRollback>
#include <QScrollBar>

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

// Rows on either side of the visible ones that keep their controls, so that
// a short scroll finds them ready.
constexpr int kControlMargin = 40;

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
    connect(model_, &QAbstractItemModel::modelReset, this, qOverload<>(&LibraryTableView::installRowControls));
    connect(model_, &LibraryTableModel::busyStateChanged, this, qOverload<>(&LibraryTableView::installRowControls));
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &LibraryTableView::followViewport);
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

void LibraryTableView::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    followViewport();
}

std::pair<int, int> LibraryTableView::wantedControlRows() const
{
    const int rows = model_->rowCount();
    const int first = std::max(rowAt(0), 0);
    int last = rowAt(viewport()->height() - 1);
    if (last < 0) {
        // The rows end above the bottom of the view, or the view has no
        // height (not laid out yet) and shows none of them.
        last = viewport()->height() > 0 ? rows - 1 : first;
    }
    return {std::max(0, first - kControlMargin), std::min(rows - 1, last + kControlMargin)};
}

void LibraryTableView::removeRowControls(int row)
{
    for (int column = 0; column < model_->columnCount(); ++column) {
        const QModelIndex index = model_->index(row, column);
        if (indexWidget(index)) {
            setIndexWidget(index, nullptr);
        }
    }
}

// The rows changed, or what their controls show: the controls of the
// window are made afresh (a reset has already released the old ones).
void LibraryTableView::installRowControls()
{
    const QScopedValueRollback<bool> following(followingViewport_, true);
    const auto [from, to] = wantedControlRows();
    for (int row = controlledFrom_; row <= std::min(controlledTo_, model_->rowCount() - 1); ++row) {
        if (row < from || row > to) {
            removeRowControls(row);
        }
    }
    controlledFrom_ = from;
    controlledTo_ = to;
    installRowControls(from, to);
}

void LibraryTableView::followViewport()
{
    // Sizing the new rows moves the scroll bar, which calls back here.
    if (followingViewport_) {
        return;
    }
    const QScopedValueRollback<bool> following(followingViewport_, true);
    const auto [from, to] = wantedControlRows();
    const int oldFrom = controlledFrom_;
    const int oldTo = controlledTo_;
    controlledFrom_ = from;
    controlledTo_ = to;
    for (int row = oldFrom; row <= std::min(oldTo, model_->rowCount() - 1); ++row) {
        if (row < from || row > to) {
            removeRowControls(row);
        }
    }
    if (oldTo < oldFrom || to < oldFrom || from > oldTo) {
        installRowControls(from, to);
    } else {
        if (from < oldFrom) {
            installRowControls(from, oldFrom - 1);
        }
        if (to > oldTo) {
            installRowControls(oldTo + 1, to);
        }
    }
}

void LibraryTableView::installRowControls(int from, int to)
{
    RowControlActions actions;
    actions.setPriority = [this](const NotionListItem& item, TaskPriority priority) {
        emit priorityChangeRequested(item, priority);
    };
    actions.setLabels = [this](const NotionListItem& item, std::vector<RecordLabel> labels) {
        emit labelsChangeRequested(item, labels);
    };
    actions.edit = [this](const NotionListItem& item) { emit editRequested(item); };
    actions.requestDelete = [this](const NotionListItem& item) { emit deleteRequested(item); };

    const bool tasks = model_->type() == CaptureType::task;
    const int priority = model_->section(LibraryTableModel::Column::priority);
    const int labels = model_->section(LibraryTableModel::Column::labels);
    const int buttons = model_->section(LibraryTableModel::Column::actions);
    for (int row = from; row <= to; ++row) {
        const NotionListItem& item = model_->item(row);
        const bool detailsBusy = model_->isFieldBusy(item, QStringLiteral("details"));
        const bool deleting = model_->isDeleting(item);
        if (priority >= 0) {
            auto* priorityCell = new QWidget;
            priorityCell->setAutoFillBackground(true);
            auto* priorityLayout = new QHBoxLayout(priorityCell);
            priorityLayout->setContentsMargins(2, 0, 2, 0);
            priorityLayout->addWidget(
                makePriorityEditor(item, model_->isFieldBusy(item, QStringLiteral("priority")), actions, priorityCell));
            priorityLayout->addStretch(1);
            setIndexWidget(model_->index(row, priority), priorityCell);
        }
        // Tasks keep their edit and delete buttons beside the labels;
        // bookmarks have a column of their own for them.
        auto* cell = new QWidget;
        cell->setAutoFillBackground(true);
        auto* cellLayout = new QHBoxLayout(cell);
        cellLayout->setContentsMargins(2, 0, 2, 0);
        cellLayout->setSpacing(6);
        cellLayout->addWidget(makeLabelsEditor(item, model_->isFieldBusy(item, QStringLiteral("labels")), actions, cell));
        if (tasks) {
            cellLayout->addStretch(1);
            cellLayout->addWidget(makeEditButton(item, detailsBusy, actions, cell));
            cellLayout->addWidget(makeDeleteButton(item, deleting, actions, cell));
            setIndexWidget(model_->index(row, labels), cell);
        } else {
            setIndexWidget(model_->index(row, labels), cell);
            auto* actionCell = new QWidget;
            actionCell->setAutoFillBackground(true);
            auto* actionRow = new QHBoxLayout(actionCell);
            actionRow->setContentsMargins(2, 0, 2, 0);
            actionRow->setSpacing(6);
            actionRow->addWidget(makeEditButton(item, detailsBusy, actions, actionCell));
            actionRow->addWidget(makeDeleteButton(item, deleting, actions, actionCell));
            setIndexWidget(model_->index(row, buttons), actionCell);
        }
    }
    for (int row = from; row <= to; ++row) {
        resizeRowToContents(row);
    }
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
