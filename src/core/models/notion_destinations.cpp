/*
 * Translates the saved Notion connection and the capture store documents to and from JSON, and
 * reads a store file of either supported version. Each type has a writer and a reader that must
 * agree on the key names, and the larger types nest the smaller ones through the same pairs.
 * decodeCaptureStoreFile sits on top: it tries the current form first, then the older one, and
 * hands back a current document in both cases.
 */
#include "core/models/notion_destinations.h"

#include "core/models/orlin_error.h"

namespace tt {

DestinationConfiguration DestinationSet::destination(CaptureType type) const
{
    // Whatever is not a task goes to the bookmarks database. The caller gets a copy, so changing
    // it leaves the set as it was.
    return type == CaptureType::task ? tasks : bookmarks;
}

StoreDocument LegacyStoreDocument::upgraded() const
{
    // The version is set to the current one, not carried over, so the result passes for a current
    // document if it is written and read again.
    return StoreDocument{StoreDocument::currentSchemaVersion, captures, std::nullopt};
}

void toJson(json::ObjectWriter& out, const NotionPropertyReference& v)
{
    // The key strings are the stored format: renaming one here or in the reader makes existing
    // files unreadable.
    out.set(QStringLiteral("id"), v.id);
    out.set(QStringLiteral("name"), v.name);
}

void fromJson(const json::ObjectReader& in, NotionPropertyReference& v)
{
    v.id = in.required<QString>(QStringLiteral("id"));
    v.name = in.required<QString>(QStringLiteral("name"));
}

void toJson(json::ObjectWriter& out, const NotionPropertyMap& v)
{
    out.set(QStringLiteral("name"), v.name);
    out.set(QStringLiteral("source"), v.source);
    out.set(QStringLiteral("dueDate"), v.dueDate);
    out.set(QStringLiteral("priority"), v.priority);
    out.set(QStringLiteral("notes"), v.notes);
    out.set(QStringLiteral("progress"), v.progress);
    out.set(QStringLiteral("labels"), v.labels);
}

void fromJson(const json::ObjectReader& in, NotionPropertyMap& v)
{
    v.name = in.required<NotionPropertyReference>(QStringLiteral("name"));
    v.source = in.required<NotionPropertyReference>(QStringLiteral("source"));
    // From here on a missing property is accepted and stays absent, while a map without a name or
    // source reference fails to decode. Making one of these required would reject saved bookmarks
    // maps, which lack the task-only ones.
    v.dueDate = in.optional<NotionPropertyReference>(QStringLiteral("dueDate"));
    v.priority = in.optional<NotionPropertyReference>(QStringLiteral("priority"));
    v.notes = in.optional<NotionPropertyReference>(QStringLiteral("notes"));
    v.progress = in.optional<NotionPropertyReference>(QStringLiteral("progress"));
    v.labels = in.optional<NotionPropertyReference>(QStringLiteral("labels"));
}

void toJson(json::ObjectWriter& out, const DestinationConfiguration& v)
{
    out.set(QStringLiteral("databaseID"), v.databaseID);
    out.set(QStringLiteral("dataSourceID"), v.dataSourceID);
    out.set(QStringLiteral("dataSourceName"), v.dataSourceName);
    out.set(QStringLiteral("propertyMap"), v.propertyMap);
    out.set(QStringLiteral("validatedAt"), v.validatedAt);
    out.set(QStringLiteral("apiVersion"), v.apiVersion);
}

void fromJson(const json::ObjectReader& in, DestinationConfiguration& v)
{
    v.databaseID = in.required<QString>(QStringLiteral("databaseID"));
    v.dataSourceID = in.required<QString>(QStringLiteral("dataSourceID"));
    v.dataSourceName = in.required<QString>(QStringLiteral("dataSourceName"));
    v.propertyMap = in.required<NotionPropertyMap>(QStringLiteral("propertyMap"));
    v.validatedAt = in.required<QDateTime>(QStringLiteral("validatedAt"));
    v.apiVersion = in.required<QString>(QStringLiteral("apiVersion"));
}

void toJson(json::ObjectWriter& out, const DestinationSet& v)
{
    out.set(QStringLiteral("parentPageID"), v.parentPageID);
    out.set(QStringLiteral("tasks"), v.tasks);
    out.set(QStringLiteral("bookmarks"), v.bookmarks);
    out.set(QStringLiteral("provisionedAt"), v.provisionedAt);
    out.set(QStringLiteral("apiVersion"), v.apiVersion);
}

void fromJson(const json::ObjectReader& in, DestinationSet& v)
{
    v.parentPageID = in.required<QString>(QStringLiteral("parentPageID"));
    v.tasks = in.required<DestinationConfiguration>(QStringLiteral("tasks"));
    v.bookmarks = in.required<DestinationConfiguration>(QStringLiteral("bookmarks"));
    v.provisionedAt = in.required<QDateTime>(QStringLiteral("provisionedAt"));
    v.apiVersion = in.required<QString>(QStringLiteral("apiVersion"));
}

void toJson(json::ObjectWriter& out, const StoreDocument& v)
{
    // The version is written as the document holds it, not forced to the current one.
    out.set(QStringLiteral("schemaVersion"), v.schemaVersion);
    out.set(QStringLiteral("captures"), v.captures);
    out.set(QStringLiteral("destinations"), v.destinations);
}

void fromJson(const json::ObjectReader& in, StoreDocument& v)
{
    v.schemaVersion = in.required<qint64>(QStringLiteral("schemaVersion"));
    v.captures = in.required<std::vector<Capture>>(QStringLiteral("captures"));
    // A store without a Notion connection is valid. It also means that a version-1 file can decode
    // in this form.
    v.destinations = in.optional<DestinationSet>(QStringLiteral("destinations"));
}

void toJson(json::ObjectWriter& out, const LegacyStoreDocument& v)
{
    out.set(QStringLiteral("schemaVersion"), v.schemaVersion);
    out.set(QStringLiteral("captures"), v.captures);
}

void fromJson(const json::ObjectReader& in, LegacyStoreDocument& v)
{
    // Only these two keys are looked at, so a newer document can decode in this form too; the
    // caller has to check the version before trusting the result.
    v.schemaVersion = in.required<qint64>(QStringLiteral("schemaVersion"));
    v.captures = in.required<std::vector<Capture>>(QStringLiteral("captures"));
}

StoreDocument decodeCaptureStoreFile(const QByteArray& bytes)
{
    // Both attempts below decode from this one text. It is built outside the try blocks, so an
    // exception from it goes straight to the caller.
    const json::CheckedText root(bytes);
    std::optional<json::DecodingError> currentFailure;
    try {
        StoreDocument current = root.decode<StoreDocument>();
        // Decoding alone does not prove the version: a version-1 file also gets this far, then
        // falls through to the older form with no failure recorded.
        if (current.schemaVersion == StoreDocument::currentSchemaVersion) {
            return current;
        }
    } catch (const json::DecodingError& error) {
        // Kept, not thrown, because the older form may still accept the document.
        currentFailure = error;
    }
    LegacyStoreDocument legacy;
    try {
        legacy = root.decode<LegacyStoreDocument>();
    } catch (const json::DecodingError&) {
        // The current form's complaint names the key a current document got
        // wrong, which is the more useful one to report.
        if (currentFailure) {
            throw *currentFailure;
        }
        throw;
    }
    if (legacy.schemaVersion != LegacyStoreDocument::supportedSchemaVersion) {
        // A version-2 file with, say, broken destinations is unreadable, not
        // of an unsupported version.
        if (currentFailure) {
            throw *currentFailure;
        }
        // Reached when the current form decoded but its version is neither 2 nor 1; a file of
        // version 3 with good captures reports 3.
        throw OrlinError::unsupportedStoreVersion(legacy.schemaVersion);
    }
    // Only the returned value is upgraded; the bytes of the file are not touched.
    return legacy.upgraded();
}

} // namespace tt
