/*
 * Turns instants into day texts and Notion's texts back into instants; the zone decides where a
 * bare day begins.
 */
#include "core/notion/notion_dates.h"

#include "core/text/dates.h"

#include <QCalendar>
#include <QDate>

namespace tt::notion {

QString dateOnly(const QDateTime& instant, const QTimeZone& zone)
{
    // The zone comes first: 23:30 UTC on 1 March is already 2 March at UTC+1.
    const QDate day = instant.toTimeZone(zone).date();
    return QStringLiteral("%1-%2-%3")
        .arg(day.year(), 4, 10, QLatin1Char('0'))
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'));
}

std::optional<QDateTime> parseNotionDate(QStringView text, const QTimeZone& zone)
{
    if (auto instant = dates::parseWithFraction(text)) {
        return instant;
    }
    // A bare day: exactly four, two and two ASCII digits.
    if (text.size() != 10 || text[4] != u'-' || text[7] != u'-') {
        return std::nullopt;
    }
    // Checked by hand because toInt would also take a sign, as in "2026-+3-01".
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i != 4 && i != 7 && (text[i] < u'0' || text[i] > u'9')) {
            return std::nullopt;
        }
    }
    // Rejects impossible days such as 2026-02-30.
    const QDate day(text.mid(0, 4).toInt(), text.mid(5, 2).toInt(), text.mid(8, 2).toInt());
    if (!day.isValid()) {
        return std::nullopt;
    }
    // Gives the day's first valid moment, even where a clock change skips midnight.
    return day.startOfDay(zone);
}

} // namespace tt::notion
