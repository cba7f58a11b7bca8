// The record service, the engine and the import over the real store files.

#include "sync_fixture.h"

#include "core/persistence/account_file_store.h"
#include "core/persistence/file_capture_store.h"
#include "core/sync/legacy_capture_import.h"

#include <QTemporaryDir>

using namespace tt;
using namespace tt::test;

namespace {

// The record service and the engine share one store, clock and ID source, so a local save made
// during a pass and the pass's own writes meet in the same document. Both are built from members
// declared above them, so the order of declaration matters; the directory comes first and is
// therefore removed last.
struct OverFiles : ::testing::Test {
    QTemporaryDir dir;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<SequentialUUIDs> uuids = std::make_shared<SequentialUUIDs>();
    std::shared_ptr<AccountFileStore> store = std::make_shared<AccountFileStore>(kAccount, dir.path());
    std::shared_ptr<ScriptedCloudRecordTransport> transport = std::make_shared<ScriptedCloudRecordTransport>();
    std::shared_ptr<CloudRecordService> records = std::make_shared<CloudRecordService>(store, clock, uuids);
    CloudSyncService engine{store, transport, clock, uuids};

    // What a fresh store object reads from the file.
    AccountStoreDocument reread()
    {
        AccountFileStore fresh(kAccount, dir.path());
        return runTask(fresh.load());
    }
};

} // namespace

TEST_F(OverFiles, importPushAndPullReachTheFile)
{
    // Without a usable directory every later failure would point at the stores, so the test stops
    // here.
    ASSERT_TRUE(dir.isValid());
    auto local = std::make_shared<FileCaptureStore>(dir.filePath(QStringLiteral("orlin-store.json")));
    Capture capture;
    capture.id = recordID(1);
    capture.title = QStringLiteral("Imported");
    capture.body = QStringLiteral("from the local store");
    capture.source = SourceContext{QStringLiteral("Finder"), std::nullopt, std::nullopt, std::nullopt};
    capture.labels = std::vector<RecordLabel>{};
    capture.createdAt = at("2026-01-05T10:00:00Z");
    capture.updatedAt = at("2026-01-05T10:00:00Z");
    runTask(local->upsert(capture));

    LegacyAccountMigration migration(local, store, records, clock);
    ASSERT_EQ(runTask(migration.importRecords()), 1);
    const LocalRecordEnvelope kept = runTask(records->save(taskRecord(recordID(2), QStringLiteral("Local"))));

    // The import is pushed and accepted; the other record is saved again
    // while its create is on the way and gets rebased.
    transport->applyAnswers.push(answer(MutationOutcome::accepted, serverCopy(envelopeOf(reread(), recordID(1))->record, 1)));
    // The answers are pushed in the order the two records were saved, import first. This one
    // confirms the record as it stood before the edit below, with the title "Local", at version 1.
    transport->applyAnswers.push(answer(MutationOutcome::accepted, serverCopy(kept.record, 1)));
    transport->pullAnswers.push(RecordPage{{serverCopy(taskRecord(recordID(3), QStringLiteral("From elsewhere")), 2)},
                                           SyncCursor{at("2026-02-10T12:00:02Z"), recordID(3), std::nullopt}});
    // The edit is saved while the create is being answered. The check on the ID keeps the import's
    // push from setting it off.
    transport->onApply = [&](const PendingMutation& m) {
        if (m.recordID == recordID(2)) {
            CloudRecord again = kept.record;
            again.title = QStringLiteral("Local, edited");
            runTask(records->save(again));
        }
    };
    // Moving the clock sets the time of the pass apart from that of the import and the save.
    clock->advance(std::chrono::seconds(30));
    runTask(engine.reconcile(false));

    // One document comes from the file and the other from the store object the engine wrote
    // through; a difference would mean that memory and disk had parted.
    const AccountStoreDocument d = reread();
    const AccountStoreDocument cached = runTask(store->load());
    EXPECT_EQ(d.records, cached.records);
    EXPECT_EQ(d.pendingMutations, cached.pendingMutations);
    EXPECT_EQ(d.cursor, cached.cursor);
    EXPECT_EQ(d.migrationReceipt, cached.migrationReceipt);
    EXPECT_TRUE(d.migrationReceipt && d.migrationReceipt->completedAt);
    EXPECT_EQ(envelopeOf(d, recordID(1))->syncState, RecordSyncState::synchronized);
    EXPECT_EQ(envelopeOf(d, recordID(1))->serverVersion, 1);
    // The accepted create must not swallow the edit: what is left is one update based on version
    // 1, the version the server just confirmed, rather than a second create.
    EXPECT_EQ(envelopeOf(d, recordID(2))->syncState, RecordSyncState::pending);
    EXPECT_EQ(envelopeOf(d, recordID(2))->record.title, QStringLiteral("Local, edited"));
    ASSERT_EQ(mutationsOf(d, recordID(2)).size(), 1u);
    EXPECT_EQ(mutationsOf(d, recordID(2))[0].operation, RecordMutationOperation::update);
    EXPECT_EQ(mutationsOf(d, recordID(2))[0].baseVersion, 1);
    EXPECT_EQ(envelopeOf(d, recordID(3))->record.title, QStringLiteral("From elsewhere"));
    EXPECT_EQ(d.cursor.recordID, recordID(3));
    // The page's cursor brings no such time, so it has to come from the pass itself.
    EXPECT_EQ(d.cursor.lastFullReconciliationAt, clock->now());

    // A second import of the same local store changes nothing on disk.
    EXPECT_EQ(runTask(migration.importRecords()), 0);
    EXPECT_EQ(reread(), d);
}
