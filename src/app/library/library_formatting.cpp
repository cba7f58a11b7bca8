#include "app/library/library_formatting.h"

#include "app/library/library_palette.h"

#include <QRegularExpression>

namespace tt {

namespace {

// The locale's long date pattern without the weekday.
QString longDatePattern(const QLocale& locale)
{
    QString pattern = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*|\\s*[,.]?\\s*d{4}"));
    pattern.remove(weekday);
    return pattern.trimmed();
}

} // namespace

QString abbreviatedDatePattern(const QLocale& locale)
{
    QString pattern = longDatePattern(locale);
    pattern.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return pattern;
}

QString abbreviatedDate(QDate date, const QLocale& locale)
{
    return locale.toString(date, abbreviatedDatePattern(locale));
}

QString longDateTime(const QDateTime& moment, const QLocale& locale)
{
    QString timePattern = locale.timeFormat(QLocale::LongFormat);
    // The time zone name is dropped: the moment is shown in local terms.
    static const QRegularExpression zone(QStringLiteral("\\s*\\(?t+\\)?"));
    timePattern.remove(zone);
    return locale.toString(moment.date(), longDatePattern(locale)) + QLatin1Char(' ') +
           locale.toString(moment.time(), timePattern.trimmed());
}

std::optional<QColor> taskUrgencyColor(const NotionListItem& item, const QDateTime& now,
                                       const UserCalendar& calendar)
{
    if (item.progress == TaskProgress::completed) {
        return std::nullopt;
    }
    switch (TaskDueDateUrgency::evaluate(item.dueDate, now, calendar)) {
    case TaskDueDateUrgency::normal:
        return std::nullopt;
    case TaskDueDateUrgency::approaching:
        return library_palette::amber();
    case TaskDueDateUrgency::overdue:
        return library_palette::red();
    }
    return std::nullopt;
}

} // namespace tt
