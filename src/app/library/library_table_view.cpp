#include "app/library/library_table_view.h"

#include "app/library/library_row_controls.h"
#include "app/widgets/focus_ring.h"
#include "ui/symbols.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QScopedValueRollback>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cmath>
#include <vector>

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
        return {56, 60, 76};
    case Column::name:
        return type == CaptureType::task ? Width{140, 170, 220} : Width{190, 280, 0};
    case Column::agent:
        // Two providers' buttons, one with its conversation symbol.
        return {150, 170, 220};
    case Column::source:
        return type == CaptureType::task ? Width{110, 150, 210} : Width{240, 380, 0};
    case Column::status:
        // "Working" with its symbol in a pill, on one line.
        return {108, 112, 125};
    case Column::priority:
        return {85, 95, 115};
    case Column::dueDate:
        // The calendar and pencil symbols with "10 Dec 2026" on one line.
        return {140, 145, 160};
    case Column::notes:
        return {90, 120, 160};
    case Column::labels:
        // Both labels side by side; the least of all the task columns fits
        // the main window on a 1280-wide screen, a scroll bar beside them.
        return type == CaptureType::task ? Width{120, 160, 220} : Width{100, 120, 145};
    case Column::actions:
        return {88, 88, 88};
    case Column::createdDate:
        return {100, 110, 130};
    }
    return {100, 100, 100};
}

// A title's width in `header` (each of its lines), with room for the sort
// arrow where it shows.
int titleWidth(const QHeaderView* header, const QString& text, bool sorted)
{
    QStyleOptionHeader option;
    option.initFrom(header);
    option.orientation = Qt::Horizontal;
    option.text = text;
    QSize size = header->style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), header);
    if (sorted && header->isSortIndicatorShown())
        size.rwidth() += header->fontMetrics().height() + header->style()->pixelMetric(QStyle::PM_HeaderMargin, &option, header);
    return std::min(size.width(), header->maximumSectionSize());
}

// No column is narrower than its title: a larger font widens the titles
// beyond the widths above.
Width widthFor(const QHeaderView* header, CaptureType type, LibraryTableModel::Column column, int section)
{
    Width width = widthOf(type, column);
    const int title = titleWidth(header, header->model()->headerData(section, Qt::Horizontal).toString(),
                                 header->sortIndicatorSection() == section);
    width.minimum = std::max(width.minimum, title);
    width.ideal = std::max(width.ideal, title);
    if (width.maximum != 0)
        width.maximum = std::max(width.maximum, title);
    return width;
}

constexpr int kPaddingX = 6;
constexpr int kPaddingY = 8;
// Above and below the text of a compact row.
constexpr int kCompactPaddingY = 2;

// The padding above and below a cell's text in a row `height` high.
int paddingYFor(int height, const QFontMetrics& metrics)
{
    return height >= 2 * metrics.lineSpacing() + 2 * kPaddingY ? kPaddingY : kCompactPaddingY;
}

// Draws a cell's symbol and text with room around it, the text cut with an
// ellipsis after the cell's line limit (its tool tip holds all of it), and
// a tinted background as a rounded pill inside the padding.
class LibraryCellDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // A cell with its own control (priority, labels, due date, agent,
        // actions) shows only that: its text drawn underneath would show
        // through the flat control, doubled.
        if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget); view && view->indexWidget(index))
            return;
        if (index.data(Qt::CheckStateRole).isValid()) {
            paintDoneBox(painter, option, index);
            return;
        }
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QFontMetrics metrics(opt.font);
        const int paddingY = paddingYFor(option.rect.height(), metrics);
        const QRect inner = option.rect.adjusted(kPaddingX, paddingY, -kPaddingX, -paddingY);
        const QVariant background = index.data(Qt::BackgroundRole);
        const QVariant foreground = index.data(Qt::ForegroundRole);
        const QColor textColor = foreground.canConvert<QBrush>() ? foreground.value<QBrush>().color()
                                                                 : option.palette.color(QPalette::Text);
        // As many lines as the row has room for (one in a compact row).
        const int lineLimit = std::min(index.data(LibraryTableModel::LineLimitRole).isValid()
                                           ? index.data(LibraryTableModel::LineLimitRole).toInt()
                                           : 2,
                                       std::max(1, inner.height() / metrics.lineSpacing()));
        // The cell wraps the text itself: a line break of its own (a name
        // from Notion may hold one) would draw one line over the next.
        const QString text = opt.text.simplified();
        const QString symbol = index.data(LibraryTableModel::SymbolRole).toString();
        const int symbolSide = symbol.isEmpty() ? 0 : metrics.height();
        // The text and symbol take what they need; a pill hugs them.
        const int textWidth = std::min(inner.width() - (symbolSide ? symbolSide + 5 : 0),
                                       metrics.horizontalAdvance(text) + 1);
        QRect content = inner;
        if (background.canConvert<QBrush>()) {
            const QRect pill(inner.left(), inner.top(), std::min(inner.width(), symbolSide + (symbolSide ? 5 : 0) + textWidth + 12),
                             inner.height());
            QPainterPath path;
            path.addRoundedRect(QRectF(pill), 7, 7);
            painter->fillPath(path, background.value<QBrush>());
            content = pill.adjusted(6, 0, -6, 0);
        }
        painter->setFont(opt.font);
        painter->setPen(textColor);
        const QStringList lines = wrapped(text, opt.font, content.width() - (symbolSide ? symbolSide + 5 : 0), lineLimit);
        const int textHeight = int(lines.size()) * metrics.lineSpacing();
        int y = content.top() + (content.height() - textHeight) / 2;
        int x = content.left();
        if (symbolSide) {
            symbols::paint(*painter, QRectF(x, y + (metrics.lineSpacing() - symbolSide) / 2.0, symbolSide, symbolSide),
                           symbol, textColor);
            x += symbolSide + 5;
        }
        for (const QString& line : lines) {
            painter->drawText(QRect(x, y, content.right() - x + 1, metrics.lineSpacing()),
                              Qt::AlignLeft | Qt::AlignVCenter, line);
            y += metrics.lineSpacing();
        }
        paintFocusRing(painter, option, QRectF(option.rect).adjusted(2.5, 2.5, -2.5, -2.5));
        painter->restore();
    }

    // Where the keyboard is in the table: the style draws no ring around a
    // cell this delegate paints itself.
    static void paintFocusRing(QPainter* painter, const QStyleOptionViewItem& option, const QRectF& around)
    {
        if (!(option.state & QStyle::State_HasFocus))
            return;
        painter->setPen(QPen(option.palette.color(QPalette::Highlight), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(around, 7, 7);
    }

    // The whole done cell ticks the box: it is drawn centred, not where the
    // style would put its own indicator.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override
    {
        const QVariant state = index.data(Qt::CheckStateRole);
        const bool mouse = event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonPress ||
                           event->type() == QEvent::MouseButtonDblClick;
        if (!state.isValid() || !mouse || !(model->flags(index) & Qt::ItemIsEnabled) ||
            !(model->flags(index) & Qt::ItemIsUserCheckable)) {
            return QStyledItemDelegate::editorEvent(event, model, option, index);
        }
        const auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() != Qt::LeftButton || !option.rect.contains(press->position().toPoint())) {
            return false;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto checked = static_cast<Qt::CheckState>(state.toInt()) == Qt::Checked;
            model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
        }
        return true;
    }

    // The done box is the cell's own symbol in its colour on a small tinted
    // square: the style's check indicator drew an empty grey box beside it.
    static void paintDoneBox(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index)
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (option.state & QStyle::State_Selected) {
            painter->fillRect(option.rect, option.palette.brush(QPalette::Highlight));
        }
        const QVariant foreground = index.data(Qt::ForegroundRole);
        const QColor color = foreground.canConvert<QBrush>() ? foreground.value<QBrush>().color()
                                                             : option.palette.color(QPalette::Text);
        const int side = std::min({18, option.rect.width() - 2 * kPaddingX,
                                   option.rect.height() - 2 * paddingYFor(option.rect.height(), option.fontMetrics)});
        const QRectF box(option.rect.center().x() - side / 2.0 + 0.5, option.rect.center().y() - side / 2.0 + 0.5,
                         side, side);
        const QVariant background = index.data(Qt::BackgroundRole);
        if (background.canConvert<QBrush>()) {
            QPainterPath path;
            path.addRoundedRect(box.adjusted(-4, -4, 4, 4), 6, 6);
            painter->fillPath(path, background.value<QBrush>());
        }
        symbols::paint(*painter, box, index.data(LibraryTableModel::SymbolRole).toString(), color);
        paintFocusRing(painter, option, box.adjusted(-5, -5, 5, 5));
        painter->restore();
    }

    // At most `limit` lines of `text` wrapped to `width`, the last one cut
    // with an ellipsis when text is left over.
    static QStringList wrapped(const QString& text, const QFont& font, int width, int limit)
    {
        QStringList lines;
        if (width <= 0 || limit <= 0)
            return lines;
        const QFontMetrics metrics(font);
        QTextLayout layout(text, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        int start = 0;
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            if (int(lines.size()) == limit - 1) {
                lines.append(metrics.elidedText(text.mid(start).trimmed(), Qt::ElideRight, width));
                break;
            }
            lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
            start = line.textStart() + line.textLength();
        }
        layout.endLayout();
        if (lines.isEmpty())
            lines.append(QString());
        return lines;
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(2 * QFontMetrics(option.font).lineSpacing() + 2 * kPaddingY);
        return size;
    }
};

// A row of controls centred in its cell, kept clear of the row's edges.
QWidget* controlCell(std::initializer_list<QWidget*> controls, bool stretchAtEnd = true)
{
    auto* cell = new QWidget;
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(kPaddingX, 2, kPaddingX, 2);
    layout->setSpacing(6);
    for (QWidget* control : controls) {
        control->setParent(cell);
        layout->addWidget(control, 0, Qt::AlignVCenter);
    }
    if (stretchAtEnd)
        layout->addStretch(1);
    return cell;
}
// Rows on either side of the visible ones that keep their controls, so that
// a short scroll finds them ready. Few: a burst of new rows at the top
// gives every one of them new controls, and each row's cost the main thread
// a good part of a millisecond; a longer scroll makes the rows it reaches
// their controls before they are drawn.
constexpr int kControlMargin = 8;
// How long the rows must stay unchanged before the margin's rows get their
// controls. A list that changes every few seconds (agents creating records
// at hundreds a second) makes them only once it settles: each cell the view
// takes in has it lay out and draw all its rows again, and the answers to
// the agents wait meanwhile.
constexpr std::chrono::milliseconds kMarginAfter{2500};

// Rows gathered into runs of neighbours, each run handed on whole: controls
// are made for a run of rows at once.
class RowRuns {
public:
    explicit RowRuns(std::function<void(int, int)> make) : make_(std::move(make)) {}
    void add(int row)
    {
        if (from_ < 0 || row != to_ + 1) {
            end();
            from_ = row;
        }
        to_ = row;
    }
    void end()
    {
        if (from_ >= 0)
            make_(from_, to_);
        from_ = -1;
    }

private:
    std::function<void(int, int)> make_;
    int from_ = -1;
    int to_ = -1;
};

} // namespace

LibraryTableView::LibraryTableView(CaptureType type, QWidget* parent)
    : QTableView(parent), marginFiller_(new QTimer(this)), model_(new LibraryTableModel(type, this))
{
    setModel(model_);
    marginFiller_->setSingleShot(true);
    marginFiller_->setInterval(kMarginAfter);
    connect(marginFiller_, &QTimer::timeout, this, &LibraryTableView::fillMargin);
    setObjectName(type == CaptureType::task ? QStringLiteral("taskTable") : QStringLiteral("bookmarkTable"));
    setAccessibleName(type == CaptureType::task ? tr("Notion tasks table") : tr("Notion bookmarks table"));
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { keyboardMoved(now); });
    // The row's controls are flat: the style shows nothing of the focus on
    // them (the cells the table draws itself have their own ring).
    showFocusRingWithin(this);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the table for the window's next control; the arrow keys
    // move between cells.
    setTabKeyNavigation(false);
    setAlternatingRowColors(false);
    setShowGrid(false);
    setWordWrap(true);
    setItemDelegate(new LibraryCellDelegate(this));
    verticalHeader()->hide();
    // Every row the same height: two lines of text with room above and
    // below, so rows never touch and a long note never runs into the next.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(standardRowHeight());

    QHeaderView* header = horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setMinimumSectionSize(40);
    for (int section = 0; section < model_->columnCount(); ++section) {
        const Width width = widthFor(horizontalHeader(), type, model_->column(section), section);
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
        const Width width = widthFor(horizontalHeader(), type, model_->column(section), section);
        const int bounded = std::max(width.minimum, width.maximum == 0 ? size : std::min(size, width.maximum));
        if (bounded != size) {
            setColumnWidth(section, bounded);
        }
    });
    connect(header, &QHeaderView::sectionClicked, this, &LibraryTableView::onHeaderClicked);
    connect(this, &QAbstractItemView::clicked, this, &LibraryTableView::onCellClicked);
    connect(model_, &QAbstractItemModel::modelReset, this, qOverload<>(&LibraryTableView::installRowControls));
    connect(model_, &LibraryTableModel::busyStateChanged, this, qOverload<>(&LibraryTableView::installRowControls));
    connect(model_, &LibraryTableModel::rowsUpdated, this, &LibraryTableView::followUpdatedRows);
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
            // The sorted column's title has its arrow beside it now.
            fitColumns();
            return;
        }
    }
    header->setSortIndicator(-1, Qt::AscendingOrder);
}

int LibraryTableView::standardRowHeight() const
{
    return std::max(2 * fontMetrics().lineSpacing(), 28) + 2 * kPaddingY;
}

int LibraryTableView::compactRowHeight() const
{
    // The row's controls are 28 high.
    return std::max(fontMetrics().lineSpacing(), 28) + 2 * kCompactPaddingY;
}

void LibraryTableView::setCompactRows(bool compact)
{
    if (compact == compactRows_)
        return;
    compactRows_ = compact;
    verticalHeader()->setDefaultSectionSize(compact ? compactRowHeight() : standardRowHeight());
}

void LibraryTableView::setAgentButtonState(AgentButtonState state)
{
    agentState_ = std::move(state);
    installRowControls();
}

void LibraryTableView::setDueDateSaver(TaskDueDateEditor::SaveDueDate save)
{
    saveDueDate_ = std::move(save);
    // Editors made with the old saver go; the next pass makes new ones.
    const int dueDate = model_->section(LibraryTableModel::Column::dueDate);
    for (int row = 0; dueDate >= 0 && row < model_->rowCount(); ++row)
        setIndexWidget(model_->index(row, dueDate), nullptr);
    installRowControls();
}

QWidget* LibraryTableView::cellWidget(int row, LibraryTableModel::Column column) const
{
    const int section = model_->section(column);
    if (section < 0 || row < 0 || row >= model_->rowCount())
        return nullptr;
    return indexWidget(model_->index(row, section));
}

void LibraryTableView::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    fitColumns();
    followViewport();
}

bool LibraryTableView::stretchColumns(int available)
{
    // A stretching column takes what the others leave, but not less than
    // its least: in a window too narrow for every column's least the
    // table scrolls sideways instead of cutting a name to a few letters.
    int least = 0;
    std::vector<int> stretching;
    for (int section = 0; section < model_->columnCount(); ++section) {
        const Width width = widthFor(horizontalHeader(), model_->type(), model_->column(section), section);
        least += width.minimum;
        if (width.maximum == 0)
            stretching.push_back(section);
    }
    if (stretching.empty())
        return false;
    const bool room = available >= least;
    QHeaderView* header = horizontalHeader();
    for (const int section : stretching) {
        if (room) {
            header->setSectionResizeMode(section, QHeaderView::Stretch);
        } else if (header->sectionResizeMode(section) == QHeaderView::Stretch || columnWidth(section) < widthFor(horizontalHeader(), model_->type(), model_->column(section), section).minimum) {
            header->setSectionResizeMode(section, QHeaderView::Interactive);
            setColumnWidth(section, widthFor(horizontalHeader(), model_->type(), model_->column(section), section).minimum);
        }
    }
    return true;
}

void LibraryTableView::fitTitles(int available)
{
    // A larger font widens the titles past the columns' widths: where the
    // table would scroll sideways to show them whole, a title of two words
    // takes two lines.
    int least = 0;
    for (int section = 0; section < model_->columnCount(); ++section) {
        const LibraryTableModel::Column column = model_->column(section);
        least += std::max(widthOf(model_->type(), column).minimum,
                          titleWidth(horizontalHeader(), LibraryTableModel::title(column),
                                     horizontalHeader()->sortIndicatorSection() == section));
    }
    if (model_->setTitlesOnTwoLines(least > available))
        updateGeometries();
}

void LibraryTableView::fitColumns()
{
    // A table whose columns all have a most they take is fitted into the
    // window's width: each column gives up (or takes) its share of the
    // difference between its ideal width and its least (or most), so that
    // the actions at the end of a row stay in view without scrolling.
    const int available = viewport()->width();
    fitTitles(available);
    if (stretchColumns(available))
        return; // a stretching column takes up the difference itself
    std::vector<Width> widths;
    int ideal = 0;
    int least = 0;
    int most = 0;
    for (int section = 0; section < model_->columnCount(); ++section) {
        const Width width = widthFor(horizontalHeader(), model_->type(), model_->column(section), section);
        widths.push_back(width);
        ideal += width.ideal;
        least += width.minimum;
        most += width.maximum;
    }
    if (available <= 0 || widths.empty())
        return;
    const bool shrinking = available < ideal;
    const int room = shrinking ? ideal - least : most - ideal;
    const double share = room <= 0 ? 0.0
                                   : std::clamp(double(shrinking ? ideal - available : available - ideal) / room, 0.0, 1.0);
    std::vector<int> fitted;
    int total = 0;
    for (const Width& width : widths) {
        const int slack = shrinking ? width.ideal - width.minimum : width.maximum - width.ideal;
        const int change = int(std::lround(slack * share));
        fitted.push_back(shrinking ? width.ideal - change : width.ideal + change);
        total += fitted.back();
    }
    // The pixels rounding left over go to (or come from) the first columns
    // that have them to give.
    const int target = std::clamp(available, least, most);
    for (std::size_t i = 0; i < fitted.size() && total != target; ++i) {
        const int step = std::clamp(target - total, widths[i].minimum - fitted[i], widths[i].maximum - fitted[i]);
        fitted[i] += step;
        total += step;
    }
    for (std::size_t i = 0; i < fitted.size(); ++i)
        setColumnWidth(int(i), fitted[i]);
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

std::pair<int, int> LibraryTableView::rowsInView() const
{
    const auto [from, to] = wantedControlRows();
    const int first = std::max(rowAt(0), 0);
    const int last = rowAt(viewport()->height() - 1);
    return {std::max(from, first), last < 0 ? to : std::min(to, last)};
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
    makeRowControls(from, to);
}

void LibraryTableView::makeRowControls(int from, int to)
{
    const auto [shownFrom, shownTo] = rowsInView();
    const int current = currentIndex().isValid() ? currentIndex().row() : -1;
    bool owed = false;
    RowRuns now([this](int first, int last) { installRowControls(first, last); });
    for (int row = from; row <= to; ++row) {
        if ((row >= shownFrom && row <= shownTo) || row == current) {
            now.add(row);
            continue;
        }
        now.end();
        // Controls of another item (or of the item as it was) must not be
        // pressed meanwhile.
        removeRowControls(row);
        owed = true;
    }
    now.end();
    // A list that changes again before then puts the margin off again.
    if (owed || marginFiller_->isActive())
        marginFiller_->start();
}

void LibraryTableView::fillMargin()
{
    if (followingViewport_)
        return;
    const QScopedValueRollback<bool> following(followingViewport_, true);
    const auto [from, to] = wantedControlRows();
    installMissingControls(from, to, rowsInView());
}

void LibraryTableView::installMissingControls(int from, int to, std::pair<int, int> passedBy)
{
    const int buttons = model_->section(LibraryTableModel::Column::actions);
    RowRuns missing([this](int first, int last) { installRowControls(first, last); });
    for (int row = from; row <= to; ++row) {
        if ((row < passedBy.first || row > passedBy.second) && !indexWidget(model_->index(row, buttons)))
            missing.add(row);
        else
            missing.end();
    }
    missing.end();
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
        makeRowControls(from, to);
    } else {
        if (from < oldFrom) {
            makeRowControls(from, oldFrom - 1);
        }
        if (to > oldTo) {
            makeRowControls(oldTo + 1, to);
        }
    }
    // Rows of the margin still waiting for theirs come into view.
    const auto [shownFrom, shownTo] = rowsInView();
    installMissingControls(shownFrom, shownTo, {1, 0});
}

void LibraryTableView::followUpdatedRows(const LibraryTableModel::RowSpans& changed, int inserted, int removed)
{
    // The controls of unchanged rows moved with their rows; only the rows
    // that hold other items, and rows the window now reaches, get new ones.
    const QScopedValueRollback<bool> following(followingViewport_, true);
    const auto [from, to] = wantedControlRows();
    const int rows = model_->rowCount();
    const int buttons = model_->section(LibraryTableModel::Column::actions);
    const bool none = controlledTo_ < controlledFrom_;
    // Rows that held controls moved up by at most the rows removed, down by
    // at most those inserted.
    const int scanFrom = std::max(0, none ? from : std::min(controlledFrom_ - removed, from));
    const int scanTo = std::min(rows - 1, none ? to : std::max(controlledTo_ + inserted, to));
    controlledFrom_ = from;
    controlledTo_ = to;
    auto stretch = changed.begin();
    RowRuns wanting([this](int first, int last) { makeRowControls(first, last); });
    for (int row = scanFrom; row <= scanTo; ++row) {
        while (stretch != changed.end() && stretch->second < row)
            ++stretch;
        const bool other = stretch != changed.end() && stretch->first <= row;
        if (row < from || row > to) {
            wanting.end();
            removeRowControls(row);
        } else if (other || !indexWidget(model_->index(row, buttons))) {
            wanting.add(row);
        } else {
            wanting.end();
        }
    }
    wanting.end();
}

void LibraryTableView::installRowControls(int from, int to)
{
    // Controls are made afresh; the focus stays at the stop it was at.
    const std::optional<std::pair<int, int>> focused = focusedStop();
    RowControlActions actions;
    actions.setPriority = [this](const NotionListItem& item, TaskPriority priority) {
        emit priorityChangeRequested(item, priority);
    };
    actions.setLabels = [this](const NotionListItem& item, std::vector<RecordLabel> labels) {
        emit labelsChangeRequested(item, labels);
    };
    actions.edit = [this](const NotionListItem& item) { emit editRequested(item); };
    actions.requestDelete = [this](const NotionListItem& item) { emit deleteRequested(item); };

    AgentButtonActions agentActions;
    agentActions.selectLaunch = [this](AgentLaunchSelection selection) { emit agentLaunchRequested(selection); };
    agentActions.openAgentConversation = [this](const NotionListItem& item, AIProviderKind provider) {
        emit openAgentConversationRequested(item, provider);
    };

    using Column = LibraryTableModel::Column;
    const int priority = model_->section(Column::priority);
    const int labels = model_->section(Column::labels);
    const int buttons = model_->section(Column::actions);
    const int agent = model_->section(Column::agent);
    const int dueDate = model_->section(Column::dueDate);
    for (int row = from; row <= to; ++row) {
        const NotionListItem& item = model_->item(row);
        const bool detailsBusy = model_->isFieldBusy(item, QStringLiteral("details"));
        const bool deleting = model_->isDeleting(item);
        if (priority >= 0) {
            setIndexWidget(model_->index(row, priority),
                           controlCell({makePriorityEditor(item, model_->isFieldBusy(item, QStringLiteral("priority")),
                                                           actions, nullptr)}));
        }
        setIndexWidget(model_->index(row, labels),
                       controlCell({makeLabelsEditor(item, model_->isFieldBusy(item, QStringLiteral("labels")), actions,
                                                     nullptr)}));
        setIndexWidget(model_->index(row, buttons),
                       controlCell({makeEditButton(item, detailsBusy, actions, nullptr),
                                    makeDeleteButton(item, deleting, actions, nullptr)}));
        if (agent >= 0) {
            setIndexWidget(model_->index(row, agent),
                           controlCell({agentCell(item, agentState_, agentActions, nullptr)}));
        }
        if (dueDate >= 0) {
            // The editor is kept while its row shows the same task, so that
            // a save in progress keeps its popover.
            const QModelIndex index = model_->index(row, dueDate);
            auto* editor = qobject_cast<TaskDueDateEditor*>(indexWidget(index));
            if (!editor || editor->item().id != item.id) {
                editor = new TaskDueDateEditor(item, saveDueDate_);
                editor->setContentsMargins(kPaddingX, 0, kPaddingX, 0);
                setIndexWidget(index, editor);
            } else {
                editor->setItem(item);
            }
            editor->setClock(model_->clock());
            editor->setCalendar(model_->calendar());
            editor->setBusy(model_->isFieldBusy(item, QStringLiteral("due-date")));
        }
        for (int column = 0; column < model_->columnCount(); ++column) {
            if (QWidget* cell = indexWidget(model_->index(row, column)))
                adoptControls(cell);
        }
    }
    if (focused && focused->first >= from && focused->first <= to) {
        const std::vector<Stop> row = stops(focused->first);
        if (!row.empty())
            focusStop(focused->first, row[std::min<std::size_t>(focused->second, row.size() - 1)]);
    }
}

// ---------------------------------------------------------------- keyboard

void LibraryTableView::adoptControls(QWidget* cell)
{
    QList<QWidget*> widgets = cell->findChildren<QWidget*>();
    widgets.prepend(cell);
    for (QWidget* widget : widgets) {
        if (widget->property("tableStop").toBool() || !(widget->focusPolicy() & Qt::TabFocus))
            continue;
        widget->setProperty("tableStop", true);
        // A click still focuses it; Tab passes it by.
        widget->setFocusPolicy(Qt::ClickFocus);
        widget->installEventFilter(this);
    }
}

std::vector<LibraryTableView::Stop> LibraryTableView::stops(int row) const
{
    std::vector<Stop> found;
    if (row < 0 || row >= model_->rowCount())
        return found;
    for (int column = 0; column < model_->columnCount(); ++column) {
        if (isColumnHidden(column))
            continue;
        QWidget* cell = indexWidget(model_->index(row, column));
        std::vector<QWidget*> controls;
        if (cell) {
            QList<QWidget*> widgets = cell->findChildren<QWidget*>();
            widgets.prepend(cell);
            for (QWidget* widget : widgets) {
                if (widget->property("tableStop").toBool() && widget->isEnabled()
                    && (widget == cell || widget->isVisibleTo(cell)))
                    controls.push_back(widget);
            }
            std::stable_sort(controls.begin(), controls.end(), [cell](QWidget* a, QWidget* b) {
                return a->mapTo(cell, QPoint(0, 0)).x() < b->mapTo(cell, QPoint(0, 0)).x();
            });
        }
        if (controls.empty()) {
            found.push_back({column, nullptr});
        } else {
            for (QWidget* control : controls)
                found.push_back({column, control});
        }
    }
    return found;
}

std::optional<std::pair<int, int>> LibraryTableView::focusedStop(QWidget* focus) const
{
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return std::nullopt;
    if (!focus)
        focus = QApplication::focusWidget();
    if (!focus || (focus != this && !isAncestorOf(focus)))
        return std::nullopt;
    const std::vector<Stop> row = stops(current.row());
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (row[i].control ? row[i].control == focus : (focus == this && row[i].column == current.column()))
            return std::pair<int, int>(current.row(), int(i));
    }
    // The table itself at a cell whose controls it has not entered.
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (row[i].column == current.column())
            return std::pair<int, int>(current.row(), int(i));
    }
    return std::nullopt;
}

void LibraryTableView::focusStop(int row, const Stop& stop)
{
    const QModelIndex index = model_->index(row, stop.column);
    setCurrentIndex(index);
    scrollTo(index);
    if (stop.control)
        stop.control->setFocus(Qt::OtherFocusReason);
    else if (!hasFocus())
        setFocus(Qt::OtherFocusReason);
}

void LibraryTableView::moveAcrossRow(QWidget* from, int step)
{
    const std::optional<std::pair<int, int>> at = focusedStop(from);
    if (!at)
        return;
    const std::vector<Stop> row = stops(at->first);
    const int next = at->second + step;
    if (next < 0 || next >= int(row.size()))
        return;
    focusStop(at->first, row[std::size_t(next)]);
}

void LibraryTableView::moveToRow(int row)
{
    const QModelIndex current = currentIndex();
    if (!current.isValid() || row < 0 || row >= model_->rowCount())
        return;
    for (const Stop& stop : stops(row)) {
        if (stop.column == current.column()) {
            focusStop(row, stop);
            return;
        }
    }
}

void LibraryTableView::activateCell(const QModelIndex& index)
{
    if (!index.isValid() || !(model_->flags(index) & Qt::ItemIsEnabled))
        return;
    const QVariant state = index.data(Qt::CheckStateRole);
    if (state.isValid() && (model_->flags(index) & Qt::ItemIsUserCheckable)) {
        const bool checked = static_cast<Qt::CheckState>(state.toInt()) == Qt::Checked;
        model_->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
        return;
    }
    onCellClicked(index);
}

void LibraryTableView::leaveTable(bool forward)
{
    // From the table itself, so that the controls inside it are passed by.
    if (!hasFocus())
        setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    focusNextPrevChild(forward);
}

void LibraryTableView::keyboardMoved(QWidget* now)
{
    const bool inside = now && (now == this || isAncestorOf(now));
    if (inside || !currentIndex().isValid())
        return;
    // Only where the focus went within this window: a menu or another
    // window coming to the front is no move away from the table.
    if (!now || now->window() != window())
        return;
    leftAt_ = currentIndex();
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

void LibraryTableView::focusInEvent(QFocusEvent* event)
{
    if (!currentIndex().isValid() && leftAt_.isValid()) {
        selectionModel()->setCurrentIndex(leftAt_, QItemSelectionModel::NoUpdate);
        leftAt_ = QPersistentModelIndex();
    }
    QTableView::focusInEvent(event);
    // Tabbed into: the arrow keys start from the first row's first cell.
    if (!currentIndex().isValid() && model_->rowCount() > 0
        && (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason))
        setCurrentIndex(model_->index(0, 0));
}

void LibraryTableView::keyPressEvent(QKeyEvent* event)
{
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        QTableView::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (!currentIndex().isValid() && model_->rowCount() > 0)
            setCurrentIndex(model_->index(0, 0));
        else
            moveAcrossRow(this, event->key() == Qt::Key_Left ? -1 : 1);
        event->accept();
        return;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (!currentIndex().isValid())
            break;
        moveToRow(currentIndex().row() + (event->key() == Qt::Key_Up ? -1 : 1));
        event->accept();
        return;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        const QModelIndex current = currentIndex();
        if (current.isValid()) {
            // A cell with controls: the first of them.
            for (const Stop& stop : stops(current.row())) {
                if (stop.column == current.column() && stop.control) {
                    if (auto* button = qobject_cast<QAbstractButton*>(stop.control)) {
                        stop.control->setFocus(Qt::OtherFocusReason);
                        button->click();
                    } else {
                        stop.control->setFocus(Qt::OtherFocusReason);
                    }
                    event->accept();
                    return;
                }
            }
            activateCell(current);
        }
        event->accept();
        return;
    }
    default:
        break;
    }
    QTableView::keyPressEvent(event);
}

bool LibraryTableView::eventFilter(QObject* watched, QEvent* event)
{
    auto* control = qobject_cast<QWidget*>(watched);
    if (!control || !control->property("tableStop").toBool())
        return QTableView::eventFilter(watched, event);
    if (event->type() == QEvent::FocusIn) {
        // Clicked or moved to: the table's current cell follows.
        QWidget* cell = control;
        while (cell->parentWidget() && cell->parentWidget() != viewport())
            cell = cell->parentWidget();
        const QModelIndex index = indexAt(cell->geometry().center());
        if (index.isValid() && index != currentIndex())
            setCurrentIndex(index);
        return QTableView::eventFilter(watched, event);
    }
    if (event->type() != QEvent::KeyPress)
        return QTableView::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return QTableView::eventFilter(watched, event);
    switch (key->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
        moveAcrossRow(control, key->key() == Qt::Key_Left ? -1 : 1);
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (currentIndex().isValid())
            moveToRow(currentIndex().row() + (key->key() == Qt::Key_Up ? -1 : 1));
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        leaveTable(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            button->click();
            return true;
        }
        break;
    default:
        break;
    }
    return QTableView::eventFilter(watched, event);
}

void LibraryTableView::onCellClicked(const QModelIndex& index)
{
    if (!index.isValid() || !(model_->flags(index) & Qt::ItemIsEnabled)) {
        return;
    }
    switch (model_->column(index.column())) {
    case LibraryTableModel::Column::name:
        // A copy, as the done box's request is (see LibraryTableModel::setData).
        emit editRequested(NotionListItem(model_->item(index.row())));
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
