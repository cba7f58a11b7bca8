/*
 * Checks what LibraryTableView and its LibraryTableModel show for a list of records and which
 * requests they send out. Records go in through setItems, cells are read back from the model by
 * role, and clicks or setData come out as signals; the table changes neither the records nor the
 * sort order by itself, but waits for its owner to set them. Cell tests use the fixed time kNow
 * and a UTC calendar, on which date texts and due date colours depend. Width tests show the view
 * and let pending events run before they measure.
 */
#include "app/library/common/library_palette.h"
#include "app/library/library_table_view.h"
#include "library_fixtures.h"

#include <QScrollBar>

#include <gtest/gtest.h>

#include <QBrush>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>

using namespace tt;
using tt::test::libraryItem;
using tt::test::utc;
using Column = LibraryTableModel::Column;
using Field = ItemComparator::Field;
using Order = ItemComparator::Order;
namespace palette = tt::library_palette;

namespace {

// Wednesday 7 January 2026, noon UTC, in a calendar with a Saturday/Sunday weekend.
const QDateTime kNow = utc(2026, 1, 7);

// A fixed zone keeps the borders between days, and so what counts as overdue or due today, the
// same on any machine.
UserCalendar utcCalendar()
{
    return UserCalendar{QTimeZone::utc(), {Qt::Saturday, Qt::Sunday}};
}

// Shared setup and cell access. The locale is set again before each test because it belongs to the
// whole process and DateCells leaves it German.
class LibraryTableTest : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // Builds a view that is not yet shown. The clock goes in before the records, so no row is ever
    // worked out against the real time. The view is returned by pointer because a widget can be
    // neither copied nor moved.
    std::unique_ptr<LibraryTableView> table(CaptureType type, std::vector<NotionListItem> items)
    {
        auto view = std::make_unique<LibraryTableView>(type);
        view->tableModel()->setClock([] { return kNow; }, utcCalendar());
        view->tableModel()->setItems(std::move(items));
        return view;
    }

    // Reads a cell by column rather than by number, since the two tables number their sections
    // differently: Labels is section 8 in the task table but 3 in the bookmark table.
    static QVariant cell(const LibraryTableView& view, int row, Column column, int role = Qt::DisplayRole)
    {
        const LibraryTableModel* model = view.tableModel();
        return model->data(model->index(row, model->section(column)), role);
    }

    // Turns a colour role into something comparable. A role without a value becomes an invalid
    // colour; without that check an empty brush would report black, and no colour could not be
    // told from black.
    static QColor color(const QVariant& value)
    {
        return value.isValid() ? value.value<QBrush>().color() : QColor();
    }
};

// Collects the titles in section order, so a test also notices columns that change places.
QStringList headers(const LibraryTableView& view)
{
    QStringList result;
    for (int i = 0; i < view.model()->columnCount(); ++i) {
        result << view.model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    return result;
}

} // namespace

TEST_F(LibraryTableTest, ColumnTitlesAndNames)
{
    const LibraryTableView tasks(CaptureType::task);
    // The edit and delete buttons have a column of their own, not the Labels one.
    EXPECT_EQ(headers(tasks), (QStringList{"Done", "Name", "Agent", "Source", "Status", "Priority", "Due Date",
                                           "Notes", "Labels", "Actions", "Created Date"}));
    EXPECT_EQ(tasks.accessibleName(), "Notion tasks table");
    EXPECT_EQ(tasks.selectionMode(), QAbstractItemView::NoSelection);
    EXPECT_EQ(tasks.columnWidth(0), 60);
    // The name column's width before the view is shown. ColumnsFitTheWindowsWidth takes the same
    // 170 as its baseline when it expects the column to grow.
    EXPECT_EQ(tasks.columnWidth(1), 170);

    const LibraryTableView bookmarks(CaptureType::bookmark);
    EXPECT_EQ(headers(bookmarks), (QStringList{"Done", "Name", "Source", "Labels", "Actions", "Created Date"}));
    EXPECT_EQ(bookmarks.accessibleName(), "Notion bookmarks table");
}

// The actions and the creation date at the end of a row stay in view on a
// laptop's screen, and a wide window spreads the columns out.
TEST_F(LibraryTableTest, ColumnsFitTheWindowsWidth)
{
    for (const int width : {1240, 1280, 1600, 2400}) {
        SCOPED_TRACE(width);
        LibraryTableView view(CaptureType::task);
        view.tableModel()->setItems({libraryItem("A1", "One")});
        view.resize(width, 400);
        view.show();
        // Showing and resizing leave events in the queue. They have to run before the widths are
        // read, or the columns may still have their earlier layout.
        QCoreApplication::processEvents();
        int total = 0;
        for (int section = 0; section < view.model()->columnCount(); ++section)
            total += view.columnWidth(section);
        // The viewport is what is left inside the frame and beside a vertical scroll bar, so it,
        // not the window's width, is the room the columns have.
        EXPECT_LE(total, view.viewport()->width());
        // A maximum of zero means there is nothing to scroll to sideways.
        EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0);
        if (width == 1600) {
            EXPECT_GT(view.columnWidth(1), 170) << "room to spare goes to the columns";
        }
    }
}

// The bookmark name and source stretch; in the narrow signed-in window
// (a 456-point wide table) they keep their least width and the table
// scrolls sideways, and a wide window gives them the room again.
TEST_F(LibraryTableTest, StretchingBookmarkColumnsKeepTheirLeastWidth)
{
    LibraryTableView view(CaptureType::bookmark);
    view.tableModel()->setItems({libraryItem("B1", "https://example.org/qt-docs", CaptureType::bookmark)});
    view.show();
    const int name = view.tableModel()->section(Column::name);
    const int source = view.tableModel()->section(Column::source);
    struct Case {
        int width;
        // Lower bounds, not exact widths. At 456 the two columns take at least 190 + 240 = 430,
        // which leaves at most 26 for the other four, so the table has to scroll.
        int leastName, leastSource;
        bool scrolls;
    };
    // The same view goes narrow, wide and narrow again. The last step shows that the widths gained
    // at 1400 are given back and that scrolling returns, which a fresh view for each width could
    // not show.
    for (const Case& c : {Case{456, 190, 240, true}, Case{1400, 280, 380, false}, Case{456, 190, 240, true}}) {
        SCOPED_TRACE(c.width);
        view.resize(c.width, 400);
        QCoreApplication::processEvents();
        EXPECT_GE(view.columnWidth(name), c.leastName);
        EXPECT_GE(view.columnWidth(source), c.leastSource);
        EXPECT_EQ(view.horizontalScrollBar()->maximum() > 0, c.scrolls);
    }
}

TEST_F(LibraryTableTest, RowsArePaddedAndEveryRowHasItsControls)
{
    LibraryTableView view(CaptureType::task);
    view.resize(1600, 400);
    auto long1 = libraryItem("A1", "Long");
    // Four lines of notes, and below a source of over 200 characters without a space, would make
    // this row taller than its neighbour if the height followed the content.
    long1.notes = QStringLiteral("one\ntwo\nthree\nfour");
    long1.source = QStringLiteral("https://docs.example.com/") + QString(200, QLatin1Char('p'));
    view.tableModel()->setItems({long1, libraryItem("A2", "Short")});
    view.show();
    // Two lines of text with room above and below; every row alike.
    const int lines = 2 * view.fontMetrics().lineSpacing();
    // With a line spacing of 16, for example, two lines and the padding come to at least 44.
    EXPECT_GE(view.rowHeight(0), lines + 12);
    EXPECT_EQ(view.rowHeight(0), view.rowHeight(1));
    // A long address is kept to one line, unlike notes, which may take two.
    EXPECT_EQ(view.tableModel()->data(view.tableModel()->index(0, view.tableModel()->section(Column::source)),
                                      LibraryTableModel::LineLimitRole)
                  .toInt(),
              1);
    for (int row = 0; row < 2; ++row) {
        EXPECT_NE(view.cellWidget(row, Column::agent), nullptr);
        // The cast gives null both when there is no widget and when it is of another class, so one
        // check covers both.
        EXPECT_NE(qobject_cast<TaskDueDateEditor*>(view.cellWidget(row, Column::dueDate)), nullptr);
        QWidget* actions = view.cellWidget(row, Column::actions);
        // Stops the test here on failure, because the following lines look inside this widget.
        ASSERT_NE(actions, nullptr);
        EXPECT_NE(actions->findChild<QWidget*>("editButton"), nullptr);
        EXPECT_NE(actions->findChild<QWidget*>("deleteButton"), nullptr);
        EXPECT_EQ(view.cellWidget(row, Column::labels)->findChild<QWidget*>("editButton"), nullptr);
    }
}

// A name or note with line breaks (from Notion, or typed in a sheet) draws
// like the same words with spaces: wrapped within the cell's two lines, never
// one line over the next.
TEST_F(LibraryTableTest, LineBreaksInACellDrawLikeSpaces)
{
    // Both records have the same identifier and differ only in their white space. The \r\n in the
    // notes has to count as one break and draw as one space.
    auto broken = libraryItem("A1", "Quarterly\nreport draft\nfor the finance team and the board");
    broken.notes = QStringLiteral("first\nsecond\r\nthird line of the notes");
    auto spaced = libraryItem("A1", "Quarterly report draft for the finance team and the board");
    spaced.notes = QStringLiteral("first second third line of the notes");
    auto brokenView = table(CaptureType::task, {broken});
    auto spacedView = table(CaptureType::task, {spaced});
    for (const Column column : {Column::name, Column::notes}) {
        SCOPED_TRACE(LibraryTableModel::title(column).toStdString());
        // Paints one cell through the delegate into an image of that cell's size. Going past the
        // window leaves out everything else on screen, so two pictures differ only if the delegate
        // draws the texts differently.
        const auto picture = [column](LibraryTableView& view) {
            view.resize(1400, 300);
            QStyleOptionViewItem option;
            option.initFrom(view.viewport());
            option.font = view.font();
            const QModelIndex index = view.model()->index(0, view.tableModel()->section(column));
            option.rect = QRect(0, 0, view.columnWidth(index.column()), view.rowHeight(0));
            QImage image(option.rect.size(), QImage::Format_ARGB32);
            // A new QImage has undefined pixels. Without a fill, equal drawings could still
            // compare as different.
            image.fill(Qt::white);
            QPainter painter(&image);
            view.itemDelegate()->paint(&painter, option, index);
            return image;
        };
        // Compares pixel by pixel, so a wrap at another word or a line drawn over the next one
        // shows up.
        EXPECT_EQ(picture(*brokenView), picture(*spacedView));
    }
}

TEST_F(LibraryTableTest, HeaderClicksReportSortOrders)
{
    LibraryTableView view(CaptureType::task);
    view.resize(1600, 400);
    // The starting order for all the cases below. It makes the creation date the current column,
    // so a click there asks for the opposite direction, while any other sortable column starts
    // forward.
    view.setSortOrder({{Field::createdAt, Order::reverse}});
    QSignalSpy spy(&view, &LibraryTableView::sortOrderChanged);
    QHeaderView* header = view.horizontalHeader();
    // Clicks ten pixels inside the section's left edge, clear of the border, where a header can
    // take a press as the start of a resize. The position is relative to the header's viewport,
    // which is also where the click is sent.
    const auto click = [&](Column column) {
        const int section = view.tableModel()->section(column);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(section) + 10, header->height() / 2));
    };

    struct Case {
        Column column;
        // Empty for columns that cannot be sorted: a click on them has to send no signal at all.
        std::optional<ItemComparator> expected;
    };
    const std::vector<Case> cases{
        {Column::name, ItemComparator{Field::name, Order::forward}},
        {Column::priority, ItemComparator{Field::priority, Order::forward}},
        {Column::dueDate, ItemComparator{Field::dueDate, Order::forward}},
        // The current column turns round.
        {Column::createdDate, ItemComparator{Field::createdAt, Order::forward}},
        {Column::done, std::nullopt},
        {Column::agent, std::nullopt},
        {Column::source, std::nullopt},
        {Column::status, std::nullopt},
        {Column::notes, std::nullopt},
        {Column::labels, std::nullopt},
    };
    for (const Case& c : cases) {
        // The signals of the previous case have to go, or the count and the first entry would
        // belong to an earlier click.
        spy.clear();
        click(c.column);
        if (c.expected) {
            ASSERT_EQ(spy.count(), 1) << int(c.column);
            // The signal carries a whole list of comparators, but a click replaces it with just
            // one. Earlier clicks do not build up a secondary order.
            EXPECT_EQ(spy.at(0).at(0).value<std::vector<ItemComparator>>(), std::vector<ItemComparator>{*c.expected});
        } else {
            EXPECT_EQ(spy.count(), 0) << int(c.column);
        }
        // Until the window answers, the indicator stays on the real order.
        EXPECT_EQ(header->sortIndicatorSection(), view.tableModel()->section(Column::createdDate));
        // A header moves its own indicator when a section is clicked, so the view has to put it
        // back. Since the order in force never changes during the loop, every case starts from
        // creation date in reverse.
        EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    }

    // Stands for the window's answer to a request. Only now does the indicator move, and the next
    // click on Name would turn it round.
    view.setSortOrder({{Field::name, Order::forward}});
    EXPECT_EQ(header->sortIndicatorSection(), view.tableModel()->section(Column::name));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_EQ(view.sortOrderAfterClicking(view.tableModel()->section(Column::name)),
              (std::vector<ItemComparator>{{Field::name, Order::reverse}}));
}

TEST_F(LibraryTableTest, BookmarkTableSortsOnlyByNameAndCreation)
{
    const LibraryTableView view(CaptureType::bookmark);
    const LibraryTableModel* model = view.tableModel();
    for (int section = 0; section < model->columnCount(); ++section) {
        // Maps a section back to its column, the opposite of section(). Of the six bookmark
        // sections, only 1 and 5 should give an order.
        const Column column = model->column(section);
        const bool sortable = column == Column::name || column == Column::createdDate;
        EXPECT_EQ(view.sortOrderAfterClicking(section).has_value(), sortable) << section;
    }
}

TEST_F(LibraryTableTest, SourceCells)
{
    // What a source cell shows for one source text. An empty link means that the cell has nothing
    // to open, and the help is the tool tip.
    struct Case {
        QString source;
        QString text;
        QString symbol;
        QVariant link;
        QString help;
    };
    const std::vector<Case> cases{
        {"", "—", "", {}, ""},
        {"message://%3Cabc@example.com%3E", "Open in Mail", "envelope", "message://%3Cabc@example.com%3E",
         "message://%3Cabc@example.com%3E"},
        {"mid:abc@example.com", "Open in Mail", "envelope", "mid:abc@example.com", "mid:abc@example.com"},
        {"https://example.com/page", "https://example.com/page", "link", "https://example.com/page",
         "https://example.com/page"},
        {"example.com/a", "example.com/a", "link", "https://example.com/a", "example.com/a"},
        {"/Users/me/notes.txt", "/Users/me/notes.txt", "doc", {}, "/Users/me/notes.txt"},
        {"just words", "just words", "doc", {}, "just words"},
    };
    for (const Case& c : cases) {
        auto item = libraryItem("A1", "x");
        item.source = c.source;
        const auto view = table(CaptureType::task, {item});
        EXPECT_EQ(cell(*view, 0, Column::source).toString(), c.text) << c.source.toStdString();
        EXPECT_EQ(cell(*view, 0, Column::source, LibraryTableModel::SymbolRole).toString(), c.symbol) << c.source.toStdString();
        EXPECT_EQ(cell(*view, 0, Column::source, LibraryTableModel::LinkRole), c.link) << c.source.toStdString();
        EXPECT_EQ(cell(*view, 0, Column::source, Qt::ToolTipRole).toString(), c.help) << c.source.toStdString();
    }
}

TEST_F(LibraryTableTest, StatusNotesPriorityAndLabelCells)
{
    struct StatusCase {
        TaskProgress progress;
        QString text;
        QString symbol;
        QColor color;
    };
    // Five progress values share three texts. Waiting, completed and failed all show as Review,
    // with the same symbol and colour, so the cell alone does not tell them apart.
    const std::vector<StatusCase> statuses{
        {TaskProgress::notStarted, "New", "circle", palette::secondary()},
        {TaskProgress::working, "Working", "bolt.circle", palette::blue()},
        {TaskProgress::waiting, "Review", "eye.circle", palette::orange()},
        {TaskProgress::completed, "Review", "eye.circle", palette::orange()},
        {TaskProgress::failed, "Review", "eye.circle", palette::orange()},
    };
    for (const StatusCase& c : statuses) {
        auto item = libraryItem("A1", "x");
        item.progress = c.progress;
        const auto view = table(CaptureType::task, {item});
        EXPECT_EQ(cell(*view, 0, Column::status).toString(), c.text);
        EXPECT_EQ(cell(*view, 0, Column::status, LibraryTableModel::SymbolRole).toString(), c.symbol);
        EXPECT_EQ(color(cell(*view, 0, Column::status, Qt::ForegroundRole)), c.color);
        EXPECT_EQ(cell(*view, 0, Column::status, Qt::ToolTipRole).toString(), "Task status: " + c.text);
    }

    auto noted = libraryItem("A1", "x");
    noted.notes = "Line one\nLine two";
    noted.priority = TaskPriority::high;
    // The cell joins the labels with a dot, Personal before Work.
    noted.labels = {RecordLabel::personal, RecordLabel::work};
    const auto empty = libraryItem("A2", "y");
    // A copy that differs from the row above only in having no labels, because the fixture gives a
    // record one by default.
    auto bare = empty;
    bare.labels = {};
    const auto view = table(CaptureType::task, {noted, empty, bare});
    // Run together for the two lines the cell shows; whole in the tool tip.
    EXPECT_EQ(cell(*view, 0, Column::notes).toString(), "Line one Line two");
    EXPECT_EQ(cell(*view, 0, Column::notes, Qt::ToolTipRole).toString(), "Line one\nLine two");
    EXPECT_EQ(cell(*view, 0, Column::notes, LibraryTableModel::LineLimitRole).toInt(), 2);
    EXPECT_EQ(cell(*view, 1, Column::notes).toString(), "—");
    // The dash stands for no notes, so it is drawn fainter than real text and has an empty tool
    // tip.
    EXPECT_EQ(color(cell(*view, 1, Column::notes, Qt::ForegroundRole)), palette::tertiary());
    EXPECT_EQ(cell(*view, 1, Column::notes, Qt::ToolTipRole).toString(), "");
    EXPECT_EQ(cell(*view, 0, Column::priority).toString(), "High");
    EXPECT_EQ(color(cell(*view, 0, Column::priority, Qt::ForegroundRole)), palette::red());
    // An empty cell invites a choice instead of showing a dash. The visible word is too short to
    // make sense when read aloud, so the accessible text names the field and its state.
    EXPECT_EQ(cell(*view, 1, Column::priority).toString(), "Set");
    EXPECT_EQ(cell(*view, 1, Column::priority, Qt::AccessibleTextRole).toString(),
              "Priority, not set. Change priority");
    EXPECT_EQ(cell(*view, 0, Column::labels).toString(), "Personal · Work");
    EXPECT_EQ(cell(*view, 2, Column::labels).toString(), "Add label");
    EXPECT_EQ(cell(*view, 0, Column::dueDate).toString(), "Set date");
}

TEST_F(LibraryTableTest, DateCells)
{
    auto dated = libraryItem("A1", "x");
    // A time with hours, minutes and seconds, because the cell shows only the day while the tool
    // tip shows it all: 15:04:05 becomes 3:04:05 PM.
    dated.createdAt = QDateTime(QDate(2026, 3, 5), QTime(15, 4, 5), QTimeZone::utc());
    dated.dueDate = utc(2026, 12, 24);
    auto undated = libraryItem("A2", "y");
    undated.createdAt.reset();
    const auto view = table(CaptureType::task, {dated, undated});
    EXPECT_EQ(cell(*view, 0, Column::createdDate).toString(), "Mar 5, 2026");
    EXPECT_EQ(color(cell(*view, 0, Column::createdDate, Qt::ForegroundRole)), palette::secondary());
    EXPECT_EQ(cell(*view, 0, Column::createdDate, Qt::ToolTipRole).toString(), "March 5, 2026 3:04:05 PM");
    EXPECT_EQ(cell(*view, 1, Column::createdDate).toString(), "—");
    EXPECT_EQ(color(cell(*view, 1, Column::createdDate, Qt::ForegroundRole)), palette::tertiary());
    // The dash alone does not say why the date is absent, so the tool tip does.
    EXPECT_EQ(cell(*view, 1, Column::createdDate, Qt::ToolTipRole).toString(), "Created date unavailable");
    EXPECT_EQ(cell(*view, 0, Column::dueDate).toString(), "Dec 24, 2026");
    EXPECT_EQ(cell(*view, 0, Column::dueDate, Qt::ToolTipRole).toString(), "Change due date");

    // Changed after the view was built and filled. The German text shows that the cell is
    // formatted when it is read; a text stored with the row would still be in English.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(cell(*view, 0, Column::createdDate).toString(), "5. März 2026");
}

// The title is coloured only while a task is late or nearly due, judged against noon on 7 January.
// The done box always has a colour: the urgent one if there is one, otherwise accent, or green
// once ticked.
TEST_F(LibraryTableTest, UrgencyColours)
{
    struct Case {
        const char* name;
        std::optional<QDateTime> due;
        TaskProgress progress;
        bool isDone;
        CaptureType type;
        QColor title;    // invalid: no colour
        QColor checkbox; // foreground of the done box
        bool boxBackground;
    };
    // A default QColor is invalid, which is also what color() returns for a role without a value,
    // so the two compare as equal.
    const QColor none;
    // Either finishing mark ends the urgency: completed progress or a ticked box. They differ in
    // the box, which stays accent with a background until it is ticked. Due 6 January is red, 7
    // and 8 January are amber, and 20 January has no colour.
    const std::vector<Case> cases{
        {"overdue", utc(2026, 1, 6), TaskProgress::notStarted, false, CaptureType::task, palette::red(),
         palette::red(), true},
        {"overdue but completed", utc(2026, 1, 6), TaskProgress::completed, false, CaptureType::task, none,
         palette::accent(), true},
        {"ticked, not completed, overdue: finished, so no longer late", utc(2026, 1, 6), TaskProgress::working,
         true, CaptureType::task, none, palette::green(), false},
        {"approaching tomorrow", utc(2026, 1, 8), TaskProgress::notStarted, false, CaptureType::task,
         palette::amber(), palette::amber(), true},
        {"due today", utc(2026, 1, 7, 23), TaskProgress::waiting, false, CaptureType::task, palette::amber(),
         palette::amber(), true},
        {"far away", utc(2026, 1, 20), TaskProgress::notStarted, false, CaptureType::task, none, palette::accent(),
         true},
        {"no due date", std::nullopt, TaskProgress::notStarted, false, CaptureType::task, none, palette::accent(),
         true},
        {"bookmark", std::nullopt, TaskProgress::notStarted, false, CaptureType::bookmark, none, palette::accent(),
         true},
    };
    for (const Case& c : cases) {
        auto item = libraryItem("A1", "Pay rent", c.type);
        item.dueDate = c.due;
        item.progress = c.progress;
        item.isDone = c.isDone;
        const auto view = table(c.type, {item});
        EXPECT_EQ(color(cell(*view, 0, Column::name, Qt::ForegroundRole)), c.title) << c.name;
        const QColor background = color(cell(*view, 0, Column::name, Qt::BackgroundRole));
        EXPECT_EQ(background.isValid(), c.title.isValid()) << c.name;
        if (c.title.isValid()) {
            // The background is the title's colour made nearly transparent. rgb() leaves out the
            // alpha, so the hue is compared here and the strength on the next line.
            EXPECT_EQ(background.rgb(), c.title.rgb()) << c.name;
            // The tolerance allows for rounding: 0.12 of 255 is 30.6, and an alpha of 31 reads
            // back as about 0.1216.
            EXPECT_NEAR(background.alphaF(), 0.12, 0.01) << c.name;
        }
        EXPECT_EQ(color(cell(*view, 0, Column::done, Qt::ForegroundRole)), c.checkbox) << c.name;
        EXPECT_EQ(cell(*view, 0, Column::done, Qt::BackgroundRole).isValid(), c.boxBackground) << c.name;
        EXPECT_EQ(cell(*view, 0, Column::done, LibraryTableModel::SymbolRole).toString(),
                  c.isDone ? "checkmark.square.fill" : "square")
            << c.name;
    }
}

TEST_F(LibraryTableTest, UntitledRowTexts)
{
    // An empty title has to be replaced everywhere it is used, also inside the longer sentences
    // for tool tips and screen readers, or they would end in nothing.
    auto open = libraryItem("A1", "");
    auto done = libraryItem("A2", "Ship it");
    done.isDone = true;
    const auto tasks = table(CaptureType::task, {open, done});
    EXPECT_EQ(cell(*tasks, 0, Column::name).toString(), "Untitled");
    EXPECT_EQ(cell(*tasks, 0, Column::name, Qt::ToolTipRole).toString(), "Untitled");
    EXPECT_EQ(cell(*tasks, 0, Column::name, Qt::AccessibleTextRole).toString(), "Open details for Untitled");
    EXPECT_EQ(cell(*tasks, 0, Column::done, Qt::ToolTipRole).toString(), "Mark as done");
    EXPECT_EQ(cell(*tasks, 0, Column::done, Qt::AccessibleTextRole).toString(), "Mark Untitled done");
    EXPECT_EQ(cell(*tasks, 0, Column::done, Qt::CheckStateRole).toInt(), Qt::Unchecked);
    // Texts of the done box name what a click would do, while the check state gives what holds
    // now. The two therefore point in opposite directions.
    EXPECT_EQ(cell(*tasks, 1, Column::done, Qt::ToolTipRole).toString(), "Mark as incomplete");
    EXPECT_EQ(cell(*tasks, 1, Column::done, Qt::AccessibleTextRole).toString(), "Mark Ship it incomplete");
    EXPECT_EQ(cell(*tasks, 1, Column::done, Qt::CheckStateRole).toInt(), Qt::Checked);

    const auto bookmarks = table(CaptureType::bookmark, {libraryItem("B1", "", CaptureType::bookmark)});
    // The name's tool tip depends on the table: tasks show the title itself, bookmarks describe
    // the click.
    EXPECT_EQ(cell(*bookmarks, 0, Column::name, Qt::ToolTipRole).toString(), "Open details for Untitled");
}

TEST_F(LibraryTableTest, BusyRowsAreDisabledAlone)
{
    const auto view = table(CaptureType::task, {libraryItem("A1", "a"), libraryItem("A2", "b")});
    LibraryTableModel* model = view->tableModel();
    // Reads the enabled flag of a single cell, since a row can be busy in one column and usable in
    // the others.
    const auto enabled = [&](int row, Column column) {
        return bool(model->flags(model->index(row, model->section(column))) & Qt::ItemIsEnabled);
    };
    // A completion on its way blocks only the done box of that record, so its name can still be
    // opened.
    model->setCompletingItemIDs({"A1"});
    EXPECT_FALSE(enabled(0, Column::done));
    EXPECT_TRUE(enabled(1, Column::done));
    EXPECT_TRUE(enabled(0, Column::name));

    // A key joins the identifier and the field being saved. Details block the name cell of A2,
    // while saving the priority of A1 leaves its name usable.
    model->setUpdatingTaskFieldKeys({"A2:details", "A1:priority"});
    EXPECT_TRUE(enabled(0, Column::name));
    EXPECT_FALSE(enabled(1, Column::name));

    // The set given replaces the previous one, so an empty set frees the row.
    model->setCompletingItemIDs({});
    EXPECT_TRUE(enabled(0, Column::done));
}

TEST_F(LibraryTableTest, DoneBoxReportsTheOppositeStateAndChangesNothing)
{
    auto done = libraryItem("A2", "b");
    done.isDone = true;
    const auto view = table(CaptureType::task, {libraryItem("A1", "a"), done});
    LibraryTableModel* model = view->tableModel();
    QSignalSpy spy(model, &LibraryTableModel::completionToggleRequested);
    const int section = model->section(Column::done);
    // False is the expected answer: the model stores nothing and only sends a request. The box
    // changes when the owner supplies new records.
    EXPECT_FALSE(model->setData(model->index(0, section), Qt::Checked, Qt::CheckStateRole));
    EXPECT_FALSE(model->setData(model->index(1, section), Qt::Unchecked, Qt::CheckStateRole));
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).value<NotionListItem>().id, "A1");
    // The second argument is the state asked for, true for the open A1 and false for the done A2,
    // so a receiver need not work it out from the record.
    EXPECT_TRUE(spy.at(0).at(1).toBool());
    EXPECT_EQ(spy.at(1).at(0).value<NotionListItem>().id, "A2");
    EXPECT_FALSE(spy.at(1).at(1).toBool());
    EXPECT_FALSE(model->item(0).isDone);

    // While a completion is running, a second tick must not send another request. The flags alone
    // would not stop this direct call to setData.
    model->setCompletingItemIDs({"A1"});
    spy.clear();
    model->setData(model->index(0, section), Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(spy.count(), 0);
}

// The first receiver of a row's request may change the records, and with
// them the rows the table shows, before the next receiver reads the row: the
// rows it came from are gone by then, and their memory serves another list.
TEST_F(LibraryTableTest, ARequestedRowOutlivesTheRowsItCameFrom)
{
    const auto view = table(CaptureType::task, {libraryItem("A1", "First"), libraryItem("A2", "Second")});
    LibraryTableModel* model = view->tableModel();
    std::vector<NotionListItem> reused;
    // Replaces the rows, then makes two records of the same size as the freed ones, which are
    // likely to land in their memory. A signal that passed a reference into the old rows would
    // then show another title.
    const auto answered = [&] {
        model->setItems({libraryItem("B1", "Answered"), libraryItem("B2", "Answered")});
        reused.assign(2, libraryItem("C1", "Reused"));
    };
    QObject::connect(model, &LibraryTableModel::completionToggleRequested, model, answered);
    QObject::connect(view.get(), &LibraryTableView::editRequested, view.get(), answered);
    // Receivers run in the order they were connected. The spies come after the answers above, so
    // they copy the record only once the rows have been replaced; connected first, they would
    // prove nothing.
    QSignalSpy toggled(model, &LibraryTableModel::completionToggleRequested);
    QSignalSpy edited(view.get(), &LibraryTableView::editRequested);

    model->setData(model->index(1, model->section(Column::done)), Qt::Checked, Qt::CheckStateRole);
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_EQ(toggled.at(0).at(0).value<NotionListItem>().title, "Second");

    // The first request replaced the rows with B1 and B2, so the originals have to be put back
    // before the click.
    model->setItems({libraryItem("A1", "First"), libraryItem("A2", "Second")});
    view->show();
    // The rectangle is in viewport coordinates, so the click goes to the viewport and not to the
    // view.
    const QRect name = view->visualRect(model->index(1, model->section(Column::name)));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, name.center());
    ASSERT_EQ(edited.count(), 1);
    EXPECT_EQ(edited.at(0).at(0).value<NotionListItem>().title, "Second");
}

TEST_F(LibraryTableTest, ClickingTitlesAndLinks)
{
    auto linked = libraryItem("A1", "Linked");
    linked.source = "https://example.com";
    auto busy = libraryItem("A2", "Busy");
    const auto view = table(CaptureType::task, {linked, busy});
    // Wide enough for the name and source cells to be in view, as a click outside the viewport
    // would reach no cell.
    view->resize(1600, 400);
    view->show();
    // Marks the details of A2 as being saved, which disables its name cell.
    view->tableModel()->setUpdatingTaskFieldKeys({"A2:details"});
    QSignalSpy edits(view.get(), &LibraryTableView::editRequested);
    QSignalSpy links(view.get(), &LibraryTableView::openURLRequested);
    LibraryTableModel* model = view->tableModel();
    const auto click = [&](int row, Column column) {
        const QRect rect = view->visualRect(model->index(row, model->section(column)));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    };
    click(0, Column::name);
    click(1, Column::name);
    click(0, Column::source);
    click(1, Column::source);
    // Two name clicks give one edit request, because the one on the busy A2 is ignored. The two
    // source clicks likewise give one link, from A1.
    ASSERT_EQ(edits.count(), 1);
    EXPECT_EQ(edits.at(0).at(0).value<NotionListItem>().id, "A1");
    ASSERT_EQ(links.count(), 1);
    EXPECT_EQ(links.at(0).at(0).toString(), "https://example.com");
}
