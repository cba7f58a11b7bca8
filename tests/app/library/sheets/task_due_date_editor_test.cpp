/*
 * Checks the due date cell of a task row and the popover it opens. A click or openEditor() opens
 * the popover with a calendar; saving or clearing passes the item and a date, or none, to the
 * callback, and the answer decides whether the popover closes. FakeModel records those calls and
 * answers at once, while the fixture's fixed clock and calendar keep today and the weekend
 * independent of the machine. The cell shows the item it was given, so a test plays the model's
 * part by handing back the changed item.
 */
#include "app/library/common/library_formatting.h"
#include "app/library/common/library_palette.h"
#include "app/library/sheets/task_due_date_editor.h"

#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QTimeZone>

using namespace tt;
namespace palette = tt::library_palette;

namespace {

// The hour defaults to noon, so a date given by day alone is at 12:00; midnight has to be asked
// for with 0, 0.
QDateTime utc(int year, int month, int day, int hour = 12, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone::utc());
}

// Wednesday 2026-12-09, 15:30 in UTC; weekend Saturday and Sunday.
const QDateTime kNow = utc(2026, 12, 9, 15, 30);

UserCalendar utcCalendar()
{
    return UserCalendar{QTimeZone::utc(), {Qt::Saturday, Qt::Sunday}};
}

// The id is the same in each item made here, so task(std::nullopt).id gives the expected id for a
// recorded call. isDone is left for the caller to set.
NotionListItem task(std::optional<QDateTime> dueDate, TaskProgress progress = TaskProgress::notStarted)
{
    NotionListItem item;
    item.id = QStringLiteral("4C2F6A1B-0000-4000-8000-00000000ABCD");
    item.title = QStringLiteral("Review the draft");
    item.dueDate = dueDate;
    item.progress = progress;
    return item;
}

// A model stand-in: records each call and answers with `result`.
struct FakeModel {
    bool result = true;
    // Item id and date of each call; an empty date is a request to clear.
    std::vector<std::pair<QString, std::optional<QDateTime>>> calls;

    // The returned function points to this object, so the model must outlive the editors that hold
    // it. As a fixture member it does.
    TaskDueDateEditor::SaveDueDate callback()
    {
        // Nothing is awaited, so the answer is there when the call returns and a test can check
        // the popover right after a click.
        return [this](NotionListItem item, std::optional<QDateTime> date) -> QCoro::Task<bool> {
            calls.emplace_back(item.id, date);
            co_return result;
        };
    }
};

class TaskDueDateEditorTest : public ::testing::Test {
protected:
    // Clock and calendar are set after construction but before show(), so a test first sees the
    // cell as it looks on 9 December 2026.
    std::unique_ptr<TaskDueDateEditor> make(std::optional<QDateTime> dueDate,
                                            TaskProgress progress = TaskProgress::notStarted)
    {
        auto editor = std::make_unique<TaskDueDateEditor>(task(dueDate, progress), model.callback());
        editor->setClock([] { return kNow; });
        editor->setCalendar(utcCalendar());
        editor->show();
        return editor;
    }

    // Looks up a widget by object name in the editor, then in the popover. Popover widgets are
    // found only after the first opening, since popover() is null until then; without a match the
    // result is null.
    template <typename T>
    static T* child(const TaskDueDateEditor& editor, const char* name)
    {
        auto* widget = editor.findChild<T*>(QString::fromLatin1(name));
        if (!widget && editor.popover()) {
            widget = editor.popover()->findChild<T*>(QString::fromLatin1(name));
        }
        return widget;
    }

    static QString text(const TaskDueDateEditor& editor)
    {
        return child<QLabel>(editor, "dueDateText")->text();
    }

    FakeModel model;
};

TEST_F(TaskDueDateEditorTest, TaskWithoutDueDateOffersToSetOne)
{
    auto editor = make(std::nullopt);
    EXPECT_EQ(text(*editor), QStringLiteral("Set date"));
    // The text stops after the blue part, so the check fixes the colour and leaves its opacity
    // open.
    EXPECT_TRUE(child<QLabel>(*editor, "dueDateText")->styleSheet().contains(
        QStringLiteral("rgba(%1, %2, %3,").arg(palette::accent().red()).arg(palette::accent().green()).arg(
            palette::accent().blue())));
    EXPECT_FALSE(editor->urgencyColor().has_value());
    EXPECT_EQ(editor->cellButton()->toolTip(), QStringLiteral("Set due date"));
    EXPECT_EQ(editor->cellButton()->accessibleName(), QStringLiteral("Set due date"));
    EXPECT_TRUE(editor->cellButton()->styleSheet().contains(QStringLiteral("transparent")));
    EXPECT_TRUE(child<QLabel>(*editor, "calendarSymbol")->isVisible());
    EXPECT_TRUE(child<QLabel>(*editor, "pencilSymbol")->isVisible());

    QTest::mouseClick(editor->cellButton(), Qt::LeftButton);
    ASSERT_TRUE(editor->showingEditor());
    EXPECT_TRUE(editor->popover()->isVisible());
    // Without a stored date the choice starts at today's midnight, not at the clock's 15:30.
    EXPECT_EQ(editor->selectedDate(), utc(2026, 12, 9, 0, 0));
    EXPECT_EQ(child<QCalendarWidget>(*editor, "dueDatePicker")->selectedDate(), QDate(2026, 12, 9));
    EXPECT_FALSE(child<QPushButton>(*editor, "clearButton")->isVisibleTo(editor->popover()));
}

// A cell at an edge of the screen (the main window sits at its right edge)
// opens the popover where all of it can be reached.
TEST_F(TaskDueDateEditorTest, PopoverStaysOnTheScreen)
{
    auto editor = make(utc(2026, 12, 12));
    const QRect area = editor->screen()->availableGeometry();
    // QRect::right() is the last column inside the area: on a screen 1920 wide that starts at 0 it
    // is 1919, so a cell 200 wide goes to x = 1719.
    const int right = area.right() - editor->width();
    const int bottom = area.bottom() - editor->height();
    for (const QPoint corner : {QPoint(right, area.top() + 10), QPoint(area.left() + 10, bottom), QPoint(right, bottom)}) {
        SCOPED_TRACE(QStringLiteral("%1,%2").arg(corner.x()).arg(corner.y()).toStdString());
        editor->move(corner);
        QTest::mouseClick(editor->cellButton(), Qt::LeftButton);
        ASSERT_TRUE(editor->popover()->isVisible());
        const QRect shown = editor->popover()->frameGeometry();
        EXPECT_TRUE(area.contains(shown)) << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
        // The next click must open the popover anew, so that it is placed for the cell's new
        // position.
        editor->closeEditor();
    }
}

TEST_F(TaskDueDateEditorTest, PopoverTexts)
{
    auto editor = make(utc(2027, 3, 1));
    editor->openEditor();
    EXPECT_EQ(child<QLabel>(*editor, "dueDateHeading")->text(), QStringLiteral("Due Date"));
    EXPECT_EQ(child<QCalendarWidget>(*editor, "dueDatePicker")->accessibleName(), QStringLiteral("Due date"));
    EXPECT_EQ(child<QPushButton>(*editor, "clearButton")->text(), QStringLiteral("Clear"));
    EXPECT_EQ(child<QPushButton>(*editor, "cancelButton")->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(child<QPushButton>(*editor, "saveButton")->text(), QStringLiteral("Save"));
    EXPECT_TRUE(child<QPushButton>(*editor, "clearButton")->isVisibleTo(editor->popover()));
    EXPECT_EQ(editor->popover()->width(), 280);
    EXPECT_EQ(editor->cellButton()->toolTip(), QStringLiteral("Change due date"));
    EXPECT_EQ(text(*editor), abbreviatedDate(QDate(2027, 3, 1)));
}

TEST_F(TaskDueDateEditorTest, UrgencyColours)
{
    struct Case {
        const char* name;
        std::optional<QDateTime> due;
        TaskProgress progress;
        bool done;
        std::optional<QColor> color;
    };
    // Measured from 9 December 2026: 7 December is two days past and gives red, 10 December is the
    // next day and gives amber, 1 February is far enough off for no tint. Either completed
    // progress or isDone alone is enough to switch the tint off, even for an overdue task.
    const Case cases[] = {
        {"overdue", utc(2026, 12, 7), TaskProgress::working, false, palette::red()},
        {"approaching", utc(2026, 12, 10), TaskProgress::notStarted, false, palette::amber()},
        {"far away", utc(2027, 2, 1), TaskProgress::notStarted, false, std::nullopt},
        {"overdue but completed, not ticked", utc(2026, 12, 7), TaskProgress::completed, false, std::nullopt},
        {"overdue, ticked but not completed", utc(2026, 12, 7), TaskProgress::working, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NotionListItem item = task(c.due, c.progress);
        item.isDone = c.done;
        TaskDueDateEditor editor(item, model.callback());
        editor.setClock([] { return kNow; });
        editor.setCalendar(utcCalendar());
        EXPECT_EQ(editor.urgencyColor(), c.color);
        const QString style = editor.cellButton()->styleSheet();
        if (c.color) {
            // A tinted cell has a pale fill of the colour and padding around its content; a plain
            // one has neither, so a change of urgency also changes the cell's margins.
            EXPECT_TRUE(style.contains(QStringLiteral("rgba(%1, %2, %3, 0.12)")
                                           .arg(c.color->red())
                                           .arg(c.color->green())
                                           .arg(c.color->blue())))
                << style.toStdString();
            EXPECT_EQ(editor.cellButton()->layout()->contentsMargins(), QMargins(6, 4, 6, 4));
        } else {
            EXPECT_TRUE(style.contains(QStringLiteral("transparent")));
            EXPECT_EQ(editor.cellButton()->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
        }
    }
}

TEST_F(TaskDueDateEditorTest, SaveHandsOnThePickedDayWithTheTimeKept)
{
    const QDateTime stored = utc(2027, 3, 1, 17, 45);
    auto editor = make(stored);
    editor->openEditor();
    EXPECT_EQ(editor->selectedDate(), stored);
    child<QCalendarWidget>(*editor, "dueDatePicker")->setSelectedDate(QDate(2027, 3, 4));
    // The calendar supplies the day, the stored date the time: 1 March 17:45 with 4 March picked
    // becomes 4 March 17:45.
    EXPECT_EQ(editor->selectedDate(), utc(2027, 3, 4, 17, 45));

    QTest::mouseClick(child<QPushButton>(*editor, "saveButton"), Qt::LeftButton);
    ASSERT_EQ(model.calls.size(), 1u);
    EXPECT_EQ(model.calls[0].first, task(std::nullopt).id);
    EXPECT_EQ(model.calls[0].second, std::optional<QDateTime>(utc(2027, 3, 4, 17, 45)));
    EXPECT_FALSE(editor->showingEditor());
    EXPECT_FALSE(editor->popover()->isVisible());
}

TEST_F(TaskDueDateEditorTest, ReturnKeySaves)
{
    auto editor = make(std::nullopt);
    editor->openEditor();
    QTest::keyClick(child<QPushButton>(*editor, "saveButton"), Qt::Key_Return);
    ASSERT_EQ(model.calls.size(), 1u);
    // No day was picked, so the starting choice is saved: today at midnight.
    EXPECT_EQ(model.calls[0].second, std::optional<QDateTime>(utc(2026, 12, 9, 0, 0)));
}

TEST_F(TaskDueDateEditorTest, ClearSendsNoDateAndCellThenOffersToSet)
{
    auto editor = make(utc(2027, 3, 1));
    editor->openEditor();
    QTest::mouseClick(child<QPushButton>(*editor, "clearButton"), Qt::LeftButton);
    ASSERT_EQ(model.calls.size(), 1u);
    // Clearing goes through the same callback as saving, as an empty optional and not as an
    // invalid date.
    EXPECT_FALSE(model.calls[0].second.has_value());
    EXPECT_FALSE(editor->showingEditor());

    // The model publishes the cleared item.
    editor->setItem(task(std::nullopt));
    EXPECT_EQ(text(*editor), QStringLiteral("Set date"));
}

TEST_F(TaskDueDateEditorTest, FailedSaveKeepsThePopoverWithTheChosenDate)
{
    model.result = false;
    auto editor = make(utc(2027, 3, 1));
    editor->openEditor();
    child<QCalendarWidget>(*editor, "dueDatePicker")->setSelectedDate(QDate(2027, 3, 2));
    QTest::mouseClick(child<QPushButton>(*editor, "saveButton"), Qt::LeftButton);
    ASSERT_EQ(model.calls.size(), 1u);
    EXPECT_TRUE(editor->showingEditor());
    EXPECT_TRUE(editor->popover()->isVisible());
    // The picked 2 March survives the refusal, at the stored noon, so the user can try again
    // without choosing anew.
    EXPECT_EQ(editor->selectedDate(), utc(2027, 3, 2));
}

TEST_F(TaskDueDateEditorTest, CancelAndEscapeCloseWithoutCallingTheModel)
{
    auto editor = make(utc(2027, 3, 1));
    editor->openEditor();
    // Cancel drops this choice: the next opening shows 1 March again, not 9 March.
    child<QCalendarWidget>(*editor, "dueDatePicker")->setSelectedDate(QDate(2027, 3, 9));
    QTest::mouseClick(child<QPushButton>(*editor, "cancelButton"), Qt::LeftButton);
    EXPECT_FALSE(editor->showingEditor());
    EXPECT_FALSE(editor->popover()->isVisible());

    // The next opening starts again from the stored due date.
    editor->openEditor();
    EXPECT_EQ(editor->selectedDate(), utc(2027, 3, 1));
    QTest::keyClick(editor->popover(), Qt::Key_Escape);
    EXPECT_FALSE(editor->showingEditor());
    EXPECT_TRUE(model.calls.empty());
}

TEST_F(TaskDueDateEditorTest, BusyCellShowsOnlyProgressAndIgnoresClicks)
{
    auto editor = make(utc(2027, 3, 1));
    editor->setBusy(true);
    EXPECT_TRUE(child<QProgressBar>(*editor, "dueDateProgress")->isVisible());
    EXPECT_FALSE(child<QLabel>(*editor, "dueDateText")->isVisible());
    EXPECT_FALSE(child<QLabel>(*editor, "calendarSymbol")->isVisible());
    EXPECT_FALSE(child<QLabel>(*editor, "pencilSymbol")->isVisible());
    EXPECT_FALSE(editor->cellButton()->isEnabled());
    QTest::mouseClick(editor->cellButton(), Qt::LeftButton);
    EXPECT_FALSE(editor->showingEditor());

    // An update that starts while the popover is open disables its buttons.
    editor->setBusy(false);
    editor->openEditor();
    editor->setBusy(true);
    for (const char* name : {"clearButton", "cancelButton", "saveButton"}) {
        EXPECT_FALSE(child<QPushButton>(*editor, name)->isEnabled()) << name;
    }
    // Calls save() directly, past the disabled buttons: the editor itself refuses while busy, so a
    // second update cannot start during the first.
    editor->save(utc(2027, 3, 5));
    EXPECT_TRUE(model.calls.empty());
}

// A library makes one editor per task row: the popover's calendar waits for
// the first opening, and a second opening reuses it.
TEST_F(TaskDueDateEditorTest, PopoverIsBuiltOnFirstOpenOnly)
{
    // Counts over the whole application, since the popover is a window of its own. It therefore
    // relies on earlier editors having been destroyed along with their popovers.
    const auto popovers = [] {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            count += widget->objectName() == QStringLiteral("dueDatePopover") ? 1 : 0;
        }
        return count;
    };
    // Owns the editors as their parent and deletes them with itself; the vector merely points at
    // them.
    QWidget table;
    std::vector<TaskDueDateEditor*> editors;
    for (int row = 0; row < 20; ++row) {
        // Rows 0 to 19 get 1 to 20 March, so row 3, opened below, must show 4 March.
        editors.push_back(new TaskDueDateEditor(task(utc(2027, 3, 1 + row)), model.callback(), &table));
    }
    table.show();
    EXPECT_EQ(popovers(), 0);
    EXPECT_TRUE(table.findChildren<QCalendarWidget*>().isEmpty());
    // Closing and changing the busy state must work with no popover there, and must not build one.
    for (TaskDueDateEditor* editor : editors) {
        EXPECT_EQ(editor->popover(), nullptr);
        editor->closeEditor();
        editor->setBusy(true);
        editor->setBusy(false);
    }
    EXPECT_EQ(popovers(), 0);

    QTest::mouseClick(editors[3]->cellButton(), Qt::LeftButton);
    ASSERT_TRUE(editors[3]->showingEditor());
    ASSERT_NE(editors[3]->popover(), nullptr);
    EXPECT_TRUE(editors[3]->popover()->isVisible());
    EXPECT_EQ(popovers(), 1);
    EXPECT_EQ(child<QCalendarWidget>(*editors[3], "dueDatePicker")->selectedDate(), QDate(2027, 3, 4));
    // Busy was switched on and off before the popover existed; the buttons must start from the
    // present state when they are built.
    EXPECT_EQ(child<QPushButton>(*editors[3], "saveButton")->isEnabled(), true);

    QFrame* built = editors[3]->popover();
    QTest::keyClick(built, Qt::Key_Escape);
    EXPECT_FALSE(editors[3]->showingEditor());
    editors[3]->openEditor();
    // The same object must come back: Escape hides the popover and does not delete it.
    EXPECT_EQ(editors[3]->popover(), built);
    EXPECT_EQ(popovers(), 1);
    editors[3]->closeEditor();
}

} // namespace
