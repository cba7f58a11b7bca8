#pragma once

#include <QDate>
#include <QDateTime>
#include <QHashFunctions>
#include <QSet>
#include <QTimeZone>
#include <optional>

namespace tt {

// The parts of the user's calendar that due dates depend on: the time zone
// that decides which day a moment falls on, and the days of the weekend.
struct UserCalendar {
    QTimeZone timeZone;
    QSet<Qt::DayOfWeek> weekendDays;

    // The system time zone and the weekend of the system locale.
    static UserCalendar system();

    // The day `moment` falls on in this calendar's time zone.
    QDate dayOf(const QDateTime& moment) const;
    bool isWeekend(QDate day) const;

    bool operator==(const UserCalendar&) const = default;
};

// How close a task's due date is: `approaching` from the last working day
// before the due day through the due day itself, `overdue` afterwards.
class TaskDueDateUrgency {
public:
    enum Case { normal, approaching, overdue };

    constexpr TaskDueDateUrgency(Case value) : value_(value) {} // NOLINT(google-explicit-constructor)
    constexpr operator Case() const { return value_; }        // NOLINT(google-explicit-constructor)

    static TaskDueDateUrgency evaluate(const std::optional<QDateTime>& dueDate, const QDateTime& relativeTo,
                                       const UserCalendar& calendar);

    friend size_t qHash(TaskDueDateUrgency urgency, size_t seed = 0) noexcept
    {
        return ::qHash(int(urgency.value_), seed);
    }

private:
    static QDate previousWorkingDay(QDate before, const UserCalendar& calendar);

    Case value_;
};

} // namespace tt
