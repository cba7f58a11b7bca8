#pragma once

#include "core/json/json.h"
#include "core/models/capture.h"
#include "core/url/url.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <map>
#include <optional>
#include <vector>

namespace tt {

// The Notion API version under which destinations are provisioned and validated.
inline constexpr char kNotionAPIVersion[] = "2026-03-11";

// A property of a Notion data source: its identifier (the key of a page
// property in request bodies) and its name.
struct NotionPropertyReference {
    QString id;
    QString name;

    bool operator==(const NotionPropertyReference&) const = default;
};

// The properties of one destination that carry a record's fields. A reference
// is absent when the destination has no such property (a bookmarks map has no
// task-only references).
struct NotionPropertyMap {
    NotionPropertyReference name;
    NotionPropertyReference source;
    std::optional<NotionPropertyReference> dueDate;
    std::optional<NotionPropertyReference> priority;
    std::optional<NotionPropertyReference> notes;
    std::optional<NotionPropertyReference> progress;
    std::optional<NotionPropertyReference> labels;

    bool operator==(const NotionPropertyMap&) const = default;
};

// One managed Notion database with the data source pages are written into.
struct DestinationConfiguration {
    QString databaseID;
    QString dataSourceID; // used in request paths as stored
    QString dataSourceName;
    NotionPropertyMap propertyMap;
    QDateTime validatedAt;
    QString apiVersion;

    bool operator==(const DestinationConfiguration&) const = default;
};

// The saved Notion connection: the parent page and the two managed databases.
struct DestinationSet {
    QString parentPageID;
    DestinationConfiguration tasks;
    DestinationConfiguration bookmarks;
    QDateTime provisionedAt;
    QString apiVersion;

    // The destination that captures of `type` are delivered to.
    DestinationConfiguration destination(CaptureType type) const;

    bool operator==(const DestinationSet&) const = default;
};

// The document of the local capture store file.
struct StoreDocument {
    static constexpr qint64 currentSchemaVersion = 2;

    qint64 schemaVersion = currentSchemaVersion;
    std::vector<Capture> captures;
    std::optional<DestinationSet> destinations;

    bool operator==(const StoreDocument&) const = default;
};

// The older capture store document, only ever read: captures and nothing
// else. Its version must be 1 to be upgraded.
struct LegacyStoreDocument {
    static constexpr qint64 supportedSchemaVersion = 1;

    qint64 schemaVersion = supportedSchemaVersion;
    std::vector<Capture> captures;

    // The current document with the same captures in the same order and no
    // Notion connection.
    StoreDocument upgraded() const;

    bool operator==(const LegacyStoreDocument&) const = default;
};

// A Notion page as a delivery created it or a reconciliation linked it.
struct NotionPageReference {
    QString id;
    std::optional<Url> url;

    bool operator==(const NotionPageReference&) const = default;
};

// What one pass bringing the Notion databases in line with the account's
// records did.
struct NotionReconciliationResult {
    std::map<QUuid, NotionPageReference> linkedRecords;
    qint64 createdCount = 0;
    qint64 updatedCount = 0;
    qint64 completedCount = 0;

    bool operator==(const NotionReconciliationResult&) const = default;
};

void toJson(json::ObjectWriter& out, const NotionPropertyReference& value);
void fromJson(const json::ObjectReader& in, NotionPropertyReference& value);
void toJson(json::ObjectWriter& out, const NotionPropertyMap& value);
void fromJson(const json::ObjectReader& in, NotionPropertyMap& value);
void toJson(json::ObjectWriter& out, const DestinationConfiguration& value);
void fromJson(const json::ObjectReader& in, DestinationConfiguration& value);
void toJson(json::ObjectWriter& out, const DestinationSet& value);
void fromJson(const json::ObjectReader& in, DestinationSet& value);
void toJson(json::ObjectWriter& out, const StoreDocument& value);
void fromJson(const json::ObjectReader& in, StoreDocument& value);
void toJson(json::ObjectWriter& out, const LegacyStoreDocument& value);
void fromJson(const json::ObjectReader& in, LegacyStoreDocument& value);

// Reads the bytes of a capture store file: a current document of version 2 as
// it is, otherwise a version-1 document upgraded in memory. Throws
// json::DecodingError when the bytes are neither, and
// OrlinError::unsupportedStoreVersion for a readable document of any other
// version.
StoreDocument decodeCaptureStoreFile(const QByteArray& bytes);

} // namespace tt
