/*
 * Checks how CloudRecordService turns edits, links, deletions and conflict decisions into a stored
 * envelope and a queued mutation within one account document. The fixture supplies the service as
 * `records`, a repository that can be made to fail or change between read and write, a settable
 * clock and predictable ids. Tests read the result with document() and use edit() to put the
 * document into a state that sync would otherwise produce. The rule behind many checks is that a
 * record has at most one queued mutation, based on the server version in its stored envelope and
 * not on the caller's copy. Refused operations are checked by comparing the whole document before
 * and after.
 */
#include "sync_fixture.h"

#include "core/models/capture_draft.h"
#include "core/models/orlin_error.h"
#include "core/persistence/account_file_store.h"

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace tt;
using namespace tt::test;

namespace {

using Records = SyncFixture;

// Carries input that create has to normalise: the tags " Home " and "home" end up as the single
// tag "home", and the application name "Firefox" ends up as "Web".
CaptureDraft draft(QString title, std::vector<RecordLabel> labels = {})
{
    CaptureDraft d;
    d.title = std::move(title);
    d.body = QStringLiteral("body");
    d.type = CaptureType::task;
    d.source = SourceContext{QStringLiteral("Firefox"), std::nullopt, std::nullopt, Url::parse(QStringLiteral("https://example.com"))};
    d.tags = QStringList{QStringLiteral(" Home "), QStringLiteral("home")};
    d.labels = std::move(labels);
    return d;
}

} // namespace

TEST_F(Records, createStoresPendingEnvelopeAndCreateMutation)
{
    // Something already queued for another record stays queued.
    const CloudRecord other = taskRecord(recordID(9));
    runTask(records.save(other));

    const LocalRecordEnvelope created =
        runTask(records.create(draft(QStringLiteral("  Plan  "), {RecordLabel::work, RecordLabel::personal, RecordLabel::work})));

    EXPECT_EQ(created.syncState, RecordSyncState::pending);
    // No server version means the server has not accepted this record yet. Later saves rely on
    // this to choose between create and update.
    EXPECT_FALSE(created.serverVersion);
    EXPECT_EQ(created.record.title, QStringLiteral("Plan"));
    EXPECT_EQ(created.record.ownerID, kAccount);
    // The labels went in as work, personal, work. The duplicate is dropped and the order no longer
    // follows the input.
    EXPECT_EQ(created.record.labels, (std::vector<RecordLabel>{RecordLabel::personal, RecordLabel::work}));
    EXPECT_EQ(created.record.tags, QStringList{QStringLiteral("home")});
    EXPECT_EQ(created.record.source.applicationName, QStringLiteral("Web"));
    EXPECT_EQ(created.record.createdAt, clock->now());

    const AccountStoreDocument d = document();
    ASSERT_EQ(d.records.size(), 2u);
    // The new envelope is appended, and what create returned is exactly what was stored.
    EXPECT_EQ(d.records.back(), created);
    ASSERT_EQ(d.pendingMutations.size(), 2u);
    const PendingMutation& m = d.pendingMutations.back();
    EXPECT_EQ(m.recordID, created.record.id);
    // A mutation has an id of its own, separate from the id of the record it changes.
    EXPECT_NE(m.id, created.record.id);
    EXPECT_EQ(m.operation, RecordMutationOperation::create);
    EXPECT_FALSE(m.baseVersion);
    // The mutation holds the full normalised record, not just the fields that were typed.
    EXPECT_EQ(m.record, created.record);
    EXPECT_EQ(m.ownerID, kAccount);
    EXPECT_EQ(m.createdAt, clock->now());
    EXPECT_EQ(m.attemptCount, 0);
    EXPECT_FALSE(m.nextAttemptAt);

    // No labels: a present, empty list.
    const LocalRecordEnvelope plain = runTask(records.create(draft(QStringLiteral("Plain"))));
    ASSERT_TRUE(plain.record.labels);
    EXPECT_TRUE(plain.record.labels.value().empty());
}

TEST_F(Records, createWithBlankTitleFailsAndStoresNothing)
{
    const AccountStoreDocument before = document();
    try {
        runTask(records.create(draft(QStringLiteral("  \n"))));
        FAIL() << "a blank title was accepted";
    } catch (const OrlinError& error) {
        // A blank draft title is an OrlinError raised by create. The size limits that save applies
        // come out as a CommercialError instead.
        EXPECT_EQ(error.kind(), OrlinError::Case::invalidTitle);
    }
    EXPECT_EQ(document(), before);
}

TEST_F(Records, recordLimits)
{
    // One change to an otherwise valid record, and whether save must take it.
    struct Case {
        const char* what;
        std::function<void(CloudRecord&)> change;
        bool accepted;
    };
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one character, eight UTF-16 units
    // Limits are tested on both sides: 500 and 501, 100000 and 100001, 50 and 51. The emoji title
    // is 500 times 8, so 4000 UTF-16 units, and still passes, which shows that titles are counted
    // in visible characters. Three spaces pass because save only refuses an empty title, while
    // create refuses a blank one.
    const std::vector<Case> cases{
        {"title of 500 characters", [](CloudRecord& r) { r.title = QString(500, QLatin1Char('t')); }, true},
        {"title of 501 characters", [](CloudRecord& r) { r.title = QString(501, QLatin1Char('t')); }, false},
        {"title of 500 emoji sequences", [&](CloudRecord& r) { r.title = family.repeated(500); }, true},
        {"title of three spaces", [](CloudRecord& r) { r.title = QStringLiteral("   "); }, true},
        {"empty title", [](CloudRecord& r) { r.title = {}; }, false},
        {"body of 100000 characters", [](CloudRecord& r) { r.body = QString(100000, QLatin1Char('b')); }, true},
        {"body of 100001 characters", [](CloudRecord& r) { r.body = QString(100001, QLatin1Char('b')); }, false},
        {"empty body", [](CloudRecord& r) { r.body = Utf8Text(); }, true},
        {"50 tags",
         [](CloudRecord& r) {
             // Drops whatever tags the sample record has, so that the loop alone decides the
             // count.
             r.tags.clear();
             for (int i = 0; i < 50; ++i) {
                 r.tags << QStringLiteral("t%1").arg(i);
             }
         },
         true},
        {"51 tags",
         [](CloudRecord& r) {
             r.tags.clear();
             for (int i = 0; i < 51; ++i) {
                 // Each tag is different, so removing duplicates cannot bring 51 back down to 50.
                 r.tags << QStringLiteral("t%1").arg(i);
             }
         },
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new id for each case, so an envelope accepted earlier cannot satisfy the check for
        // this one.
        CloudRecord record = taskRecord(recordID(++n));
        c.change(record);
        const AccountStoreDocument before = document();
        const auto failure = commercialFailure(records.save(record));
        if (c.accepted) {
            EXPECT_FALSE(failure);
            EXPECT_TRUE(envelopeOf(document(), record.id));
        } else {
            // A refusal has to leave no trace, neither an envelope nor a mutation.
            EXPECT_EQ(failure, CommercialError::Case::invalidRecord);
            EXPECT_EQ(document(), before);
        }
    }
}

TEST_F(Records, saveQueuesCreateThenUpdateOnServerVersion)
{
    CloudRecord record = taskRecord(recordID(1));
    record.source.applicationName = QStringLiteral("Firefox");
    // Moves the clock to a known time, so the updatedAt check below proves that save stamps the
    // record itself.
    clock->set(at("2026-03-02T10:00:00Z"));
    const LocalRecordEnvelope first = runTask(records.save(record));
    EXPECT_EQ(first.record.updatedAt, clock->now());
    EXPECT_EQ(first.record.source.applicationName, QStringLiteral("Web"));
    auto queued = mutationsOf(document(), record.id);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].operation, RecordMutationOperation::create);
    EXPECT_FALSE(queued[0].baseVersion);
    EXPECT_EQ(queued[0].createdAt, clock->now());

    // A second save before any push: still one mutation, still a create.
    advance(5);
    record.title = QStringLiteral("Second");
    runTask(records.save(record));
    queued = mutationsOf(document(), record.id);
    // The queued create is replaced and not joined by an update: the server has no version yet for
    // an update to build on. The title checked below shows that the replacement carries the latest
    // content.
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].operation, RecordMutationOperation::create);
    EXPECT_EQ(queued[0].record->title, QStringLiteral("Second"));
    EXPECT_EQ(document().records.size(), 1u);

    // Once the server has it, a save is an update on the stored server version.
    edit([&](AccountStoreDocument& d) {
        // Puts the document in the state that follows an accepted push: empty queue, version 4,
        // synchronized. The old error text is there to see whether save removes it.
        d.pendingMutations.clear();
        d.records.edit(0).serverVersion = 4;
        d.records.edit(0).syncState = RecordSyncState::synchronized;
        d.records.edit(0).lastSyncedAt = at("2026-03-02T11:00:00Z");
        d.records.edit(0).safeError = QStringLiteral("old problem");
    });
    // The caller's record knows nothing of version 4. The service has to take it from the stored
    // envelope.
    const LocalRecordEnvelope third = runTask(records.save(record));
    EXPECT_EQ(third.serverVersion, 4);
    // Saving resets the state and the error but keeps the time of the last sync, since no sync has
    // taken place.
    EXPECT_EQ(third.lastSyncedAt, at("2026-03-02T11:00:00Z"));
    EXPECT_EQ(third.syncState, RecordSyncState::pending);
    EXPECT_FALSE(third.safeError);
    queued = mutationsOf(document(), record.id);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].operation, RecordMutationOperation::update);
    EXPECT_EQ(queued[0].baseVersion, 4);
}

TEST_F(Records, saveAfterQueuedDeleteReplacesIt)
{
    // Stored on server version 3, so the later save has a version to build on.
    const CloudRecord record = storeSynchronized(taskRecord(recordID(1)), 3);
    runTask(records.deleteRecord(record.id));
    runTask(records.save(record));
    const auto queued = mutationsOf(document(), record.id);
    // The record passed to save has no deletion time, so the queued delete gives way to an update
    // on version 3. Keeping both would delete the record the user has just saved.
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].operation, RecordMutationOperation::update);
    EXPECT_EQ(queued[0].baseVersion, 3);
}

TEST_F(Records, saveCompletionTimeAndBookmarkProgress)
{
    struct Case {
        const char* what;
        std::optional<bool> storedDone; // absent: no envelope yet
        std::optional<bool> done;
        std::optional<QDateTime> completedAt;
        std::optional<QDateTime> expected; // empty QDateTime stands for "now"
    };
    const QDateTime earlier = at("2026-01-05T10:00:00Z");
    // The given completion time is kept only if the stored record was already done and the caller
    // supplies a time. Otherwise a done record gets the current time, even when the caller passed
    // an earlier one. A record that is not done, or says nothing about it, loses its completion
    // time.
    const std::vector<Case> cases{
        {"already done, keeps its completion time", true, true, earlier, earlier},
        {"done for the first time", false, true, earlier, QDateTime()},
        {"new record saved as done", std::nullopt, true, earlier, QDateTime()},
        {"done without a completion time", true, true, std::nullopt, QDateTime()},
        {"not done clears it", true, false, earlier, std::nullopt},
        {"done absent clears it", true, std::nullopt, earlier, std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CloudRecord record = taskRecord(recordID(++n));
        if (c.storedDone) {
            CloudRecord stored = record;
            stored.done = *c.storedDone;
            // Keeps the stored copy consistent: a completion time is present exactly when the
            // record is done.
            stored.completedAt = *c.storedDone ? std::optional<QDateTime>(earlier) : std::nullopt;
            storeSynchronized(stored, 1);
        }
        record.done = c.done;
        record.completedAt = c.completedAt;
        const LocalRecordEnvelope saved = runTask(records.save(record));
        // Tells apart a set optional holding a null date, which means the clock's time, and an
        // empty optional, which means no completion time and is compared in the other branch.
        if (c.expected && c.expected->isNull()) {
            EXPECT_EQ(saved.record.completedAt, clock->now());
        } else {
            EXPECT_EQ(saved.record.completedAt, c.expected);
        }
    }

    CloudRecord bookmark = taskRecord(recordID(50));
    bookmark.type = CaptureType::bookmark;
    bookmark.progress = TaskProgress::working;
    // A bookmark does not keep task progress: "working" is reset to notStarted on save.
    EXPECT_EQ(runTask(records.save(bookmark)).record.progress, TaskProgress::notStarted);
}

TEST_F(Records, saveOfAnotherAccountsRecordWritesNothing)
{
    CloudRecord record = taskRecord(recordID(1));
    record.ownerID = kOtherAccount;
    const AccountStoreDocument before = document();
    // The owner is checked before anything is stored or queued, so a record cannot end up in
    // another account's document.
    EXPECT_EQ(commercialFailure(records.save(record)), CommercialError::Case::accountMismatch);
    EXPECT_EQ(document(), before);
}

TEST_F(Records, recordsNewestFirstAndTombstonesOnRequest)
{
    // Stored order: a (Feb 2), b (Feb 3, deleted), c (Feb 2), d (Feb 4).
    const auto make = [](int n, const char* updated, bool deleted) {
        CloudRecord r = taskRecord(recordID(n));
        r.updatedAt = at(updated);
        if (deleted) {
            r.deletedAt = at(updated);
        }
        return LocalRecordEnvelope{r, std::nullopt, RecordSyncState::pending, std::nullopt, std::nullopt};
    };
    // Written straight into the document, because save would replace updatedAt with the clock's
    // time and the order could not be tested.
    edit([&](AccountStoreDocument& d) {
        d.records = {make(1, "2026-02-02T00:00:00Z", false), make(2, "2026-02-03T00:00:00Z", true),
                     make(3, "2026-02-02T00:00:00Z", false), make(4, "2026-02-04T00:00:00Z", false)};
    });
    const auto ids = [](const std::vector<LocalRecordEnvelope>& list) {
        std::vector<QUuid> result;
        for (const auto& e : list) {
            result.push_back(e.record.id);
        }
        return result;
    };
    // Records 1 and 3 have the same time and keep their stored order behind record 4, so the sort
    // has to be stable.
    EXPECT_EQ(ids(runTask(records.records(false))), (std::vector<QUuid>{recordID(4), recordID(1), recordID(3)}));
    // The deleted record takes its normal place by time, between February 4 and February 2, and is
    // not put at the end.
    EXPECT_EQ(ids(runTask(records.records(true))), (std::vector<QUuid>{recordID(4), recordID(2), recordID(1), recordID(3)}));
}

TEST_F(Records, linkNotionPage)
{
    CloudRecord record = taskRecord(recordID(1));
    record.notionPageID = QStringLiteral("0123456789abcdef0123456789abcdef");
    storeSynchronized(taskRecord(recordID(2)), 1); // keeps record 1 away from the end of the list
    edit([&](AccountStoreDocument& d) {
        // The lambda captures by reference, so this also sets the version on the outer record
        // before it is copied into the envelope.
        record.version = 6;
        d.records.insert(d.records.begin(), LocalRecordEnvelope{record, 6, RecordSyncState::failed, at("2026-02-02T00:00:00Z"),
                                                                QStringLiteral("kept")});
    });

    // The same link: nothing queued, nothing changed.
    const AccountStoreDocument before = document();
    // Page id and missing URL both match what is stored, so this call must not queue a mutation or
    // touch updatedAt.
    runTask(records.linkNotionPage(record.id, record.notionPageID, std::nullopt));
    EXPECT_EQ(document(), before);

    // Moves the clock on, so that the new updatedAt differs from any time stored so far.
    advance(60);
    const Url url = *Url::parse(QStringLiteral("https://www.notion.so/Page-fedcba9876543210fedcba9876543210"));
    runTask(records.linkNotionPage(record.id, QStringLiteral("fedcba9876543210fedcba9876543210"), url));
    const AccountStoreDocument d = document();
    ASSERT_EQ(d.records.size(), 2u);
    const LocalRecordEnvelope& linked = d.records[0]; // same place in the list
    EXPECT_EQ(linked.record.id, record.id);
    EXPECT_EQ(linked.record.notionPageID, QStringLiteral("fedcba9876543210fedcba9876543210"));
    EXPECT_EQ(linked.record.notionPageURL, url);
    EXPECT_EQ(linked.record.updatedAt, clock->now());
    EXPECT_EQ(linked.syncState, RecordSyncState::pending);
    // Linking sets a failed record back to pending but leaves its error text, whereas save clears
    // it.
    EXPECT_EQ(linked.safeError, QStringLiteral("kept"));
    EXPECT_EQ(linked.serverVersion, 6);
    const auto queued = mutationsOf(d, record.id);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].operation, RecordMutationOperation::update);
    EXPECT_EQ(queued[0].baseVersion, 6);
    // The mutation carries the record exactly as stored, with the new link and the new time.
    EXPECT_EQ(queued[0].record, linked.record);

    // With its first create still queued, the link rides on a create.
    const LocalRecordEnvelope fresh = runTask(records.create(draft(QStringLiteral("Fresh"))));
    runTask(records.linkNotionPage(fresh.record.id, QStringLiteral("abc"), std::nullopt));
    const auto freshQueue = mutationsOf(document(), fresh.record.id);
    ASSERT_EQ(freshQueue.size(), 1u);
    EXPECT_EQ(freshQueue[0].operation, RecordMutationOperation::create);
    // The server has not seen this record, so the change stays a create without a base version and
    // now includes the link.
    EXPECT_FALSE(freshQueue[0].baseVersion);
}

TEST_F(Records, linkNotionPageLeavesUnknownDeletedAndForeignRecords)
{
    CloudRecord deleted = taskRecord(recordID(1));
    deleted.deletedAt = at("2026-02-05T00:00:00Z");
    // The tombstone is in the synchronized state, so any link that went through would show as a
    // new mutation or a state change.
    storeSynchronized(deleted, 2);
    CloudRecord foreign = taskRecord(recordID(2));
    foreign.ownerID = kOtherAccount;
    storeSynchronized(foreign, 2);
    const AccountStoreDocument before = document();

    // A deleted or unknown record is passed over without an error. Only the record with another
    // owner makes the call fail.
    runTask(records.linkNotionPage(recordID(1), QStringLiteral("abc"), std::nullopt));
    runTask(records.linkNotionPage(recordID(77), QStringLiteral("abc"), std::nullopt));
    EXPECT_EQ(commercialFailure(records.linkNotionPage(recordID(2), QStringLiteral("abc"), std::nullopt)),
              CommercialError::Case::accountMismatch);
    // The owner is tested before the link is compared: another account's
    // record fails even when its link would not change.
    EXPECT_EQ(commercialFailure(records.linkNotionPage(recordID(2), std::nullopt, std::nullopt)), CommercialError::Case::accountMismatch);
    EXPECT_EQ(document(), before);
}

TEST_F(Records, deleteIsSoftAndReplacesQueuedChange)
{
    const LocalRecordEnvelope created = runTask(records.create(draft(QStringLiteral("Short-lived"))));
    // Separates the deletion time from the creation time, so the checks on deletedAt and updatedAt
    // cannot pass by accident.
    advance(30);
    runTask(records.deleteRecord(created.record.id));

    const AccountStoreDocument d = document();
    const LocalRecordEnvelope* tombstone = envelopeOf(d, created.record.id);
    ASSERT_TRUE(tombstone);
    EXPECT_EQ(tombstone->record.deletedAt, clock->now());
    EXPECT_EQ(tombstone->record.updatedAt, clock->now());
    EXPECT_EQ(tombstone->syncState, RecordSyncState::pending);
    const auto queued = mutationsOf(d, created.record.id);
    ASSERT_EQ(queued.size(), 1u);
    // The queued create is replaced by a delete. It has no base version, as the server never
    // confirmed the record, and no record content, since the id is enough for a deletion.
    EXPECT_EQ(queued[0].operation, RecordMutationOperation::delete_);
    EXPECT_FALSE(queued[0].baseVersion);
    EXPECT_FALSE(queued[0].record);

    // The tombstone stays in the document but is listed only when deleted records are asked for.
    EXPECT_TRUE(runTask(records.records(false)).empty());
    EXPECT_EQ(runTask(records.records(true)).size(), 1u);

    // On a record the server has, the delete builds on its version.
    const CloudRecord kept = storeSynchronized(taskRecord(recordID(5)), 8);
    runTask(records.deleteRecord(kept.id));
    EXPECT_EQ(mutationsOf(document(), kept.id).at(0).baseVersion, 8);

    // Unknown ids change nothing and use up no identifier.
    const AccountStoreDocument before = document();
    const quint64 issued = uuids->issued();
    runTask(records.deleteRecord(recordID(99)));
    EXPECT_EQ(document(), before);
    EXPECT_EQ(uuids->issued(), issued);
}

namespace {

// Keeps the three values for comparison, since resolving a conflict removes it from the document.
struct ConflictSetup {
    CloudRecord local;
    CloudRecord server;
    SynchronizationConflict conflict;
};

// A conflict as the engine records it: the server's copy stored as
// `conflicted` on version 7, the local change only in the conflict.
ConflictSetup recordConflict(SyncFixture& f, bool localDeletion = false)
{
    ConflictSetup s;
    s.local = taskRecord(recordID(1), QStringLiteral("Mine"));
    // Lower than the server's version 7, so a test can tell which of the two versions a resolution
    // builds on.
    s.local.version = 3;
    if (localDeletion) {
        // Turns the local change into a deletion that the server refused, which has to be resolved
        // as a deletion again.
        s.local.deletedAt = at("2026-02-20T00:00:00Z");
    }
    s.server = serverCopy(taskRecord(recordID(1)), 7, QStringLiteral("Theirs"));
    s.conflict = SynchronizationConflict{uuid("C0000000-0000-0000-0000-000000000001"), s.local.id, s.local, s.server,
                                         at("2026-02-21T00:00:00Z"), ConflictResolution::unresolved};
    // Envelope and conflict are added in one edit and refer to the same record id, which is how a
    // resolution finds the envelope it has to change.
    f.edit([&](AccountStoreDocument& d) {
        d.records.push_back(LocalRecordEnvelope{s.server, 7, RecordSyncState::conflicted, at("2026-02-21T00:00:00Z"),
                                                CommercialError::syncConflict().errorDescription()});
        d.conflicts.push_back(s.conflict);
    });
    return s;
}

} // namespace

TEST_F(Records, resolveConflictKeepServerAdoptsServerCopyAndDropsQueuedChanges)
{
    const ConflictSetup s = recordConflict(*this);
    // The user edited the record after the conflict appeared.
    CloudRecord edited = s.server;
    edited.title = QStringLiteral("Edited meanwhile");
    // Saving during a conflict is allowed and queues a mutation. That mutation is what the
    // resolution below has to remove.
    runTask(records.save(edited));
    ASSERT_EQ(mutationsOf(document(), s.local.id).size(), 1u);

    // A time of its own, so the lastSyncedAt check below shows that the moment of the resolution
    // is recorded.
    clock->set(at("2026-03-04T08:30:00Z"));
    runTask(records.resolveConflict(s.conflict.id, ConflictResolution::keepServer));

    const AccountStoreDocument d = document();
    EXPECT_TRUE(d.conflicts.empty());
    ASSERT_EQ(d.records.size(), 1u);
    // The whole server candidate replaces the stored record, including the title edited in the
    // meantime.
    EXPECT_EQ(d.records[0].record, s.server);
    EXPECT_EQ(d.records[0].serverVersion, 7);
    EXPECT_EQ(d.records[0].syncState, RecordSyncState::synchronized);
    EXPECT_FALSE(d.records[0].safeError);
    EXPECT_EQ(d.records[0].lastSyncedAt, at("2026-03-04T08:30:00Z"));
    // Pushing the queued edit would overwrite the copy the user chose to keep.
    EXPECT_TRUE(d.pendingMutations.empty());
}

TEST_F(Records, resolveConflictKeepServerKeepsANewerPulledCopy)
{
    const ConflictSetup s = recordConflict(*this);
    // A pull stored version 8 after the conflict; the cursor is past it.
    const CloudRecord pulled = serverCopy(taskRecord(recordID(1)), 8, QStringLiteral("Newer still"));
    edit([&](AccountStoreDocument& d) {
        d.records = {LocalRecordEnvelope{pulled, 8, RecordSyncState::synchronized, at("2026-02-22T00:00:00Z"), std::nullopt}};
    });
    runTask(records.resolveConflict(s.conflict.id, ConflictResolution::keepServer));

    const AccountStoreDocument d = document();
    EXPECT_TRUE(d.conflicts.empty());
    ASSERT_EQ(d.records.size(), 1u);
    // The conflict holds version 7, but version 8 is already stored. Putting 7 back would lose the
    // newer copy, which a later pull from the advanced cursor would not bring again. So only the
    // conflict is dropped.
    EXPECT_EQ(d.records[0].record, pulled);
    EXPECT_EQ(d.records[0].serverVersion, 8);
    // Still the time of the pull: this resolution did not replace the record, so it is not stamped
    // anew.
    EXPECT_EQ(d.records[0].lastSyncedAt, at("2026-02-22T00:00:00Z"));
}

TEST_F(Records, resolveConflictRestoreLocalOrMergedQueuesLocalOnServerVersion)
{
    // Both answers have the same effect: the local candidate becomes the stored record and is
    // queued for the server.
    for (const auto resolution : {ConflictResolution::restoreLocal, ConflictResolution::merged}) {
        SCOPED_TRACE(rawValue(resolution).toStdString());
        // The fixture's document lasts for both rounds, and recordConflict uses the same ids each
        // time. Without this reset the second round would find two envelopes for one record.
        edit([](AccountStoreDocument& d) {
            d.records.clear();
            d.conflicts.clear();
            d.pendingMutations.clear();
        });
        const ConflictSetup s = recordConflict(*this);
        runTask(records.resolveConflict(s.conflict.id, resolution));

        const AccountStoreDocument d = document();
        EXPECT_TRUE(d.conflicts.empty());
        const LocalRecordEnvelope* envelope = envelopeOf(d, s.local.id);
        ASSERT_TRUE(envelope);
        EXPECT_EQ(envelope->record.title, QStringLiteral("Mine"));
        // The local copy was on version 3. It is raised to 7, the version the server holds,
        // because a push based on 3 would be out of date and meet the same conflict again.
        EXPECT_EQ(envelope->record.version, 7);
        EXPECT_EQ(envelope->serverVersion, 7);
        EXPECT_EQ(envelope->syncState, RecordSyncState::pending);
        EXPECT_FALSE(envelope->safeError);
        const auto queued = mutationsOf(d, s.local.id);
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued[0].operation, RecordMutationOperation::update);
        EXPECT_EQ(queued[0].baseVersion, 7);
        EXPECT_EQ(queued[0].record->title, QStringLiteral("Mine"));
    }
}

TEST_F(Records, resolveConflictOfRefusedDeletionDeletesAgain)
{
    const ConflictSetup s = recordConflict(*this, true);
    runTask(records.resolveConflict(s.conflict.id, ConflictResolution::restoreLocal));
    const AccountStoreDocument d = document();
    EXPECT_TRUE(d.conflicts.empty());
    const LocalRecordEnvelope* envelope = envelopeOf(d, s.local.id);
    ASSERT_TRUE(envelope);
    // The local candidate was a tombstone, so the record remains deleted locally while the new
    // request waits.
    EXPECT_TRUE(envelope->record.deletedAt);
    EXPECT_EQ(envelope->syncState, RecordSyncState::pending);
    const auto queued = mutationsOf(d, s.local.id);
    ASSERT_EQ(queued.size(), 1u);
    // A delete and not an update, now based on version 7 instead of the outdated version 3.
    EXPECT_EQ(queued[0].operation, RecordMutationOperation::delete_);
    EXPECT_EQ(queued[0].baseVersion, 7);
    EXPECT_TRUE(runTask(records.records(false)).empty());
}

TEST_F(Records, resolveConflictThatCannotApplyChangesNothing)
{
    const ConflictSetup s = recordConflict(*this);
    const AccountStoreDocument before = document();
    // Choosing `unresolved` is accepted without an error but decides nothing, so the conflict
    // stays.
    runTask(records.resolveConflict(s.conflict.id, ConflictResolution::unresolved));
    // An id that matches no conflict is ignored, even when a record with that id exists.
    runTask(records.resolveConflict(s.local.id, ConflictResolution::keepServer)); // a record id, not a conflict id
    EXPECT_EQ(document(), before);

    // A local candidate that no longer fits the limits stays in conflict.
    edit([](AccountStoreDocument& d) { d.conflicts[0].localCandidate.title = QString(501, QLatin1Char('x')); });
    const AccountStoreDocument invalid = document();
    EXPECT_EQ(commercialFailure(records.resolveConflict(s.conflict.id, ConflictResolution::restoreLocal)),
              CommercialError::Case::invalidRecord);
    // The limits are checked before the conflict is dropped. Otherwise a refused restore would
    // lose the user's only local copy, which exists nowhere but in the conflict.
    EXPECT_EQ(document(), invalid);
}

// Another writer (the engine storing an answer) changes the document between
// the service's read and its write: the service must build on what is stored.
TEST_F(Records, decisionsUseTheDocumentTheyWrite)
{
    const LocalRecordEnvelope created = runTask(records.create(draft(QStringLiteral("Racing"))));
    const CloudRecord accepted = serverCopy(created.record, 5);
    // Takes effect within the next write, after the service has done its first read. It imitates a
    // push answer that accepts the record as version 5 and empties the queue.
    repository->beforeNextWrite([&](AccountStoreDocument& d) {
        d.pendingMutations.clear();
        d.records = {LocalRecordEnvelope{accepted, 5, RecordSyncState::synchronized, at("2026-03-01T09:31:00Z"), std::nullopt}};
    });
    CloudRecord changed = created.record;
    changed.title = QStringLiteral("Edited");
    const LocalRecordEnvelope saved = runTask(records.save(changed));
    // A decision based on the earlier read would have found no server version and queued another
    // create. The update on version 5 shows that it was made on the document being written.
    EXPECT_EQ(saved.serverVersion, 5);
    auto queued = mutationsOf(document(), created.record.id);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].operation, RecordMutationOperation::update);
    EXPECT_EQ(queued[0].baseVersion, 5);

    // Same for a delete.
    repository->beforeNextWrite([&](AccountStoreDocument& d) {
        d.pendingMutations.clear();
        d.records = {LocalRecordEnvelope{serverCopy(created.record, 6), 6, RecordSyncState::synchronized, std::nullopt, std::nullopt}};
    });
    runTask(records.deleteRecord(created.record.id));
    queued = mutationsOf(document(), created.record.id);
    ASSERT_EQ(queued.size(), 1u);
    // The previous save worked on version 5. The delete has to use version 6, which appeared only
    // during its own write.
    EXPECT_EQ(queued[0].baseVersion, 6);
    EXPECT_EQ(envelopeOf(document(), created.record.id)->serverVersion, 6);

    // A conflict replaced by a newer one before the write is not resolved
    // with the stale copy.
    edit([](AccountStoreDocument& d) {
        d.records.clear();
        d.pendingMutations.clear();
    });
    const ConflictSetup s = recordConflict(*this);
    SynchronizationConflict newer = s.conflict;
    newer.id = uuid("C0000000-0000-0000-0000-000000000002");
    newer.serverCandidate = serverCopy(s.local, 9, QStringLiteral("Newest"));
    // Replaces the conflict just before the write, so the id the caller chose no longer exists at
    // that point.
    repository->beforeNextWrite([&](AccountStoreDocument& d) { d.conflicts = {newer}; });
    runTask(records.resolveConflict(s.conflict.id, ConflictResolution::keepServer));
    const AccountStoreDocument d = document();
    // The newer conflict remains, and the envelope is still conflicted: the user's answer applied
    // to the older server copy and must not settle this one.
    ASSERT_EQ(d.conflicts.size(), 1u);
    EXPECT_EQ(d.conflicts[0].id, newer.id);
    EXPECT_EQ(envelopeOf(d, s.local.id)->syncState, RecordSyncState::conflicted);
}

TEST_F(Records, storeFailuresPassThroughUnchanged)
{
    // The failure is set for the write, so save gets through its checks first and then has to
    // report the store's own error.
    repository->failWrite(CommercialError::accountStoreCorrupted());
    EXPECT_EQ(commercialFailure(records.save(taskRecord(recordID(1)))), CommercialError::Case::accountStoreCorrupted);
    EXPECT_TRUE(document().records.empty());

    // Every operation that reads the document first passes a failed read on,
    // `unresolved` included: the conflict is looked up before the answer.
    const ConflictSetup s = recordConflict(*this);
    // Stored as functions because a QCoro task starts as soon as it is called. The call has to
    // come after failNextLoad, or the read would succeed before the failure was set up.
    const std::vector<std::pair<const char*, std::function<QCoro::Task<>()>>> reads{
        {"delete", [&] { return records.deleteRecord(s.local.id); }},
        {"link", [&] { return records.linkNotionPage(s.local.id, QStringLiteral("abc"), std::nullopt); }},
        {"unresolved", [&] { return records.resolveConflict(s.conflict.id, ConflictResolution::unresolved); }},
        {"keep server", [&] { return records.resolveConflict(s.conflict.id, ConflictResolution::keepServer); }},
    };
    const AccountStoreDocument before = document();
    for (const auto& [what, operation] : reads) {
        SCOPED_TRACE(what);
        repository->failNextLoad(CommercialError::accountStoreCorrupted());
        EXPECT_EQ(commercialFailure(operation()), CommercialError::Case::accountStoreCorrupted);
        EXPECT_EQ(document(), before);
    }
}

// An edit changes its own field on the record as stored: a newer copy
// stored since (a pull, an agent's progress) keeps everything else.
TEST_F(Records, changeWorksOnTheRecordAsStored)
{
    // The caller's copy as a list might show it. It falls behind the store with the next edit, and
    // only its id is passed on.
    CloudRecord listed = storeSynchronized(taskRecord(recordID(1)), 3);
    edit([&](AccountStoreDocument& d) {
        d.records.edit(0).record.progress = TaskProgress::working;
        d.records.edit(0).record.body = QStringLiteral("pulled notes");
    });
    advance(10);
    // The function is applied to the stored record, not to `listed`. Saving `listed` with a new
    // priority would have put back the old progress and body.
    const auto changed =
        runTask(records.change(listed.id, [](CloudRecord& r) { r.priority = TaskPriority::high; }));
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->record.priority, TaskPriority::high);
    EXPECT_EQ(changed->record.progress, TaskProgress::working);
    EXPECT_EQ(changed->record.body, QStringLiteral("pulled notes"));
    EXPECT_EQ(changed->record.updatedAt, clock->now());
    ASSERT_EQ(mutationsOf(document(), listed.id).size(), 1u);
    EXPECT_EQ(mutationsOf(document(), listed.id)[0].operation, RecordMutationOperation::update);
    EXPECT_EQ(mutationsOf(document(), listed.id)[0].baseVersion, 3);

    // A change that changes nothing writes nothing, not even the same
    // document again.
    edit([&](AccountStoreDocument& d) { d.pendingMutations.clear(); });
    // Read after the edit above, so only writes made by change itself can alter the count.
    const int writes = repository->writeCount();
    const auto same = runTask(records.change(listed.id, [](CloudRecord& r) { r.priority = TaskPriority::high; }));
    // An unchanged record is still returned. An empty result is kept for a record that is deleted
    // or unknown.
    ASSERT_TRUE(same);
    EXPECT_EQ(same->record.priority, TaskPriority::high);
    EXPECT_TRUE(document().pendingMutations.empty());
    EXPECT_EQ(repository->writeCount(), writes);

    // Beyond the limits: nothing is written.
    EXPECT_EQ(commercialFailure(records.change(listed.id, [](CloudRecord& r) { r.title = {}; })),
              CommercialError::Case::invalidRecord);
    EXPECT_TRUE(document().pendingMutations.empty());

    // A record deleted meanwhile is not brought back, and nothing is written.
    runTask(records.deleteRecord(listed.id));
    // The deletion above writes as well, so the count is taken after it.
    const int beforeDeleted = repository->writeCount();
    // The function would set a valid title, so the empty result comes from the tombstone and not
    // from the limits.
    EXPECT_FALSE(runTask(records.change(listed.id, [](CloudRecord& r) { r.title = QStringLiteral("Back"); })));
    EXPECT_TRUE(envelopeOf(document(), listed.id)->record.deletedAt);
    EXPECT_FALSE(runTask(records.change(recordID(7), [](CloudRecord&) {})));
    EXPECT_EQ(repository->writeCount(), beforeDeleted);
}

// The store file is rewritten (a new file moved over the old one) only for
// a change that changes something.
TEST(RecordsOnDisk, aChangeThatChangesNothingLeavesTheStoreFileAlone)
{
    // The directory and the store files in it are removed when the test ends.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Uses the real file store, since the in-memory repository cannot show whether a file is
    // replaced.
    auto store = std::make_shared<AccountFileStore>(kAccount, dir.path());
    CloudRecordService records(store, std::make_shared<FakeClock>(), std::make_shared<SequentialUUIDs>());
    const QUuid id = runTask(records.create(draft(QStringLiteral("Plan")))).record.id;
    // The main file and the journal a local change is appended to.
    const auto fileID = [&] {
        // Identifies the stored state without reading it. Moving a new file into place changes the
        // inode, and an appended change makes the journal longer. A missing journal counts as size
        // -1, so creating one, even an empty one, is noticed too.
        struct stat status {};
        EXPECT_EQ(::stat(QFile::encodeName(store->fileURL()).constData(), &status), 0);
        struct stat journal {};
        const bool hasJournal = ::stat(QFile::encodeName(store->journalURL()).constData(), &journal) == 0;
        return std::tuple(status.st_dev, status.st_ino, hasJournal ? journal.st_size : -1);
    };
    // Taken after the create, which has already written to the store.
    const auto written = fileID();

    // Sets the title to the value it already has: the record is found and returned, but neither
    // file changes.
    EXPECT_TRUE(runTask(records.change(id, [](CloudRecord& r) { r.title = QStringLiteral("Plan"); })));
    EXPECT_EQ(fileID(), written);
    // An unknown id gives an empty result and must not cause a write either.
    EXPECT_FALSE(runTask(records.change(recordID(7), [](CloudRecord& r) { r.title = QStringLiteral("Other"); })));
    EXPECT_EQ(fileID(), written);

    EXPECT_TRUE(runTask(records.change(id, [](CloudRecord& r) { r.title = QStringLiteral("Other"); })));
    // Confirms that fileID does notice a write, without which the two equal results above would
    // prove nothing. Either a replaced main file or a longer journal is enough.
    EXPECT_NE(fileID(), written) << "a real change is stored";
}
