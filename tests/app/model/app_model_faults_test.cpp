// The model on a bad day: an account switch in the middle of a pass, a change
// feed that ends, secondary failures after a record was created, a double
// save, edits racing stored changes, a delivery racing a projection pass and
// projection passes over stores that never finished a pull.

#include "app_model_fixture.h"

#include "app/model/cloud_sync.h"
#include "support/gate.h"
#include "support/virtual_clock.h"

namespace tt::test {
namespace {

using Requirement = ScriptedNotionService::Requirement;

// Both halves are needed: a delivery may still be queued when no pass runs, and a pass may run
// with an empty queue. Tests wait for this before they look at final state.
bool idle(AppModel& model) { return model.recordDeliveryQueue().jobCount() == 0 && !model.isCloudSyncing(); }

// A record as the backend holds it for `owner`.
CloudRecord serverRecord(const UserAccount& owner, int n, const QString& title)
{
    // The offset of n seconds gives records with a higher number a later time, and repeated runs
    // get the same values.
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1767225600 + n, QTimeZone::utc());
    // Both places take the same number, so 2 gives 00000002-0000-4000-8000-000000000002. Keep n to
    // a single digit: 10 would make the groups too long for a UUID.
    const QUuid id(QStringLiteral("0000000%1-0000-4000-8000-00000000000%1").arg(n));
    CloudRecord record = CloudRecord::fromCapture(draft(title).makeCapture(id, at), owner.id);
    record.version = 1;
    return record;
}

// Lists ids in store order, tombstones included. Comparing the result with a one-element vector
// therefore also proves that nothing else is in the store.
std::vector<QUuid> storedIDs(const InMemoryAccountRecordRepository& store)
{
    std::vector<QUuid> ids;
    for (const LocalRecordEnvelope& envelope : store.document.records)
        ids.push_back(envelope.record.id);
    return ids;
}

// ---------------------------------------------------------------- account switch during a pass

// Signed in as A with a pull on its way, the user signs out and B signs in;
// the pull then answers with what the transport now carries: B's rows.
TEST(AppModelFaults, aPassBelongsToTheAccountItStartedFor)
{
    ModelFixture f;
    AppModel& model = f.build();
    const UserAccount a = account(1);
    const UserAccount b = account(2);
    const CloudRecord bRecord = serverRecord(b, 2, QStringLiteral("B's task"));
    // Captured by reference below, so changing it alters the answer of pulls not yet answered,
    // including one that is being held.
    UserAccount session = a; // whose session the transport carries
    // B's row is given out when the session is B's and the cursor is still at the start. In other
    // cases the page is empty and the cursor comes back unchanged, which means nothing new.
    f.transport->answerPull = [&](const SyncCursor& after) {
        RecordPage page{{}, after};
        if (session.id == b.id && !after.recordID) {
            page.records = {bRecord};
            page.nextCursor.changedAt = bRecord.updatedAt;
            page.nextCursor.recordID = bRecord.id;
        }
        return page;
    };
    f.signedInLoad(a);
    ASSERT_FALSE(model.isCloudSyncing());

    f.transport->holdNextPull();
    // Not awaited: the pass for A stops at the held pull and stays open across the sign-out and
    // B's sign-in.
    auto pass = model.reconcileCloud(false);
    ASSERT_TRUE(f.transport->isHolding());
    ASSERT_TRUE(model.isCloudSyncing());

    runTask(model.signOut());
    EXPECT_FALSE(model.isCloudSyncing()) << "the syncing flag went with the account";
    // Has to change before the sign-in, whose first pass must already find B's row.
    session = b;
    f.authClient->signInAnswers.push(b);
    const std::size_t pullsBefore = f.transport->pulledAfter.size();
    runTask(model.signIn(b.email, QStringLiteral("password")));
    EXPECT_GT(f.transport->pulledAfter.size(), pullsBefore) << "B's first pass ran";
    EXPECT_EQ(storedIDs(*f.accountStore(b)), std::vector<QUuid>{bRecord.id});

    // The held pull is answered now, with the session on B. A's cursor never moved from the start,
    // so the answer does contain B's record, and it is up to the pass to discard it.
    f.transport->release();
    runTask(std::move(pass));
    ASSERT_TRUE(settle([&] { return idle(model); }));

    EXPECT_TRUE(f.accountStore(a)->document.records.empty()) << "nothing of B's in A's store";
    EXPECT_FALSE(f.accountStore(a)->document.cursor.recordID) << "A's cursor is not B's position";
    EXPECT_EQ(storedIDs(*f.accountStore(b)), std::vector<QUuid>{bRecord.id});
    // Exactly one row: the late answer must neither add to B's list nor replace it.
    ASSERT_EQ(model.cloudRecords().size(), 1u);
    EXPECT_EQ(model.cloudRecords()[0].record.id, bRecord.id);
    EXPECT_FALSE(model.isCloudSyncing());
}

// ---------------------------------------------------------------- the change feed

TEST(AppModelFaults, theChangeFeedIsOpenedAgainAndEveryJoinIsFollowedByAPull)
{
    ModelFixture f;
    // Time moves without real waiting, so the reading at the end is the sum of the waits the feed
    // asked for.
    auto clock = std::make_shared<VirtualClock>();
    f.monotonicClock = clock;
    f.transport->announceJoins = true;
    f.transport->refusedChangeStreams = 2; // the application starts offline
    AppModel& model = f.build();
    f.signedInLoad(account(1));

    // Two refused attempts and one that holds make three. Waiting for idle as well lets the pull
    // that follows the join finish before the next step.
    ASSERT_TRUE(settle([&] { return f.transport->changeStreamsOpened == 3 && idle(model); }));
    // One second after the first failure and two after the second, so 3000 milliseconds in all.
    EXPECT_EQ(clock->now(), std::chrono::milliseconds(1000 + 2000)) << "waits grow while attempts bring nothing";
    EXPECT_TRUE(model.isObservingChangeHints());

    // The feed goes down and comes back: the rejoin is followed by a pull
    // that brings what changed meanwhile.
    const CloudRecord missed = serverRecord(account(1), 3, QStringLiteral("Changed while the feed was down"));
    // Queued before the feed is cut, so it is ready for the pull that follows the rejoin. The
    // cursor names the same record, as a real page would end on its last row.
    f.transport->pullAnswers.push(RecordPage{{missed}, SyncCursor{missed.updatedAt, missed.id, std::nullopt, {}}});
    f.transport->endChangeStreams();
    ASSERT_TRUE(settle([&] { return f.transport->changeStreamsOpened == 4 && idle(model); }));
    ASSERT_EQ(model.cloudRecords().size(), 1u);
    EXPECT_EQ(model.cloudRecords()[0].record.id, missed.id);

    // Signed out, nothing opens it again.
    runTask(model.signOut());
    // Ends the streams once more after the sign-out. The count staying at four shows no new
    // attempt, and no sleeper on the clock shows that none is waiting for its time either.
    f.transport->endChangeStreams();
    drainEvents();
    EXPECT_EQ(f.transport->changeStreamsOpened, 4);
    EXPECT_EQ(clock->sleepers(), 0u);
}

// Hints arriving during a round are folded into one request for another round. Dropping them would
// miss changes made after the held pull, and counting them would pull once for each.
TEST(AppModelFaults, changeHintsDuringARoundOfPassesAskForOneMoreRound)
{
    // Four notices while the first round pulls: one more round, not four;
    // a round pulls once, and a second time only when Notion linked a page
    // that still has to go up.
    struct Case {
        const char* name;
        bool notionLinksAPage;
        std::size_t pulls;
    };
    // Without Notion, two rounds of one pull make 2. With Notion, one of the rounds pulls again
    // after a page was linked, which makes 3.
    for (const Case& c : {Case{"no Notion", false, 2}, Case{"Notion links a page", true, 3}}) {
        SCOPED_TRACE(c.name);
        ModelFixture f;
        if (c.notionLinksAPage)
            f.connectNotion();
        AppModel& model = f.build();
        const UserAccount user = account(1);
        f.signedInLoad(user);
        ASSERT_TRUE(settle([&] { return idle(model); }));
        QUuid linkedID;
        if (c.notionLinksAPage) {
            // Created past the model, so no delivery of its own is queued that would get the
            // Notion page before the rounds do.
            CloudRecordService service(f.accountStore(user), f.clock, f.uuids);
            linkedID = runTask(service.create(draft(QStringLiteral("To mirror")))).record.id;
            runTask(model.reconcileCloud(false));
            // Each fetch finds Notion empty, and the one queued delivery answer gives the record
            // its page, so a link arises once and causes one extra pull.
            f.notion->fetchResults.always({});
            f.notion->deliverResults.push(NotionPageReference{QStringLiteral("0123456789abcdef0123456789abcdef"), std::nullopt});
        }
        const std::size_t before = f.transport->pulledAfter.size();

        f.transport->holdNextPull();
        f.transport->announceChange();
        // The first hint has started a round, and it is now stuck in its pull. The four hints that
        // follow are sure to fall inside that round.
        ASSERT_TRUE(settle([&] { return f.transport->isHolding(); }));
        for (int i = 0; i < 4; ++i)
            f.transport->announceChange();
        // Lets the hints reach the model while the round is still held; released earlier, they
        // might arrive after it ended.
        drainEvents();
        f.transport->release();
        // Waits for at least the expected number so that one pull too many cannot make the wait
        // hang. The exact comparison follows after events are drained again, when a surplus round
        // would have shown itself.
        ASSERT_TRUE(settle([&] { return f.transport->pulledAfter.size() >= before + c.pulls && idle(model); }));
        drainEvents();
        ASSERT_TRUE(settle([&] { return idle(model); }));
        EXPECT_EQ(f.transport->pulledAfter.size(), before + c.pulls);
        if (c.notionLinksAPage) {
            EXPECT_EQ(model.syncState(linkedID), RecordSyncState::synchronized) << "the link went up";
            ASSERT_EQ(model.cloudRecords().size(), 1u);
            EXPECT_EQ(model.cloudRecords()[0].record.notionPageID, QStringLiteral("0123456789abcdef0123456789abcdef"));
        }
    }
}

TEST(AppModelFaults, theChangeFeedWaitsLongerWhileItCannotBeOpened)
{
    // The wait starts at one second and doubles with each further attempt: 9 gives 256 seconds.
    // Attempt 10 would give 512, above the limit, so it gets five minutes. Zero counts like one,
    // and 400 checks that a huge count stays at the limit.
    const std::vector<std::pair<int, std::chrono::milliseconds>> table{
        {0, std::chrono::seconds(1)}, {1, std::chrono::seconds(1)}, {2, std::chrono::seconds(2)},
        {3, std::chrono::seconds(4)}, {9, std::chrono::seconds(256)}, {10, std::chrono::minutes(5)},
        {400, std::chrono::minutes(5)}};
    for (const auto& [attempts, delay] : table)
        EXPECT_EQ(CloudSync::observationRetryDelay(attempts), delay) << attempts;
}

// ---------------------------------------------------------------- created is created

TEST(AppModelFaults, aCreatedRecordIsSavedWhateverFailsAfterwards)
{
    // The script prepares the failure and save starts the save under test. Status is the full
    // text, which must both say that the record was saved and name what went wrong.
    struct Case {
        const char* name;
        std::function<void(ModelFixture&, const UserAccount&)> script;
        std::function<QCoro::Task<bool>(ModelFixture&)> save;
        QString status;
    };
    const std::vector<Case> cases = {
        {"manual entry whose attachment cannot be copied", [](ModelFixture&, const UserAccount&) {},
         [](ModelFixture& f) {
             // This path is never created, so the copy fails while the record itself has already
             // been written.
             return f.model->createManual(draft(QStringLiteral("Task")), {f.dir.filePath(QStringLiteral("missing"))});
         },
         QStringLiteral("Task saved locally, but its attachments could not be copied.")},
        {"capture whose list cannot be reloaded",
         [](ModelFixture& f, const UserAccount& user) {
             // One failure is queued, for the load that follows the save. The write is not touched
             // by it, so the record is in the store although the list cannot be read back.
             f.accountStore(user)->loadFailures.pushError(CommercialError::accountStoreCorrupted());
         },
         [](ModelFixture& f) { return f.model->confirm(draft(QStringLiteral("Capture"))); },
         QStringLiteral("Capture saved locally. ") + CommercialError::accountStoreCorrupted().errorDescription()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture f;
        AppModel& model = f.build();
        const UserAccount user = account(1);
        f.signedInLoad(user);
        // Runs after the signed-in load, which would otherwise use up the queued failure before
        // the save begins.
        c.script(f, user);
        EXPECT_TRUE(runTask(c.save(f)));
        EXPECT_EQ(f.status(), c.status);
        EXPECT_FALSE(model.isBusy());
        ASSERT_EQ(f.accountStore(user)->document.records.size(), 1u);
        const QUuid id = f.accountStore(user)->document.records[0].record.id;
        // Checked before events are allowed to run on. A secondary failure must not skip the
        // queueing, or the record would stay on this device.
        EXPECT_TRUE(model.recordDeliveryQueue().hasJob(id)) << "its delivery is queued";
        ASSERT_TRUE(settle([&] { return idle(model); }));
        ASSERT_FALSE(f.transport->sent.empty());
        EXPECT_EQ(f.transport->sent.back().recordID, id);
        // By now the list has recovered: it shows the record even in the case where the reload
        // right after the save failed.
        ASSERT_EQ(model.cloudRecords().size(), 1u);
    }
}

TEST(AppModelFaults, anAgentsRecordIsAnsweredAsCreatedWhenTheListCannotBeReloaded)
{
    ModelFixture f;
    AppModel& model = f.build();
    const UserAccount user = account(1);
    f.signedInLoad(user);
    f.accountStore(user)->loadFailures.pushError(CommercialError::accountStoreCorrupted());

    // The list is reloaded after the answer: the user hears of its failure
    // then (a later pass may clear the status again).
    bool told = false;
    // Connected before the call so that no change is missed. Once true, told stays true, because
    // the error text may be replaced before the test gets to look.
    QObject::connect(&model, &AppModel::changed, [&] {
        told = told || f.status() == CommercialError::accountStoreCorrupted().errorDescription();
    });
    const AgentAPIRecordResponse response = runTask(model.createAgentRecord(draft(QStringLiteral("Filed by an agent"))));
    ASSERT_EQ(f.accountStore(user)->document.records.size(), 1u);
    // The agent gets the id of the stored record. An error here could make it file the same record
    // again.
    EXPECT_EQ(response.id, f.accountStore(user)->document.records[0].record.id);
    EXPECT_TRUE(model.recordDeliveryQueue().hasJob(response.id));
    ASSERT_TRUE(settle([&] { return idle(model); }));
    EXPECT_TRUE(told);
    ASSERT_FALSE(f.transport->sent.empty());
    EXPECT_EQ(f.transport->sent.back().recordID, response.id);
}

// ---------------------------------------------------------------- double save

// Without an account the capture waits for Notion; a second Ctrl+Return of
// the same capture meanwhile must not save it again.
TEST(AppModelFaults, aSecondConfirmOfACaptureThatIsSavingIsRefused)
{
    ModelFixture f;
    f.connectNotion();
    AppModel& model = f.build();
    // Loaded without signing in, so captures go to the local capture store and confirm itself
    // waits for Notion.
    runTask(model.load());
    Gate gate;
    f.notion->holdAt(Requirement::deliver, gate);

    auto first = model.confirm(draft(QStringLiteral("Pressed twice")));
    // Proves that the first save has reached the held delivery, so the second confirm really meets
    // a save in progress.
    ASSERT_EQ(f.notion->count(Requirement::deliver), 1);
    // Refused at once, not queued behind the first.
    auto second = model.confirm(draft(QStringLiteral("Pressed twice")));
    drainEvents();
    // The gate is still closed, so being ready can only mean refusal. An ASSERT, since running an
    // unready task below would wait for a gate that nobody opens.
    ASSERT_TRUE(second.isReady()) << "the second confirm waits for Notion as a save of its own";
    EXPECT_FALSE(runTask(std::move(second)));
    // Busy belongs to the first save. The refused call must not clear it on its way out.
    EXPECT_TRUE(model.isBusy());
    EXPECT_EQ(f.captureStore->document.captures.size(), 1u);

    // Another capture is no double save.
    f.notion->release(Requirement::deliver);
    EXPECT_TRUE(runTask(model.confirm(draft(QStringLiteral("Something else")))));
    EXPECT_TRUE(model.isBusy()) << "the first is still saving";

    gate.open();
    EXPECT_TRUE(runTask(std::move(first)));
    EXPECT_FALSE(model.isBusy());
    EXPECT_EQ(f.captureStore->document.captures.size(), 2u);
    // One delivery for each of the two different captures; the refused confirm added neither a
    // capture nor a delivery.
    EXPECT_EQ(f.notion->count(Requirement::deliver), 2);
}

// ---------------------------------------------------------------- edits keep newer stored data

// Something stored the record after the list was loaded (a pull, an agent's
// progress); every edit keeps it and changes only its own field.
TEST(AppModelFaults, everyEditChangesTheRecordAsStored)
{
    struct Case {
        const char* name;
        // Takes the row by value, as it was before the store changed, and starts one kind of edit
        // with it.
        std::function<QCoro::Task<void>(AppModel&, NotionListItem)> edit;
        std::function<bool(const CloudRecord&)> applied;
    };
    // Turns an edit that returns a bool into one that returns nothing, so that all cases share one
    // signature. The outcome is judged from the stored record. The task is a by-value parameter,
    // so the coroutine owns it until it is done.
    const auto ignore = [](QCoro::Task<bool> task) -> QCoro::Task<void> { co_await std::move(task); };
    const std::vector<Case> cases = {
        {"done", [](AppModel& m, NotionListItem item) { return m.setDone(item, true); },
         [](const CloudRecord& r) { return r.isDone(); }},
        {"priority",
         [ignore](AppModel& m, NotionListItem item) { return ignore(m.updateTaskPriority(item, TaskPriority::high)); },
         [](const CloudRecord& r) { return r.priority == TaskPriority::high; }},
        {"labels",
         [ignore](AppModel& m, NotionListItem item) { return ignore(m.updateLabels(item, {RecordLabel::work})); },
         [](const CloudRecord& r) { return r.recordLabels() == std::vector<RecordLabel>{RecordLabel::work}; }},
        {"details",
         [ignore](AppModel& m, NotionListItem item) {
             // Built from the listed row with a new title and an empty source; the other fields
             // repeat what the row shows.
             RecordDetailsUpdate details = RecordDetailsUpdate::make(
                 CaptureType::task, QStringLiteral("Renamed"), QString(), item.notes, item.dueDate, item.priority,
                 item.progress, item.labels);
             return ignore(m.updateDetails(item, details, std::nullopt));
         },
         [](const CloudRecord& r) { return r.title == QStringLiteral("Renamed"); }},
        {"agent progress",
         [](AppModel& m, NotionListItem item) { return m.receiveAgentProgress(AIProviderKind::codex, item.id, TaskProgress::waiting); },
         [](const CloudRecord& r) { return r.progress == TaskProgress::waiting; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture f;
        AppModel& model = f.build();
        const UserAccount user = account(1);
        f.signedInLoad(user);
        ASSERT_TRUE(runTask(model.confirm(draft(QStringLiteral("Listed")))));
        ASSERT_TRUE(settle([&] { return idle(model); }));
        ASSERT_EQ(model.notionTasks().size(), 1u);
        // A copy from before the change below, so it knows neither the tag nor the AI mark. An
        // edit that built the record from it would lose both.
        const NotionListItem item = model.notionTasks()[0];

        // Stored behind the list's back.
        auto& stored = f.accountStore(user)->document.records.edit(0).record;
        // Stands in for a pull that wrote the record while the model's list was not reloaded.
        stored.tags = QStringList{QStringLiteral("pulled")};
        stored.aiAssisted = true;

        runTask(c.edit(model, item));
        ASSERT_TRUE(settle([&] { return idle(model); }));
        const CloudRecord after = f.accountStore(user)->document.records.at(0).record;
        EXPECT_TRUE(c.applied(after)) << f.status().toStdString();
        // The edit must start from the stored record and change one field of it. The same tag is
        // expected in what was sent, or the backend would get the older version.
        EXPECT_EQ(after.tags, QStringList{QStringLiteral("pulled")});
        EXPECT_TRUE(after.wasAIAssisted());
        EXPECT_EQ(f.transport->sent.back().record->tags, QStringList{QStringLiteral("pulled")});
    }
}

// A record deleted behind the list's back is not brought back by an edit.
TEST(AppModelFaults, anEditNeverBringsBackARecordDeletedMeanwhile)
{
    ModelFixture f;
    AppModel& model = f.build();
    const UserAccount user = account(1);
    f.signedInLoad(user);
    ASSERT_TRUE(runTask(model.confirm(draft(QStringLiteral("Deleted elsewhere")))));
    ASSERT_TRUE(settle([&] { return idle(model); }));
    const NotionListItem item = model.notionTasks().at(0);
    // A separate service on the same store deletes the record without telling the model. The row's
    // id text is parsed back into the UUID.
    runTask(CloudRecordService(f.accountStore(user), f.clock, f.uuids).deleteRecord(QUuid(item.id)));

    runTask(model.updateTaskPriority(item, TaskPriority::high));
    // The tombstone is still in the store with its deletion time. Writing the listed row back
    // would have cleared that and revived the record on the next pass.
    EXPECT_TRUE(f.accountStore(user)->document.records.at(0).record.deletedAt);
    EXPECT_TRUE(model.notionTasks().empty());
}

// ---------------------------------------------------------------- one page per record

TEST(AppModelFaults, aDeliveryAndAProjectionPassNeverMakeTwoPagesForOneRecord)
{
    ModelFixture f;
    f.connectNotion();
    AppModel& model = f.build();
    f.signedInLoad(account(1));
    Gate gate;
    f.notion->holdAt(Requirement::deliver, gate);

    // Signed in, confirm returns once the record is saved and leaves the delivery to the queue, so
    // it succeeds with the gate closed.
    ASSERT_TRUE(runTask(model.confirm(draft(QStringLiteral("Exported once")))));
    ASSERT_TRUE(settle([&] { return f.notion->count(Requirement::deliver) == 1; }));
    // Started but not awaited, as it cannot finish while the delivery is held. At this point the
    // record has no page yet, so a pass that did not wait would make one of its own.
    auto sync = model.syncNow();
    drainEvents();
    EXPECT_EQ(f.notion->count(Requirement::deliver), 1) << "the pass waits for the delivery";

    gate.open();
    runTask(std::move(sync));
    ASSERT_TRUE(settle([&] { return idle(model); }));
    // Still one after the pass has run: it found the page the delivery had linked and made no
    // second.
    EXPECT_EQ(f.notion->count(Requirement::deliver), 1);
    ASSERT_EQ(model.cloudRecords().size(), 1u);
    EXPECT_EQ(model.cloudRecords()[0].record.notionPageID, QStringLiteral("page-1"));
}

// ---------------------------------------------------------------- projection passes need a pulled store

TEST(AppModelFaults, aProjectionPassRunsOnlyOnAStoreThatCompletedItsPull)
{
    // The two hooks place a failure in time: beforeLoad acts before the model is built and signed
    // in, beforeLibrary between that load and the library load under test.
    struct Case {
        const char* name;
        std::function<void(ModelFixture&)> beforeLoad;
        std::function<void(ModelFixture&)> beforeLibrary;
        bool passRuns;
    };
    // Fails each pull from then on, so a retry within a pass cannot succeed by accident.
    const auto failPulls = [](ModelFixture& f) { f.transport->pullAnswers.alwaysFail(CommercialError::syncUnavailable()); };
    const std::vector<Case> cases = {
        {"the store completed its pull", [](ModelFixture&) {}, [](ModelFixture&) {}, true},
        {"the first pull failed and the store never pulled", failPulls, [](ModelFixture&) {}, false},
        {"the latest pull failed", [](ModelFixture&) {}, failPulls, false},
        {"sync is off and the store never pulled",
         [failPulls](ModelFixture& f) {
             // With sync off the load makes no successful pull. The failure is lifted again before
             // the library loads, so what holds the pass back is the store's missing pull and not
             // a failing transport.
             f.defaults->setValue(QStringLiteral("orlin.cloudSyncEnabled"), false);
             failPulls(f);
         },
         [](ModelFixture& f) { f.transport->pullAnswers = {}; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture f;
        f.connectNotion();
        c.beforeLoad(f);
        AppModel& model = f.build();
        f.signedInLoad(account(1));
        c.beforeLibrary(f);
        runTask(model.loadLibrary());
        ASSERT_TRUE(settle([&] { return idle(model); }));
        // Fetching items is the sign that a projection pass ran. The count goes back to the start
        // of the case, so the refusing cases also require that the signed-in load fetched nothing.
        EXPECT_EQ(f.notion->count(Requirement::fetchItems) > 0, c.passRuns);
    }
}

} // namespace
} // namespace tt::test
