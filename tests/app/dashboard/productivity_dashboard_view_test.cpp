/*
 * Builds the statistics dashboard from hand-made records under a fixed time, then reads the
 * visible result back through Qt object names. Most tests share a fixture: its maker injects a
 * fake clock, zone, week start and locale, and its static readers turn labels, chart lines and
 * source rows into plain values. Tests then click a picker segment, replace the records or resize
 * the window, and read again. Child object names are therefore part of the contract with the view,
 * as is the order of pickers, lines and rows, which are addressed by index. The legend tests also
 * need a shown window and must wait for layout to settle.
 */
#include "app/dashboard/productivity_dashboard_view.h"
#include "app/widgets/segmented_picker.h"
#include "support/eventually.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <QChart>
#include <QChartView>
#include <QGuiApplication>
#include <QLabel>
#include <QLegend>
#include <QLineSeries>
#include <QToolButton>
#include <QValueAxis>

#include <optional>

namespace tt {
namespace {

// Shared by the record times and the calendar handed to the view, so that a record's day and the
// view's day boundaries agree whatever zone the machine runs in.
const QTimeZone kZone("America/New_York");

QDateTime at(int y, int m, int d, int h = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, 0), kZone);
}

// The default source, "Notes", is none of the named rows the view lists, so tasks made without an
// explicit source are counted in the last row, "None".
CloudRecord record(CaptureType type, QDateTime created, const QString& source = QStringLiteral("Notes"))
{
    CloudRecord r;
    r.type = type;
    r.createdAt = created;
    r.updatedAt = created;
    r.source.applicationName = source;
    return r;
}

CloudRecord closedRecord(CaptureType type, QDateTime created, qint64 secondsToClose, bool ai = false)
{
    CloudRecord r = record(type, created);
    r.done = true;
    // Time to close is completedAt minus createdAt, so the argument is exactly the duration this
    // record adds to the average. The update time stays at creation.
    r.completedAt = created.addSecs(secondsToClose);
    r.aiAssisted = ai;
    return r;
}

class DashboardTest : public ::testing::Test {
protected:
    std::unique_ptr<ProductivityDashboardView> make(std::vector<CloudRecord> records = {})
    {
        // Each outside input to the figures is pinned here. Sunday as first weekday decides where
        // the weekly points start, and the US English locale decides the wording of dates such as
        // "Dec 15, 2023".
        ProductivityDashboardView::Environment environment{
            clock_, [] { return StatisticsCalendar{kZone, Qt::Sunday}; }, QLocale(QLocale::English, QLocale::UnitedStates)};
        return std::make_unique<ProductivityDashboardView>(std::move(records), environment);
    }

    // Looks up the card first and the label inside it, because names such as "title" and "created"
    // repeat from card to card. Both names must exist, since the lookups are dereferenced
    // directly.
    static QString text(const QWidget& view, const char* card, const char* label)
    {
        return view.findChild<QWidget*>(QString::fromLatin1(card))->findChild<QLabel*>(QString::fromLatin1(label))->text();
    }
    static QString subtitle(const QWidget& view)
    {
        return view.findChild<QLabel*>(QStringLiteral("headingSubtitle"))->text();
    }
    // Keeps the chart's own order, which the tests rely on: index 0 is the created line and index
    // 1 the closed line. Fetch the list again after a picker change instead of reusing old
    // pointers.
    static QList<QLineSeries*> series(const QWidget& view)
    {
        QList<QLineSeries*> result;
        for (auto* s : view.findChild<QChartView*>(QStringLiteral("activityChart"))->chart()->series()) {
            result << qobject_cast<QLineSeries*>(s);
        }
        return result;
    }
    static std::vector<double> ys(const QLineSeries* s)
    {
        std::vector<double> result;
        for (const auto& p : s->points()) {
            result.push_back(p.y());
        }
        return result;
    }
    // A copy of what one source row shows, so values read before a change can outlive the widgets
    // they came from.
    struct Row {
        QString source;
        QString count;
        double fraction;
        QString accessibleName;
    };
    // Rows come back in the order the view holds them, and tests index them by position: 0 is
    // Slack, 1 Gmail, 2 Mail, 3 Web, 4 File and 5 None.
    static std::vector<Row> rows(const QWidget& view)
    {
        std::vector<Row> result;
        for (auto* row : view.findChildren<QWidget*>(QStringLiteral("sourceRow"))) {
            result.push_back({row->findChild<QLabel*>(QStringLiteral("source"))->text(),
                              row->findChild<QLabel*>(QStringLiteral("count"))->text(),
                              row->findChild<QWidget*>(QStringLiteral("sourceBar"))->property("fraction").toDouble(),
                              row->accessibleName()});
        }
        return result;
    }
    // Goes through a real button click, so the picker's signal path is exercised too. Callers read
    // the view straight afterwards, so the update must happen within the click and not in a later
    // event.
    static void pick(const QWidget& view, const char* picker, int segment)
    {
        view.findChild<SegmentedPicker*>(QString::fromLatin1(picker))->segment(segment)->click();
    }

    // Friday, March 15, 2024 at 10:00 is "now" for each view made here. The expected subtitles,
    // point counts and last-week values all follow from this date; moving it means recalculating
    // them.
    std::shared_ptr<test::FakeClock> clock_ = std::make_shared<test::FakeClock>(at(2024, 3, 15, 10));
};

TEST(Dashboard, refusesToCountWithoutAClock)
{
    EXPECT_THROW(ProductivityDashboardView({}, ProductivityDashboardView::Environment{}), std::invalid_argument);
}

TEST_F(DashboardTest, WithoutRecordsEverySectionShowsZeros)
{
    auto view = make();
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("headingTitle"))->text(), "Statistics");
    // The default range reaches three calendar months back from the clock's date, with both ends
    // shown.
    EXPECT_EQ(subtitle(*view), "Dec 15, 2023 – Mar 15, 2024");

    auto* range = view->findChild<SegmentedPicker*>(QStringLiteral("rangePicker"));
    EXPECT_EQ(range->accessibleName(), "Statistics date range");
    ASSERT_EQ(range->count(), 4);
    EXPECT_EQ(range->segment(0)->text(), "1M");
    EXPECT_EQ(range->segment(1)->text(), "3M");
    EXPECT_EQ(range->segment(2)->text(), "6M");
    EXPECT_EQ(range->segment(3)->text(), "1Y");
    EXPECT_EQ(range->currentIndex(), 1);
    auto* kind = view->findChild<SegmentedPicker*>(QStringLiteral("recordKindPicker"));
    EXPECT_EQ(kind->accessibleName(), "Record type");
    EXPECT_EQ(kind->segment(0)->text(), "Tasks");
    EXPECT_EQ(kind->segment(1)->text(), "Bookmarks");
    EXPECT_EQ(kind->currentIndex(), 0);

    EXPECT_EQ(view->findChild<QChartView*>(QStringLiteral("activityChart"))->accessibleName(),
              "Tasks created and closed over time");
    const auto lines = series(*view);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0]->name(), "Created");
    EXPECT_EQ(lines[1]->name(), "Closed");
    // Weekly points begin on the Sunday on or before the range start. December 15, 2023 is a
    // Friday, so the first week starts December 10 and the last on March 10, which makes 14
    // points. Empty weeks still get a zero.
    EXPECT_EQ(ys(lines[0]), std::vector<double>(14, 0.0));
    EXPECT_EQ(ys(lines[1]), std::vector<double>(14, 0.0));
    // The x values are milliseconds since the epoch. QDateTime equality compares instants, so the
    // machine's local zone does not affect this check.
    EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(qint64(lines[0]->points().front().x())), at(2023, 12, 10));

    EXPECT_EQ(text(*view, "tasksCard", "title"), "Tasks");
    EXPECT_EQ(text(*view, "tasksCard", "created"), "0 created");
    EXPECT_EQ(text(*view, "tasksCard", "closed"), "0 closed");
    EXPECT_EQ(text(*view, "bookmarksCard", "title"), "Bookmarks");
    EXPECT_EQ(text(*view, "bookmarksCard", "created"), "0 created");
    EXPECT_EQ(text(*view, "averageCard", "title"), "Average time to close");
    // With nothing closed there is no average, and a dash keeps that apart from a real duration of
    // zero, which reads "1m".
    EXPECT_EQ(text(*view, "averageCard", "value"), "—");
    EXPECT_EQ(text(*view, "averageCard", "detail"), "Across records closed in this range");
    EXPECT_EQ(text(*view, "completedCard", "title"), "Completed tasks");
    EXPECT_EQ(text(*view, "completedCard", "value"), "0 with AI");
    EXPECT_EQ(text(*view, "completedCard", "detail"), "0 without AI assistance");

    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("sourcesHeading"))->text(), "Tasks created by source");
    const auto sources = rows(*view);
    ASSERT_EQ(sources.size(), 6u);
    const QStringList names{"Slack", "Gmail", "Mail", "Web", "File", "None"};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(sources[i].source, names[qsizetype(i)]);
        EXPECT_EQ(sources[i].count, "0");
        EXPECT_EQ(sources[i].fraction, 0.0);
        EXPECT_EQ(sources[i].accessibleName, names[qsizetype(i)] + ", 0 tasks");
    }
}

TEST_F(DashboardTest, RecordKindSwapsOnlyThePlottedSeries)
{
    // Two open tasks and a bookmark fall in the last week, which starts March 10. The closed task
    // of March 1 falls in an earlier week, so the last task point is 2 created and 0 closed while
    // the card totals 3 created and 1 closed.
    const std::vector<CloudRecord> records{
        record(CaptureType::task, at(2024, 3, 11, 9)), record(CaptureType::task, at(2024, 3, 12, 9)),
        closedRecord(CaptureType::bookmark, at(2024, 3, 12, 9), 3600), closedRecord(CaptureType::task, at(2024, 3, 1), 60, true)};
    auto view = make(records);
    auto lines = series(*view);
    EXPECT_EQ(ys(lines[0]).back(), 2.0);
    EXPECT_EQ(ys(lines[1]).back(), 0.0);
    EXPECT_EQ(text(*view, "tasksCard", "created"), "3 created");
    EXPECT_EQ(text(*view, "tasksCard", "closed"), "1 closed");
    EXPECT_EQ(text(*view, "completedCard", "value"), "1 with AI");

    pick(*view, "recordKindPicker", 1);
    EXPECT_EQ(view->recordKind(), ProductivityDashboardView::RecordKind::bookmarks);
    EXPECT_EQ(view->findChild<QChartView*>(QStringLiteral("activityChart"))->accessibleName(),
              "Bookmarks created and closed over time");
    lines = series(*view);
    // The bookmark was closed an hour after its creation, so it counts once on both lines of the
    // same week.
    EXPECT_EQ(ys(lines[0]).back(), 1.0);
    EXPECT_EQ(ys(lines[1]).back(), 1.0);
    // The cards and source rows must read the same as before the click: the record kind drives the
    // chart alone.
    EXPECT_EQ(text(*view, "tasksCard", "created"), "3 created");
    EXPECT_EQ(text(*view, "bookmarksCard", "closed"), "1 closed");
    EXPECT_EQ(rows(*view)[5].count, "3");
}

// The count axis labels its ticks with "%d": each tick must be a whole
// number, or a week with one capture shows a column of "0" labels.
TEST_F(DashboardTest, CountAxisTicksOnWholeNumbers)
{
    struct Case {
        int perWeek;
        double top;
        double interval;
    };
    // The expected top is the first multiple of the interval that reaches the count: 7 with steps
    // of 2 gives 8, and 23 with steps of 5 gives 25. A count of 0 still gets a top of 1, so the
    // axis never collapses to an empty range.
    for (const Case& c : {Case{0, 1, 1}, Case{1, 1, 1}, Case{2, 2, 1}, Case{5, 5, 1}, Case{7, 8, 2}, Case{23, 25, 5}}) {
        SCOPED_TRACE(c.perWeek);
        std::vector<CloudRecord> records;
        for (int i = 0; i < c.perWeek; ++i) {
            records.push_back(record(CaptureType::task, at(2024, 3, 12, 9)));
        }
        auto view = make(records);
        auto* axis = view->findChild<QChartView*>(QStringLiteral("activityChart"))->chart()->findChild<QValueAxis*>(QStringLiteral("valueAxis"));
        ASSERT_TRUE(axis);
        EXPECT_EQ(axis->min(), 0.0);
        EXPECT_EQ(axis->max(), c.top);
        // Qt uses the interval and anchor only with dynamic ticks. Anchored at 0 with interval 2,
        // the ticks fall on 0, 2, 4, 6 and 8.
        EXPECT_EQ(axis->tickType(), QValueAxis::TicksDynamic);
        EXPECT_EQ(axis->tickInterval(), c.interval);
        EXPECT_EQ(axis->tickAnchor(), 0.0);
    }
}

// The legend stands at the top's trailing corner, above the plot, its two
// markers in one row; the toolkit's own top legend centres them.
TEST_F(DashboardTest, LegendStandsAtTheTopTrailingCorner)
{
    for (const int width : {760, 420, 1400}) {
        SCOPED_TRACE(width);
        auto view = make({record(CaptureType::task, at(2024, 3, 12, 9))});
        view->resize(width, view->sizeHint().height());
        view->show();
        auto* chartView = view->findChild<QChartView*>(QStringLiteral("activityChart"));
        ASSERT_TRUE(chartView);
        QChart* chart = chartView->chart();
        QLegend* legend = chart->legend();
        // Measures the markers themselves in chart coordinates, since the legend's own rectangle
        // may be wider than what it draws. It is a lambda so that each poll sees the current
        // layout.
        const auto markers = [&] { return legend->mapRectToItem(chart, legend->childrenBoundingRect()); };
        // Laid out once the chart has its width and the legend its markers.
        ASSERT_TRUE(test::eventually([&] {
            // The last condition rejects an early layout in which markers exist but have not yet
            // moved to the right half.
            return chart->size().width() == chartView->width() && !markers().isEmpty()
                && markers().right() > chart->size().width() / 2;
        }));
        const QRectF row = markers();
        // The chart makes room for the legend in a layout pass of its own.
        EXPECT_TRUE(test::eventually([&] { return chart->plotArea().top() >= row.bottom(); }, std::chrono::seconds(2)))
            << "the plot starts at " << chart->plotArea().top() << ", under the legend";
        const QRectF plot = chart->plotArea();
        EXPECT_TRUE(legend->isVisible());
        EXPECT_EQ(legend->markers().size(), 2);
        // Flush with the trailing edge, give or take the legend's margin.
        EXPECT_LE(row.right(), chart->size().width());
        EXPECT_GE(row.right(), chart->size().width() - 16) << "markers end at " << row.right();
        // Two markers side by side with their names need more than 60 pixels; a narrower block
        // would mean they were stacked or cut.
        EXPECT_LT(row.left(), row.right() - 60);
        EXPECT_LT(row.top(), 16.0);
        // One row, above the plot and clear of it.
        EXPECT_LT(row.height(), 2 * QFontMetricsF(legend->font()).height() + 4);
        EXPECT_GT(plot.height(), 60.0);
        // The chart's height is fixed, so the legend takes its room from the plot and the width
        // must not change it.
        EXPECT_EQ(chartView->height(), 190);
    }
}

// A window made wider while it is shown takes its legend along to the new
// trailing edge; right to left, the trailing edge is the left one.
TEST_F(DashboardTest, LegendFollowsTheTrailingEdge)
{
    // Polls until the caller's placement test holds, and returns nothing on timeout. It returns an
    // optional because gtest's ASSERT macros work only in functions returning void; the caller
    // asserts on the result.
    const auto rowOf = [](QChartView* chartView, const auto& laidOut) -> std::optional<QRectF> {
        QChart* chart = chartView->chart();
        QLegend* legend = chart->legend();
        const auto markers = [&] { return legend->mapRectToItem(chart, legend->childrenBoundingRect()); };
        if (!test::eventually([&] {
                return chart->size().width() == chartView->width() && !markers().isEmpty() && laidOut(markers(), chart->size().width());
            }))
            return std::nullopt;
        return markers();
    };
    const auto atRight = [](const QRectF& row, qreal width) { return row.right() <= width && row.right() >= width - 16; };

    auto view = make({record(CaptureType::task, at(2024, 3, 12, 9))});
    view->resize(760, view->sizeHint().height());
    view->show();
    auto* chartView = view->findChild<QChartView*>(QStringLiteral("activityChart"));
    ASSERT_TRUE(chartView);
    ASSERT_TRUE(rowOf(chartView, atRight));
    view->resize(1400, view->height());
    const std::optional<QRectF> wider = rowOf(chartView, atRight);
    ASSERT_TRUE(wider) << "the legend stayed where the narrower window ended";
    // The narrower window was 760 wide, so a left edge beyond 1000 can only come from the new
    // layout.
    EXPECT_GT(wider->left(), 1000.0);

    // Layout direction belongs to the whole application, so the view is built after the switch and
    // picks it up from the start.
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    auto reversed = make({record(CaptureType::task, at(2024, 3, 12, 9))});
    reversed->resize(760, reversed->sizeHint().height());
    reversed->show();
    auto* reversedChart = reversed->findChild<QChartView*>(QStringLiteral("activityChart"));
    const std::optional<QRectF> row =
        rowOf(reversedChart, [](const QRectF& r, qreal width) { return r.left() >= 0 && r.left() <= 16 && r.right() < width / 2; });
    // Restored before the assertion, because a failing ASSERT leaves the test at once and later
    // tests would then run right to left.
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    ASSERT_TRUE(row) << "right to left, the legend does not stand at the left";
    EXPECT_LT(row->top(), 16.0);
}

TEST_F(DashboardTest, RangePickerRecomputesEverything)
{
    // Both tasks date from June 2023, outside the default three months but inside one year, so the
    // range change alone must bring them in.
    auto view = make({record(CaptureType::task, at(2023, 6, 1)), closedRecord(CaptureType::task, at(2023, 6, 1), 90000)});
    EXPECT_EQ(text(*view, "tasksCard", "created"), "0 created");
    EXPECT_EQ(text(*view, "averageCard", "value"), "—");

    pick(*view, "rangePicker", 3);
    EXPECT_EQ(view->range(), ProductivityTrendRange::oneYear);
    EXPECT_EQ(subtitle(*view), "Mar 15, 2023 – Mar 15, 2024");
    // The one-year range plots months instead of weeks: March 2023 through March 2024, both ends
    // included, is 13 points.
    EXPECT_EQ(series(*view)[0]->count(), 13);
    EXPECT_EQ(text(*view, "tasksCard", "created"), "2 created");
    // Only the closed task enters the average: 90000 seconds is 25 hours, or one day and one hour.
    // The open task does not dilute it.
    EXPECT_EQ(text(*view, "averageCard", "value"), "1d 1h");
    EXPECT_EQ(rows(*view)[5].accessibleName, "None, 2 tasks");

    // New records keep the selection; a new dashboard starts over.
    view->setRecords({});
    EXPECT_EQ(view->range(), ProductivityTrendRange::oneYear);
    EXPECT_EQ(text(*view, "tasksCard", "created"), "0 created");
    auto fresh = make();
    EXPECT_EQ(fresh->range(), ProductivityTrendRange::threeMonths);
    EXPECT_EQ(fresh->recordKind(), ProductivityDashboardView::RecordKind::tasks);
}

TEST_F(DashboardTest, SourceBarsScaleToTheLargestCount)
{
    std::vector<CloudRecord> records;
    for (int i = 0; i < 10; ++i) {
        records.push_back(record(CaptureType::task, at(2024, 3, 1), QStringLiteral("Slack")));
    }
    for (int i = 0; i < 5; ++i) {
        records.push_back(record(CaptureType::task, at(2024, 3, 1), QStringLiteral("Gmail")));
    }
    records.push_back(record(CaptureType::task, at(2024, 3, 1), QStringLiteral("File")));
    records.push_back(record(CaptureType::bookmark, at(2024, 3, 1), QStringLiteral("Web")));
    auto view = make(records);
    auto sources = rows(*view);
    EXPECT_EQ(sources[0].count, "10");
    EXPECT_DOUBLE_EQ(sources[0].fraction, 1.0);
    EXPECT_EQ(sources[1].count, "5");
    // Each bar is the row's count divided by the largest count: Gmail's 5 of 10 is 0.5, and File's
    // 1 of 10 is 0.1.
    EXPECT_DOUBLE_EQ(sources[1].fraction, 0.5);
    EXPECT_DOUBLE_EQ(sources[4].fraction, 0.1);
    EXPECT_EQ(sources[4].accessibleName, "File, 1 task");
    EXPECT_EQ(sources[3].count, "0"); // bookmarks never count by source

    view->setRecords({record(CaptureType::task, at(2024, 3, 1), QStringLiteral("File"))});
    sources = rows(*view);
    // The scale follows the new records. File still has 1 task but is now the largest, so its bar
    // fills, and Slack falls back to zero.
    EXPECT_DOUBLE_EQ(sources[4].fraction, 1.0);
    EXPECT_DOUBLE_EQ(sources[0].fraction, 0.0);
}

TEST(DashboardDurationLabel, ShortDurationTexts)
{
    // Units are cut off, not rounded: 90 seconds is "1m" and 3599 is "59m". Anything under a
    // minute, even a negative value, shows "1m". From one day on minutes are dropped, so 89940
    // seconds, a day and 59 minutes, reads "1d". A null text marks the case checked only by its
    // ending.
    const std::vector<std::pair<std::optional<double>, const char*>> cases{
        {std::nullopt, "—"}, {-5.0, "1m"},     {0.0, "1m"},       {30.0, "1m"},     {90.0, "1m"},
        {150.0, "2m"},       {3599.0, "59m"},  {3600.0, "1h 0m"}, {5400.0, "1h 30m"}, {86399.0, "23h 59m"},
        {86400.0, "1d"},     {89940.0, "1d"},  {90000.0, "1d 1h"}, {180000.0, "2d 2h"}, {1e300, nullptr},
    };
    for (const auto& [seconds, expected] : cases) {
        const QString label = ProductivityDashboardView::durationLabel(seconds);
        if (expected) {
            EXPECT_EQ(label, QString::fromUtf8(expected)) << (seconds ? *seconds : -1);
        } else {
            EXPECT_TRUE(label.endsWith(u'd') || label.endsWith(u'h')); // huge values stay defined
        }
    }
}

} // namespace
} // namespace tt
