#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace tt::dates {

// Store files: ISO 8601 in UTC to the whole second with a final "Z"
// ("2026-03-01T09:30:00Z"). A fraction of a second is dropped on writing.
QString formatWholeSecond(const QDateTime& value);

// Reads the store-file form: "YYYY-MM-DDTHH:MM:SS" followed by "Z" or a
// "+HH:MM"/"-HH:MM" offset. A fraction of a second is refused, and so is a
// moment outside the years 1 to 9999 in UTC, which could not be written back.
std::optional<QDateTime> parseWholeSecond(QStringView text);

// Wire formats: ISO 8601 with an optional fraction of a second (any number of
// digits, kept to the millisecond) and "Z" or an offset; UTC years 1 to 9999.
std::optional<QDateTime> parseWithFraction(QStringView text);

// ISO 8601 UTC with milliseconds ("2026-03-01T09:30:00.250Z").
QString formatWithMilliseconds(const QDateTime& value);

// The same moment without its fraction of a second.
QDateTime truncatedToSecond(const QDateTime& value);

} // namespace tt::dates
