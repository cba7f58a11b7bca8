/*
 * Pins how a due date and a current moment become one of three urgencies, given a calendar that
 * supplies the time zone and the weekend days. Both moments are reduced to days in the calendar's
 * zone. A day after the due day is overdue, a day from the last working day before it up to the
 * due day itself is approaching, and an earlier one is normal. Tables of ISO strings go through
 * check, which parses them with at and compares printable names, while single expectations call
 * evaluate directly.
 */
#include "core/models/due_date_urgency.h"

#include <gtest/gtest.h>

using namespace tt;

namespace {

using U = TaskDueDateUrgency;

// The offset counts hours east of UTC, so -5 becomes -18000 seconds. A fixed offset needs no time
// zone database, which keeps the tables independent of the machine.
UserCalendar calendar(int utcOffsetHours = 0, QSet<Qt::DayOfWeek> weekend = {Qt::Saturday, Qt::Sunday})
{
    return UserCalendar{QTimeZone(utcOffsetHours * 3600), std::move(weekend)};
}

// 2026-03-02 is a Monday.
QDateTime at(const char* iso)
{
    // ISODate honours a trailing Z or an offset such as -05:00. Text with neither would be read as
    // local time and tie the result to the machine.
    const QDateTime t = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    // Has to be an EXPECT: the ASSERT forms return without a value and compile only in void
    // functions. An invalid date is reported with its text and still handed to the caller.
    EXPECT_TRUE(t.isValid()) << iso;
    return t;
}

const char* name(U u)
{
    switch (u) {
    case U::normal: return "normal";
    case U::approaching: return "approaching";
    case U::overdue: return "overdue";
    }
    return "?";
}

struct Case {
    const char* due;
    const char* now;
    U expected;
};

void check(const Case* begin, const Case* end, const UserCalendar& cal, const char* what)
{
    // The range is half-open, and a failed row does not stop the loop, so one run reports all the
    // wrong rows of a table.
    for (const Case* c = begin; c != end; ++c) {
        EXPECT_STREQ(name(U::evaluate(at(c->due), at(c->now), cal)), name(c->expected))
            << what << ": due " << c->due << " at " << c->now;
    }
}

} // namespace

TEST(TaskDueDateUrgency, approachesFromTheLastWorkingDayBeforeTheDueDay)
{
    // For a due day of Monday 9 the search starts at Sunday 8, passes over Saturday 7 and stops at
    // Friday 6, so approaching begins at Friday 00:00. A due day that is itself a weekend day
    // works the same way: from Sunday 8 it goes back over Saturday 7 to Friday 6.
    const Case cases[] = {
        // due Monday 9
        {"2026-03-09T12:00:00Z", "2026-03-05T12:00:00Z", U::normal},      // Thursday
        {"2026-03-09T12:00:00Z", "2026-03-06T00:00:00Z", U::approaching}, // Friday
        {"2026-03-09T12:00:00Z", "2026-03-07T12:00:00Z", U::approaching}, // Saturday
        {"2026-03-09T12:00:00Z", "2026-03-08T23:59:59Z", U::approaching}, // Sunday
        {"2026-03-09T12:00:00Z", "2026-03-09T23:59:59Z", U::approaching}, // Monday
        {"2026-03-09T12:00:00Z", "2026-03-10T00:00:00Z", U::overdue},     // Tuesday
        // due Tuesday 10
        {"2026-03-10T09:00:00Z", "2026-03-06T12:00:00Z", U::normal},
        {"2026-03-10T09:00:00Z", "2026-03-08T12:00:00Z", U::normal},
        {"2026-03-10T09:00:00Z", "2026-03-09T12:00:00Z", U::approaching},
        {"2026-03-10T09:00:00Z", "2026-03-10T12:00:00Z", U::approaching},
        // due Saturday 7
        {"2026-03-07T09:00:00Z", "2026-03-05T12:00:00Z", U::normal},
        {"2026-03-07T09:00:00Z", "2026-03-06T12:00:00Z", U::approaching},
        {"2026-03-07T09:00:00Z", "2026-03-07T23:00:00Z", U::approaching},
        {"2026-03-07T09:00:00Z", "2026-03-08T00:00:01Z", U::overdue},
        // due Sunday 8
        {"2026-03-08T09:00:00Z", "2026-03-05T23:59:59Z", U::normal},
        {"2026-03-08T09:00:00Z", "2026-03-06T00:00:00Z", U::approaching},
        {"2026-03-08T09:00:00Z", "2026-03-07T12:00:00Z", U::approaching},
        // day granularity: times of day play no part
        {"2026-03-04T23:59:00Z", "2026-03-04T00:01:00Z", U::approaching},
        {"2026-03-04T00:00:00Z", "2026-03-04T23:59:00Z", U::approaching},
        // across a month and a year
        {"2026-03-02T09:00:00Z", "2026-02-27T09:00:00Z", U::approaching}, // Friday before a Monday 1st week
        {"2027-01-04T09:00:00Z", "2027-01-01T09:00:00Z", U::approaching}, // Friday 1 January before Monday 4
        {"2027-01-04T09:00:00Z", "2026-12-31T09:00:00Z", U::normal},
        {"2030-01-01T00:00:00Z", "2026-03-02T12:00:00Z", U::normal},
        {"2020-01-01T00:00:00Z", "2026-03-02T12:00:00Z", U::overdue},
    };
    check(std::begin(cases), std::end(cases), calendar(), "Saturday-Sunday weekend");
    // Without a due date the result is normal, never overdue.
    EXPECT_EQ(U::evaluate(std::nullopt, at("2026-03-02T12:00:00Z"), calendar()), U::normal);
}

TEST(TaskDueDateUrgency, followsTheCalendarsTimeZone)
{
    // 23:30 UTC on Wednesday is 18:30 the same Wednesday five hours west.
    const char* due = "2026-03-04T23:30:00Z";
    // 00:30 UTC on Thursday is 19:30 on Wednesday at -5, the same day as the due moment, which
    // turns overdue into approaching.
    const char* now = "2026-03-05T00:30:00Z";
    EXPECT_EQ(U::evaluate(at(due), at(now), calendar(0)), U::overdue);
    EXPECT_EQ(U::evaluate(at(due), at(now), calendar(-5)), U::approaching);

    // Thursday 23:30 UTC is already Friday two hours east, so a Monday due day approaches.
    const char* monday = "2026-03-09T01:00:00Z";
    const char* thursday = "2026-03-05T23:30:00Z";
    EXPECT_EQ(U::evaluate(at(monday), at(thursday), calendar(0)), U::normal);
    // At +2 the due moment becomes 03:00 and stays on Monday; the current one moves to Friday
    // 01:30.
    EXPECT_EQ(U::evaluate(at(monday), at(thursday), calendar(2)), U::approaching);

    // The moments' own offsets do not matter, only the calendar's zone.
    EXPECT_EQ(U::evaluate(at("2026-03-04T18:30:00-05:00"), at("2026-03-05T01:30:00+01:00"), calendar(0)), U::overdue);

    // The named zone exists only where the system has time zone data, so this part is skipped
    // elsewhere. In early March New York is still on standard time, five hours west, and must
    // agree with calendar(-5).
    if (QTimeZone::isTimeZoneIdAvailable("America/New_York")) {
        const UserCalendar newYork{QTimeZone("America/New_York"), {Qt::Saturday, Qt::Sunday}};
        EXPECT_EQ(U::evaluate(at(due), at(now), newYork), U::approaching);
    }
}

TEST(TaskDueDateUrgency, usesTheCalendarsWeekendDays)
{
    // From due Sunday 8 the search skips Saturday 7 and Friday 6 and stops at Thursday 5. For
    // Monday 9, Sunday 8 is already a working day, so Saturday is still normal.
    const Case fridaySaturday[] = {
        {"2026-03-08T09:00:00Z", "2026-03-04T12:00:00Z", U::normal},      // due Sunday, Wednesday
        {"2026-03-08T09:00:00Z", "2026-03-05T12:00:00Z", U::approaching}, // Thursday
        {"2026-03-09T09:00:00Z", "2026-03-07T12:00:00Z", U::normal},      // due Monday, Saturday
        {"2026-03-09T09:00:00Z", "2026-03-08T12:00:00Z", U::approaching}, // Sunday
    };
    check(std::begin(fridaySaturday), std::end(fridaySaturday), calendar(0, {Qt::Friday, Qt::Saturday}),
          "Friday-Saturday weekend");

    // Sunday 8 now counts as a working day, so Saturday 7 is normal, where a Saturday-Sunday
    // weekend would make it approaching.
    const Case noWeekend[] = {
        {"2026-03-09T09:00:00Z", "2026-03-07T12:00:00Z", U::normal},
        {"2026-03-09T09:00:00Z", "2026-03-08T12:00:00Z", U::approaching},
    };
    check(std::begin(noWeekend), std::end(noWeekend), calendar(0, {}), "no weekend");
}

TEST(TaskDueDateUrgency, endsWhenEveryDayIsWeekend)
{
    // The day before the due day is 8 March and a week earlier is 1 March: that day still
    // approaches, 28 February does not.
    const QSet<Qt::DayOfWeek> everyDay{Qt::Monday, Qt::Tuesday, Qt::Wednesday, Qt::Thursday,
                                       Qt::Friday, Qt::Saturday, Qt::Sunday};
    // With no working day to find, the search gives up a week before the day before the due day.
    const Case cases[] = {
        {"2026-03-09T09:00:00Z", "2026-03-01T12:00:00Z", U::approaching},
        {"2026-03-09T09:00:00Z", "2026-02-28T12:00:00Z", U::normal},
        {"2026-03-09T09:00:00Z", "2026-03-10T12:00:00Z", U::overdue},
    };
    check(std::begin(cases), std::end(cases), calendar(0, everyDay), "every day weekend");
}

TEST(TaskDueDateUrgency, isHashable)
{
    const QSet<TaskDueDateUrgency> all{U::normal, U::approaching, U::overdue, U::normal};
    EXPECT_EQ(all.size(), 3);
    EXPECT_TRUE(all.contains(U::overdue));
}

TEST(UserCalendar, systemCalendarHasAZoneAndAtMostSixWeekendDays)
{
    // The result depends on the machine's settings, so the test checks limits and no exact days.
    // Fewer than seven weekend days leaves at least one working day for the search to find.
    const UserCalendar system = UserCalendar::system();
    EXPECT_TRUE(system.timeZone.isValid());
    EXPECT_LT(system.weekendDays.size(), 7);
    EXPECT_FALSE(system.isWeekend(QDate()));
}
