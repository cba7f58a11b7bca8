/*
 * Drives the library window from both of its sides and checks what comes out. Tests push model
 * data in through the view's setters, or act as the user by clicking child widgets and emitting
 * their signals. They then read the outcome from label texts, the table models, state() and signal
 * spies. Child widgets are found by object name, so renaming one in the view breaks the tests that
 * look it up. Most tests share a fixture that shows one view with a fixed clock and records the
 * links it is asked to open.
 */
#include "app/brand/brand_symbols.h"
#include "app/brand/orlin_logo_view.h"
#include "app/brand/orlin_status_banner.h"
#include "app/brand/tack_icon_view.h"
#include "app/focus/pomodoro_timer_view.h"
#include "app/library/library_table_view.h"
#include "app/library/library_view.h"
#include "app/focus/quiet_focus_timer.h"
#include "library_fixtures.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStyle>
#include <QTest>
#include <QToolButton>

using namespace tt;
using tt::test::libraryItem;
using tt::test::utc;
using Field = ItemComparator::Field;
using Order = ItemComparator::Order;

namespace {

// GoogleTest builds a new fixture object for each test, so filters, tab choice and the list of
// opened links start fresh every time. The view is a widget held by value, so a QApplication has
// to exist before a fixture is constructed.
class LibraryViewTest : public ::testing::Test {
protected:
    // Pins what would otherwise vary between machines: the locale, the window size, the current
    // time and the weekend days. The view is shown because isVisible() is true only when a widget
    // and its ancestors are shown, and many checks rest on that.
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        view.resize(1400, 800);
        view.setClock([] { return utc(2026, 1, 7); }, UserCalendar{QTimeZone::utc(), {Qt::Saturday, Qt::Sunday}});
        // Links are collected in a list rather than opened, so a test can compare exactly what was
        // requested.
        view.setURLOpener([this](const QString& url) { opened << url; });
        view.show();
    }

    // Searches the whole widget tree for a child that matches both the object name and the type T.
    // A miss is reported with the name as a non-fatal failure and null is still returned, so the
    // name and type given here must both match.
    template <typename T>
    T* child(const char* name)
    {
        T* widget = view.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    QString text(const char* name) { return child<QLabel>(name)->text(); }

    // Both tabs hold a label named tabCount, so the search starts from the given tab; starting
    // from the view could return the other tab's label.
    QString tabCount(const char* tab)
    {
        return child<QPushButton>(tab)->findChild<QLabel*>(QStringLiteral("tabCount"))->text();
    }

    // Callers compare the returned pointer with the empty state or with one of the two tables to
    // learn which page is up.
    QWidget* shownContent() { return child<QStackedWidget>("contentArea")->currentWidget(); }

    QStringList shownIDs()
    {
        QStringList ids;
        for (const auto& item : view.shownItems()) {
            ids << item.id;
        }
        return ids;
    }

    // Reads the rows in model order, so one comparison checks the filtering and the sorting
    // together.
    QStringList tableIDs(LibraryTableView* table)
    {
        QStringList ids;
        for (const auto& item : table->tableModel()->items()) {
            ids << item.id;
        }
        return ids;
    }

    // Flattens the tag menu into strings: a checked entry gains a trailing star and a separator
    // becomes three dashes. With Work chosen the result is "Work*", "Personal", "---", "Clear tag
    // filters".
    QStringList menuTexts()
    {
        QStringList texts;
        for (QAction* action : child<QToolButton>("tagMenu")->menu()->actions()) {
            texts << (action->isSeparator() ? QStringLiteral("---")
                                            : action->text() + (action->isChecked() ? "*" : ""));
        }
        return texts;
    }

    // Matches the exact text and returns null when there is no such entry. Callers use that null
    // to tell whether the clear entry is present, since the menu offers it only while a tag is
    // chosen.
    QAction* menuAction(const QString& text)
    {
        for (QAction* action : child<QToolButton>("tagMenu")->menu()->actions()) {
            if (action->text() == text) {
                return action;
            }
        }
        return nullptr;
    }

    LibraryView view{test::quietLibraryEnvironment()};
    QStringList opened;
};

// Gives each conflict its own random id, so two of them can be told apart even with equal titles.
// Only the two candidate titles are filled in, as the banner text is built from them.
SynchronizationConflict conflict(const QString& local, const QString& server)
{
    SynchronizationConflict c;
    c.id = QUuid::createUuid();
    c.recordID = QUuid::createUuid();
    c.localCandidate.title = local;
    c.serverCandidate.title = server;
    return c;
}

} // namespace

// Uses no fixture because the environment has to be chosen at construction: one view gets a link
// handler and a timer, the other is built with no arguments.
TEST(LibraryViewEnvironment, LinksOpenAndTheTimerIsMadeOnlyThroughWhatTheViewIsHanded)
{
    // Declared ahead of the view because the handler keeps a reference to it; locals are destroyed
    // in reverse order, so the list outlives the view.
    QStringList opened;
    LibraryEnvironment environment = test::quietLibraryEnvironment();
    environment.openURL = [&opened](const QString& url) { opened << url; };
    LibraryView handed(environment);
    ASSERT_NE(handed.findChild<PomodoroTimerView*>(), nullptr);
    // In the view's header, which gives way to the list in a short window.
    EXPECT_TRUE(handed.isAncestorOf(handed.findChild<PomodoroTimerView*>()));
    // Emitting the table's signal directly stands in for activating a link in a row, which would
    // need real records and mouse positions.
    emit handed.taskTable()->openURLRequested("https://example.com/a");
    EXPECT_EQ(opened, QStringList{"https://example.com/a"});

    // Handed nothing, it opens nothing and shows no timer.
    LibraryView bare;
    EXPECT_EQ(bare.findChild<PomodoroTimerView*>(), nullptr);
    emit bare.taskTable()->openURLRequested("https://example.com/b");
    // The list still holds only the first link, which shows that the second view did not reach the
    // first one's handler.
    EXPECT_EQ(opened, QStringList{"https://example.com/a"});
}

// Fixes the wording, tooltips and accessible names the window has before any record, conflict or
// sync result is set. The accessible names matter on their own, because controls such as the new
// entry button are described to screen readers by them.
TEST_F(LibraryViewTest, InitialTexts)
{
    EXPECT_EQ(view.windowTitle(), "TackTrove — Your Work, in Sync");
    EXPECT_EQ(text("productName"), "TackTrove");
    ASSERT_NE(view.findChild<OrlinLogoView*>(), nullptr);
    EXPECT_EQ(view.findChild<OrlinLogoView*>()->logoSize(), 48);
    EXPECT_NE(view.findChild<PomodoroTimerView*>(), nullptr);
    // An ASSERT stops the test here if the icon is absent, since the next line dereferences the
    // same lookup.
    ASSERT_NE(child<QPushButton>("newEntryButton")->findChild<TackIconView*>(), nullptr);
    EXPECT_EQ(child<QPushButton>("newEntryButton")->findChild<TackIconView*>()->iconSize(), 24);
    auto* newEntry = child<QPushButton>("newEntryButton");
    EXPECT_EQ(newEntry->toolTip(), "New Task");
    EXPECT_EQ(newEntry->accessibleName(), "New Task");
    EXPECT_EQ(child<QPushButton>("tasksTab")->findChild<QLabel*>("tabTitle")->text(), "Tasks");
    EXPECT_EQ(child<QPushButton>("bookmarksTab")->findChild<QLabel*>("tabTitle")->text(), "Bookmarks");
    EXPECT_TRUE(child<QPushButton>("tasksTab")->isChecked());
    EXPECT_FALSE(child<QPushButton>("bookmarksTab")->isChecked());

    auto* completion = child<QWidget>("completionControl");
    EXPECT_EQ(completion->accessibleName(), "Completion filter");
    // findChildren returns siblings in the order they were added, so the list checks the order of
    // the segments as well as their texts, and the star marks the checked one.
    QStringList segments;
    for (auto* button : completion->findChildren<QPushButton*>()) {
        segments << button->text() + (button->isChecked() ? "*" : "");
    }
    EXPECT_EQ(segments, (QStringList{"Incomplete*", "All"}));

    auto* search = child<QLineEdit>("searchField");
    EXPECT_EQ(search->placeholderText(), "Search name or ID");
    EXPECT_EQ(search->accessibleName(), "Search tasks and bookmarks by name or ID");

    auto* status = child<QComboBox>("statusMenu");
    // Stops the test unless there are exactly two entries, so the reads at index 0 and 1 that
    // follow are known to be in range.
    ASSERT_EQ(status->count(), 2);
    EXPECT_EQ(status->itemText(0), "All statuses");
    EXPECT_EQ(status->itemText(1), "Working & Review");
    EXPECT_EQ(status->currentText(), "All statuses");
    EXPECT_EQ(status->accessibleName(), "Task status filter");
    EXPECT_EQ(status->toolTip(), "Filter tasks by status");

    auto* tags = child<QToolButton>("tagMenu");
    // No filter the user did not choose: nothing narrowed, nothing to clear.
    EXPECT_EQ(tags->text(), "All tags");
    EXPECT_EQ(tags->accessibleName(), "Tag filter, All tags");
    EXPECT_EQ(tags->toolTip(), "Filter by Work or Personal tag");
    EXPECT_EQ(menuTexts(), (QStringList{"Work", "Personal"}));

    EXPECT_FALSE(child<QWidget>("conflictBanner")->isVisible());
    EXPECT_EQ(text("syncStatus"), "Not Synced");
    EXPECT_EQ(child<SymbolView>("syncSymbol")->symbolName(), "icloud.slash");
    auto* sync = child<QPushButton>("syncButton");
    EXPECT_EQ(sync->text(), "Sync");
    EXPECT_EQ(sync->toolTip(), "Sync local changes to the Cloud");
    EXPECT_TRUE(sync->isEnabled());
}

TEST_F(LibraryViewTest, EmptyLibraryShowsEmptyStateAndOpensNewEntry)
{
    EXPECT_EQ(shownContent(), child<QWidget>("emptyState"));
    EXPECT_EQ(text("emptyTitle"), "No tasks yet");
    EXPECT_EQ(text("emptyDescription"), "Create a task here or capture text from any app.");
    EXPECT_EQ(tabCount("tasksTab"), "0");
    EXPECT_EQ(tabCount("bookmarksTab"), "0");
    auto* button = child<QPushButton>("emptyStateButton");
    EXPECT_EQ(button->accessibleName(), "New Task");

    // The spy has to exist before the click, as it records only signals emitted after its
    // construction. The signal carries two arguments, whether the entry form is showing and the
    // type it would create.
    QSignalSpy spy(&view, &LibraryView::showingNewEntryChanged);
    button->click();
    EXPECT_TRUE(view.state().showingNewEntry);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(spy.at(0).at(0).toBool());
    EXPECT_EQ(spy.at(0).at(1).value<CaptureType>(), CaptureType::task);

    // Puts the flag back before changing tabs, so the rest of the test starts from a closed entry
    // form.
    view.setShowingNewEntry(false);
    child<QPushButton>("bookmarksTab")->click();
    EXPECT_EQ(text("emptyTitle"), "No bookmarks yet");
    EXPECT_EQ(text("emptyDescription"), "Save a bookmark here or capture one from any app.");
    // The same button serves both tabs, and its accessible name follows the selected one.
    EXPECT_EQ(button->accessibleName(), "New Bookmark");
}

TEST_F(LibraryViewTest, LoadingCardCoversAnEmptyTableUntilRecordsArrive)
{
    // While loading with no records, the window shows the bare table under the card rather than
    // the empty state, so a user is not told there are no tasks before the answer is known. Sync
    // is disabled for the same period.
    view.setLibraryLoading(true);
    EXPECT_TRUE(child<QWidget>("loadingCard")->isVisible());
    EXPECT_EQ(text("loadingTitle"), "Syncing TackTrove records");
    EXPECT_EQ(text("loadingDetail"), "Loading your latest items…");
    EXPECT_EQ(shownContent(), view.taskTable());
    EXPECT_EQ(view.taskTable()->tableModel()->rowCount(), 0);
    EXPECT_FALSE(child<QPushButton>("syncButton")->isEnabled());

    // Records that the filters hide still end the card.
    auto hidden = libraryItem("B1", "Saved", CaptureType::bookmark);
    // The record is hidden twice over: it is a bookmark while the Tasks tab is selected, and it is
    // done while the filter is Incomplete. The card must therefore depend on records having
    // arrived and not on rows being shown.
    hidden.isDone = true;
    view.setBookmarks({hidden});
    EXPECT_FALSE(child<QWidget>("loadingCard")->isVisible());
    EXPECT_EQ(shownContent(), view.taskTable());

    // Once loading ends the Tasks tab has no rows, so the empty state returns even though a
    // bookmark exists on the other tab.
    view.setLibraryLoading(false);
    EXPECT_EQ(shownContent(), child<QWidget>("emptyState"));
    EXPECT_TRUE(child<QPushButton>("syncButton")->isEnabled());
}

// In a window 500 wide, both tabs, with counts of up to three digits, and
// the completion control lie in the navigation panel without running into
// each other or out of the panel, on either tab: side by side where they
// fit, the completion control on a line of its own where they do not.
TEST_F(LibraryViewTest, TheNavigationRowFitsTheSignedInWindow)
{
    // Counts of two and three digits in either tab.
    for (const auto& [taskCount, bookmarkCount] : {std::pair{99, 99}, std::pair{120, 40}, std::pair{999, 999}}) {
    std::vector<NotionListItem> tasks;
    std::vector<NotionListItem> bookmarks;
    for (int i = 0; i < taskCount; ++i) {
        tasks.push_back(libraryItem(QStringLiteral("A%1").arg(i), QStringLiteral("Task %1").arg(i)));
    }
    for (int i = 0; i < bookmarkCount; ++i) {
        bookmarks.push_back(libraryItem(QStringLiteral("B%1").arg(i), QStringLiteral("Bookmark %1").arg(i), CaptureType::bookmark));
    }
    view.setTasks(tasks);
    view.setBookmarks(bookmarks);
    view.resize(498, 765);
    // Tasks comes last so that it is the selected tab when the loop ends, and the tag picker
    // checks further down run on it.
    for (const char* tab : {"bookmarksTab", "tasksTab"}) {
        SCOPED_TRACE(std::string(tab) + " with " + std::to_string(taskCount) + " tasks, " + std::to_string(bookmarkCount) + " bookmarks");
        child<QPushButton>(tab)->click();
        // Layout changes are queued as events; reading geometry before they are handled would give
        // the sizes from before the click.
        QApplication::processEvents();
        auto* panel = child<QWidget>("navigationPanel");
        // Each widget's own position is relative to its parent, so the rectangles are mapped into
        // the panel's coordinates before they are compared.
        const auto area = [panel](QWidget* w) { return QRect(w->mapTo(panel, QPoint(0, 0)), w->size()); };
        const QRect tasksTab = area(child<QWidget>("tasksTab"));
        const QRect bookmarksTab = area(child<QWidget>("bookmarksTab"));
        const QRect completion = area(child<QWidget>("completionControl"));
        // QRect::right() is the last column inside the rectangle, so a strict comparison allows
        // touching but not overlap. A tab at 0 with width 100 has right() 99, and a neighbour
        // starting at 100 passes.
        EXPECT_LT(tasksTab.right(), bookmarksTab.left());
        // Accepts either layout: the completion control to the right of the tabs, or wholly below
        // them.
        EXPECT_TRUE(bookmarksTab.right() < completion.left() || completion.top() > bookmarksTab.bottom());
        EXPECT_LE(completion.right(), panel->contentsRect().right());
        for (QPushButton* tabButton : {child<QPushButton>("tasksTab"), child<QPushButton>("bookmarksTab")}) {
            auto* count = tabButton->findChild<QLabel*>(QStringLiteral("tabCount"));
            EXPECT_EQ(count->text(), QString::number(tabButton == child<QPushButton>("tasksTab") ? taskCount : bookmarkCount));
            EXPECT_LE(count->geometry().right(), tabButton->width()) << "the count stays inside its tab";
            for (QLabel* label : tabButton->findChildren<QLabel*>()) {
                // A label narrower than its size hint would have its text clipped, which the text
                // comparison above cannot notice.
                EXPECT_GE(label->width(), label->sizeHint().width()) << "not cut: " << label->text().toStdString();
            }
        }
    }
    }

    // The tag picker on the row below holds each title it can show with the
    // menu's arrow beside it, inside the panel.
    auto* tags = child<QToolButton>("tagMenu");
    auto* panel = child<QWidget>("navigationPanel");
    const int arrow = tags->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, tags);
    // Steps through no tag, one tag and both tags, so the picker's width is tested against each of
    // the titles those choices produce.
    for (const QStringList& chosen : {QStringList{}, QStringList{"Personal"}, QStringList{"Work", "Personal"}}) {
        // Returns to no selection before each round, because triggering a checkable action flips
        // it. Without this, Personal from the second round would be switched off again in the
        // third. The first round finds no clear entry and skips the step.
        if (QAction* clear = menuAction("Clear tag filters")) {
            clear->trigger();
        }
        for (const QString& name : chosen) {
            menuAction(name)->trigger();
        }
        QApplication::processEvents();
        SCOPED_TRACE(tags->text().toStdString());
        // The symbol, the text and the arrow side by side.
        const int needed = tags->iconSize().width() + QFontMetrics(tags->font()).horizontalAdvance(tags->text()) + arrow;
        EXPECT_GE(tags->width(), needed + 8) << "room for the symbol, the text and the arrow";
        // The mapped point is one past the picker's last column, while right() is the last column
        // itself, hence the added 1. If the panel's contents end at column 497, a picker ending
        // exactly there maps to 498 and passes.
        EXPECT_LE(tags->mapTo(panel, QPoint(tags->width(), 0)).x(), panel->contentsRect().right() + 1);
        EXPECT_GE(child<QLineEdit>("searchField")->width(), 140) << "the search field keeps its room";
    }
}

// Covers how the two tabs share the window: each count reflects its own filtered rows, and a task
// status filter survives a visit to the bookmarks.
TEST_F(LibraryViewTest, TabsCountFilteredRowsAndKeepFiltersAcrossSwitches)
{
    auto work = libraryItem("A1", "Write report");
    work.progress = TaskProgress::working;
    const auto fresh = libraryItem("A2", "Fresh idea");
    auto done = libraryItem("A3", "Old");
    done.isDone = true;
    auto unlabelled = libraryItem("A4", "Loose");
    unlabelled.labels = {};
    view.setTasks({work, fresh, done, unlabelled});
    view.setBookmarks({libraryItem("B1", "Docs", CaptureType::bookmark)});
    EXPECT_EQ(tabCount("tasksTab"), "3"); // the unlabelled task too: the user chose no tag filter
    EXPECT_EQ(tabCount("bookmarksTab"), "1");
    EXPECT_EQ(shownContent(), view.taskTable());

    auto* status = child<QComboBox>("statusMenu");
    status->setCurrentIndex(1);
    // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex, so
    // the signal is sent by hand to complete the simulated choice.
    emit status->activated(1);
    EXPECT_EQ(view.state().taskStatusFilter, TaskStatusFilter::active);
    EXPECT_EQ(tableIDs(view.taskTable()), QStringList{"A1"});
    EXPECT_EQ(tabCount("tasksTab"), "1");
    // The status filter applies to tasks alone, so the bookmark count stays at 1 while the task
    // count drops from 3 to 1.
    EXPECT_EQ(tabCount("bookmarksTab"), "1");

    QSignalSpy changes(&view, &LibraryView::stateChanged);
    child<QPushButton>("bookmarksTab")->click();
    // A single tab click must produce a single state change; a second one would make listeners do
    // their work twice.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(view.state().selectedType, CaptureType::bookmark);
    EXPECT_TRUE(child<QPushButton>("bookmarksTab")->isChecked());
    EXPECT_FALSE(child<QPushButton>("tasksTab")->isChecked());
    EXPECT_FALSE(status->isVisible());
    // The status menu is hidden on this tab, but its value is kept so that it applies again on
    // return to Tasks.
    EXPECT_EQ(view.state().taskStatusFilter, TaskStatusFilter::active);
    EXPECT_EQ(child<QPushButton>("newEntryButton")->toolTip(), "New Bookmark");
    EXPECT_EQ(shownContent(), view.bookmarkTable());
    EXPECT_EQ(tableIDs(view.bookmarkTable()), QStringList{"B1"});

    QSignalSpy newEntry(&view, &LibraryView::showingNewEntryChanged);
    // Keyboard shortcuts fire only in the active window, and activation can be asynchronous, so
    // the test waits for it before pressing Ctrl+N.
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    QTest::keyClick(&view, Qt::Key_N, Qt::ControlModifier);
    ASSERT_EQ(newEntry.count(), 1);
    // The shortcut takes its type from the selected tab, here a bookmark.
    EXPECT_EQ(newEntry.at(0).at(1).value<CaptureType>(), CaptureType::bookmark);

    child<QPushButton>("tasksTab")->click();
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(status->currentText(), "Working & Review");
}

// Applies the completion, search and tag filters in turn to the same four tasks, undoing the
// search before the tag filter so that each result can be traced to one control.
TEST_F(LibraryViewTest, CompletionSearchAndTagControlsFilterTheTable)
{
    auto done = libraryItem("A1", "Done thing");
    done.isDone = true;
    auto personal = libraryItem("A2", "Home chores");
    personal.labels = {RecordLabel::personal};
    auto unlabelled = libraryItem("A3", "Loose");
    unlabelled.labels = {};
    view.setTasks({done, personal, unlabelled, libraryItem("A4", "Work thing")});
    // Equal creation times: newest-first turns the identifier order round.
    EXPECT_EQ(tableIDs(view.taskTable()), (QStringList{"A4", "A3", "A2"}));

    // Index 1 is the All segment, following the order Incomplete, All.
    auto* all = child<QWidget>("completionControl")->findChildren<QPushButton*>().at(1);
    all->click();
    EXPECT_EQ(view.state().completionFilter, CompletionFilter::all);
    EXPECT_EQ(tableIDs(view.taskTable()).size(), 4);

    auto* search = child<QLineEdit>("searchField");
    // The state keeps the text exactly as typed, spaces included, while matching ignores the outer
    // spaces: "Done thing" has no space after its last word and is still found.
    QTest::keyClicks(search, " thing ");
    EXPECT_EQ(view.state().searchText, " thing ");
    EXPECT_EQ(tableIDs(view.taskTable()), (QStringList{"A4", "A1"}));
    EXPECT_EQ(tabCount("tasksTab"), "2");
    search->clear();
    // QLineEdit::clear() does not emit textEdited, which is reserved for user edits, so the signal
    // is sent by hand to make the view drop the search.
    emit search->textEdited(QString());

    menuAction("Work")->trigger();
    auto* tags = child<QToolButton>("tagMenu");
    EXPECT_EQ(tags->text(), "Work");
    EXPECT_EQ(tags->accessibleName(), "Tag filter, Work");
    EXPECT_EQ(menuTexts(), (QStringList{"Work*", "Personal", "---", "Clear tag filters"}));
    // A2 carries only the personal label and A3 has none, so both drop out. An unlabelled task is
    // listed only while no tag is chosen.
    EXPECT_EQ(tableIDs(view.taskTable()), (QStringList{"A4", "A1"}));

    menuAction("Clear tag filters")->trigger();
    EXPECT_EQ(tags->text(), "All tags");
    EXPECT_EQ(menuTexts(), (QStringList{"Work", "Personal"}));
    EXPECT_EQ(tableIDs(view.taskTable()).size(), 4);
}

TEST_F(LibraryViewTest, HeaderClickResortsAndEachTabKeepsItsOrder)
{
    auto a = libraryItem("A1", "Beta");
    a.createdAt = utc(2026, 1, 1);
    auto b = libraryItem("A2", "Alpha");
    b.createdAt = utc(2026, 1, 2);
    view.setTasks({a, b});
    // The starting order is newest first, so A2 from 2 January precedes A1 from 1 January.
    EXPECT_EQ(tableIDs(view.taskTable()), (QStringList{"A2", "A1"}));
    // Sends the signal a header click would lead to. Sorting names in reverse puts Beta before
    // Alpha, which turns the rows to A1, A2.
    emit view.taskTable()->sortOrderChanged({{Field::name, Order::reverse}});
    EXPECT_EQ(view.state().taskSortOrder, (std::vector<ItemComparator>{{Field::name, Order::reverse}}));
    EXPECT_EQ(tableIDs(view.taskTable()), (QStringList{"A1", "A2"}));
    EXPECT_EQ(view.taskTable()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    // The bookmarks keep their own order, still newest first, because each tab's sort order is
    // stored separately.
    EXPECT_EQ(view.state().bookmarkSortOrder, (std::vector<ItemComparator>{{Field::createdAt, Order::reverse}}));
}

TEST_F(LibraryViewTest, ConflictBannerNamesTheFirstConflictAndReportsChoices)
{
    const auto first = conflict("Local one", "Cloud one");
    const auto second = conflict("Local two", "Cloud two");
    view.setSyncConflicts({first, second});
    EXPECT_TRUE(child<QWidget>("conflictBanner")->isVisible());
    EXPECT_EQ(text("conflictHeading"), "Review a change from another device");
    EXPECT_EQ(text("conflictDetail"), "Local: Local one · Cloud: Cloud one");

    QSignalSpy spy(&view, &LibraryView::resolveConflictRequested);
    // The view only reports the choice, with true for keeping the local version and false for the
    // cloud one. The banner moves on when a new conflict list is set, as the steps below show.
    child<QPushButton>("restoreLocalButton")->click();
    child<QPushButton>("keepCloudButton")->click();
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).value<SynchronizationConflict>().id, first.id);
    EXPECT_TRUE(spy.at(0).at(1).toBool());
    EXPECT_FALSE(spy.at(1).at(1).toBool());

    view.setSyncConflicts({second});
    EXPECT_EQ(text("conflictDetail"), "Local: Local two · Cloud: Cloud two");
    view.setSyncConflicts({});
    EXPECT_FALSE(child<QWidget>("conflictBanner")->isVisible());
}

TEST_F(LibraryViewTest, DeleteConfirmation)
{
    // With no item the title falls back to the neutral word "entry"; otherwise it names the item's
    // type.
    EXPECT_EQ(LibraryView::deleteConfirmationTitle(std::nullopt), "Delete this entry?");
    EXPECT_EQ(LibraryView::deleteConfirmationTitle(libraryItem("B1", "x", CaptureType::bookmark)),
              "Delete this bookmark?");

    // An empty title checks the fallback: the message must read “Untitled” instead of showing
    // empty quotation marks.
    const auto untitled = libraryItem("A1", "");
    QSignalSpy deletes(&view, &LibraryView::deleteRequested);
    view.setDeleteConfirmationItem(untitled);
    QMessageBox* box = view.deleteConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Delete this task?");
    EXPECT_EQ(box->informativeText(), "“Untitled” will be removed from your TackTrove account on every device.");
    QStringList buttons;
    for (auto* button : box->buttons()) {
        buttons << button->text();
    }
    // The platform's style decides the order of dialog buttons, so they are sorted before
    // comparing.
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"Cancel", "Delete"}));
    ASSERT_NE(box->defaultButton(), nullptr);
    EXPECT_EQ(box->defaultButton()->text(), "Cancel") << "Return does not delete";

    for (auto* button : box->buttons()) {
        if (button->text() == "Cancel") {
            button->click();
        }
    }
    // Cancelling must clear the pending item and send no delete request; an item left behind would
    // keep the confirmation pending in the state.
    EXPECT_FALSE(view.state().deleteConfirmationItem);
    EXPECT_EQ(deletes.count(), 0);

    view.setDeleteConfirmationItem(untitled);
    // The box is fetched again after each item is set, so the test does not rely on the pointer to
    // a dialog that has already been closed.
    box = view.deleteConfirmation();
    for (auto* button : box->buttons()) {
        if (button->text() == "Delete") {
            button->click();
        }
    }
    EXPECT_FALSE(view.state().deleteConfirmationItem);
    ASSERT_EQ(deletes.count(), 1);
    EXPECT_EQ(deletes.at(0).at(0).value<NotionListItem>().id, "A1");

    // Dismissing by other means clears the item too.
    view.setDeleteConfirmationItem(untitled);
    // reject() is also what QDialog calls for the Escape key. The delete count must stay at 1 from
    // the earlier confirmed deletion.
    view.deleteConfirmation()->reject();
    EXPECT_FALSE(view.state().deleteConfirmationItem);
    EXPECT_EQ(deletes.count(), 1);

    // With Notion connected the text says where the page goes.
    view.setNotionConnected(true);
    view.setDeleteConfirmationItem(libraryItem("A2", "Report"));
    EXPECT_EQ(view.deleteConfirmation()->informativeText(),
              "“Report” will be removed from your TackTrove account on every device. "
              "Its Notion page moves to Notion’s trash.");
    view.deleteConfirmation()->reject();
}

TEST_F(LibraryViewTest, StatusLineShowsTheModelsLastWordAndGoesWithIt)
{
    EXPECT_FALSE(child<QWidget>("statusSlot")->isVisible());
    view.setStatusMessage(QStringLiteral("Could not update the priority."));
    auto* banner = view.findChild<OrlinStatusBanner*>(QStringLiteral("statusBanner"));
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->message(), "Could not update the priority.");
    EXPECT_FALSE(banner->isError());
    view.setStatusMessage(QStringLiteral("Notion is not connected."));
    // Looks the banner up again by name, so the check holds whether the view updates the banner or
    // replaces it.
    EXPECT_EQ(view.findChild<OrlinStatusBanner*>(QStringLiteral("statusBanner"))->message(), "Notion is not connected.");
    view.setStatusMessage(std::nullopt);
    EXPECT_FALSE(child<QWidget>("statusSlot")->isVisible());
}

// Sync is offered only while neither cloud syncing nor library loading is under way. The last step
// turns on loading alone to show that either flag is enough to disable the button.
TEST_F(LibraryViewTest, SyncFooterFollowsTheModel)
{
    QSignalSpy spy(&view, &LibraryView::syncRequested);
    auto* sync = child<QPushButton>("syncButton");
    view.setSyncedToCloud(true, "Synced");
    EXPECT_EQ(text("syncStatus"), "Synced");
    EXPECT_EQ(child<SymbolView>("syncSymbol")->symbolName(), "checkmark.icloud.fill");
    sync->click();
    EXPECT_EQ(spy.count(), 1);

    view.setCloudSyncing(true);
    EXPECT_FALSE(sync->isEnabled());
    view.setCloudSyncing(false);
    view.setSyncedToCloud(false, "Not Synced");
    EXPECT_TRUE(sync->isEnabled());
    view.setLibraryLoading(true);
    EXPECT_FALSE(sync->isEnabled());
}

// Guards against needless rebuilding: a repeated update with equal values must leave the icons and
// the menu's actions untouched. A QIcon's cacheKey changes when its contents do, so equal keys
// mean the icon was kept.
TEST_F(LibraryViewTest, UpdatesFromTheModelKeepTheTagControlAndSyncIconUntilTheirInputChanges)
{
    auto* tags = child<QToolButton>("tagMenu");
    auto* sync = child<QPushButton>("syncButton");
    // Sets the footer to the value repeated later, so that the later call brings no change and the
    // recorded keys are a fair baseline.
    view.setSyncedToCloud(false, "Not Synced");
    const qint64 tagIcon = tags->icon().cacheKey();
    const qint64 syncIcon = sync->icon().cacheKey();
    QAction* work = menuAction("Work");
    ASSERT_NE(work, nullptr);

    // What a pass sends: rows, the syncing flag, the footer.
    view.setTasks({libraryItem("A1", "One")});
    view.setCloudSyncing(true);
    view.setCloudSyncing(false);
    view.setSyncedToCloud(false, "Not Synced");
    view.setLibraryLoading(false);
    EXPECT_EQ(tags->icon().cacheKey(), tagIcon);
    EXPECT_EQ(sync->icon().cacheKey(), syncIcon);
    // Compares the action's address, not its text, because a rebuilt menu would show the same
    // words with new action objects.
    EXPECT_EQ(menuAction("Work"), work) << "an open menu stays as it is";

    work->trigger();
    EXPECT_NE(tags->icon().cacheKey(), tagIcon) << "a chosen filter is drawn highlighted";
    EXPECT_EQ(menuTexts(), (QStringList{"Work*", "Personal", "---", "Clear tag filters"}));
    view.setSyncedToCloud(true, "Synced");
    EXPECT_NE(sync->icon().cacheKey(), syncIcon);
    menuAction("Clear tag filters")->trigger();
    EXPECT_EQ(menuTexts(), (QStringList{"Work", "Personal"}));
}

TEST_F(LibraryViewTest, RowActionsReachTheView)
{
    auto linked = libraryItem("A1", "Read");
    linked.source = "https://example.com";
    view.setTasks({linked});
    QSignalSpy edits(&view, &LibraryView::editingItemChanged);
    QSignalSpy toggles(&view, &LibraryView::completionToggleRequested);
    LibraryTableModel* model = view.taskTable()->tableModel();
    // Table signals are emitted directly to check the wiring from table to view: an edit request
    // must end up in the state as the item being edited.
    emit view.taskTable()->editRequested(linked);
    ASSERT_EQ(edits.count(), 1);
    ASSERT_TRUE(view.state().editingItem);
    EXPECT_EQ(view.state().editingItem->id, "A1");
    emit view.taskTable()->openURLRequested("https://example.com");
    EXPECT_EQ(opened, QStringList{"https://example.com"});
    // Writing Qt::Checked under the check state role is how an item delegate reports a ticked box.
    // The column is looked up through section() so the test does not depend on the column order.
    // The view answers with a toggle request whose second argument is the wanted state.
    model->setData(model->index(0, model->section(LibraryTableModel::Column::done)), Qt::Checked,
                   Qt::CheckStateRole);
    ASSERT_EQ(toggles.count(), 1);
    EXPECT_TRUE(toggles.at(0).at(1).toBool());

    // A task whose completion is in progress loses its enabled flag, so its row does not accept
    // interaction meanwhile.
    view.setCompletingItemIDs({"A1"});
    EXPECT_FALSE(model->flags(model->index(0, 0)) & Qt::ItemIsEnabled);
}
