/*
 * Checks the figures worked out from a list of records: a trend over the months that end at a
 * given moment, and a summary of one day, week or month. Most tests build records with small
 * nested helpers, hand them to `make` with a fixed "now" and a calendar, and compare totals,
 * per-bucket points and source counts. Because "now" is an argument, the expected numbers do not
 * depend on the machine's clock. Records, windows and expected edges share one time zone with
 * daylight saving, so a day is measured from midnight to midnight there and not as 24 hours.
 */
#include "core/models/productivity_statistics.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace tt {
namespace {

// Shared by calendar() and at(), so an expected midnight is the same instant as the bucket edge it
// is compared with. The zone must have daylight saving, or the 23 and 25 hour checks below would
// fail.
const QTimeZone kZone("America/New_York");

// Sunday is the default because the expected week edges rely on it, such as Sunday 10 March 2024.
// The Monday test passes its own first day.
StatisticsCalendar calendar(Qt::DayOfWeek firstDay = Qt::Sunday)
{
    return {kZone, firstDay};
}

// Months count from 1. With the time left out the result is midnight in kZone, which is how the
// tests write the start of a day, week or month.
QDateTime at(int y, int m, int d, int h = 0, int min = 0, int s = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s), kZone);
}

// updatedAt starts equal to createdAt, so a test that needs a later update must set it. The
// application name given here is one that the source counts put under "None", as the last row in
// SourcesCountCreatedTasksOnly shows.
CloudRecord record(CaptureType type, QDateTime created)
{
    CloudRecord r;
    r.type = type;
    r.createdAt = created;
    r.updatedAt = created;
    r.source.applicationName = QStringLiteral("Unknown Application");
    return r;
}

CloudRecord task(QDateTime created) { return record(CaptureType::task, std::move(created)); }
CloudRecord bookmark(QDateTime created) { return record(CaptureType::bookmark, std::move(created)); }

// Works on its own copy of the record and moves updatedAt to the completion time as well. A record
// made here therefore cannot show the fallback from a missing completedAt to updatedAt; the
// selection test builds that one by hand.
CloudRecord closed(CloudRecord r, QDateTime completed, std::optional<bool> ai = std::nullopt)
{
    r.done = true;
    r.completedAt = completed;
    r.updatedAt = completed;
    r.aiAssisted = ai;
    return r;
}

// Adds up the buckets, so that a test can compare the sum with the trend's own total and notice a
// record that was lost between buckets or counted twice.
qint64 sumCreatedTasks(const ProductivityTrend& trend)
{
    qint64 sum = 0;
    for (const auto& p : trend.points) {
        sum += p.tasksCreated;
    }
    return sum;
}

// A range's raw value is its length in months and must convert both ways. The order of the ranges
// is part of the check, because the expected pairs are matched by index.
TEST(ProductivityTrendRange, RawValuesNamesAndOrder)
{
    // Fatal on a mismatch, since the loop below indexes four elements.
    ASSERT_EQ(kProductivityTrendRanges.size(), 4u);
    const std::array<std::pair<int, const char*>, 4> expected{{{1, "1M"}, {3, "3M"}, {6, "6M"}, {12, "1Y"}}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(rawValue(kProductivityTrendRanges[i]), expected[i].first);
        EXPECT_EQ(displayName(kProductivityTrendRanges[i]), QString::fromUtf8(expected[i].second));
        EXPECT_EQ(productivityTrendRange(expected[i].first), kProductivityTrendRanges[i]);
    }
    // Numbers next to the real ranges, zero and a negative must give an empty result and not the
    // nearest range.
    for (int other : {0, 2, 4, 11, 13, -1}) {
        EXPECT_FALSE(productivityTrendRange(other).has_value()) << other;
    }
    // Raw texts are matched with their case: "Week" is a period and "week" is not.
    EXPECT_EQ(enumFromRaw<ProductivityPeriod>(u"Week"), ProductivityPeriod::week);
    EXPECT_FALSE(enumFromRaw<ProductivityPeriod>(u"week").has_value());
}

// Without records the trend still has its full row of zero points, and the average is absent
// instead of 0, so "nothing closed" stays distinct from "closed at once".
TEST(ProductivityTrend, NoRecordsStillHasPointsAndSixSources)
{
    const auto trend = ProductivityTrend::make({}, ProductivityTrendRange::threeMonths, at(2024, 3, 15, 10), calendar());
    EXPECT_FALSE(trend.points.empty());
    for (const auto& p : trend.points) {
        EXPECT_EQ(p.tasksCreated + p.tasksClosed + p.bookmarksCreated + p.bookmarksClosed, 0);
    }
    EXPECT_EQ(trend.tasksCreated + trend.tasksClosed + trend.bookmarksCreated + trend.bookmarksClosed, 0);
    EXPECT_FALSE(trend.averageTimeToClose.has_value());
    // All six sources are listed in this fixed order even when their count is zero. The comparison
    // covers order as well as counts.
    const std::vector<ProductivitySourceCount> expected{{"Slack", 0}, {"Gmail", 0}, {"Apple Mail", 0},
                                                        {"Web", 0},   {"File", 0},  {"None", 0}};
    EXPECT_EQ(trend.taskCountsBySource, expected);
}

// `start` is the first moment that counts, while `firstPoint` is the beginning of the bucket
// holding that moment. For weeks and months it can lie earlier than `start`.
struct WindowCase {
    const char* name;
    ProductivityTrendRange range;
    QDateTime now;
    QDateTime start;
    std::size_t points;
    QDateTime firstPoint;
    QDateTime lastPoint;
};

// A month is taken off by the calendar, and a day that does not exist falls back to the month's
// last: 31 August less six months is 29 February 2024. One month gives days: 15 to 29 February is
// 15 and 1 to 15 March is 15, so 30 points. Three months gives weeks: 10 December to 10 March is
// 91 days, or 13 weeks, so 14 points with both ends. The longer ranges give months: February 2023
// to February 2024 is 13.
TEST(ProductivityTrend, WindowsAndBucketsOnCalendarEdges)
{
    const std::vector<WindowCase> cases{
        {"one month, mid March", ProductivityTrendRange::oneMonth, at(2024, 3, 15, 10), at(2024, 2, 15), 30,
         at(2024, 2, 15), at(2024, 3, 15)},
        {"one year from a leap day", ProductivityTrendRange::oneYear, at(2024, 2, 29, 12), at(2023, 2, 28), 13,
         at(2023, 2, 1), at(2024, 2, 1)},
        {"six months from 31 August", ProductivityTrendRange::sixMonths, at(2024, 8, 31, 9), at(2024, 2, 29), 7,
         at(2024, 2, 1), at(2024, 8, 1)},
        {"three months, weeks from Sunday", ProductivityTrendRange::threeMonths, at(2024, 3, 15, 10),
         at(2023, 12, 15), 14, at(2023, 12, 10), at(2024, 3, 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto trend = ProductivityTrend::make({}, c.range, c.now, calendar());
        EXPECT_EQ(trend.range, c.range);
        EXPECT_EQ(trend.start, c.start);
        // The window ends at "now" itself, not at the end of the last bucket.
        EXPECT_EQ(trend.end, c.now);
        // Fatal on a mismatch, because front() and back() need a vector that is not empty.
        ASSERT_EQ(trend.points.size(), c.points);
        EXPECT_EQ(trend.points.front().date, c.firstPoint);
        EXPECT_EQ(trend.points.back().date, c.lastPoint);
        // Strictly rising dates rule out both a repeated bucket and one out of order.
        for (std::size_t i = 1; i < trend.points.size(); ++i) {
            EXPECT_LT(trend.points[i - 1].date, trend.points[i].date);
        }
    }
}

// Both 15 December 2023 and 15 March 2024 are Fridays, so with weeks from Monday their buckets
// begin on the 11th, one day later than with weeks from Sunday.
TEST(ProductivityTrend, WeeksFollowTheCalendarsFirstWeekday)
{
    const auto trend = ProductivityTrend::make({}, ProductivityTrendRange::threeMonths, at(2024, 3, 15, 10),
                                               calendar(Qt::Monday));
    EXPECT_EQ(trend.points.front().date, at(2023, 12, 11));
    EXPECT_EQ(trend.points.back().date, at(2024, 3, 11));
}

// The window runs from 28 February 2023 at midnight to 29 February 2024 at noon, and both of those
// moments count. Of the five tasks the first and last fall one second outside, which leaves three.
TEST(ProductivityTrend, WindowBoundsAreInclusiveAndBucketsHalfOpen)
{
    const QDateTime now = at(2024, 2, 29, 12);
    const std::vector<CloudRecord> records{
        task(at(2023, 2, 27, 23, 59, 59)), // a moment before the window
        task(at(2023, 2, 28)),             // exactly at the start
        task(at(2023, 4, 1)),              // exactly at a bucket start
        task(now),                         // exactly at now
        task(now.addSecs(1)),              // after now
    };
    const auto trend = ProductivityTrend::make(records, ProductivityTrendRange::oneYear, now, calendar());
    EXPECT_EQ(trend.tasksCreated, 3);
    EXPECT_EQ(sumCreatedTasks(trend), 3);
    EXPECT_EQ(trend.points[0].tasksCreated, 1); // February 2023
    // The task at midnight on 1 April belongs to the bucket that starts then, so March stays at
    // zero. A bucket that included its end would count the task twice.
    EXPECT_EQ(trend.points[1].tasksCreated, 0); // March 2023
    EXPECT_EQ(trend.points[2].tasksCreated, 1); // April 2023
    EXPECT_EQ(trend.points.back().tasksCreated, 1);
}

// The first week starts on Sunday 10 December but the window only on the 15th. The task of 12
// December lies inside that bucket's week and is still left out, so the first point agrees with
// the total.
TEST(ProductivityTrend, FirstWeekCountsOnlyFromTheWindowStart)
{
    const QDateTime now = at(2024, 3, 15, 10);
    const std::vector<CloudRecord> records{task(at(2023, 12, 12)), task(at(2023, 12, 15, 8))};
    const auto trend = ProductivityTrend::make(records, ProductivityTrendRange::threeMonths, now, calendar());
    EXPECT_EQ(trend.points.front().tasksCreated, 1);
    EXPECT_EQ(trend.tasksCreated, 1);
}

// Each record below differs in one respect that decides whether it counts as created, as closed,
// as both or as neither.
TEST(ProductivityTrend, SelectionOfCreatedAndClosedRecords)
{
    const QDateTime now = at(2024, 3, 15, 10);
    // Created and closed inside the window, yet counted in neither figure because deletedAt is
    // set.
    CloudRecord deleted = closed(task(at(2024, 3, 1)), at(2024, 3, 2));
    deleted.deletedAt = at(2024, 3, 3);
    // Done with no completedAt: the closing is dated by updatedAt, so it lands on 6 March.
    CloudRecord doneWithoutCompletion = task(at(2024, 3, 4));
    doneWithoutCompletion.done = true;
    doneWithoutCompletion.updatedAt = at(2024, 3, 6);
    // A completion time alone does not close a task. The point for 5 March must stay at zero.
    CloudRecord completedButNotDone = task(at(2024, 3, 4));
    completedButNotDone.completedAt = at(2024, 3, 5);
    completedButNotDone.done = false;
    // Created long before the window and closed inside it, so it adds to the closed tasks and not
    // to the created ones.
    CloudRecord oldTask = closed(task(at(2023, 1, 1)), at(2024, 3, 10), true);
    // Its closing lies a minute after "now", so for this trend it counts as created only.
    CloudRecord closedLater = closed(task(at(2024, 3, 1)), now.addSecs(60));
    // Carries the AI flag, but the assisted and unassisted figures are for tasks, so
    // aiAssistedTasksClosed stays at 1.
    CloudRecord closedBookmark = closed(bookmark(at(2024, 3, 1)), at(2024, 3, 2), true);

    const auto trend = ProductivityTrend::make(
        {deleted, doneWithoutCompletion, completedButNotDone, oldTask, closedLater, closedBookmark},
        ProductivityTrendRange::oneMonth, now, calendar());
    EXPECT_EQ(trend.tasksCreated, 3); // done-without-completion, completed-not-done, closed-later
    EXPECT_EQ(trend.bookmarksCreated, 1);
    EXPECT_EQ(trend.tasksClosed, 2); // done-without-completion (at updatedAt) and the old task
    EXPECT_EQ(trend.bookmarksClosed, 1);
    EXPECT_EQ(trend.aiAssistedTasksClosed, 1);
    // This one is doneWithoutCompletion, whose AI flag was not set: a closed task without the flag
    // counts as unassisted.
    EXPECT_EQ(trend.unassistedTasksClosed, 1);

    // Returns a copy of the point. A missing day is reported with ADD_FAILURE because FAIL would
    // return without a value, which a lambda with a result does not allow; the empty point lets
    // the remaining checks run.
    const auto pointOn = [&](QDateTime day) {
        for (const auto& p : trend.points) {
            if (p.date == day) {
                return p;
            }
        }
        ADD_FAILURE() << "no point for " << day.toString(Qt::ISODate).toStdString();
        return ProductivityTrendPoint{};
    };
    EXPECT_EQ(pointOn(at(2024, 3, 6)).tasksClosed, 1);
    EXPECT_EQ(pointOn(at(2024, 3, 5)).tasksClosed, 0);
    EXPECT_EQ(pointOn(at(2024, 3, 10)).tasksClosed, 1);
    EXPECT_EQ(pointOn(at(2024, 3, 2)).bookmarksClosed, 1);
    EXPECT_EQ(pointOn(at(2024, 3, 2)).tasksClosed, 0);
    // The old task's whole time to close enters the average.
    const double expected = (2 * 86400.0 + double(at(2023, 1, 1).secsTo(at(2024, 3, 10))) + 86400.0) / 3.0;
    ASSERT_TRUE(trend.averageTimeToClose.has_value());
    // Three closings enter the average: 2 days for doneWithoutCompletion, 434 days for the old
    // task and 1 day for the bookmark. So bookmarks count here, and the time before the window is
    // not cut off.
    EXPECT_DOUBLE_EQ(*trend.averageTimeToClose, expected);
}

// A closing 100 seconds before creation is raised to zero, which gives (3600 + 0) / 2 = 1800.
// Using the negative time would give 1750, and skipping the record would give 3600.
TEST(ProductivityTrend, ClosingBeforeCreationCountsAsZeroSeconds)
{
    const QDateTime now = at(2024, 3, 15, 10);
    const QDateTime created = at(2024, 3, 10, 9);
    const auto trend = ProductivityTrend::make(
        {closed(task(created), created.addSecs(3600)), closed(task(created), created.addSecs(-100))},
        ProductivityTrendRange::oneMonth, now, calendar());
    ASSERT_TRUE(trend.averageTimeToClose.has_value());
    EXPECT_DOUBLE_EQ(*trend.averageTimeToClose, 1800.0);
    EXPECT_EQ(trend.tasksClosed, 2);
}

// Source counts cover tasks created in the window. The bookmark and the Slack task from 2023 add
// nothing, although the latter was closed in March 2024.
TEST(ProductivityTrend, SourcesCountCreatedTasksOnly)
{
    const QDateTime now = at(2024, 3, 15, 10);
    CloudRecord gmail = task(at(2024, 3, 1));
    gmail.source.applicationName = QStringLiteral("Gmail");
    // The address points to another source on purpose: the application name decides, so this task
    // counts as Gmail and Slack stays at zero.
    gmail.source.sourceURL = Url::parse(QStringLiteral("https://slack.com/x"));
    CloudRecord gmailBookmark = bookmark(at(2024, 3, 1));
    gmailBookmark.source.applicationName = QStringLiteral("Gmail");
    CloudRecord slackClosedOnly = closed(task(at(2023, 1, 1)), at(2024, 3, 2));
    slackClosedOnly.source.applicationName = QStringLiteral("Slack");
    const auto trend = ProductivityTrend::make({gmail, gmailBookmark, slackClosedOnly, task(at(2024, 3, 3))},
                                               ProductivityTrendRange::oneMonth, now, calendar());
    const std::vector<ProductivitySourceCount> expected{{"Slack", 0}, {"Gmail", 1}, {"Apple Mail", 0},
                                                        {"Web", 0},   {"File", 0},  {"None", 1}};
    EXPECT_EQ(trend.taskCountsBySource, expected);
}

TEST(ProductivityTrend, DayBucketsFollowDaylightSavingDays)
{
    // New York springs forward on 10 March 2024 and falls back on 3 November.
    const auto spring = ProductivityTrend::make({task(at(2024, 3, 10, 23, 30))}, ProductivityTrendRange::oneMonth,
                                                at(2024, 3, 20, 12), calendar());
    for (std::size_t i = 0; i < spring.points.size(); ++i) {
        // From midnight to midnight this day lasts 23 hours. A task at 23:30 must still fall in
        // it, and steps of a fixed 24 hours would start the next bucket at 01:00.
        if (spring.points[i].date == at(2024, 3, 10)) {
            EXPECT_EQ(spring.points[i].date.secsTo(spring.points[i + 1].date), 23 * 3600);
            EXPECT_EQ(spring.points[i].tasksCreated, 1);
        }
        // Converted to kZone before the time is read, so the check holds whatever zone the point's
        // date is expressed in.
        EXPECT_EQ(spring.points[i].date.toTimeZone(kZone).time(), QTime(0, 0));
    }
    const auto autumn = ProductivityTrend::make({}, ProductivityTrendRange::oneMonth, at(2024, 11, 20, 12), calendar());
    // Makes the test fail if no point for 3 November turns up, since the length check would then
    // be skipped without a word.
    bool seen = false;
    // Stops one short of the end because the body reads the following point.
    for (std::size_t i = 0; i + 1 < autumn.points.size(); ++i) {
        if (autumn.points[i].date == at(2024, 11, 3)) {
            EXPECT_EQ(autumn.points[i].date.secsTo(autumn.points[i + 1].date), 25 * 3600);
            seen = true;
        }
    }
    EXPECT_TRUE(seen);
}

TEST(ProductivityTrend, DaysAreTheCalendarsTimeZoneDays)
{
    // 03:00 UTC on 5 March is still 4 March in New York.
    const QDateTime created = QDateTime(QDate(2024, 3, 5), QTime(3, 0), QTimeZone::utc());
    const auto trend = ProductivityTrend::make({task(created)}, ProductivityTrendRange::oneMonth, at(2024, 3, 15, 10),
                                               calendar());
    // Checks every day, so the task must be on 4 March and on no other day. New York is five hours
    // behind UTC then, which makes 03:00 UTC 22:00 the evening before.
    for (const auto& p : trend.points) {
        EXPECT_EQ(p.tasksCreated, p.date == at(2024, 3, 4) ? 1 : 0) << p.date.toString(Qt::ISODate).toStdString();
    }
}

// A summary covers its whole period and not just the part up to "now": the task at 22:00 counts
// although "now" is 10:00. The end counts too, so a task at exactly midnight on 16 March belongs
// to the 15th's summary. Trend buckets differ, as they leave their end out.
TEST(ProductivitySummary, PeriodIntervalsIncludeBothEnds)
{
    const QDateTime now = at(2024, 3, 15, 10);
    const std::vector<CloudRecord> records{task(at(2024, 3, 15, 22)), task(at(2024, 3, 16)),
                                           task(at(2024, 3, 14, 23, 59, 59)), bookmark(at(2024, 3, 11))};
    const auto day = ProductivitySummary::make(records, ProductivityPeriod::day, now, calendar());
    EXPECT_EQ(day.periodStart, at(2024, 3, 15));
    EXPECT_EQ(day.periodEnd, at(2024, 3, 16));
    EXPECT_EQ(day.tasksCreated, 2); // later today and the next midnight
    EXPECT_EQ(day.bookmarksCreated, 0);

    // The week from Sunday 10 March takes in all three tasks, including the one a second before
    // the 15th, and the bookmark of the 11th.
    const auto week = ProductivitySummary::make(records, ProductivityPeriod::week, now, calendar());
    EXPECT_EQ(week.periodStart, at(2024, 3, 10));
    EXPECT_EQ(week.periodEnd, at(2024, 3, 17));
    EXPECT_EQ(week.tasksCreated, 3);
    EXPECT_EQ(week.bookmarksCreated, 1);

    const auto month = ProductivitySummary::make(records, ProductivityPeriod::month, now, calendar());
    EXPECT_EQ(month.periodStart, at(2024, 3, 1));
    EXPECT_EQ(month.periodEnd, at(2024, 4, 1));
    // "None" is the last source in the fixed order, and none of the three tasks has a known
    // application.
    EXPECT_EQ(month.taskCountsBySource.back(), (ProductivitySourceCount{"None", 3}));
}

} // namespace
} // namespace tt
