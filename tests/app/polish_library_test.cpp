// The library and settings states a new user misread: an empty table that
// claimed there were no tasks, a finished task that still read "New" and
// late, rows that lost the application a capture came from, and captions
// and marks too small or too faint to read.

#include "app/brand/orlin_brand.h"
#include "app/brand/text_colors.h"
#include "app/brand/text_styles.h"
#include "app/dashboard/productivity_dashboard_view.h"
#include "app/library/common/library_formatting.h"
#include "app/library/common/library_palette.h"
#include "app/library/library_table_view.h"
#include "app/library/library_view.h"
#include "app/library/sheets/manual_entry_view.h"
#include "support/fake_clock.h"
#include "ui/contrast.h"
#include "app/focus/quiet_focus_timer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>

#include <functional>
#include <memory>

namespace tt::test {
namespace {

using Column = LibraryTableModel::Column;

// A fixed noon in UTC keeps due dates and urgency the same on every run, whatever the machine's
// date or time zone.
const QDateTime kNow(QDate(2026, 1, 7), QTime(12, 0), QTimeZone::utc());

UserCalendar utcCalendar() { return UserCalendar{QTimeZone::utc(), {Qt::Saturday, Qt::Sunday}}; }

// The defaults matter to the cases below: an open task labelled work, with no due date and no
// source link. That is why the Personal tag matches none of them, and why a test has to set a due
// date itself to see any urgency.
NotionListItem item(const QString& id, const QString& title, bool done = false,
                    std::vector<RecordLabel> labels = {RecordLabel::work})
{
    NotionListItem row;
    row.id = id;
    row.title = title;
    row.type = CaptureType::task;
    row.labels = std::move(labels);
    row.isDone = done;
    row.createdAt = QDateTime(QDate(2026, 1, 1), QTime(12, 0), QTimeZone::utc());
    return row;
}

class PolishLibrary : public ::testing::Test {
public:
    void SetUp() override
    {
        // GoogleTest constructs the fixture, view included, before it calls SetUp, so this default
        // applies to text formatted from here on. The expected strings are English.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        view.resize(1400, 800);
        view.setClock([] { return kNow; }, utcCalendar());
        view.show();
    }

    template <typename T>
    T* child(const char* name)
    {
        // The lookup goes by both type and object name, at any depth. A renamed widget, or one
        // that changed class, comes back null, and the failure message carries the name that was
        // asked for.
        T* widget = view.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // The tasks and bookmarks tabs each hold a label named tabCount, so the search starts at the
    // tab's button. Searching the whole view could return the other tab's count.
    QLabel* taskCount() { return child<QPushButton>("tasksTab")->findChild<QLabel*>(QStringLiteral("tabCount")); }

    void search(const QString& text)
    {
        auto* field = child<QLineEdit>("searchField");
        field->clear();
        // Typing key by key sends the field's edit signals as a user would, which setting the text
        // from code does not fully do.
        QTest::keyClicks(field, text);
    }

    void pickTag(const QString& name)
    {
        // Triggering the menu's own action tests the path from menu to filter. An unknown tag is
        // reported as a failure, since doing nothing would leave the filter off and let the case
        // mislead.
        for (QAction* action : child<QToolButton>("tagMenu")->menu()->actions()) {
            if (action->text() == name) {
                action->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no tag " << name.toStdString();
    }

    // One view serves all the cases of a test, so search, completion, status and tag must each be
    // put back or they would hide rows in the next case. The resting state shows incomplete tasks,
    // which is why finished ones are hidden by default.
    void reset()
    {
        view.setSearchText(QString());
        view.setCompletionFilter(CompletionFilter::incomplete);
        view.setTaskStatusFilter(TaskStatusFilter::all);
        view.clearLabelFilter();
    }

    void onlyActive()
    {
        auto* status = child<QComboBox>("statusMenu");
        status->setCurrentIndex(1);
        // Setting the index from code does not emit activated, which a combo box keeps for the
        // user's own choice. It is emitted by hand so that the view reacts as it would to a pick.
        emit status->activated(1);
    }

    LibraryView view{test::quietLibraryEnvironment()};
};

// Several reasons can hold at once, and the cases fix which one is told. All tasks done wins over
// a search, and a filter wins over a search, because clearing the search alone would bring no row
// back.
TEST_F(PolishLibrary, anEmptyTableSaysWhyAndTheCountsTellHowManyAreHidden)
{
    struct Case {
        const char* name;
        std::vector<NotionListItem> tasks;
        std::function<void(PolishLibrary&)> act;
        QString title;
        QString description; // a part of it
        bool offersNewTask;
        QString countTip;
    };
    const auto none = [](PolishLibrary&) {};
    const std::vector<Case> cases{
        {"no records", {}, none, "No tasks yet", "Create a task", true, "0 tasks"},
        {"the last task done", {item("A1", "Pay rent", true), item("A2", "Call", true)}, none, "All tasks are done",
         "Choose All", false, "0 of 2 tasks shown"},
        {"all done, whatever is searched", {item("A1", "Pay rent", true)},
         [](PolishLibrary& t) { t.search("zzz"); }, "All tasks are done", "Choose All", false, "0 of 1 tasks shown"},
        {"a search with no match", {item("A1", "Pay rent"), item("A2", "Call mum")},
         [](PolishLibrary& t) { t.search("invoice"); }, "No matching tasks", "“invoice”", false,
         "0 of 2 tasks shown"},
        {"a tag filter with no match", {item("A1", "Pay rent"), item("A2", "Call mum")},
         [](PolishLibrary& t) { t.pickTag("Personal"); }, "No tasks match the filters", "tag filter", false,
         "0 of 2 tasks shown"},
        {"a tag filter hides what the search would find", {item("A1", "Pay rent")},
         [](PolishLibrary& t) {
             // The task is labelled work, so the Personal tag hides it, while "rent" would match
             // "Pay rent". The message must therefore blame the filter and not the search.
             t.pickTag("Personal");
             t.search("rent");
         },
         "No tasks match the filters", "tag filter", false, "0 of 1 tasks shown"},
        {"the status filter hides new tasks", {item("A1", "Pay rent")}, [](PolishLibrary& t) { t.onlyActive(); },
         "No tasks match the filters", "status", false, "0 of 1 tasks shown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: the last case's filters are cleared, the new tasks go in, and only
        // then does the case act on them.
        reset();
        view.setTasks(c.tasks);
        c.act(*this);
        EXPECT_EQ(child<QStackedWidget>("contentArea")->currentWidget()->objectName(), "emptyState");
        EXPECT_EQ(child<QLabel>("emptyTitle")->text(), c.title);
        EXPECT_TRUE(child<QLabel>("emptyDescription")->text().contains(c.description))
            << child<QLabel>("emptyDescription")->text().toStdString();
        // isVisibleTo asks whether the button would show if the view were shown, so the answer
        // does not hang on the window system having mapped the window.
        EXPECT_EQ(child<QPushButton>("emptyStateButton")->isVisibleTo(&view), c.offersNewTask);
        EXPECT_EQ(taskCount()->text(), "0");
        // The visible count is 0 in each of these cases. Only the accessible name tells an empty
        // library, "0 tasks", from hidden rows, such as "0 of 2 tasks shown".
        EXPECT_EQ(taskCount()->accessibleName(), c.countTip);
    }

    // Rows back on screen: the table, and a count of all of them.
    reset();
    // One open and one finished task under the default filter give one visible row, hence "1" on
    // the tab and "1 of 2 tasks shown" in its accessible name.
    view.setTasks(std::vector<NotionListItem>{item("A1", "Pay rent"), item("A2", "Call", true)});
    EXPECT_EQ(child<QStackedWidget>("contentArea")->currentWidget(), view.taskTable());
    EXPECT_EQ(taskCount()->text(), "1");
    EXPECT_EQ(taskCount()->accessibleName(), "1 of 2 tasks shown");
}

TEST_F(PolishLibrary, aDoneTaskReadsDoneAndIsNoLongerLate)
{
    // Due two days ago: an open task is overdue.
    auto late = item("A1", "Pay rent");
    late.dueDate = kNow.addDays(-2);
    auto finished = late;
    finished.id = "A2";
    finished.isDone = true;
    // This task is marked working and done at the same time, to check that being done overrides
    // the progress it still carries.
    auto working = late;
    working.id = "A3";
    working.progress = TaskProgress::working;
    working.isDone = true;

    LibraryTableView table(CaptureType::task);
    // The table stands apart from the fixture's view, so it needs the fixed clock too. Against the
    // real date the urgency would change from run to run.
    table.tableModel()->setClock([] { return kNow; }, utcCalendar());
    table.tableModel()->setItems({late, finished, working});
    // Columns are looked up through section() and not by number, so the checks hold when the
    // column order changes.
    const auto cell = [&](int row, Column column, int role) {
        LibraryTableModel* model = table.tableModel();
        return model->data(model->index(row, model->section(column)), role);
    };

    EXPECT_EQ(cell(0, Column::status, Qt::DisplayRole).toString(), "New");
    EXPECT_EQ(table.tableModel()->urgencyColor(late), library_palette::red());
    for (int row : {1, 2}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(cell(row, Column::status, Qt::DisplayRole).toString(), "Done");
        EXPECT_EQ(cell(row, Column::status, Qt::ToolTipRole).toString(), "Task status: Done");
        EXPECT_EQ(cell(row, Column::status, Qt::ForegroundRole).value<QBrush>().color(), library_palette::green());
        EXPECT_FALSE(cell(row, Column::name, Qt::BackgroundRole).isValid()) << "no urgency tint";
        // The item is read back from the model by row, and no colour at all is expected. Its due
        // date is still two days past, so only the done mark can have removed the red.
        EXPECT_EQ(table.tableModel()->urgencyColor(table.tableModel()->item(row)), std::nullopt);
    }
}

TEST_F(PolishLibrary, theDoneBoxIsTickedFromAnywhereInItsCell)
{
    LibraryTableView table(CaptureType::task);
    table.tableModel()->setItems({item("A1", "Pay rent")});
    // The width gives the columns room, so that the Done cell lies on screen where a click can
    // reach it.
    table.resize(1400, 300);
    table.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    QSignalSpy toggles(table.tableModel(), &LibraryTableModel::completionToggleRequested);
    LibraryTableModel* model = table.tableModel();
    const QRect rect = table.visualRect(model->index(0, model->section(Column::done)));
    // The box is drawn in the middle; the style's indicator would sit at the left.
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, rect.center());
    ASSERT_EQ(toggles.count(), 1);
    // The second argument is the state asked for. The task was open, so ticking it requests true.
    EXPECT_TRUE(toggles.at(0).at(1).toBool());
}

TEST_F(PolishLibrary, rowsNameTheApplicationTheRecordCameFrom)
{
    // An empty known name means that no application can be named. It is a valid answer, and the
    // table then falls back to a link or a dash.
    struct Case {
        const char* name;
        SourceContext source;
        QString known;
    };
    const std::vector<Case> names{
        {"a window class", {"None", QStringLiteral("XTerm"), std::nullopt, std::nullopt}, "XTerm"},
        {"a known identifier", {"Web", QStringLiteral("org.mozilla.firefox"), std::nullopt, std::nullopt}, "Firefox"},
        {"a name kept as it is", {"Emacs", std::nullopt, std::nullopt, std::nullopt}, "Emacs"},
        {"only a category", {"None", std::nullopt, std::nullopt, std::nullopt}, ""},
        {"an unknown reverse-domain identifier", {"File", QStringLiteral("org.example.tool"), std::nullopt, std::nullopt},
         ""},
        {"nothing known", SourceContext::unknown(), ""},
    };
    for (const Case& c : names) {
        EXPECT_EQ(knownApplicationName(c.source), c.known) << c.name;
    }

    auto captured = item("A1", "From a terminal");
    auto linked = item("A2", "From a page");
    linked.source = "https://example.com/page";
    auto unknown = item("A3", "Typed by hand");
    LibraryTableView table(CaptureType::task);
    table.tableModel()->setItems({captured, linked, unknown});
    const auto cell = [&](int row, int role) {
        LibraryTableModel* model = table.tableModel();
        return model->data(model->index(row, model->section(Column::source)), role);
    };
    // Before any names are handed over, a record without a link shows a dash.
    EXPECT_EQ(cell(0, Qt::DisplayRole).toString(), "—");

    // Names are keyed by record id. A3 is left out on purpose and must keep its dash, while A1 and
    // A2 change although their rows were set before the names came.
    table.tableModel()->setSourceApplications({{"A1", "XTerm"}, {"A2", "Firefox"}});
    EXPECT_EQ(cell(0, Qt::DisplayRole).toString(), "XTerm");
    EXPECT_EQ(cell(0, Qt::ToolTipRole).toString(), "Captured from XTerm");
    // A link stays the link to open; the tip names where it was captured.
    EXPECT_EQ(cell(1, Qt::DisplayRole).toString(), "https://example.com/page");
    EXPECT_EQ(cell(1, Qt::ToolTipRole).toString(), "Captured from Firefox: https://example.com/page");
    EXPECT_EQ(cell(2, Qt::DisplayRole).toString(), "—");

    // The library window hands the names to both tables.
    view.setTasks(std::vector<NotionListItem>{captured});
    // The names arrive after the tasks, so rows already in the table have to pick them up.
    view.setSourceApplications({{"A1", "XTerm"}});
    LibraryTableModel* model = view.taskTable()->tableModel();
    EXPECT_EQ(model->data(model->index(0, model->section(Column::source)), Qt::DisplayRole).toString(), "XTerm");
}

TEST(PolishDashboard, aSourceRowNamesTheApplicationsItsTasksCameFrom)
{
    const QDateTime start(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc());
    const QDateTime end(QDate(2026, 1, 31), QTime(23, 59), QTimeZone::utc());
    // Each record gets its own id and falls on 10 January unless a day is given, well inside the
    // range. A case then states only what sets it apart.
    const auto record = [](SourceContext source, CaptureType type = CaptureType::task, int day = 10) {
        CloudRecord r;
        r.id = QUuid::createUuid();
        r.type = type;
        r.source = std::move(source);
        r.createdAt = QDateTime(QDate(2026, 1, day), QTime(9, 0), QTimeZone::utc());
        r.updatedAt = r.createdAt;
        return r;
    };
    const SourceContext xterm{"None", QStringLiteral("XTerm"), std::nullopt, std::nullopt};
    const SourceContext emacs{"Emacs", std::nullopt, std::nullopt, std::nullopt};
    auto deleted = record(xterm);
    // A deletion date is all that separates this record from the other XTerm tasks, so a fourth
    // XTerm in the result would mean deleted records are counted.
    deleted.deletedAt = deleted.createdAt;
    const std::vector<CloudRecord> records{
        record(xterm),
        record(emacs),
        record(xterm),
        record({"None", std::nullopt, std::nullopt, std::nullopt}), // no application known
        record(emacs, CaptureType::bookmark),                       // not a task
        record(xterm, CaptureType::task, 28),
        deleted,
    };
    const QString category = rawValue(TaskSourceCategory::none);
    // XTerm has two tasks on the 10th and one on the 28th, Emacs has one. The bookmark, the
    // deleted record and the task with no application add nothing, and the larger count comes
    // first.
    EXPECT_EQ(ProductivityDashboardView::sourceApplications(records, category, start, end), "XTerm (3), Emacs (1)");
    // Outside the range nothing is named.
    EXPECT_EQ(ProductivityDashboardView::sourceApplications(records, category, end.addDays(1), end.addDays(30)), "");
    EXPECT_EQ(ProductivityDashboardView::sourceApplications(records, rawValue(TaskSourceCategory::web), start, end),
              "");

    // The rows show the names, under the category they are counted by.
    const auto clock = std::make_shared<FakeClock>(end);
    ProductivityDashboardView::Environment environment{
        clock, [] { return StatisticsCalendar{QTimeZone::utc(), Qt::Sunday}; },
        QLocale(QLocale::English, QLocale::UnitedStates)};
    ProductivityDashboardView dashboard(records, environment);
    struct Row {
        QString category;
        QString applications; // empty: no line of names
        QString accessibleName;
    };
    std::vector<Row> shown;
    for (const QWidget* row : dashboard.findChildren<QWidget*>(QStringLiteral("sourceRow"))) {
        // A row without names has no such label at all, so a null lookup is recorded as an empty
        // string and compared like the rest.
        const auto* names = row->findChild<QLabel*>(QStringLiteral("sourceApplications"));
        shown.push_back({row->findChild<QLabel*>(QStringLiteral("source"))->text(), names ? names->text() : QString(),
                         row->accessibleName()});
    }
    // None counts 5 tasks while its names add up to 4: three from XTerm, one from Emacs, and one
    // whose application is unknown. Categories without tasks keep their rows, and the order is
    // checked too.
    const std::vector<Row> expected{
        {"Slack", "", "Slack, 0 tasks"}, {"Gmail", "", "Gmail, 0 tasks"}, {"Mail", "", "Mail, 0 tasks"},
        {"Web", "", "Web, 0 tasks"},     {"File", "", "File, 0 tasks"},   {"None", "XTerm (3), Emacs (1)", "None, 5 tasks"},
    };
    // The loop indexes both lists by the same position, so a differing length has to stop the test
    // here.
    ASSERT_EQ(shown.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(shown[i].category, expected[i].category) << i;
        EXPECT_EQ(shown[i].applications, expected[i].applications) << i;
        EXPECT_EQ(shown[i].accessibleName, expected[i].accessibleName) << i;
    }
}

TEST_F(PolishLibrary, theTabCountsAreNeverSmallerThanEightPoints)
{
    // At a small desktop font the count's caption would fall to 7 points.
    for (const char* tab : {"tasksTab", "bookmarksTab"}) {
        const QFont font = child<QPushButton>(tab)->findChild<QLabel*>(QStringLiteral("tabCount"))->font();
        EXPECT_GE(font.pointSizeF(), 8.0) << tab;
    }
}

TEST(PolishLegibility, smallPrintStaysAtEightPointsWhateverTheDesktopFont)
{
    // Captions were two points under the body text: 7 points (9 pixels)
    // at the common 9-point desktop font.
    const QFont desktop = QApplication::font();
    for (const double body : {7.0, 9.0, 10.0, 13.0}) {
        SCOPED_TRACE(body);
        QFont font = desktop;
        font.setPointSizeF(body);
        QApplication::setFont(font);
        // The floor is 8 points unless the body text is smaller still. For a 9-point body it is 8,
        // for a 7-point body it is 7, so small print never outgrows the text it belongs to.
        const double smallest = std::min(8.0, body);
        const double caption = TextStyle::caption().pointSizeF();
        EXPECT_GE(caption, smallest);
        EXPECT_LE(caption, body);
        EXPECT_GE(TextStyle::subheadline().pointSizeF(), caption);
        EXPECT_GE(TextStyle::callout().pointSizeF(), caption);
        EXPECT_LE(TextStyle::callout().pointSizeF(), body);

        // What the windows write in small print.
        ManualEntryView sheet(CaptureType::task, ManualEntryView::Actions{}, QDateTime(QDate(2026, 3, 2), QTime(9, 0)));
        EXPECT_GE(sheet.findChild<QLabel*>(QStringLiteral("nameFieldCaption"))->font().pointSizeF(), smallest);
        ProductivityDashboardView::Environment environment{
            std::make_shared<FakeClock>(), [] { return StatisticsCalendar{QTimeZone::utc(), Qt::Sunday}; },
            QLocale(QLocale::English, QLocale::UnitedStates)};
        ProductivityDashboardView dashboard({}, environment);
        for (const char* name : {"headingSubtitle", "source", "count", "detail"}) {
            for (const QLabel* label : dashboard.findChildren<QLabel*>(QString::fromLatin1(name)))
                EXPECT_GE(label->font().pointSizeF(), smallest) << name;
        }
    }
    QApplication::setFont(desktop);
}

TEST(PolishLegibility, theSavedMarkIsReadableOnTheSettingsGreys)
{
    // The "Saved" mark's green on the settings' greys and the canvas.
    for (const QColor& ground : {QColor(0xef, 0xef, 0xef), QColor(0xe6, 0xe6, 0xe6), OrlinBrand::canvas()}) {
        // A ratio of 4.5 to 1 is the WCAG AA minimum for text of normal size. A lighter green or a
        // darker grey lowers the ratio, so changing either colour can fail here.
        EXPECT_GE(ui::contrastRatio(TextColor::green(), ground), 4.5) << ground.name().toStdString();
    }
}

} // namespace
} // namespace tt::test
