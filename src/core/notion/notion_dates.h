#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QTimeZone>
#include <optional>

namespace tt::notion {

// The calendar day ("yyyy-MM-dd", Gregorian) on which `instant` falls in
// `zone`; the user's current zone unless a test passes another.
QString dateOnly(const QDateTime& instant, const QTimeZone& zone = QTimeZone::systemTimeZone());

// A time stamp or day as Notion writes it: an internet date-time with "Z" or
// a numeric offset, with or without a fraction of a second (Notion writes
// "2026-03-01T09:30:00.000Z"); else a bare day "yyyy-MM-dd", read as
// midnight of that day in `zone`. Anything else gives no date.
std::optional<QDateTime> parseNotionDate(QStringView text, const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace tt::notion
