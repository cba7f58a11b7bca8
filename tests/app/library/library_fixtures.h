#pragma once

#include "core/models/library_items.h"

#include <QDateTime>
#include <QTimeZone>

namespace tt::test {

// A library row with the fields the library window reads; everything else
// left at its default.
inline NotionListItem libraryItem(const QString& id, const QString& title, CaptureType type = CaptureType::task)
{
    NotionListItem item;
    item.id = id;
    item.title = title;
    item.type = type;
    item.labels = {RecordLabel::work};
    item.createdAt = QDateTime(QDate(2026, 1, 1), QTime(12, 0), QTimeZone::utc());
    return item;
}

inline QDateTime utc(int year, int month, int day, int hour = 12)
{
    return QDateTime(QDate(year, month, day), QTime(hour, 0), QTimeZone::utc());
}

} // namespace tt::test
