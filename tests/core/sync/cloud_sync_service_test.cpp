/*
 * Drives the sync engine against a scripted transport, a settable clock and a store the tests can
 * read and edit directly. Local changes go in through `records`, which leaves them queued in the
 * account document; `engine.reconcile` then pushes the due mutations, stores the answers and pulls
 * pages after the stored cursor. Most checks compare the stored document and the transport's log
 * (`sent`, `pulledAfter`) with what the scripted answers should have caused. Answers have to be
 * queued, and holds armed, before the pass reaches them. Tests about changes made during a pass
 * hold one request, alter the store or call the engine again, then release and finish the pass.
 */
#include "sync_fixture.h"

using namespace tt;
using namespace tt::test;

namespace {

using Engine = SyncFixture;

// Expected in `safeError` after a push that will be retried, while the record stays pending. The
// comparison is exact, so a change of wording in the engine has to be made here too.
const QString kUnavailable = QStringLiteral("Cloud sync is temporarily unavailable. Your changes remain safe on this computer.");
// Expected in `safeError` of a record whose push was answered with a conflict. It is compared
// exactly as well.
const QString kConflictText = QStringLiteral("This record changed on another device. Review both versions before continuing.");

} // namespace

TEST_F(Engine, retryDelayDoublesUpTo256Seconds)
{
    // Each pair is the number of attempts already made and the wait in seconds, which is 2 to the
    // power of the attempts: 5 gives 32 and 8 gives 256. From 9 on the doubling would pass the
    // limit (512), so the result stays at 256, and 40 checks that a large count neither overflows
    // nor wraps.
    const std::vector<std::pair<qint64, qint64>> table{{0, 1}, {1, 2}, {2, 4}, {3, 8}, {4, 16}, {5, 32}, {6, 64}, {7, 128}, {8, 256}, {9, 256}, {40, 256}};
    for (const auto& [attempts, seconds] : table) {
        EXPECT_EQ(retryDelaySeconds(attempts), seconds) << attempts;
    }
}

TEST_F(Engine, createIsPushedAcceptedAndPulled)
{
    const CloudRecord record = taskRecord(recordID(1));
    runTask(records.save(record));
    // Copied before the pass, because an accepted answer removes the mutation from the document
    // and nothing would be left to compare with what was sent.
    const PendingMutation queued = document().pendingMutations.at(0);

    // Built from the stored record and not from the local variable, so the later comparison holds
    // even if saving filled in or changed fields.
    const CloudRecord accepted = serverCopy(runTask(records.records(true)).at(0).record, 1);
    transport->onApply = [&](const PendingMutation&) {
        // While the mutation is on its way the record shows as syncing.
        EXPECT_EQ(envelopeOf(document(), record.id)->syncState, RecordSyncState::syncing);
    };
    transport->applyAnswers.push(answer(MutationOutcome::accepted, accepted));
    // Time moves on between the save and the pass, so the stamps checked below can only come from
    // the pass itself.
    advance(10);
    runTask(engine.reconcile(false));

    ASSERT_EQ(transport->sent.size(), 1u);
    EXPECT_EQ(transport->sent[0], queued);
    const AccountStoreDocument d = document();
    EXPECT_TRUE(d.pendingMutations.empty());
    ASSERT_EQ(d.records.size(), 1u);
    EXPECT_EQ(d.records[0].record, accepted);
    EXPECT_EQ(d.records[0].serverVersion, 1);
    EXPECT_EQ(d.records[0].syncState, RecordSyncState::synchronized);
    EXPECT_EQ(d.records[0].lastSyncedAt, clock->now());
    EXPECT_FALSE(d.records[0].safeError);
    // The pull ran after the push, from the empty cursor.
    ASSERT_EQ(transport->pulledAfter.size(), 1u);
    EXPECT_EQ(transport->pulledAfter[0], SyncCursor{});
    EXPECT_EQ(d.cursor.lastFullReconciliationAt, clock->now());
}

TEST_F(Engine, answerKinds)
{
    // One server answer and the state it must leave behind. `stillQueued` and `passFails` go
    // together in the table: an answer that lacks a record it needs counts as a failed push, so
    // the mutation is kept for a retry and the pass reports unavailable. A rejection is a final
    // answer for that change, so it leaves the queue and the pass succeeds.
    struct Case {
        const char* what;
        MutationResult result;
        RecordSyncState state;
        std::optional<QString> safeError;
        bool stillQueued;
        bool conflictRecorded;
        bool passFails;
    };
    const CloudRecord local = taskRecord(recordID(1), QStringLiteral("Mine"));
    // Version 9 and another title set this copy apart from the local one, which is based on
    // version 4. The checks can therefore tell which side ended up in the envelope.
    const CloudRecord server = serverCopy(local, 9, QStringLiteral("Theirs"));
    const std::vector<Case> cases{
        {"accepted", answer(MutationOutcome::accepted, server), RecordSyncState::synchronized, std::nullopt, false, false, false},
        {"duplicate", answer(MutationOutcome::duplicate, server), RecordSyncState::synchronized, std::nullopt, false, false, false},
        {"conflict", answer(MutationOutcome::conflict, server), RecordSyncState::conflicted, kConflictText, false, true, false},
        {"rejected with a code", answer(MutationOutcome::rejected, std::nullopt, QStringLiteral("title_too_long")),
         RecordSyncState::failed, QStringLiteral("title_too_long"), false, false, false},
        {"rejected without a code", answer(MutationOutcome::rejected), RecordSyncState::failed, QStringLiteral("Cloud rejected this change."),
         false, false, false},
        {"accepted without a record", answer(MutationOutcome::accepted), RecordSyncState::pending, kUnavailable, true, false, true},
        {"conflict without a record", answer(MutationOutcome::conflict), RecordSyncState::pending, kUnavailable, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one store and one engine. A leftover mutation would be picked up by
        // `at(0)` below or use up the next case's answer, and a leftover conflict would spoil the
        // count.
        edit([](AccountStoreDocument& d) {
            d.records.clear();
            d.pendingMutations.clear();
            d.conflicts.clear();
        });
        storeSynchronized(taskRecord(recordID(1)), 4);
        runTask(records.save(local));
        const PendingMutation sentMutation = document().pendingMutations.at(0);

        transport->applyAnswers.push(c.result);
        const auto failure = commercialFailure(engine.reconcile(false));
        EXPECT_EQ(failure.has_value(), c.passFails);
        if (c.passFails) {
            // The incomplete answer surfaces as the same error as an unreachable server, so
            // callers need no separate handling for it.
            EXPECT_EQ(failure, CommercialError::Case::syncUnavailable);
        }

        const AccountStoreDocument d = document();
        const LocalRecordEnvelope* envelope = envelopeOf(d, local.id);
        ASSERT_TRUE(envelope);
        EXPECT_EQ(envelope->syncState, c.state);
        EXPECT_EQ(envelope->safeError, c.safeError);
        EXPECT_EQ(mutationsOf(d, local.id).size(), c.stillQueued ? 1u : 0u);
        EXPECT_EQ(d.conflicts.size(), c.conflictRecorded ? 1u : 0u);
        // Accepted, duplicate and conflict all take over the server's record and version 9. In the
        // conflict case the local edit is therefore no longer in the envelope and survives only as
        // the conflict's `localCandidate`.
        if (c.state == RecordSyncState::synchronized || c.state == RecordSyncState::conflicted) {
            EXPECT_EQ(envelope->record, server);
            EXPECT_EQ(envelope->serverVersion, 9);
        } else {
            // Rejected or failed: local content and versions stay.
            EXPECT_EQ(envelope->record.title, QStringLiteral("Mine"));
            EXPECT_EQ(envelope->serverVersion, 4);
        }
        if (c.conflictRecorded) {
            const SynchronizationConflict& conflict = d.conflicts[0];
            EXPECT_EQ(conflict.recordID, local.id);
            EXPECT_EQ(conflict.localCandidate, *sentMutation.record);
            EXPECT_EQ(conflict.serverCandidate, server);
            EXPECT_EQ(conflict.detectedAt, clock->now());
            EXPECT_EQ(conflict.resolution, ConflictResolution::unresolved);
        }
    }
}

// A record has at most one stored conflict. The second save queues a new push although the record
// is already conflicted, and the second refusal replaces the first conflict: "Mine 0" against
// version 10 gives way to "Mine 1" against version 11.
TEST_F(Engine, newerConflictReplacesOlderOne)
{
    storeSynchronized(taskRecord(recordID(1)), 4);
    for (int round = 0; round < 2; ++round) {
        CloudRecord local = taskRecord(recordID(1), QStringLiteral("Mine %1").arg(round));
        runTask(records.save(local));
        transport->applyAnswers.push(answer(MutationOutcome::conflict, serverCopy(local, 10 + round, QStringLiteral("Theirs"))));
        runTask(engine.reconcile(false));
    }
    const AccountStoreDocument d = document();
    ASSERT_EQ(d.conflicts.size(), 1u);
    EXPECT_EQ(d.conflicts[0].localCandidate.title, QStringLiteral("Mine 1"));
    EXPECT_EQ(d.conflicts[0].serverCandidate.version, 11);
}

TEST_F(Engine, failedPushBacksOffUpTo256Seconds)
{
    runTask(records.save(taskRecord(recordID(1))));
    // The failure is permanent for this test, so each due pass adds exactly one attempt for the
    // single queued mutation.
    transport->applyAnswers.alwaysFail(CommercialError::syncUnavailable());

    // The delay follows from the attempts made before the failure: the first failure raises the
    // count from 0 to 1 and waits `retryDelaySeconds(0)`, 1 second. The ninth waits 256 seconds,
    // and the last two entries show that the wait then stops growing.
    const std::vector<qint64> delays{1, 2, 4, 8, 16, 32, 64, 128, 256, 256, 256};
    for (std::size_t i = 0; i < delays.size(); ++i) {
        SCOPED_TRACE(i);
        // The next attempt is counted from the time of the failed pass, not from when the change
        // was saved or was last due.
        const QDateTime passTime = clock->now();
        EXPECT_EQ(commercialFailure(engine.reconcile(false)), CommercialError::Case::syncUnavailable);
        EXPECT_EQ(transport->sent.size(), i + 1);
        const AccountStoreDocument d = document();
        const PendingMutation& m = d.pendingMutations.at(0);
        EXPECT_EQ(m.attemptCount, qint64(i + 1));
        ASSERT_TRUE(m.nextAttemptAt);
        EXPECT_EQ(*m.nextAttemptAt, passTime.addSecs(delays[i]));
        EXPECT_EQ(d.records.at(0).syncState, RecordSyncState::pending);
        EXPECT_EQ(d.records.at(0).safeError, kUnavailable);

        // Not due yet: a plain pass sends nothing and succeeds.
        advance(delays[i] - 1);
        runTask(engine.reconcile(false));
        EXPECT_EQ(transport->sent.size(), i + 1);
        advance(1);
    }
}

// Force does two things: it ignores the backoff of queued mutations, and it queues new mutations
// for records whose state says they still need a push but which have none.
TEST_F(Engine, forcedPassSendsEarlyAndRequeuesOrphans)
{
    // A mutation scheduled for later, and records that lost their mutation.
    runTask(records.save(taskRecord(recordID(1))));
    edit([&](AccountStoreDocument& d) {
        d.pendingMutations[0].attemptCount = 3;
        d.pendingMutations[0].nextAttemptAt = clock->now().addSecs(500);
        // Stores an envelope without a matching mutation. The server version decides what a
        // requeue must become: without one the server has never confirmed the record, so it goes
        // out as a create; with one it goes out as an update based on that version.
        const auto orphan = [&](int n, RecordSyncState state, std::optional<qint64> serverVersion) {
            CloudRecord r = taskRecord(recordID(n));
            d.records.push_back(LocalRecordEnvelope{r, serverVersion, state, std::nullopt, QStringLiteral("problem")});
        };
        orphan(2, RecordSyncState::pending, std::nullopt);
        orphan(3, RecordSyncState::syncing, 5);
        orphan(4, RecordSyncState::failed, 6);
        // Synchronized records have nothing to send, and conflicted ones wait for the user's
        // decision. Requeuing the latter would push a side the user has not chosen, so a forced
        // pass must leave both alone.
        orphan(5, RecordSyncState::synchronized, 7);
        orphan(6, RecordSyncState::conflicted, 8);
    });

    // A plain pass sends neither the mutation scheduled 500 seconds ahead nor anything for the
    // orphans.
    runTask(engine.reconcile(false));
    EXPECT_TRUE(transport->sent.empty());

    // Failing every push keeps the mutations in the queue, so the stored queue can be counted
    // afterwards: one that was scheduled plus three requeued orphans makes four.
    transport->applyAnswers.alwaysFail(CommercialError::syncUnavailable());
    EXPECT_EQ(commercialFailure(engine.reconcile(true)), CommercialError::Case::syncUnavailable);
    std::vector<std::pair<QUuid, RecordMutationOperation>> sent;
    for (const auto& m : transport->sent) {
        sent.emplace_back(m.recordID, m.operation);
    }
    EXPECT_EQ(sent, (std::vector<std::pair<QUuid, RecordMutationOperation>>{{recordID(1), RecordMutationOperation::create},
                                                                            {recordID(2), RecordMutationOperation::create},
                                                                            {recordID(3), RecordMutationOperation::update},
                                                                            {recordID(4), RecordMutationOperation::update}}));
    EXPECT_EQ(transport->sent[2].baseVersion, 5);
    EXPECT_EQ(transport->sent[3].baseVersion, 6);
    const AccountStoreDocument d = document();
    EXPECT_EQ(envelopeOf(d, recordID(5))->syncState, RecordSyncState::synchronized);
    EXPECT_EQ(envelopeOf(d, recordID(6))->syncState, RecordSyncState::conflicted);
    EXPECT_EQ(d.pendingMutations.size(), 4u);
}

TEST_F(Engine, forcedRequeueOfTombstoneDeletes)
{
    // A rejected delete leaves a failed tombstone without mutation. Requeued
    // as an update it would leave the record alive on the server (the record
    // payload carries no deletion time) and bring it back here.
    CloudRecord tombstone = taskRecord(recordID(1));
    tombstone.deletedAt = at("2026-02-15T00:00:00Z");
    // Written straight into the document to produce the state a rejected delete leaves: version 4
    // known to the server, a local deletion time and an empty queue.
    edit([&](AccountStoreDocument& d) {
        d.records.push_back(LocalRecordEnvelope{tombstone, 4, RecordSyncState::failed, std::nullopt, QStringLiteral("no")});
    });
    CloudRecord deletedOnServer = serverCopy(tombstone, 5);
    transport->applyAnswers.push(answer(MutationOutcome::accepted, deletedOnServer));
    runTask(engine.reconcile(true));

    ASSERT_EQ(transport->sent.size(), 1u);
    // The deletion time on the envelope decides the operation here. The delete carries the base
    // version but no record, so code that handles sent mutations must not assume that `record` is
    // set.
    EXPECT_EQ(transport->sent[0].operation, RecordMutationOperation::delete_);
    EXPECT_EQ(transport->sent[0].baseVersion, 4);
    EXPECT_FALSE(transport->sent[0].record);
    EXPECT_EQ(envelopeOf(document(), tombstone.id)->syncState, RecordSyncState::synchronized);
    EXPECT_TRUE(envelopeOf(document(), tombstone.id)->record.deletedAt);
}

// An update needs a version to be based on. When the queue holds one without it, the engine
// changes the operation to create while sending, and the accepted answer then supplies the first
// server version.
TEST_F(Engine, updateWithoutBaseVersionGoesOutAsCreate)
{
    CloudRecord record = taskRecord(recordID(1));
    edit([&](AccountStoreDocument& d) {
        d.records.push_back(LocalRecordEnvelope{record, std::nullopt, RecordSyncState::pending, std::nullopt, std::nullopt});
        // Zero attempts and no next attempt time make the mutation due at once, so a plain pass is
        // enough to send it.
        d.pendingMutations.push_back(PendingMutation{uuid("D0000000-0000-0000-0000-000000000001"), kAccount, record.id,
                                                     RecordMutationOperation::update, std::nullopt, record, clock->now(), 0, std::nullopt});
    });
    transport->applyAnswers.push(answer(MutationOutcome::accepted, serverCopy(record, 1)));
    runTask(engine.reconcile(false));
    ASSERT_EQ(transport->sent.size(), 1u);
    EXPECT_EQ(transport->sent[0].operation, RecordMutationOperation::create);
    EXPECT_EQ(envelopeOf(document(), record.id)->syncState, RecordSyncState::synchronized);
    EXPECT_EQ(envelopeOf(document(), record.id)->serverVersion, 1);
}

TEST_F(Engine, pushOrderIsOldestFirst)
{
    // Saved in the order 3, 1, 2 but stamped 10:00:03, 10:00:01 and 10:00:02. Sending in queue
    // order would give 3, 1, 2; the expected 1, 2, 3 shows that the time of the change decides.
    for (int n : {3, 1, 2}) {
        CloudRecord r = taskRecord(recordID(n));
        clock->set(at("2026-03-01T10:00:00Z").addSecs(n));
        runTask(records.save(r));
    }
    // A rejection is a final answer and does not fail the pass, so all three mutations go out in
    // one pass without a server record being needed for any of them.
    transport->applyAnswers.always(answer(MutationOutcome::rejected));
    runTask(engine.reconcile(false));
    ASSERT_EQ(transport->sent.size(), 3u);
    EXPECT_EQ(transport->sent[0].recordID, recordID(1));
    EXPECT_EQ(transport->sent[1].recordID, recordID(2));
    EXPECT_EQ(transport->sent[2].recordID, recordID(3));
}

// An answer belongs to the mutation that was sent, not to whatever is queued when it arrives. If
// the record was saved again in the meantime, the newer content must stay and only its version
// base may move to the one the server just confirmed.
TEST_F(Engine, acceptedAnswerRebasesChangeSavedDuringPush)
{
    const LocalRecordEnvelope created = runTask(records.save(taskRecord(recordID(1), QStringLiteral("First"))));
    transport->holdNextApply();
    transport->applyAnswers.push(answer(MutationOutcome::accepted, serverCopy(created.record, 3)));
    // A QCoro task starts running when it is called, so the pass has already reached the held
    // request when `reconcile` returns. The assertion on the hold makes sure that the save below
    // really falls inside the push.
    auto pass = engine.reconcile(false);
    ASSERT_TRUE(transport->isHolding());

    // The user saves again while the create is on its way.
    CloudRecord second = created.record;
    second.title = QStringLiteral("Second");
    runTask(records.save(second));
    // The server has not confirmed the record yet, so the second save can only queue another
    // create.
    ASSERT_EQ(mutationsOf(document(), second.id).at(0).operation, RecordMutationOperation::create);

    transport->release();
    runTask(std::move(pass));

    const AccountStoreDocument d = document();
    const LocalRecordEnvelope* envelope = envelopeOf(d, second.id);
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->record.title, QStringLiteral("Second"));
    // Version 3 from the answer is written into the envelope and into the queued record, and the
    // queued create becomes an update based on 3. Left as a create, it would ask the server to
    // create a record it already has.
    EXPECT_EQ(envelope->record.version, 3);
    EXPECT_EQ(envelope->serverVersion, 3);
    EXPECT_EQ(envelope->syncState, RecordSyncState::pending);
    // The record counts as synced at this time even though it is pending again, because the first
    // change did reach the server. The rebased mutation is not sent by the same pass; it is still
    // queued when the pass ends.
    EXPECT_EQ(envelope->lastSyncedAt, clock->now());
    const auto queued = mutationsOf(d, second.id);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].operation, RecordMutationOperation::update);
    EXPECT_EQ(queued[0].baseVersion, 3);
    EXPECT_EQ(queued[0].record->version, 3);
    EXPECT_EQ(queued[0].record->title, QStringLiteral("Second"));
}

// When the pushed edit is refused, the conflict must offer the newest local content. The edit
// saved during the push leaves the queue and becomes the `localCandidate`; otherwise the user
// would be offered outdated text and the newer edit would be lost or pushed without a decision.
TEST_F(Engine, conflictAnswerOffersTheChangeSavedDuringPush)
{
    storeSynchronized(taskRecord(recordID(1)), 4);
    runTask(records.save(taskRecord(recordID(1), QStringLiteral("First edit"))));
    const CloudRecord server = serverCopy(taskRecord(recordID(1)), 5, QStringLiteral("Theirs"));
    transport->holdNextApply();
    transport->applyAnswers.push(answer(MutationOutcome::conflict, server));
    auto pass = engine.reconcile(false);
    ASSERT_TRUE(transport->isHolding());

    // The user edits again while the first edit is on its way; the server
    // refuses the first.
    runTask(records.save(taskRecord(recordID(1), QStringLiteral("Second edit"))));
    transport->release();
    runTask(std::move(pass));

    AccountStoreDocument d = document();
    ASSERT_EQ(d.conflicts.size(), 1u);
    EXPECT_EQ(d.conflicts[0].localCandidate.title, QStringLiteral("Second edit"));
    EXPECT_EQ(d.conflicts[0].serverCandidate, server);
    EXPECT_TRUE(d.pendingMutations.empty());
    EXPECT_EQ(envelopeOf(d, recordID(1))->syncState, RecordSyncState::conflicted);

    // Restoring the local side brings back the newest edit on the server's version.
    runTask(records.resolveConflict(d.conflicts[0].id, ConflictResolution::restoreLocal));
    d = document();
    const auto queued = mutationsOf(d, recordID(1));
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].record->title, QStringLiteral("Second edit"));
    // Based on version 5, the server copy shown in the conflict, and no longer on version 4 from
    // which both edits started.
    EXPECT_EQ(queued[0].baseVersion, 5);
}

TEST_F(Engine, mutationWithdrawnDuringPushIsNotSent)
{
    // The last record's change waits for the mutations sent before it.
    const int last = int(CloudSyncService::kMutationsInFlight) + 1;
    for (int i = 1; i <= last; ++i) {
        runTask(records.save(taskRecord(recordID(i))));
        // Distinct times give the mutations a definite order, which makes it certain that the last
        // record is the one left waiting.
        advance(1);
    }
    transport->holdNextApply();
    transport->applyAnswers.always(answer(MutationOutcome::rejected));
    auto pass = engine.reconcile(false);
    ASSERT_TRUE(transport->isHolding());

    // While record 1 is on its way, the last record's change is withdrawn
    // (as keeping the server's copy of a conflict does).
    edit([last](AccountStoreDocument& d) {
        std::erase_if(d.pendingMutations, [last](const PendingMutation& m) { return m.recordID == recordID(last); });
    });
    transport->release();
    runTask(std::move(pass));
    ASSERT_EQ(transport->sent.size(), std::size_t(last - 1));
    for (int i = 1; i < last; ++i)
        EXPECT_EQ(transport->sent[std::size_t(i - 1)].recordID, recordID(i));
}

TEST_F(Engine, pullStoresPagesAfterTheCursor)
{
    // One record with a local change waiting, one plain, one deleted on the server.
    runTask(records.save(taskRecord(recordID(1), QStringLiteral("Local edit"))));
    // A deletion on the server arrives as an ordinary row with a deletion time. It is stored as a
    // tombstone and not dropped.
    CloudRecord deleted = serverCopy(taskRecord(recordID(3)), 4);
    deleted.deletedAt = at("2026-02-28T00:00:00Z");
    const SyncCursor firstCursor{at("2026-02-28T00:00:00Z"), recordID(3), std::nullopt};
    transport->pullAnswers.push(RecordPage{{serverCopy(taskRecord(recordID(1)), 2, QStringLiteral("Remote")), serverCopy(taskRecord(recordID(2)), 3),
                                            deleted},
                                           firstCursor});
    // The failing push keeps record 1 queued while the pull runs. This shows two rules at once: a
    // failed push does not prevent the pull, and a pulled row does not overwrite a record whose
    // local change is still waiting.
    transport->applyAnswers.alwaysFail(CommercialError::syncUnavailable());
    // Differs from the times in the scripted cursors, so the stamps checked below are known to
    // come from the clock.
    clock->set(at("2026-03-05T00:00:00Z"));
    EXPECT_EQ(commercialFailure(engine.reconcile(false)), CommercialError::Case::syncUnavailable);

    AccountStoreDocument d = document();
    EXPECT_EQ(envelopeOf(d, recordID(1))->record.title, QStringLiteral("Local edit"));
    EXPECT_EQ(envelopeOf(d, recordID(2))->syncState, RecordSyncState::synchronized);
    EXPECT_EQ(envelopeOf(d, recordID(2))->serverVersion, 3);
    EXPECT_EQ(envelopeOf(d, recordID(2))->lastSyncedAt, clock->now());
    EXPECT_EQ(envelopeOf(d, recordID(3))->syncState, RecordSyncState::synchronized);
    EXPECT_TRUE(envelopeOf(d, recordID(3))->record.deletedAt);
    EXPECT_EQ(d.cursor.changedAt, firstCursor.changedAt);
    EXPECT_EQ(d.cursor.recordID, firstCursor.recordID);
    EXPECT_EQ(d.cursor.lastFullReconciliationAt, clock->now());
    // Three records are stored, but this listing leaves out the tombstone of record 3.
    EXPECT_TRUE(runTask(records.records(false)).size() == 2u);

    // The next pass asks after the stored cursor; an empty page still
    // replaces it and stamps the time.
    advance(60);
    // The 2020 time in the last field must not reach the store. Only the position is taken from
    // the page; the reconciliation time is set from the clock.
    const SyncCursor emptyPageCursor{at("2026-03-01T00:00:00Z"), recordID(9), at("2020-01-01T00:00:00Z")};
    transport->pullAnswers.push(RecordPage{{}, emptyPageCursor});
    // Removes the permanent failure set above, which would otherwise still answer this push.
    transport->applyAnswers = {};
    transport->applyAnswers.push(answer(MutationOutcome::rejected));
    runTask(engine.reconcile(true));
    ASSERT_EQ(transport->pulledAfter.size(), 2u);
    EXPECT_EQ(transport->pulledAfter[1].changedAt, firstCursor.changedAt);
    EXPECT_EQ(transport->pulledAfter[1].recordID, firstCursor.recordID);
    d = document();
    EXPECT_EQ(d.cursor.changedAt, emptyPageCursor.changedAt);
    EXPECT_EQ(d.cursor.recordID, emptyPageCursor.recordID);
    EXPECT_EQ(d.cursor.lastFullReconciliationAt, clock->now());
}

// The last field of a page says whether it was full, meaning that more rows may follow. The engine
// stores a full page, then asks again after that page's cursor within the same pass.
TEST_F(Engine, fullPagesAreFollowedInOnePassUntilOneIsNotFull)
{
    const SyncCursor first{at("2026-03-01T00:00:00Z"), recordID(1), std::nullopt};
    const SyncCursor second{at("2026-03-02T00:00:00Z"), recordID(2), std::nullopt};
    const SyncCursor third{at("2026-03-03T00:00:00Z"), recordID(3), std::nullopt};
    transport->pullAnswers.push(RecordPage{{serverCopy(taskRecord(recordID(1)), 1)}, first, true});
    transport->pullAnswers.push(RecordPage{{serverCopy(taskRecord(recordID(2)), 1)}, second, true});
    transport->pullAnswers.push(RecordPage{{serverCopy(taskRecord(recordID(3)), 1)}, third, false});
    runTask(engine.reconcile(false));
    ASSERT_EQ(transport->pulledAfter.size(), 3u) << "one pass takes every page";
    EXPECT_EQ(transport->pulledAfter[1].recordID, first.recordID);
    EXPECT_EQ(transport->pulledAfter[2].recordID, second.recordID);
    const AccountStoreDocument d = document();
    EXPECT_EQ(d.records.size(), 3u);
    EXPECT_EQ(d.cursor.recordID, third.recordID);

    // A full page that leaves the cursor where it was ends the pass.
    transport->pullAnswers.push(RecordPage{{}, third, true});
    runTask(engine.reconcile(false));
    EXPECT_EQ(transport->pulledAfter.size(), 4u);
}

// After a conflict answer the record has no queued mutation, so a pulled row may replace its
// envelope, unlike a record with a pending change. The stored conflict stays, because it holds the
// only copy of the user's edit.
TEST_F(Engine, pullReplacesConflictedEnvelopeButKeepsTheConflict)
{
    storeSynchronized(taskRecord(recordID(1)), 4);
    runTask(records.save(taskRecord(recordID(1), QStringLiteral("Mine"))));
    transport->applyAnswers.push(answer(MutationOutcome::conflict, serverCopy(taskRecord(recordID(1)), 5)));
    // The empty page serves the first pass, so that the newer row arrives only in the second,
    // after the conflict has been stored.
    transport->pullAnswers.push(RecordPage{{}, SyncCursor{}});
    transport->pullAnswers.push(RecordPage{{serverCopy(taskRecord(recordID(1)), 6, QStringLiteral("Newer"))}, SyncCursor{}});
    runTask(engine.reconcile(false));
    runTask(engine.reconcile(false));
    const AccountStoreDocument d = document();
    EXPECT_EQ(envelopeOf(d, recordID(1))->syncState, RecordSyncState::synchronized);
    EXPECT_EQ(envelopeOf(d, recordID(1))->record.title, QStringLiteral("Newer"));
    EXPECT_EQ(d.conflicts.size(), 1u);
}

TEST_F(Engine, passOutcomes)
{
    // Push failed, pull succeeded: unavailable.
    runTask(records.save(taskRecord(recordID(1))));
    transport->applyAnswers.alwaysFail(CommercialError::syncUnavailable());
    EXPECT_EQ(commercialFailure(engine.reconcile(true)), CommercialError::Case::syncUnavailable);

    // Push failed, pull failed: the pull's error, cursor untouched.
    const SyncCursor before = document().cursor;
    transport->pullAnswers.pushError(CommercialError::authenticationRequired());
    // Forced, because the first failure has put the mutation into backoff and a plain pass would
    // not push it. When both halves of one pass fail, the pull's error is the one reported.
    EXPECT_EQ(commercialFailure(engine.reconcile(true)), CommercialError::Case::authenticationRequired);
    EXPECT_EQ(document().cursor, before);

    // Nothing due: the pull still runs and the pass succeeds.
    edit([](AccountStoreDocument& d) { d.pendingMutations.clear(); });
    const auto pulls = transport->pulledAfter.size();
    runTask(engine.reconcile(false));
    EXPECT_EQ(transport->pulledAfter.size(), pulls + 1);

    // A store failure ends the pass with that failure.
    runTask(records.save(taskRecord(recordID(2))));
    repository->failWrite(CommercialError::accountStoreCorrupted());
    // The transport is still set to fail pushes, so the store's own error arriving here shows that
    // it is passed on and not turned into unavailable. The running mark must also be cleared on
    // this path, since calls made while a pass is running only book another one.
    EXPECT_EQ(commercialFailure(engine.reconcile(false)), CommercialError::Case::accountStoreCorrupted);
    EXPECT_FALSE(engine.isReconciling());
}

// At most one pass runs at a time. Several calls during it are merged into a single following
// pass, which runs inside the task of the first call, so waiting for that task covers both passes.
TEST_F(Engine, reconcileIsSingleFlightWithOneBookedPass)
{
    runTask(records.save(taskRecord(recordID(1))));
    transport->applyAnswers.push(answer(MutationOutcome::accepted, serverCopy(taskRecord(recordID(1)), 1)));
    transport->holdNextApply();
    auto first = engine.reconcile(false);
    ASSERT_TRUE(transport->isHolding());

    // Calls during the pass return at once, push nothing and book one pass.
    runTask(records.save(taskRecord(recordID(2))));
    runTask(engine.reconcile(false));
    runTask(engine.reconcile(true));
    runTask(engine.reconcile(false));
    EXPECT_EQ(transport->sent.size(), 1u);
    EXPECT_TRUE(transport->pulledAfter.empty());

    // Has to be queued before the release, because the booked pass follows within the same task
    // and would otherwise find no answer for record 2.
    transport->applyAnswers.push(answer(MutationOutcome::accepted, serverCopy(taskRecord(recordID(2)), 1)));
    transport->release();
    runTask(std::move(first));

    // The booked pass ran once after the first: record 2, saved during the
    // first pass, is pushed; two pulls in all.
    ASSERT_EQ(transport->sent.size(), 2u);
    EXPECT_EQ(transport->sent[1].recordID, recordID(2));
    EXPECT_EQ(transport->pulledAfter.size(), 2u);
    EXPECT_FALSE(engine.isReconciling());
    EXPECT_TRUE(document().pendingMutations.empty());

    // Nothing stays booked.
    runTask(engine.reconcile(false));
    // Only one more pull than before, so the booking was used up by the pass it started.
    EXPECT_EQ(transport->pulledAfter.size(), 3u);
}

TEST_F(Engine, bookedPassKeepsTheForceOfTheRequest)
{
    runTask(records.save(taskRecord(recordID(1))));
    edit([&](AccountStoreDocument& d) { d.pendingMutations[0].nextAttemptAt = clock->now().addSecs(100); });
    // The only mutation is due in 100 seconds, so the first, plain pass pushes nothing and goes
    // straight to its pull. That is why the pull is held here and not the push.
    transport->holdNextPull();
    auto first = engine.reconcile(false);
    ASSERT_TRUE(transport->isHolding());
    runTask(engine.reconcile(true));
    transport->applyAnswers.push(answer(MutationOutcome::accepted, serverCopy(taskRecord(recordID(1)), 1)));
    transport->release();
    runTask(std::move(first));
    ASSERT_EQ(transport->sent.size(), 1u); // only the forced booked pass sent it
    EXPECT_EQ(envelopeOf(document(), recordID(1))->syncState, RecordSyncState::synchronized);
}

// The calls that booked the second pass have already returned, so the first call's task has to
// answer for both. It reports the first pass's failure if there was one, otherwise that of the
// booked pass.
TEST_F(Engine, bookedPassDoesNotHideTheFailureOfTheFirst)
{
    struct Case {
        const char* what;
        bool firstPushFails;
        bool bookedPullFails;
        std::optional<CommercialError::Case> reported;
    };
    const std::vector<Case> cases{
        // The booked pass finds the failed mutation backed off and succeeds;
        // the change is still not in the cloud.
        {"first push fails", true, false, CommercialError::Case::syncUnavailable},
        {"booked pass fails", false, true, CommercialError::Case::authenticationRequired},
        {"both fail: the first pass answers", true, true, CommercialError::Case::syncUnavailable},
        {"neither fails", false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Resets everything but the account, including the cursor and any backoff left by the
        // previous case. The new document is built completely before it is assigned, so reading
        // `d.accountID` here still gives the old value.
        edit([](AccountStoreDocument& d) { d = AccountStoreDocument{.accountID = d.accountID}; });
        transport->applyAnswers = {};
        transport->pullAnswers = {};
        runTask(records.save(taskRecord(recordID(1))));
        if (c.firstPushFails) {
            transport->applyAnswers.pushError(CommercialError::syncUnavailable());
        } else {
            transport->applyAnswers.push(answer(MutationOutcome::accepted, serverCopy(taskRecord(recordID(1)), 1)));
        }
        // Answers the first pass's pull. The error queued after it therefore reaches only the
        // booked pass.
        transport->pullAnswers.push(RecordPage{{}, SyncCursor{}});
        if (c.bookedPullFails) {
            transport->pullAnswers.pushError(CommercialError::authenticationRequired());
        }
        // Holding the pull and not the push means that the first pass has already finished its
        // push, failed or not, when the second call comes in. The clock does not move, so a failed
        // mutation is still one second from its retry in the booked pass.
        transport->holdNextPull();
        auto first = engine.reconcile(false);
        ASSERT_TRUE(transport->isHolding());
        runTask(engine.reconcile(false)); // a change hint during the pass
        transport->release();
        EXPECT_EQ(commercialFailure(std::move(first)), c.reported);
        EXPECT_FALSE(engine.isReconciling());
    }
}

// None of these answers carries a record. For a create or update that would count as unavailable
// and be retried, but a delete needs no server copy to be complete: the tombstone is marked
// synchronized, the queue is emptied and even a conflict answer records no conflict.
TEST_F(Engine, deleteTheServerNeverHadFinishesLocally)
{
    for (const auto outcome : {MutationOutcome::conflict, MutationOutcome::accepted, MutationOutcome::duplicate}) {
        SCOPED_TRACE(rawValue(outcome).toStdString());
        edit([](AccountStoreDocument& d) {
            d.records.clear();
            d.pendingMutations.clear();
        });
        const LocalRecordEnvelope created = runTask(records.save(taskRecord(recordID(1))));
        runTask(records.deleteRecord(created.record.id));
        transport->applyAnswers.push(answer(outcome));
        runTask(engine.reconcile(false)); // no "unavailable", no retry

        const AccountStoreDocument d = document();
        EXPECT_TRUE(d.pendingMutations.empty());
        const LocalRecordEnvelope* tombstone = envelopeOf(d, created.record.id);
        ASSERT_TRUE(tombstone);
        EXPECT_TRUE(tombstone->record.deletedAt);
        EXPECT_EQ(tombstone->syncState, RecordSyncState::synchronized);
        EXPECT_FALSE(tombstone->safeError);
        EXPECT_TRUE(d.conflicts.empty());
    }
}

// A delete refused because the record was edited elsewhere must not vanish silently. The user gets
// a conflict between the local tombstone and the server's newer copy, and can still take either
// side.
TEST_F(Engine, refusedDeleteBecomesVisibleConflict)
{
    const CloudRecord record = storeSynchronized(taskRecord(recordID(1)), 4);
    runTask(records.deleteRecord(record.id));
    const CloudRecord server = serverCopy(record, 5, QStringLiteral("Edited elsewhere"));
    transport->applyAnswers.push(answer(MutationOutcome::conflict, server));
    runTask(engine.reconcile(false));

    AccountStoreDocument d = document();
    EXPECT_TRUE(d.pendingMutations.empty());
    ASSERT_EQ(d.conflicts.size(), 1u);
    // The delete itself carries no record, so the local side is recognizable by its deletion time.
    EXPECT_TRUE(d.conflicts[0].localCandidate.deletedAt);
    EXPECT_EQ(d.conflicts[0].serverCandidate, server);
    EXPECT_EQ(envelopeOf(d, record.id)->syncState, RecordSyncState::conflicted);
    EXPECT_EQ(envelopeOf(d, record.id)->safeError, kConflictText);

    // Keeping the server's copy brings the edited record back.
    runTask(records.resolveConflict(d.conflicts[0].id, ConflictResolution::keepServer));
    d = document();
    EXPECT_TRUE(d.conflicts.empty());
    EXPECT_EQ(envelopeOf(d, record.id)->record, server);
    EXPECT_EQ(runTask(records.records(false)).size(), 1u);

    // A conflict whose server copy is deleted as well needs no decision.
    runTask(records.deleteRecord(record.id));
    CloudRecord deletedThere = serverCopy(record, 6);
    deletedThere.deletedAt = at("2026-02-27T00:00:00Z");
    transport->applyAnswers.push(answer(MutationOutcome::conflict, deletedThere));
    // Both sides agree that the record is gone, so the conflict answer is settled at once: the
    // server's tombstone with version 6 replaces the local one and nothing is left for the user to
    // decide.
    runTask(engine.reconcile(false));
    d = document();
    EXPECT_TRUE(d.conflicts.empty());
    EXPECT_EQ(envelopeOf(d, record.id)->record, deletedThere);
    EXPECT_EQ(envelopeOf(d, record.id)->syncState, RecordSyncState::synchronized);
}

TEST_F(Engine, conflictResolvedEitherWayThenPushed)
{
    for (const auto resolution : {ConflictResolution::keepServer, ConflictResolution::restoreLocal}) {
        SCOPED_TRACE(rawValue(resolution).toStdString());
        edit([](AccountStoreDocument& d) {
            d.records.clear();
            d.pendingMutations.clear();
            d.conflicts.clear();
        });
        storeSynchronized(taskRecord(recordID(1)), 4);
        runTask(records.save(taskRecord(recordID(1), QStringLiteral("Mine"))));
        const CloudRecord server = serverCopy(taskRecord(recordID(1)), 5, QStringLiteral("Theirs"));
        transport->applyAnswers.push(answer(MutationOutcome::conflict, server));
        runTask(engine.reconcile(false));
        const QUuid conflictID = document().conflicts.at(0).id;

        runTask(records.resolveConflict(conflictID, resolution));
        // The transport's log is kept across both rounds, so sends are counted relative to this
        // point.
        const auto sentBefore = transport->sent.size();
        CloudRecord after = serverCopy(taskRecord(recordID(1), QStringLiteral("Mine")), 6);
        // Queued for both resolutions, although only restoring the local side sends anything.
        transport->applyAnswers.push(answer(MutationOutcome::accepted, after));
        runTask(engine.reconcile(false));

        if (resolution == ConflictResolution::keepServer) {
            EXPECT_EQ(transport->sent.size(), sentBefore);
            EXPECT_EQ(envelopeOf(document(), recordID(1))->record.title, QStringLiteral("Theirs"));
            // The accepted answer was not used in this round. Left in the queue, it would answer
            // the first push of the next round, which has to be met by a conflict.
            transport->applyAnswers = {};
        } else {
            ASSERT_EQ(transport->sent.size(), sentBefore + 1);
            EXPECT_EQ(transport->sent.back().operation, RecordMutationOperation::update);
            // The restored edit goes out as an update on version 5, the copy it was weighed
            // against, and the accepted answer then raises the server version to 6.
            EXPECT_EQ(transport->sent.back().baseVersion, 5);
            EXPECT_EQ(transport->sent.back().record->title, QStringLiteral("Mine"));
            EXPECT_EQ(envelopeOf(document(), recordID(1))->serverVersion, 6);
        }
        EXPECT_EQ(envelopeOf(document(), recordID(1))->syncState, RecordSyncState::synchronized);
        EXPECT_TRUE(document().conflicts.empty());
    }
}

namespace {

// Reads hints from the stream until `count` have arrived.
QCoro::Task<int> takeHints(QCoro::AsyncGenerator<ChangeHint> stream, int count)
{
    int seen = 0;
    auto it = co_await stream.begin();
    while (it != stream.end()) {
        // Leaves before advancing the iterator again. Another advance would wait for a hint that
        // the test never announces, and the task would not finish.
        if (++seen == count) {
            break;
        }
        co_await ++it;
    }
    co_return seen;
}

} // namespace

TEST_F(Engine, changeHintsComeFromTheTransport)
{
    // Started before the announcements, so the reader is already waiting on the stream when the
    // first one comes.
    auto hints = takeHints(engine.changeHints(), 2);
    transport->announceChange();
    transport->announceChange();
    EXPECT_EQ(runTask(std::move(hints)), 2);
}

// A page read under another account's session (the user switched accounts
// while the pull was on its way) holds that account's rows and position.
TEST_F(Engine, aPullWithAnotherAccountsRowsStoresNothing)
{
    const SyncCursor before = document().cursor;
    CloudRecord foreign = serverCopy(taskRecord(recordID(2), QStringLiteral("Theirs")), 1);
    foreign.ownerID = kOtherAccount;
    RecordPage page;
    // One row belongs to this account and one does not. A single foreign row is enough to refuse
    // the whole page, so the account's own row is not stored either.
    page.records = {serverCopy(taskRecord(recordID(1)), 1), foreign};
    page.nextCursor.changedAt = foreign.updatedAt;
    page.nextCursor.recordID = foreign.id;
    transport->pullAnswers.push(page);

    EXPECT_EQ(commercialFailure(engine.reconcile(false)), CommercialError::Case::accountMismatch);
    EXPECT_TRUE(document().records.empty());
    // The cursor must stay as well. Moving it to the foreign position could skip rows of this
    // account that have not been pulled yet.
    EXPECT_EQ(document().cursor, before);
    EXPECT_EQ(engine.lastPullSucceeded(), false);

    // The refusal does not stop the engine: the next pass pulls again and sets the success flag
    // back to true.
    runTask(engine.reconcile(false));
    EXPECT_EQ(engine.lastPullSucceeded(), true);
}

// A stopped engine (its account detached) stores nothing it still receives
// and sends nothing more.
TEST_F(Engine, aStoppedEngineStoresNothingItStillReceives)
{
    runTask(records.save(taskRecord(recordID(1))));
    runTask(records.save(taskRecord(recordID(2))));
    transport->holdNextApply();
    auto pass = engine.reconcile(false);
    ASSERT_TRUE(transport->isHolding());
    // Both records' mutations went out together.
    const std::size_t sentBeforeStop = transport->sent.size();
    EXPECT_EQ(sentBeforeStop, 2u);
    // The pass is suspended on the held request at this moment. Stopping does not cancel it; after
    // the release it runs to its end, so its task can still be awaited, but it must not store the
    // answer or go on to the pull.
    engine.stop();
    transport->applyAnswers.push(answer(MutationOutcome::accepted, serverCopy(taskRecord(recordID(1)), 1)));
    transport->release();
    runTask(std::move(pass));

    EXPECT_EQ(transport->sent.size(), sentBeforeStop);
    EXPECT_TRUE(transport->pulledAfter.empty());
    // The accepted answer is dropped, so its mutation stays queued with the other one. Nothing is
    // lost, because a change leaves the queue only together with its stored answer.
    EXPECT_EQ(document().pendingMutations.size(), 2u) << "the answered mutation is sent again next time";
    for (const LocalRecordEnvelope& envelope : document().records)
        EXPECT_NE(envelope.syncState, RecordSyncState::synchronized);
    EXPECT_FALSE(engine.lastPullSucceeded());
    // Stopping is lasting: even a forced pass returns normally without sending anything.
    runTask(engine.reconcile(true));
    EXPECT_EQ(transport->sent.size(), sentBeforeStop);
}

// A burst of queued changes is pushed with at most one write per mutation:
// answers are stored in the write that marks the next mutations on their
// way, so every record still shows as syncing while it is sent.
TEST_F(Engine, aBurstCostsOneWritePerPushedMutation)
{
    constexpr int kBurst = 8;
    for (int i = 1; i <= kBurst; ++i) {
        runTask(records.save(taskRecord(recordID(i))));
        advance(1);
    }
    std::vector<QUuid> order;
    // Runs for each mutation as it is sent and reads the stored document at that moment, which
    // proves that the syncing mark was written before the request went out. The answer is queued
    // here because it is built from the mutation's own record.
    transport->onApply = [&](const PendingMutation& m) {
        const AccountStoreDocument d = document();
        EXPECT_EQ(envelopeOf(d, m.recordID)->syncState, RecordSyncState::syncing);
        order.push_back(m.recordID);
        transport->applyAnswers.push(answer(MutationOutcome::accepted, serverCopy(*m.record, 1)));
    };
    const int before = repository->writeCount();
    runTask(engine.reconcile(false));

    EXPECT_EQ(order.size(), std::size_t(kBurst));
    // One per mutation, the last answer, and the first pull's cursor.
    EXPECT_LE(repository->writeCount() - before, kBurst + 2);
    const AccountStoreDocument d = document();
    EXPECT_TRUE(d.pendingMutations.empty());
    for (const LocalRecordEnvelope& envelope : d.records)
        EXPECT_EQ(envelope.syncState, RecordSyncState::synchronized);
}

// Mutations of different records are on their way together, oldest first,
// so that the backend's round trips overlap; a group's answers are stored
// before the next group goes, in one write with its marking.
TEST_F(Engine, aBurstIsSentSeveralRecordsAtATime)
{
    // More than a group, so that a second one follows.
    constexpr int kBurst = int(CloudSyncService::kMutationsInFlight) + 2;
    for (int i = 1; i <= kBurst; ++i) {
        runTask(records.save(taskRecord(recordID(i))));
        advance(1);
    }
    // Empty until the size of the first group is known. While it is empty, the hook skips the
    // check on earlier answers, which cannot be stored yet.
    std::optional<std::size_t> firstGroup;
    transport->onApply = [&](const PendingMutation& m) {
        const AccountStoreDocument d = document();
        EXPECT_EQ(envelopeOf(d, m.recordID)->syncState, RecordSyncState::syncing);
        // The position is looked up by id and not taken from the log's size, because several
        // mutations can already be logged when the hook runs for one of them.
        const std::size_t sentAt = std::size_t(std::find_if(transport->sent.begin(), transport->sent.end(),
                                                            [&](const PendingMutation& s) { return s.id == m.id; })
                                               - transport->sent.begin());
        // Applies to mutations after the first group. By the time one is sent, each record of the
        // first group must be synchronized with nothing queued, so its answers were stored before
        // the second group left.
        if (firstGroup && sentAt >= *firstGroup) {
            for (std::size_t i = 0; i < *firstGroup; ++i) {
                EXPECT_EQ(envelopeOf(d, transport->sent[i].recordID)->syncState, RecordSyncState::synchronized);
                EXPECT_TRUE(mutationsOf(d, transport->sent[i].recordID).empty());
            }
        }
        transport->applyAnswers.push(answer(MutationOutcome::accepted, serverCopy(*m.record, 1)));
    };
    transport->holdNextApply();
    const int before = repository->writeCount();
    auto pass = engine.reconcile(false);
    ASSERT_TRUE(transport->isHolding());
    // Several went out while the first still waits for its answer.
    firstGroup = transport->sent.size();
    EXPECT_GT(*firstGroup, 1u);
    EXPECT_LT(*firstGroup, std::size_t(kBurst));
    transport->release();
    runTask(std::move(pass));

    ASSERT_EQ(transport->sent.size(), std::size_t(kBurst));
    for (int i = 0; i < kBurst; ++i)
        EXPECT_EQ(transport->sent[std::size_t(i)].recordID, recordID(i + 1));
    // A marking per group, the last answers, and the first pull's cursor.
    const std::size_t groups = (kBurst + *firstGroup - 1) / *firstGroup;
    EXPECT_LE(std::size_t(repository->writeCount() - before), groups + 2);
    const AccountStoreDocument d = document();
    EXPECT_TRUE(d.pendingMutations.empty());
    for (const LocalRecordEnvelope& envelope : d.records)
        EXPECT_EQ(envelope.syncState, RecordSyncState::synchronized);
}
