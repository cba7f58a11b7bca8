/*
 * Checks how the values used to synchronise records are written as JSON and read back. Most tests
 * encode a value, decode the bytes and compare the result with the original; others look at which
 * keys were written, or remove a required key and expect decoding to throw. The last test involves
 * no JSON and checks equality alone. The sample task, ids and time helper come from the shared
 * samples header.
 */
#include "core/models/sync_state.h"
#include "samples.h"

#include <gtest/gtest.h>

using namespace tt;
using namespace tt::json;
using tt::test::at;
using tt::test::kOwner;
using tt::test::kRecordID;
using tt::test::storedTask;
using tt::test::uuid;

namespace {

// Also serves as the id of a second record in the last test, where any id other than kRecordID
// will do.
const QUuid kMutationID = uuid("E3B0C442-98FC-1C14-9AFB-F4C8996FB924");

QJsonObject encoded(const auto& value)
{
    return encode(value).toObject();
}

} // namespace

// Optional fields without a value are left out instead of being written as null, so a record the
// server has not accepted has two keys. keys() returns them sorted.
TEST(SyncState, envelopeNeverAcceptedLeavesServerKeysOut)
{
    const LocalRecordEnvelope fresh{storedTask(), std::nullopt, RecordSyncState::pending, std::nullopt, std::nullopt};
    EXPECT_EQ(fresh.id(), kRecordID);
    const QJsonObject json = encoded(fresh);
    EXPECT_EQ(json.keys(), (QStringList{"record", "syncState"}));
    const auto back = decodeBytes<LocalRecordEnvelope>(encodeBytes(fresh));
    EXPECT_EQ(back, fresh);

    // The version is 2^53 + 1, which a double cannot hold: passed through one, it would come back
    // as 9007199254740992 and the comparison would fail.
    const LocalRecordEnvelope failed{storedTask(), 9007199254740993LL, RecordSyncState::failed, at("2026-03-02T10:00:05Z"),
                                     QStringLiteral("Cloud rejected this change.")};
    EXPECT_EQ(decodeBytes<LocalRecordEnvelope>(encodeBytes(failed)), failed);
}

// A creation has no base version and a deletion carries no record. Those keys must be missing from
// the JSON, and decoding must turn the missing keys back into empty optionals.
TEST(SyncState, mutationsLeaveAbsentKeysOutAndRequireAttemptCount)
{
    const PendingMutation create{kMutationID, kOwner, kRecordID, RecordMutationOperation::create, std::nullopt,
                                 storedTask(), at("2026-03-02T10:00:00Z"), 0, std::nullopt};
    const QJsonObject createJson = encoded(create);
    EXPECT_FALSE(createJson.contains("baseVersion"));
    EXPECT_FALSE(createJson.contains("nextAttemptAt"));
    // Zero is a value here and not an absence, so the key is written. toInteger() would also give
    // 0 for a missing key; the removal check at the end depends on the key being there.
    EXPECT_EQ(createJson.value("attemptCount").toInteger(), 0);
    EXPECT_EQ(createJson.value("operation").toString(), "create");
    EXPECT_EQ(decodeBytes<PendingMutation>(encodeBytes(create)), create);

    // The enumerator ends in an underscore because `delete` is a C++ keyword; the JSON text has
    // none.
    const PendingMutation del{kMutationID, kOwner, kRecordID, RecordMutationOperation::delete_, 12, std::nullopt,
                              at("2026-03-02T10:00:00Z"), 3, at("2026-03-02T10:05:00Z")};
    const QJsonObject delJson = encoded(del);
    EXPECT_FALSE(delJson.contains("record"));
    EXPECT_EQ(delJson.value("operation").toString(), "delete");
    EXPECT_EQ(decodeBytes<PendingMutation>(encodeBytes(del)), del);

    // A missing count is an error. It is not read as zero attempts.
    QJsonObject noCount = createJson;
    noCount.remove("attemptCount");
    EXPECT_THROW(decode<PendingMutation>(noCount), DecodingError);
}

TEST(SyncState, enumerationTextsAreExact)
{
    for (RecordMutationOperation op : allCases<RecordMutationOperation>()) {
        EXPECT_EQ(decode<RecordMutationOperation>(encode(op)), op);
    }
    EXPECT_EQ(decode<RecordMutationOperation>(QJsonValue("restore")), RecordMutationOperation::restore);
    // Compares the full list, so adding, removing or reordering a state fails here.
    EXPECT_EQ(allCases<RecordSyncState>(),
              (std::vector<RecordSyncState>{RecordSyncState::synchronized, RecordSyncState::pending, RecordSyncState::syncing,
                                            RecordSyncState::conflicted, RecordSyncState::failed}));
    EXPECT_EQ(rawValue(ConflictResolution::keepServer), "keepServer");
    EXPECT_EQ(rawValue(MutationOutcome::duplicate), "duplicate");
    // Texts must match in case. enumFromRaw answers an unknown text with an empty optional,
    // whereas decode throws.
    EXPECT_EQ(enumFromRaw<ConflictResolution>(u"restorelocal"), std::nullopt);
    EXPECT_THROW(decode<RecordSyncState>(QJsonValue("Synchronized")), DecodingError);
    EXPECT_THROW(decode<RecordMutationOperation>(QJsonValue("Delete")), DecodingError);
}

TEST(SyncState, newCursorIsAnEmptyObject)
{
    EXPECT_EQ(encodeBytes(SyncCursor{}), QByteArray("{}"));
    EXPECT_EQ(decodeBytes<SyncCursor>("{}"), SyncCursor{});
    // An explicit null is read like a missing key, although encoding does not write nulls.
    EXPECT_EQ(decodeBytes<SyncCursor>(R"({"changedAt":null,"recordID":null,"lastFullReconciliationAt":null})"), SyncCursor{});

    const SyncCursor full{at("2026-03-02T10:00:00Z"), kRecordID, at("2026-03-02T10:00:09Z")};
    // Pins the exact bytes: keys in alphabetical order, no spaces, times in whole seconds with a
    // Z, and the id in capitals without braces.
    EXPECT_EQ(encodeBytes(full),
              QByteArray(R"({"changedAt":"2026-03-02T10:00:00Z","lastFullReconciliationAt":"2026-03-02T10:00:09Z",)"
                         R"("recordID":"0F8FAD5B-D9CB-469F-A165-70867728950E"})"));
    EXPECT_EQ(decodeBytes<SyncCursor>(encodeBytes(full)), full);
    // A malformed id must throw; otherwise it could pass for a null one.
    EXPECT_THROW(decodeBytes<SyncCursor>(R"({"recordID":"not-a-uuid"})"), DecodingError);
}

TEST(SyncState, conflictAndReceiptRoundTrip)
{
    CloudRecord server = storedTask();
    server.version = 8;
    server.title = QStringLiteral("Changed elsewhere");
    const SynchronizationConflict conflict{kMutationID, kRecordID, storedTask(), server, at("2026-03-02T10:00:00Z"),
                                           ConflictResolution::unresolved};
    EXPECT_EQ(decodeBytes<SynchronizationConflict>(encodeBytes(conflict)), conflict);
    // The resolution key is required even while the conflict is unresolved, so its absence is not
    // taken to mean that.
    QJsonObject noResolution = encoded(conflict);
    noResolution.remove("resolution");
    EXPECT_THROW(decode<SynchronizationConflict>(noResolution), DecodingError);

    // A migration still running has no completedAt key; setting the time below is what tells the
    // finished receipt apart.
    const LegacyMigrationReceipt running{kOwner, QString(64, QLatin1Char('a')), at("2026-03-02T10:00:00Z"), std::nullopt, 3};
    EXPECT_FALSE(encoded(running).contains("completedAt"));
    EXPECT_EQ(decodeBytes<LegacyMigrationReceipt>(encodeBytes(running)), running);
    LegacyMigrationReceipt done = running;
    done.completedAt = at("2026-03-02T10:00:04Z");
    EXPECT_EQ(decodeBytes<LegacyMigrationReceipt>(encodeBytes(done)), done);
    QJsonObject noCount = encoded(done);
    noCount.remove("recordCount");
    EXPECT_THROW(decode<LegacyMigrationReceipt>(noCount), DecodingError);
}

TEST(SyncState, transportAnswersCompareFieldByField)
{
    const MutationResult bare{MutationOutcome::accepted, std::nullopt, std::nullopt};
    EXPECT_FALSE(bare.record.has_value()); // a valid value; the engine decides what it means
    // This value and the next each differ from `bare` in a single field, so equality must look at
    // the outcome as well as at the record.
    EXPECT_NE(bare, (MutationResult{MutationOutcome::duplicate, std::nullopt, std::nullopt}));
    EXPECT_NE(bare, (MutationResult{MutationOutcome::accepted, storedTask(), std::nullopt}));

    CloudRecord other = storedTask();
    other.id = kMutationID;
    // The order of records is part of a page's value: the same two records swapped make a
    // different page, even with the same cursor.
    const RecordPage page{{storedTask(), other}, SyncCursor{at("2026-03-02T10:00:00Z"), kMutationID, std::nullopt}};
    const RecordPage swapped{{other, storedTask()}, page.nextCursor};
    EXPECT_NE(page, swapped);
    EXPECT_EQ(page, (RecordPage{{storedTask(), other}, page.nextCursor}));
}
