#pragma once

#include "core/models/capture.h"
#include "core/models/due_date_urgency.h"
#include "core/models/library_items.h"

#include <QColor>
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <optional>
#include <vector>

namespace tt {

// Year, abbreviated month name and day in the locale's order ("Dec 12, 2026").
QString abbreviatedDate(QDate date, const QLocale& locale = QLocale());
// The pattern abbreviatedDate() writes with, for date pickers ("MMM d, yyyy").
QString abbreviatedDatePattern(const QLocale& locale = QLocale());
// The long date with the time to the second ("December 12, 2026 3:04:05 PM").
QString longDateTime(const QDateTime& moment, const QLocale& locale = QLocale());

// The name of the application a record came from, for showing. A stored
// record keeps only its source category in the application name; the
// application's own identifier, where the record kept one, gives its name
// back ("XTerm", "Firefox"). The category when nothing better is known.
QString sourceApplicationName(const SourceContext& source);
// sourceApplicationName() when it names an application; empty when the
// record knows only its category or nothing.
QString knownApplicationName(const SourceContext& source);

// A record's labels by name, joined with " · ".
QString labelsText(const std::vector<RecordLabel>& labels);

// The colour that marks a task due soon (amber) or overdue (red); none for
// a task that is ticked done or completed, or one that is not due soon: a
// finished task is no longer late, whatever its date says.
std::optional<QColor> taskUrgencyColor(const NotionListItem& item, const QDateTime& now,
                                       const UserCalendar& calendar);

} // namespace tt
