/*
 * Rates due dates by calendar day, not by hours left: both moments become days in the user's time
 * zone before they are compared.
 */
#include "core/models/due_date_urgency.h"

#include <QLocale>

namespace tt {

UserCalendar UserCalendar::system()
{
    UserCalendar calendar;
    calendar.timeZone = QTimeZone::systemTimeZone();
    // The locale lists working days, so the weekend is whatever is left of Monday to Sunday.
    const QList<Qt::DayOfWeek> workingDays = QLocale::system().weekdays();
    for (int day = Qt::Monday; day <= Qt::Sunday; ++day) {
        if (!workingDays.contains(Qt::DayOfWeek(day))) {
            calendar.weekendDays.insert(Qt::DayOfWeek(day));
        }
    }
    return calendar;
}

QDate UserCalendar::dayOf(const QDateTime& moment) const
{
    // A default-constructed calendar has no valid zone; UTC stands in for it.
    const QTimeZone zone = timeZone.isValid() ? timeZone : QTimeZone::utc();
    return moment.toTimeZone(zone).date();
}

bool UserCalendar::isWeekend(QDate day) const
{
    return day.isValid() && weekendDays.contains(Qt::DayOfWeek(day.dayOfWeek()));
}

TaskDueDateUrgency TaskDueDateUrgency::evaluate(const std::optional<QDateTime>& dueDate, const QDateTime& relativeTo,
                                                const UserCalendar& calendar)
{
    if (!dueDate) {
        return normal;
    }
    const QDate today = calendar.dayOf(relativeTo);
    const QDate dueDay = calendar.dayOf(*dueDate);
    if (!today.isValid() || !dueDay.isValid()) {
        return normal;
    }
    if (dueDay < today) {
        return overdue;
    }
    // With a Saturday and Sunday weekend, a task due Monday is normal on Thursday, approaching
    // from Friday through Monday, and overdue on Tuesday.
    return today >= previousWorkingDay(dueDay, calendar) ? approaching : normal;
}

// Starts the day before and steps back over weekend days; at the edge of the date range it returns
// the last valid day.
QDate TaskDueDateUrgency::previousWorkingDay(QDate before, const UserCalendar& calendar)
{
    QDate candidate = before.addDays(-1);
    if (!candidate.isValid()) {
        return before;
    }
    // A week holds at most seven weekend days; a calendar that marks every
    // day as weekend has no working day to find, so the search stops there.
    for (int step = 0; step < 7 && calendar.isWeekend(candidate); ++step) {
        const QDate earlier = candidate.addDays(-1);
        if (!earlier.isValid()) {
            break;
        }
        candidate = earlier;
    }
    return candidate;
}

} // namespace tt
