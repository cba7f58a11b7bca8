#pragma once

#include "app/library/agents/agent_buttons.h"
#include "app/library/common/library_state.h"
#include "app/library/library_table_model.h"
#include "app/library/sheets/task_due_date_editor.h"

#include <QTableView>
#include <QTimer>
#include <utility>
#include <vector>

namespace tt {

// The task or bookmark table. Its rows arrive filtered and sorted; a click
// on a sortable header only reports the new sort order, and the library
// window hands back the rows in that order.
class LibraryTableView : public QTableView {
    Q_OBJECT

public:
    explicit LibraryTableView(CaptureType type, QWidget* parent = nullptr);

    LibraryTableModel* tableModel() const { return model_; }

    // The order the rows are in, shown as the header's sort indicator.
    void setSortOrder(std::vector<ItemComparator> order);
    const std::vector<ItemComparator>& sortOrder() const { return sortOrder_; }

    // What the Agent column is drawn from (tasks only).
    void setAgentButtonState(AgentButtonState state);
    // How the Due Date cells store a date (tasks only).
    void setDueDateSaver(TaskDueDateEditor::SaveDueDate save);
    // The cell widget of a row and column, for tests: the agent cell, the
    // due-date editor, the priority and labels cells, the actions cell.
    QWidget* cellWidget(int row, LibraryTableModel::Column column) const;
    // The height every row has: two lines of text with padding above and below.
    int standardRowHeight() const;
    // Rows of one line with little padding, for a window too short for
    // a few rows of the standard height.
    void setCompactRows(bool compact);
    bool compactRows() const { return compactRows_; }
    int compactRowHeight() const;

    // What a click on `section`'s header asks for: the column's field
    // forward, or the current first comparator turned round when it is the
    // column's; nothing for a column that cannot be sorted.
    std::optional<std::vector<ItemComparator>> sortOrderAfterClicking(int section) const;

signals:
    void sortOrderChanged(const std::vector<tt::ItemComparator>& order);
    // The title was clicked: open the edit sheet for the item.
    void editRequested(const tt::NotionListItem& item);
    // A source link was clicked.
    void openURLRequested(const QString& url);
    void priorityChangeRequested(const tt::NotionListItem& item, tt::TaskPriority priority);
    void labelsChangeRequested(const tt::NotionListItem& item, const std::vector<tt::RecordLabel>& labels);
    // The row's delete button was pressed; the deletion still needs confirming.
    void deleteRequested(const tt::NotionListItem& item);
    // An agent's start button: the hand-off dialog is to open for the choice.
    void agentLaunchRequested(const tt::AgentLaunchSelection& selection);
    void openAgentConversationRequested(const tt::NotionListItem& item, tt::AIProviderKind provider);

protected:
    // One Tab stop for the whole table: the arrow keys move between its
    // cells and the controls in them, Space and Return act on the cell.
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A place the arrow keys stop at: a control in a cell, or a cell
    // without controls (control null).
    struct Stop {
        int column;
        QWidget* control;
    };
    std::vector<Stop> stops(int row) const;
    // Takes the cell's controls out of the Tab chain; the keys reach them
    // through the table.
    void adoptControls(QWidget* cell);
    // The row and stop `focus` is at (the focus widget when null), when it
    // is the table or a row's control.
    std::optional<std::pair<int, int>> focusedStop(QWidget* focus = nullptr) const;
    void focusStop(int row, const Stop& stop);
    // Left (-1) or right (+1) from the stop the focus is at.
    void moveAcrossRow(QWidget* from, int step);
    // Up or down: the same column in the next row.
    void moveToRow(int row);
    void activateCell(const QModelIndex& index);
    void leaveTable(bool forward);
    // The keyboard went elsewhere: the current cell is put aside, so that
    // the accessibility bus stops calling it focused, and comes back when
    // the keyboard does.
    void keyboardMoved(QWidget* now);
    void onHeaderClicked(int section);
    void onCellClicked(const QModelIndex& index);
    void showSortIndicator();
    void resizeEvent(QResizeEvent* event) override;
    void fitColumns();
    void fitTitles(int available);
    // Switches the stretching columns between stretching and their least
    // width for a viewport this wide; false when the table has none.
    bool stretchColumns(int available);

    // Row controls are widgets, several to a row: a library of ten thousand
    // rows would hold hundreds of megabytes of them. Only the rows in view
    // and a margin around them have controls; scrolling moves that window.
    void installRowControls();
    void installRowControls(int from, int to);
    // Controls for rows `from` to `to`, which have none or show another
    // item's: made now for the rows in view (and the current row); the
    // margin's rows lose any they had and are made once the rows have
    // stayed unchanged for a moment (see fillMargin).
    void makeRowControls(int from, int to);
    void fillMargin();
    // Controls for the rows from `from` to `to` that have none, but for
    // those from `passedBy.first` to `passedBy.second`.
    void installMissingControls(int from, int to, std::pair<int, int> passedBy);
    void followViewport();
    // The model showed a new list without a reset (see
    // LibraryTableModel::rowsUpdated).
    void followUpdatedRows(const tt::LibraryTableModel::RowSpans& changed, int inserted, int removed);
    std::pair<int, int> wantedControlRows() const;
    std::pair<int, int> rowsInView() const;
    void removeRowControls(int row);

    // The rows that hold controls (none when `controlledTo_` < `controlledFrom_`).
    QPersistentModelIndex leftAt_;
    int controlledFrom_ = 0;
    int controlledTo_ = -1;
    bool followingViewport_ = false;
    QTimer* marginFiller_;

    LibraryTableModel* model_;
    std::vector<ItemComparator> sortOrder_;
    AgentButtonState agentState_;
    TaskDueDateEditor::SaveDueDate saveDueDate_;
    bool compactRows_ = false;
};

} // namespace tt
