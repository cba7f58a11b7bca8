/*
 * Builds the same fixed inputs on each call, so a request body made from them can be compared with
 * a stored file byte by byte. The destination and capture builders return fresh values, which lets
 * a test alter one field without touching the next test. The small helpers at the top turn C
 * strings into the Qt and model types those builders need.
 */
#pragma once

// The records and destinations the golden request bodies in fixtures/ were
// written for, shared by the payload builder's tests and the client's.

#include "core/models/capture.h"
#include "core/models/notion_destinations.h"
#include "core/url/url.h"

#include <QDateTime>
#include <QFile>
#include <gtest/gtest.h>

namespace tt::test {

inline QByteArray fixture(const char* name)
{
    // The macro has to be a string literal, as it is joined to the slash at compile time. A file
    // that can't be opened is reported by name.
    QFile file(QStringLiteral(TT_NOTION_FIXTURES "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

inline QDateTime utc(const char* text)
{
    // The trailing Z matters: Qt reads ISO text without an offset as local time.
    return QDateTime::fromString(QLatin1String(text), Qt::ISODate).toUTC();
}

inline NotionPropertyReference ref(const char* id, const char* name)
{
    return {QString::fromUtf8(id), QString::fromUtf8(name)};
}

// The tasks' destination, its property ids in the odd percent-encoded shapes
// Notion really hands out.
inline DestinationConfiguration goldenTasks()
{
    DestinationConfiguration d;
    d.databaseID = QStringLiteral("5c1d7e2a-0b3f-4c6d-8e9f-a0b1c2d3e4f5");
    d.dataSourceID = QStringLiteral("7a8b9c0d-1e2f-4a5b-9c6d-7e8f9a0b1c2d");
    d.dataSourceName = QStringLiteral("TackTrove Tasks");
    d.propertyMap.name = ref("title", "Name");
    d.propertyMap.source = ref("S%3Bx", "Source");
    d.propertyMap.dueDate = ref("d%5Ee", "Due Date");
    d.propertyMap.priority = ref("p%40r", "Priority");
    d.propertyMap.notes = ref("n%3Ft", "Notes");
    d.propertyMap.progress = ref("pr%2Fg", "Progress");
    d.propertyMap.labels = ref("lb%3C", "Labels");
    d.validatedAt = utc("2026-03-01T08:00:00Z");
    d.apiVersion = QStringLiteral("2026-03-11");
    return d;
}

inline Capture taskCapture()
{
    Capture c;
    // The due time is 00:30 on 2 March one hour ahead of UTC, the notes hold a line break, quotes
    // and a non-ASCII dash, and one label comes twice.
    c.id = QUuid(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
    c.title = QStringLiteral("Ship the Q2 report");
    c.body = QStringLiteral("Check the totals\nwith \"Finance\" — then send");
    c.type = CaptureType::task;
    c.source.applicationName = QStringLiteral("Safari");
    c.source.sourceURL = Url::parse(QStringLiteral("https://example.com/reports/q2?draft=1&team=a/b"));
    c.dueDate = utc("2026-03-01T23:30:00Z");
    c.priority = TaskPriority::high;
    c.labels = std::vector<RecordLabel>{RecordLabel::work, RecordLabel::personal, RecordLabel::work};
    c.createdAt = c.updatedAt = utc("2026-03-01T08:00:00Z");
    return c;
}

inline Capture bookmarkCapture()
{
    // Due date and priority stay set from the task.
    Capture c = taskCapture();
    c.type = CaptureType::bookmark;
    c.title = QStringLiteral("Quarterly numbers");
    c.body = QStringLiteral("this text never reaches Notion");
    c.source.sourceURL = Url::parse(QStringLiteral("file:///home/me/Reports/Q2%20Final.pdf"));
    c.labels.reset();
    return c;
}

} // namespace tt::test
