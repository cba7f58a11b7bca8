#include "app/library/sheets/task_due_date_editor.h"

#include "ui/symbols.h"

#include <QtMath>

#include "app/library/common/library_formatting.h"
#include "app/library/common/library_palette.h"

#include <QCalendarWidget>
#include <QKeyEvent>
#include <QFont>
#include <QFrame>
#include <QHash>
#include <QImage>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace tt {

namespace {

namespace palette = library_palette;

QString rgba(const QColor& color, double opacity)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(opacity);
}

QLabel* symbolLabel(const QString& symbol, const QString& objectName, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setProperty("symbol", symbol);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

void setStyleSheetOnce(QWidget* widget, const QString& sheet)
{
    if (widget->styleSheet() != sheet)
        widget->setStyleSheet(sheet);
}

// Draws the label's symbol in `color`, `side` points high. Every row of a
// library window has these symbols in the same few colours: each is drawn
// once and shared by the rows.
void paintSymbolLabel(QLabel* label, const QColor& color, int side)
{
    const qreal ratio = label->devicePixelRatioF();
    const QString symbol = label->property("symbol").toString();
    const QString key = symbol + QLatin1Char('/') + QString::number(color.rgba()) + QLatin1Char('/')
        + QString::number(side) + QLatin1Char('/') + QString::number(ratio);
    // Kept as images: they outlive the application object harmlessly.
    static QHash<QString, QImage> drawn;
    auto found = drawn.constFind(key);
    if (found == drawn.cend()) {
        // A handful of colours in practice; bounded all the same.
        if (drawn.size() >= 64)
            drawn.clear();
        found = drawn.insert(key, symbols::render(symbol, color, QSize(qCeil(side * ratio), qCeil(side * ratio))));
    }
    QPixmap pixmap = QPixmap::fromImage(*found);
    pixmap.setDevicePixelRatio(ratio);
    label->setPixmap(pixmap);
}

} // namespace

TaskDueDateEditor::TaskDueDateEditor(NotionListItem item, SaveDueDate save, QWidget* parent)
    : QWidget(parent), item_(std::move(item)), save_(std::move(save)), calendar_(UserCalendar::system())
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    button_ = new QPushButton(this);
    button_->setObjectName(QStringLiteral("dueDateButton"));
    button_->setFlat(true);
    button_->setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(button_);
    row->setSpacing(5);
    calendarSymbol_ = symbolLabel(QStringLiteral("calendar"), QStringLiteral("calendarSymbol"), button_);
    dateText_ = new QLabel(button_);
    dateText_->setObjectName(QStringLiteral("dueDateText"));
    dateText_->setAttribute(Qt::WA_TransparentForMouseEvents);
    pencilSymbol_ = symbolLabel(QStringLiteral("pencil"), QStringLiteral("pencilSymbol"), button_);
    QFont caption2 = pencilSymbol_->font();
    caption2.setPointSizeF(caption2.pointSizeF() * 0.8);
    pencilSymbol_->setFont(caption2);
    progress_ = new QProgressBar(button_);
    progress_->setObjectName(QStringLiteral("dueDateProgress"));
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(16, 16);
    row->addWidget(calendarSymbol_, 0, Qt::AlignVCenter);
    row->addWidget(dateText_, 0, Qt::AlignVCenter);
    row->addWidget(pencilSymbol_, 0, Qt::AlignVCenter);
    row->addWidget(progress_, 0, Qt::AlignVCenter);
    layout->addWidget(button_);
    connect(button_, &QPushButton::clicked, this, &TaskDueDateEditor::openEditor);

    // The popover (a calendar and its images) is built on first open: a
    // library of thousands of tasks makes one editor per row.
    refresh();
}

TaskDueDateEditor::~TaskDueDateEditor()
{
    // The popover is a top-level window of its own.
    delete popover_;
}

void TaskDueDateEditor::buildPopover()
{
    if (popover_) {
        return;
    }
    popover_ = new QFrame(nullptr, Qt::Popup);
    popover_->setObjectName(QStringLiteral("dueDatePopover"));
    popover_->setFixedWidth(280);
    popover_->installEventFilter(this);
    auto* column = new QVBoxLayout(popover_);
    column->setSpacing(14);
    column->setContentsMargins(16, 16, 16, 16);

    auto* heading = new QLabel(tr("Due Date"), popover_);
    heading->setObjectName(QStringLiteral("dueDateHeading"));
    QFont headline = heading->font();
    headline.setBold(true);
    heading->setFont(headline);
    column->addWidget(heading);

    picker_ = new QCalendarWidget(popover_);
    picker_->setObjectName(QStringLiteral("dueDatePicker"));
    picker_->setAccessibleName(tr("Due date"));
    picker_->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    column->addWidget(picker_);
    connect(picker_, &QCalendarWidget::selectionChanged, this, [this] {
        const QDate day = picker_->selectedDate();
        if (day.isValid() && day != calendar_.dayOf(selectedDate_)) {
            setSelectedDate(QDateTime(day, selectedDate_.toTimeZone(calendar_.timeZone).time(), calendar_.timeZone));
        }
    });

    auto* buttons = new QHBoxLayout;
    clearButton_ = new QPushButton(tr("Clear"), popover_);
    clearButton_->setObjectName(QStringLiteral("clearButton"));
    cancelButton_ = new QPushButton(tr("Cancel"), popover_);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    saveButton_ = new QPushButton(tr("Save"), popover_);
    saveButton_->setObjectName(QStringLiteral("saveButton"));
    saveButton_->setDefault(true);
    saveButton_->setAutoDefault(true);
    buttons->addWidget(clearButton_);
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(saveButton_);
    column->addLayout(buttons);

    connect(clearButton_, &QPushButton::clicked, this, [this] { save(std::nullopt); });
    connect(cancelButton_, &QPushButton::clicked, this, &TaskDueDateEditor::closeEditor);
    connect(saveButton_, &QPushButton::clicked, this, [this] { save(selectedDate_); });
    // Return (or a double click) on a day in the calendar saves it, as Save does.
    connect(picker_, &QCalendarWidget::activated, this, [this] { save(selectedDate_); });
}

void TaskDueDateEditor::setItem(NotionListItem item)
{
    item_ = std::move(item);
    refresh();
}

void TaskDueDateEditor::setBusy(bool busy)
{
    busy_ = busy;
    refresh();
}

void TaskDueDateEditor::setClock(Clock clock)
{
    clock_ = std::move(clock);
    refresh();
}

void TaskDueDateEditor::setCalendar(UserCalendar calendar)
{
    calendar_ = std::move(calendar);
    refresh();
}

std::optional<QColor> TaskDueDateEditor::urgencyColor() const
{
    // No clock yet (the table gives its own): nothing is late or due.
    if (!clock_) {
        return std::nullopt;
    }
    return taskUrgencyColor(item_, clock_(), calendar_);
}

void TaskDueDateEditor::setSelectedDate(const QDateTime& date)
{
    selectedDate_ = date;
    syncCalendar();
}

void TaskDueDateEditor::syncCalendar()
{
    if (!picker_) {
        return;
    }
    const QDate day = calendar_.dayOf(selectedDate_);
    if (picker_->selectedDate() != day) {
        const QSignalBlocker blocker(picker_);
        picker_->setSelectedDate(day);
    }
}

void TaskDueDateEditor::openEditor()
{
    if (busy_) {
        return;
    }
    // Without a clock and a due date the picker keeps the day it shows.
    if (item_.dueDate || clock_) {
        setSelectedDate(item_.dueDate ? *item_.dueDate
                                      : calendar_.dayOf(clock_()).startOfDay(calendar_.timeZone));
    }
    buildPopover();
    syncCalendar();
    showingEditor_ = true;
    refresh();
    // Below the cell, but all of it on the screen: a table at the screen's
    // edge would put the last days of the week and the buttons out of reach.
    const auto place = [this] {
        QPoint at = mapToGlobal(QPoint(0, height()));
        if (const QScreen* shown = screen()) {
            const QRect area = shown->availableGeometry();
            const QSize size = popover_->frameGeometry().size();
            if (at.y() + size.height() > area.bottom() + 1)
                at.setY(mapToGlobal(QPoint(0, 0)).y() - size.height());
            at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
            at.setY(std::max(at.y(), area.top()));
        }
        popover_->move(at);
    };
    popover_->adjustSize();
    place();
    popover_->show();
    // Its size is final only once it is shown.
    place();
    // The keyboard starts in the calendar: the arrows pick a day at once.
    picker_->setFocus();
    emit showingEditorChanged(true);
}

void TaskDueDateEditor::closeEditor()
{
    const bool wasShowing = showingEditor_;
    showingEditor_ = false;
    if (popover_) {
        popover_->hide();
    }
    if (wasShowing) {
        emit showingEditorChanged(false);
    }
}

bool TaskDueDateEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == popover_ && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        closeEditor();
        return true;
    }
    // The platform dismisses the popover on a click outside it.
    if (watched == popover_ && event->type() == QEvent::Hide && showingEditor_) {
        showingEditor_ = false;
        emit showingEditorChanged(false);
    }
    return QWidget::eventFilter(watched, event);
}

void TaskDueDateEditor::save(std::optional<QDateTime> date)
{
    if (busy_ || !save_) {
        return;
    }
    runSave(std::move(date));
}

QCoro::Task<> TaskDueDateEditor::runSave(std::optional<QDateTime> date)
{
    QPointer<TaskDueDateEditor> self(this);
    const SaveDueDate saveCall = save_;
    const bool stored = co_await saveCall(item_, std::move(date));
    if (self && stored) {
        self->closeEditor();
    }
}

void TaskDueDateEditor::refresh()
{
    const std::optional<QColor> color = urgencyColor();
    calendarSymbol_->setVisible(!busy_);
    dateText_->setVisible(!busy_);
    pencilSymbol_->setVisible(!busy_);
    progress_->setVisible(busy_);
    button_->setEnabled(!busy_);

    dateText_->setText(item_.dueDate ? abbreviatedDate(calendar_.dayOf(*item_.dueDate)) : tr("Set date"));
    const QColor foreground = color ? *color : palette().color(QPalette::WindowText);
    const QColor textColor = item_.dueDate ? foreground : palette::accent();
    // A table redraws its rows' editors on every change of the model; style
    // sheets and symbols are set again only when what they show changed.
    setStyleSheetOnce(dateText_, QStringLiteral("color: %1;").arg(rgba(textColor, 1.0)));
    if (calendarSymbolColor_ != foreground) {
        calendarSymbolColor_ = foreground;
        paintSymbolLabel(calendarSymbol_, foreground, 14);
    }
    if (pencilSymbol_->pixmap().isNull())
        paintSymbolLabel(pencilSymbol_, palette::secondary(), 11);
    button_->layout()->setContentsMargins(color ? 6 : 0, color ? 4 : 0, color ? 6 : 0, color ? 4 : 0);
    // A push button's own size hint knows nothing of the symbols and text
    // laid out inside it: without this the tinted pill squeezes them.
    button_->setMinimumSize(button_->layout()->sizeHint());
    setStyleSheetOnce(button_, QStringLiteral("QPushButton#dueDateButton { border: none; border-radius: 7px; "
                                              "background: %1; }")
                                   .arg(color ? rgba(*color, 0.12) : QStringLiteral("transparent")));

    const QString help = item_.dueDate ? tr("Change due date") : tr("Set due date");
    button_->setToolTip(help);
    button_->setAccessibleName(help);

    if (!popover_) {
        return;
    }
    clearButton_->setVisible(item_.dueDate.has_value());
    clearButton_->setEnabled(!busy_);
    cancelButton_->setEnabled(!busy_);
    saveButton_->setEnabled(!busy_);
}

} // namespace tt
