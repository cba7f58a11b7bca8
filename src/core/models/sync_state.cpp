/*
 * Converts the stored synchronisation types to and from JSON, with one toJson and one fromJson for
 * each struct. Both halves of a pair spell the same keys, so a key renamed in only one of them no
 * longer survives a round trip. Members that may be absent are read through optional and the
 * others through required, which has to stay in step with the struct declarations. Each fromJson
 * assigns into an object the caller supplies, field by field.
 */
#include "core/models/sync_state.h"

namespace tt {

void toJson(json::ObjectWriter& out, const LocalRecordEnvelope& v)
{
    // The envelope's id() gets no key of its own, because it is read out of the record.
    out.set(QStringLiteral("record"), v.record);
    out.set(QStringLiteral("serverVersion"), v.serverVersion);
    out.set(QStringLiteral("syncState"), v.syncState);
    // This member is an OptionalDateTime, not a plain std::optional like its neighbours; the
    // explicit conversion hands over the same type that fromJson reads back.
    out.set(QStringLiteral("lastSyncedAt"), std::optional<QDateTime>(v.lastSyncedAt));
    out.set(QStringLiteral("safeError"), v.safeError);
}

void fromJson(const json::ObjectReader& in, LocalRecordEnvelope& v)
{
    v.record = in.required<CloudRecord>(QStringLiteral("record"));
    v.serverVersion = in.optional<qint64>(QStringLiteral("serverVersion"));
    // Read through required although the struct has a default, so pending is the state of a newly
    // built envelope and not a reading of old data.
    v.syncState = in.required<RecordSyncState>(QStringLiteral("syncState"));
    v.lastSyncedAt = in.optional<QDateTime>(QStringLiteral("lastSyncedAt"));
    v.safeError = in.optional<QString>(QStringLiteral("safeError"));
}

void toJson(json::ObjectWriter& out, const PendingMutation& v)
{
    out.set(QStringLiteral("id"), v.id);
    out.set(QStringLiteral("ownerID"), v.ownerID);
    out.set(QStringLiteral("recordID"), v.recordID);
    out.set(QStringLiteral("operation"), v.operation);
    out.set(QStringLiteral("baseVersion"), v.baseVersion);
    out.set(QStringLiteral("record"), v.record);
    out.set(QStringLiteral("createdAt"), v.createdAt);
    out.set(QStringLiteral("attemptCount"), v.attemptCount);
    out.set(QStringLiteral("nextAttemptAt"), v.nextAttemptAt);
}

void fromJson(const json::ObjectReader& in, PendingMutation& v)
{
    v.id = in.required<QUuid>(QStringLiteral("id"));
    v.ownerID = in.required<QUuid>(QStringLiteral("ownerID"));
    v.recordID = in.required<QUuid>(QStringLiteral("recordID"));
    v.operation = in.required<RecordMutationOperation>(QStringLiteral("operation"));
    v.baseVersion = in.optional<qint64>(QStringLiteral("baseVersion"));
    // The record is not matched against the operation while reading, so code that uses a mutation
    // must test it before dereferencing.
    v.record = in.optional<CloudRecord>(QStringLiteral("record"));
    v.createdAt = in.required<QDateTime>(QStringLiteral("createdAt"));
    v.attemptCount = in.required<qint64>(QStringLiteral("attemptCount"));
    v.nextAttemptAt = in.optional<QDateTime>(QStringLiteral("nextAttemptAt"));
}

void toJson(json::ObjectWriter& out, const SynchronizationConflict& v)
{
    out.set(QStringLiteral("id"), v.id);
    out.set(QStringLiteral("recordID"), v.recordID);
    out.set(QStringLiteral("localCandidate"), v.localCandidate);
    out.set(QStringLiteral("serverCandidate"), v.serverCandidate);
    out.set(QStringLiteral("detectedAt"), v.detectedAt);
    out.set(QStringLiteral("resolution"), v.resolution);
}

void fromJson(const json::ObjectReader& in, SynchronizationConflict& v)
{
    v.id = in.required<QUuid>(QStringLiteral("id"));
    v.recordID = in.required<QUuid>(QStringLiteral("recordID"));
    // Both candidates are required: a conflict can only be settled with the two full versions at
    // hand.
    v.localCandidate = in.required<CloudRecord>(QStringLiteral("localCandidate"));
    v.serverCandidate = in.required<CloudRecord>(QStringLiteral("serverCandidate"));
    v.detectedAt = in.required<QDateTime>(QStringLiteral("detectedAt"));
    v.resolution = in.required<ConflictResolution>(QStringLiteral("resolution"));
}

void toJson(json::ObjectWriter& out, const SyncCursor& v)
{
    out.set(QStringLiteral("changedAt"), v.changedAt);
    out.set(QStringLiteral("recordID"), v.recordID);
    out.set(QStringLiteral("lastFullReconciliationAt"), v.lastFullReconciliationAt);
    out.set(QStringLiteral("changedAtText"), v.changedAtText);
}

void fromJson(const json::ObjectReader& in, SyncCursor& v)
{
    // No member of a cursor is required, so a cursor from before the first pull can be stored and
    // read too.
    v.changedAt = in.optional<QDateTime>(QStringLiteral("changedAt"));
    v.recordID = in.optional<QUuid>(QStringLiteral("recordID"));
    v.lastFullReconciliationAt = in.optional<QDateTime>(QStringLiteral("lastFullReconciliationAt"));
    // Kept beside changedAt, not derived from it: of a fraction .123456 a QDateTime holds only 123
    // milliseconds.
    v.changedAtText = in.optional<QString>(QStringLiteral("changedAtText"));
}

void toJson(json::ObjectWriter& out, const LegacyMigrationReceipt& v)
{
    out.set(QStringLiteral("accountID"), v.accountID);
    out.set(QStringLiteral("sourceChecksum"), v.sourceChecksum);
    out.set(QStringLiteral("startedAt"), v.startedAt);
    out.set(QStringLiteral("completedAt"), v.completedAt);
    out.set(QStringLiteral("recordCount"), v.recordCount);
}

void fromJson(const json::ObjectReader& in, LegacyMigrationReceipt& v)
{
    v.accountID = in.required<QUuid>(QStringLiteral("accountID"));
    v.sourceChecksum = in.required<QString>(QStringLiteral("sourceChecksum"));
    v.startedAt = in.required<QDateTime>(QStringLiteral("startedAt"));
    // Absence carries meaning here: reading it as required would shut out the receipt of an import
    // that has not finished.
    v.completedAt = in.optional<QDateTime>(QStringLiteral("completedAt"));
    v.recordCount = in.required<qint64>(QStringLiteral("recordCount"));
}

} // namespace tt
