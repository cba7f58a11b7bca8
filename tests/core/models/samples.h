/*
 * Gives model tests one common set of fixed values: helpers that turn short texts into times and
 * ids, an owner and a record id, and a stored task with most fields filled in.
 */
#pragma once

#include "core/models/cloud_record.h"
#include "core/text/dates.h"

#include <QDateTime>
#include <QUuid>

namespace tt::test {

// The text must be one that parseWholeSecond accepts, because the result is dereferenced without a
// check.
inline QDateTime at(const char* isoText)
{
    return *dates::parseWholeSecond(QString::fromLatin1(isoText));
}

// Takes the id with or without braces. A malformed text gives a null QUuid and no error.
inline QUuid uuid(const char* text)
{
    return QUuid::fromString(QLatin1String(text));
}

inline const QUuid kOwner = uuid("6F9619FF-8B86-D011-B42D-00C04FC964FF");
inline const QUuid kRecordID = uuid("0F8FAD5B-D9CB-469F-A165-70867728950E");

// A task record as stored, built field by field (no normalisation).
inline CloudRecord storedTask()
{
    CloudRecord r;
    r.id = kRecordID;
    r.ownerID = kOwner;
    r.type = CaptureType::task;
    r.title = QStringLiteral("Write the report");
    // The blanks around the text are deliberate: a test that compares this record after a round
    // trip notices any trimming.
    r.body = QStringLiteral("  notes  ");
    r.source = SourceContext{QStringLiteral("Web"), QStringLiteral("org.mozilla.firefox"), 4242,
                             Url::parse(QStringLiteral("https://example.com/a/b"))};
    r.dueDate = at("2026-03-05T17:00:00Z");
    r.priority = TaskPriority::high;
    r.tags = QStringList{QStringLiteral("home"), QStringLiteral("urgent")};
    r.labels = std::vector<RecordLabel>{RecordLabel::personal, RecordLabel::work};
    r.progress = TaskProgress::working;
    r.done = false;
    r.aiAssisted = true;
    r.createdAt = at("2026-03-01T09:30:00Z");
    r.updatedAt = at("2026-03-02T10:00:00Z");
    r.version = 7;
    r.notionPageID = QStringLiteral("0123456789abcdef0123456789abcdef");
    r.notionPageURL = Url::parse(QStringLiteral("https://www.notion.so/Write-0123456789abcdef0123456789abcdef"));
    return r;
}

} // namespace tt::test
