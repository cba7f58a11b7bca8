#pragma once

#include "core/models/due_date_urgency.h"
#include "core/models/library_items.h"

#include <QCoro/QCoroTask>
#include <QColor>
#include <QDateTime>
#include <QLocale>
#include <QWidget>
#include <functional>
#include <optional>

class QCalendarWidget;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;

namespace tt {

// The "Due Date" cell of a task row: shows the due date in the colour of its
// urgency and sets, changes or clears it in a small popover. The model is
// reached only through the save callback and `setBusy`, so the cell works
// with any owner that can store a due date.
class TaskDueDateEditor : public QWidget {
    Q_OBJECT

public:
    // Stores the due date (none clears it); true when stored.
    using SaveDueDate = std::function<QCoro::Task<bool>(NotionListItem, std::optional<QDateTime>)>;
    using Clock = std::function<QDateTime()>;

    TaskDueDateEditor(NotionListItem item, SaveDueDate save, QWidget* parent = nullptr);
    ~TaskDueDateEditor() override;

    void setItem(NotionListItem item);
    const NotionListItem& item() const { return item_; }
    // While the model updates this item's due date the cell only shows progress.
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }
    void setClock(Clock clock);
    void setCalendar(UserCalendar calendar);

    // None for a completed task or one not due soon; amber when due soon, red when overdue.
    std::optional<QColor> urgencyColor() const;

    bool showingEditor() const { return showingEditor_; }
    QDateTime selectedDate() const { return selectedDate_; }
    // What the popover's calendar does: a new day, the time of day kept.
    void setSelectedDate(const QDateTime& date);

    // The cell's click: the stored due date, or the start of today, then the popover.
    void openEditor();
    void closeEditor();
    // Hands `date` on unchanged; the popover closes only when it was stored.
    void save(std::optional<QDateTime> date);

    QPushButton* cellButton() const { return button_; }
    // Null until the editor is first opened; kept once built.
    QFrame* popover() const { return popover_; }

signals:
    void showingEditorChanged(bool showing);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<> runSave(std::optional<QDateTime> date);
    void refresh();
    void buildPopover();
    void syncCalendar();

    NotionListItem item_;
    SaveDueDate save_;
    Clock clock_;
    UserCalendar calendar_;
    bool busy_ = false;
    bool showingEditor_ = false;
    QDateTime selectedDate_;

    QPushButton* button_ = nullptr;
    QLabel* calendarSymbol_ = nullptr;
    // The colour the calendar symbol was last drawn in.
    std::optional<QColor> calendarSymbolColor_;
    QLabel* dateText_ = nullptr;
    QLabel* pencilSymbol_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QFrame* popover_ = nullptr;
    QCalendarWidget* picker_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
};

} // namespace tt
