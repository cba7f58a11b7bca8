/*
 * Builds the captures, destinations and store documents the store tests work on, with fixed
 * identifiers and times. Equal arguments give equal values, so expected file contents can be built
 * apart from the store.
 */
#pragma once

#include "core/json/json.h"
#include "core/models/capture.h"
#include "core/models/notion_destinations.h"

#include <QDateTime>
#include <QUuid>

namespace tt::test {

// Whole minutes after 09:30:00 UTC: storeTime(5) is 09:35:00Z.
inline QDateTime storeTime(int minute = 0)
{
    return QDateTime::fromString("2026-03-01T09:30:00Z", Qt::ISODate).addSecs(minute * 60);
}

// A task capture with an identifier derived from `n`.
inline Capture storedCapture(int n, QDateTime createdAt = storeTime())
{
    Capture c;
    // A version-5 UUID is computed from its namespace and name, so storedCapture(1) called twice
    // gives the same identifier. Tests rely on this to replace, delete and duplicate captures.
    c.id = QUuid::createUuidV5(QUuid("{3b4a1c2d-0000-4000-8000-000000000000}"), QString::number(n));
    c.title = QStringLiteral("capture %1").arg(n);
    c.body = QStringLiteral("from https://example.com/%1").arg(n);
    c.type = CaptureType::task;
    c.source = SourceContext::unknown();
    c.labels = std::vector<RecordLabel>{};
    c.createdAt = createdAt;
    c.updatedAt = createdAt;
    return c;
}

inline DestinationSet someDestinations()
{
    const NotionPropertyMap map{{"title", "Name"}, {"src", "Source"}};
    return DestinationSet{"0123456789abcdef0123456789abcdef",
                          {"db-tasks", "ds-tasks", "TackTrove Tasks", map, storeTime(), kNotionAPIVersion},
                          {"db-bookmarks", "ds-bookmarks", "TackTrove Bookmarks", map, storeTime(), kNotionAPIVersion},
                          storeTime(),
                          kNotionAPIVersion};
}

inline StoreDocument storeWith(std::vector<Capture> captures, std::optional<DestinationSet> destinations = {})
{
    StoreDocument doc;
    doc.captures = std::move(captures);
    doc.destinations = std::move(destinations);
    return doc;
}

// The bytes a store is expected to write for `doc`, for comparing whole files.
inline QByteArray storeFileBytes(const StoreDocument& doc)
{
    return json::encodeBytes(doc, json::Format::Pretty);
}

} // namespace tt::test
