/*
 * Counts the records created and closed in a stretch of time, as a trend split into buckets or as
 * a summary of one period. Both make functions ask the calendar for local boundaries around `now`,
 * let select gather pointers to the records inside them, and pass that selection to count for the
 * totals. The trend also sorts the same selection into its buckets. An invalid QDateTime passes
 * through the calendar methods as "no date", and the make functions put a fallback in its place.
 * Selections point into the caller's vector, which must stay unchanged while they are in use.
 */
#include "core/models/productivity_statistics.h"

#include <QLocale>
#include <algorithm>

namespace tt {

StatisticsCalendar StatisticsCalendar::system()
{
    return {QTimeZone::systemTimeZone(), QLocale::system().firstDayOfWeek()};
}

QDateTime StatisticsCalendar::adding(Unit unit, int count, const QDateTime& moment) const
{
    if (!moment.isValid()) {
        return {};
    }
    // The local date is moved rather than a number of seconds, since a day can last 23 or 25 hours
    // when the clocks change.
    const QDateTime local = moment.toTimeZone(timeZone);
    QDate day = local.date();
    switch (unit) {
    case Unit::day:
        day = day.addDays(count);
        break;
    case Unit::weekOfYear:
        // Widened before the multiplication, so a large count cannot overflow an int.
        day = day.addDays(qint64(count) * 7);
        break;
    case Unit::month:
        // QDate clamps a missing day to the target month's last day.
        day = day.addMonths(count);
        break;
    }
    if (!day.isValid()) {
        return {};
    }
    return QDateTime(day, local.time(), timeZone);
}

QDateTime StatisticsCalendar::startOfDay(const QDateTime& moment) const
{
    if (!moment.isValid()) {
        return {};
    }
    // Asks the date for its first moment, because in some zones a clock change skips 00:00.
    return moment.toTimeZone(timeZone).date().startOfDay(timeZone);
}

QDateTime StatisticsCalendar::startOfInterval(Unit unit, const QDateTime& moment) const
{
    if (!moment.isValid()) {
        return {};
    }
    const QDate day = moment.toTimeZone(timeZone).date();
    switch (unit) {
    case Unit::day:
        return day.startOfDay(timeZone);
    case Unit::weekOfYear: {
        // Qt numbers Monday 1 to Sunday 7, and the added 7 keeps the difference from going
        // negative. A Wednesday in a week starting on Sunday gives (3 - 7 + 7) % 7 = 3 days back;
        // in one starting on Monday, 9 % 7 = 2.
        const int back = (day.dayOfWeek() - int(firstDayOfWeek) + 7) % 7;
        return day.addDays(-back).startOfDay(timeZone);
    }
    case Unit::month:
        return QDate(day.year(), day.month(), 1).startOfDay(timeZone);
    }
    return {};
}

// Compares with the listed ranges instead of casting, so 3 gives threeMonths while 2 gives
// nothing.
std::optional<ProductivityTrendRange> productivityTrendRange(int rawValue)
{
    for (const auto range : kProductivityTrendRanges) {
        if (int(range) == rawValue) {
            return range;
        }
    }
    return std::nullopt;
}

QString displayName(ProductivityTrendRange range)
{
    switch (range) {
    case ProductivityTrendRange::oneMonth:
        return QStringLiteral("1M");
    case ProductivityTrendRange::threeMonths:
        return QStringLiteral("3M");
    case ProductivityTrendRange::sixMonths:
        return QStringLiteral("6M");
    case ProductivityTrendRange::oneYear:
        return QStringLiteral("1Y");
    }
    return {};
}

namespace {

using Unit = StatisticsCalendar::Unit;

// Keeps the closing time select settled on, so that count and the buckets use the same one.
struct ClosedRecord {
    const CloudRecord* record;
    QDateTime closedAt;
};

struct Selection {
    std::vector<const CloudRecord*> created;
    std::vector<ClosedRecord> closed;
};

bool within(const QDateTime& moment, const QDateTime& first, const QDateTime& last)
{
    return moment.isValid() && first <= moment && moment <= last;
}

// Both ends inclusive; the lists keep the order of `records`.
Selection select(const std::vector<CloudRecord>& records, const QDateTime& first, const QDateTime& last)
{
    Selection selection;
    for (const auto& record : records) {
        if (record.deletedAt) {
            continue;
        }
        // Creation and closing are tested apart: a record can be in both lists, or only in the
        // closed one when it was created before the window.
        if (within(record.createdAt, first, last)) {
            selection.created.push_back(&record);
        }
        if (record.isDone()) {
            // A done record without a completion time is taken as closed when it was last updated.
            QDateTime closedAt = record.completedAt.value_or(record.updatedAt);
            if (within(closedAt, first, last)) {
                selection.closed.push_back({&record, std::move(closedAt)});
            }
        }
    }
    return selection;
}

ProductivityCounts count(const Selection& selection)
{
    ProductivityCounts counters;
    // Runs parallel to the trait's cases: slot i counts the category of case i.
    std::array<qint64, EnumTraits<TaskSourceCategory>::cases.size()> bySource{};
    for (const auto* record : selection.created) {
        if (record->type == CaptureType::task) {
            ++counters.tasksCreated;
            const auto category = classify(record->source);
            for (std::size_t i = 0; i < bySource.size(); ++i) {
                if (EnumTraits<TaskSourceCategory>::cases[i].value == category) {
                    ++bySource[i];
                }
            }
        } else {
            ++counters.bookmarksCreated;
        }
    }
    double total = 0;
    for (const auto& closed : selection.closed) {
        const double seconds = double(closed.record->createdAt.msecsTo(closed.closedAt)) / 1000.0;
        // A record closed before its creation adds zero instead of pulling the average down: 60 s
        // and -20 s give 30 s, not 20 s.
        total += std::max(seconds, 0.0);
        if (closed.record->type == CaptureType::task) {
            ++counters.tasksClosed;
            if (closed.record->wasAIAssisted()) {
                ++counters.aiAssistedTasksClosed;
            } else {
                ++counters.unassistedTasksClosed;
            }
        } else {
            ++counters.bookmarksClosed;
        }
    }
    // Tasks and bookmarks share this average. With nothing closed it stays unset, which also
    // avoids dividing by zero.
    if (!selection.closed.empty()) {
        counters.averageTimeToClose = total / double(selection.closed.size());
    }
    // Categories without tasks are listed too, with a zero, in the order of the cases.
    for (std::size_t i = 0; i < bySource.size(); ++i) {
        counters.taskCountsBySource.push_back({rawValue(EnumTraits<TaskSourceCategory>::cases[i].value), bySource[i]});
    }
    return counters;
}

// Coarser buckets for longer ranges keep the series short: six months give 7 monthly points and a
// year 13, as the month at each end is included.
Unit bucketUnit(ProductivityTrendRange range)
{
    switch (range) {
    case ProductivityTrendRange::oneMonth:
        return Unit::day;
    case ProductivityTrendRange::threeMonths:
        return Unit::weekOfYear;
    case ProductivityTrendRange::sixMonths:
    case ProductivityTrendRange::oneYear:
        return Unit::month;
    }
    return Unit::month;
}

Unit periodUnit(ProductivityPeriod period)
{
    switch (period) {
    case ProductivityPeriod::day:
        return Unit::day;
    case ProductivityPeriod::week:
        return Unit::weekOfYear;
    case ProductivityPeriod::month:
        return Unit::month;
    }
    return Unit::day;
}

// The end is left out, so a moment on the border of two buckets counts only in the later one.
bool inBucket(const QDateTime& moment, const QDateTime& start, const QDateTime& end)
{
    return start <= moment && moment < end;
}

} // namespace

ProductivityTrend ProductivityTrend::make(const std::vector<CloudRecord>& records, ProductivityTrendRange range,
                                          const QDateTime& now, const StatisticsCalendar& calendar)
{
    QDateTime rangeStart = calendar.adding(Unit::month, -rawValue(range), now);
    if (!rangeStart.isValid()) {
        rangeStart = now;
    }
    const QDateTime first = calendar.startOfDay(rangeStart);
    const Selection selection = select(records, first, now);
    const Unit unit = bucketUnit(range);

    // The first bucket can open before the window. With six months and `now` on 15 August, `first`
    // is 15 February and the cursor 1 February, yet that point counts only from the 15th, where
    // the selection starts.
    QDateTime cursor = calendar.startOfInterval(unit, first);
    if (!cursor.isValid()) {
        cursor = first;
    }
    std::vector<QDateTime> starts;
    while (cursor <= now) {
        starts.push_back(cursor);
        QDateTime next = calendar.adding(unit, 1, cursor);
        // Without a step forward in time the loop would never end.
        if (!next.isValid() || next <= cursor) {
            break;
        }
        cursor = std::move(next);
    }
    if (starts.empty()) {
        // Only when the window starts after `now`, which a valid calendar
        // never does; the series still has its one point.
        starts.push_back(cursor);
    }

    ProductivityTrend trend;
    trend.range = range;
    trend.start = first;
    trend.end = now;
    for (const auto& start : starts) {
        // The same step that produced the next start, so neighbouring buckets meet without a gap.
        // The last one normally ends after `now`.
        QDateTime end = calendar.adding(unit, 1, start);
        if (!end.isValid()) {
            end = now;
        }
        ProductivityTrendPoint point;
        point.date = start;
        for (const auto* record : selection.created) {
            if (inBucket(record->createdAt, start, end)) {
                ++(record->type == CaptureType::task ? point.tasksCreated : point.bookmarksCreated);
            }
        }
        for (const auto& closed : selection.closed) {
            if (inBucket(closed.closedAt, start, end)) {
                ++(closed.record->type == CaptureType::task ? point.tasksClosed : point.bookmarksClosed);
            }
        }
        trend.points.push_back(point);
    }

    // Assigns the base part alone; the range, the bounds and the points set above are untouched.
    static_cast<ProductivityCounts&>(trend) = count(selection);
    return trend;
}

ProductivitySummary ProductivitySummary::make(const std::vector<CloudRecord>& records, ProductivityPeriod period,
                                              const QDateTime& now, const StatisticsCalendar& calendar)
{
    const Unit unit = periodUnit(period);
    QDateTime start = calendar.startOfInterval(unit, now);
    // The period runs to the start of the next one, not to `now`: a month asked for on 10 May
    // spans 1 May to 1 June.
    QDateTime end = calendar.adding(unit, 1, start);
    // If either bound is missing both are replaced, so the period stays a forward span, one second
    // long.
    if (!start.isValid() || !end.isValid()) {
        start = now;
        end = now.addSecs(1);
    }

    ProductivitySummary summary;
    static_cast<ProductivityCounts&>(summary) = count(select(records, start, end));
    summary.period = period;
    summary.periodStart = start;
    summary.periodEnd = end;
    return summary;
}

} // namespace tt
