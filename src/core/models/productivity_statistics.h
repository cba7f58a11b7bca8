#pragma once

#include "core/models/cloud_record.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <array>
#include <optional>
#include <vector>

namespace tt {

// The calendar the statistics reason in: Gregorian, in the user's time zone,
// with the user's first day of the week. Every calendar question of the
// statistics goes through here, so the same calendar always gives the same
// figures; an invalid QDateTime stands for "the calendar gives no date".
struct StatisticsCalendar {
    enum class Unit { day, weekOfYear, month };

    QTimeZone timeZone;
    Qt::DayOfWeek firstDayOfWeek = Qt::Sunday;

    // The system time zone and the first weekday of the system locale.
    static StatisticsCalendar system();

    // `moment` moved by `count` units without wrapping: the local time of day
    // stays, and a day the target month lacks becomes its last day.
    QDateTime adding(Unit unit, int count, const QDateTime& moment) const;
    // Midnight of the local day that contains `moment`.
    QDateTime startOfDay(const QDateTime& moment) const;
    // The start of the day, week or month that contains `moment`.
    QDateTime startOfInterval(Unit unit, const QDateTime& moment) const;

    bool operator==(const StatisticsCalendar&) const = default;
};

enum class ProductivityTrendRange { oneMonth = 1, threeMonths = 3, sixMonths = 6, oneYear = 12 };

inline constexpr std::array<ProductivityTrendRange, 4> kProductivityTrendRanges{
    ProductivityTrendRange::oneMonth, ProductivityTrendRange::threeMonths, ProductivityTrendRange::sixMonths,
    ProductivityTrendRange::oneYear};

constexpr int rawValue(ProductivityTrendRange range) { return int(range); }
std::optional<ProductivityTrendRange> productivityTrendRange(int rawValue);
QString displayName(ProductivityTrendRange range);

enum class ProductivityPeriod { day, week, month };
template <>
struct EnumTraits<ProductivityPeriod> {
    static constexpr std::array<EnumCase<ProductivityPeriod>, 3> cases{{
        {ProductivityPeriod::day, "Day"},
        {ProductivityPeriod::week, "Week"},
        {ProductivityPeriod::month, "Month"},
    }};
};

struct ProductivityTrendPoint {
    QDateTime date;
    qint64 tasksCreated = 0;
    qint64 tasksClosed = 0;
    qint64 bookmarksCreated = 0;
    qint64 bookmarksClosed = 0;

    const QDateTime& id() const { return date; }
    bool operator==(const ProductivityTrendPoint&) const = default;
};

struct ProductivitySourceCount {
    QString source;
    qint64 count = 0;

    const QString& id() const { return source; }
    bool operator==(const ProductivitySourceCount&) const = default;
};

// What a stretch of time saw created and closed, for the trend and the
// summary alike.
struct ProductivityCounts {
    qint64 tasksCreated = 0;
    qint64 tasksClosed = 0;
    qint64 bookmarksCreated = 0;
    qint64 bookmarksClosed = 0;
    std::optional<double> averageTimeToClose;
    qint64 aiAssistedTasksClosed = 0;
    qint64 unassistedTasksClosed = 0;
    std::vector<ProductivitySourceCount> taskCountsBySource;

    bool operator==(const ProductivityCounts&) const = default;
};

struct ProductivityTrend : ProductivityCounts {
    ProductivityTrendRange range = ProductivityTrendRange::threeMonths;
    QDateTime start;
    QDateTime end;
    std::vector<ProductivityTrendPoint> points;

    static ProductivityTrend make(const std::vector<CloudRecord>& records, ProductivityTrendRange range,
                                  const QDateTime& now, const StatisticsCalendar& calendar);

    bool operator==(const ProductivityTrend&) const = default;
};

struct ProductivitySummary : ProductivityCounts {
    ProductivityPeriod period = ProductivityPeriod::day;
    QDateTime periodStart;
    QDateTime periodEnd;

    static ProductivitySummary make(const std::vector<CloudRecord>& records, ProductivityPeriod period,
                                    const QDateTime& now, const StatisticsCalendar& calendar);

    bool operator==(const ProductivitySummary&) const = default;
};

} // namespace tt
