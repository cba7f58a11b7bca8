#pragma once

#include "core/json/json.h"
#include "core/models/cloud_record.h"
#include "core/base/enum_traits.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <optional>
#include <vector>

namespace tt {

enum class RecordSyncState : quint8 { synchronized, pending, syncing, conflicted, failed };
template <>
struct EnumTraits<RecordSyncState> {
    static constexpr std::array<EnumCase<RecordSyncState>, 5> cases{{
        {RecordSyncState::synchronized, "synchronized"},
        {RecordSyncState::pending, "pending"},
        {RecordSyncState::syncing, "syncing"},
        {RecordSyncState::conflicted, "conflicted"},
        {RecordSyncState::failed, "failed"},
    }};
};

// `delete_`: the record is deleted ("delete"). Nothing here queues `restore`;
// the format and the backend carry it.
enum class RecordMutationOperation { create, update, delete_, restore };
template <>
struct EnumTraits<RecordMutationOperation> {
    static constexpr std::array<EnumCase<RecordMutationOperation>, 4> cases{{
        {RecordMutationOperation::create, "create"},
        {RecordMutationOperation::update, "update"},
        {RecordMutationOperation::delete_, "delete"},
        {RecordMutationOperation::restore, "restore"},
    }};
};

enum class MutationOutcome { accepted, duplicate, conflict, rejected };
template <>
struct EnumTraits<MutationOutcome> {
    static constexpr std::array<EnumCase<MutationOutcome>, 4> cases{{
        {MutationOutcome::accepted, "accepted"},
        {MutationOutcome::duplicate, "duplicate"},
        {MutationOutcome::conflict, "conflict"},
        {MutationOutcome::rejected, "rejected"},
    }};
};

enum class ConflictResolution { unresolved, keepServer, restoreLocal, merged };
template <>
struct EnumTraits<ConflictResolution> {
    static constexpr std::array<EnumCase<ConflictResolution>, 4> cases{{
        {ConflictResolution::unresolved, "unresolved"},
        {ConflictResolution::keepServer, "keepServer"},
        {ConflictResolution::restoreLocal, "restoreLocal"},
        {ConflictResolution::merged, "merged"},
    }};
};

// The local copy of one record with its synchronisation state.
struct LocalRecordEnvelope {
    CloudRecord record;
    // Absent until the server has accepted the record once.
    std::optional<qint64> serverVersion;
    RecordSyncState syncState = RecordSyncState::pending;
    OptionalDateTime lastSyncedAt;
    // A short text for the user on the last synchronisation problem.
    std::optional<QString> safeError;

    const QUuid& id() const { return record.id; }

    bool operator==(const LocalRecordEnvelope&) const = default;
};

// One queued change of one record; `id` is also the idempotency key the
// backend sees.
struct PendingMutation {
    QUuid id;
    QUuid ownerID;
    QUuid recordID;
    RecordMutationOperation operation = RecordMutationOperation::create;
    std::optional<qint64> baseVersion; // absent for a create
    std::optional<CloudRecord> record; // absent for a delete
    QDateTime createdAt;               // pushes go oldest first
    qint64 attemptCount = 0;
    std::optional<QDateTime> nextAttemptAt; // absent: due at once

    bool operator==(const PendingMutation&) const = default;
};

// A record changed both here and on the server.
struct SynchronizationConflict {
    QUuid id;
    QUuid recordID;
    CloudRecord localCandidate;
    CloudRecord serverCandidate;
    QDateTime detectedAt;
    ConflictResolution resolution = ConflictResolution::unresolved;

    bool operator==(const SynchronizationConflict&) const = default;
};

// Where the next pull continues: after the record updated at `changedAt`
// with identifier `recordID` (the tie-break at equal times).
struct SyncCursor {
    std::optional<QDateTime> changedAt;
    std::optional<QUuid> recordID;
    std::optional<QDateTime> lastFullReconciliationAt;
    // `changedAt` at the server's full precision ("…T10:00:00.123456Z"):
    // the server stamps microseconds, a QDateTime (and the store file, which
    // keeps whole seconds) would lose the rows changed within the same
    // millisecond as the cursor. Absent in cursors of older stores.
    std::optional<QString> changedAtText;

    bool operator==(const SyncCursor&) const = default;
};

// The receipt of the one-time import of local captures into an account.
struct LegacyMigrationReceipt {
    QUuid accountID;
    QString sourceChecksum; // 64 lower-case hexadecimal digits
    QDateTime startedAt;
    std::optional<QDateTime> completedAt; // absent while the import runs
    qint64 recordCount = 0;

    bool operator==(const LegacyMigrationReceipt&) const = default;
};

// The backend's answer to one pushed change. Never stored.
struct MutationResult {
    MutationOutcome outcome = MutationOutcome::accepted;
    std::optional<CloudRecord> record;
    std::optional<QString> safeErrorCode;

    bool operator==(const MutationResult&) const = default;
};

// One pull answer: changed records in server order and the position after
// the last of them. Never stored.
struct RecordPage {
    std::vector<CloudRecord> records;
    SyncCursor nextCursor;
    // The server answered as many rows as a page holds: more may follow.
    bool mayHaveMore = false;

    bool operator==(const RecordPage&) const = default;
};

void toJson(json::ObjectWriter& out, const LocalRecordEnvelope& value);
void fromJson(const json::ObjectReader& in, LocalRecordEnvelope& value);
void toJson(json::ObjectWriter& out, const PendingMutation& value);
void fromJson(const json::ObjectReader& in, PendingMutation& value);
void toJson(json::ObjectWriter& out, const SynchronizationConflict& value);
void fromJson(const json::ObjectReader& in, SynchronizationConflict& value);
void toJson(json::ObjectWriter& out, const SyncCursor& value);
void fromJson(const json::ObjectReader& in, SyncCursor& value);
void toJson(json::ObjectWriter& out, const LegacyMigrationReceipt& value);
void fromJson(const json::ObjectReader& in, LegacyMigrationReceipt& value);

} // namespace tt
