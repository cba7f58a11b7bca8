// Library loading, recent-capture deletion, the synchronisation entry and
// the Notion projection of the account's records.

#include "app_model_fixture.h"

#include "core/persistence/account_file_store.h"
#include "support/gate.h"

namespace tt::test {
namespace {

using Requirement = ScriptedNotionService::Requirement;

// Makes a row with as little in it as possible: an id, a type and a title derived from the id, not
// done and without dates or links. Tests that care about the lists need no more than that.
NotionListItem notionRow(const QString& id, CaptureType type = CaptureType::task)
{
    return NotionListItem::make(id, std::nullopt, type, QStringLiteral("Row ") + id, QString(), QString(), std::nullopt,
                                std::nullopt, TaskProgress::notStarted, {}, false, std::nullopt, std::nullopt);
}

// ---------------------------------------------------------------- loadLibrary

TEST(AppModelLibrary, aSecondLoadWhileOneRunsIsDropped)
{
    ModelFixture f;
    f.connectNotion();
    AppModel& model = f.build();
    // loadLibrary() makes no request without destinations, and the model learns of them through
    // refresh(), so this has to come first.
    runTask(model.refresh());
    Gate gate;
    f.notion->holdAt(Requirement::fetchItems, gate);
    f.notion->fetchResults.always({notionRow(QStringLiteral("a"))});
    // The task runs up to the closed gate before control comes back, so the loading flag is
    // already set here. That flag is what makes the second call return without work; if it waited
    // instead, runTask() below would never end.
    auto first = model.loadLibrary();
    EXPECT_TRUE(model.isLibraryLoading());
    runTask(model.loadLibrary());
    // Counted while the gate is closed. The equality at the end therefore also demands that the
    // first call begins no further fetch once the gate opens.
    const int fetches = f.notion->count(Requirement::fetchItems);
    gate.open();
    runTask(std::move(first));
    EXPECT_FALSE(model.isLibraryLoading());
    EXPECT_EQ(f.notion->count(Requirement::fetchItems), fetches) << "the second call made no request";
    EXPECT_EQ(model.notionTasks().size(), 1u);
    EXPECT_TRUE(model.hasToken());
}

TEST(AppModelLibrary, signedOutOutcomes)
{
    struct Case {
        const char* name;
        bool destinations;
        bool token;
        std::function<void(ModelFixture&)> script;
        // The expectations after the second load. Each case starts from filled lists and a known
        // token, so false here means the old rows survived, and hasToken tells whether the earlier
        // answer was kept or withdrawn.
        bool listsEmptied;
        std::optional<QString> status;
        bool hasToken;
    };
    const std::vector<Case> cases = {
        {"no destinations: empty lists, no request", false, true, [](ModelFixture&) {}, true, std::nullopt, true},
        {"no token: nothing changes", true, false, [](ModelFixture&) {}, false, std::nullopt, true},
        {"token unreadable during the load", true, true,
         [](ModelFixture& f) {
             // The first read of the token succeeds and the next one fails, so the load gets past
             // its opening check and loses the token on the way. That empties the lists and clears
             // hasToken, unlike a token that is missing from the start, which changes nothing.
             f.notionToken->readFailures.pushSuccess();
             f.notionToken->readFailures.pushError(OrlinError::keychainFailure(-25300));
         },
         true, OrlinError::keychainFailure(-25300).errorDescription(), false},
        {"Notion failure keeps the lists", true, true,
         [](ModelFixture& f) { f.notion->fetchResults.alwaysFail(OrlinError::transportFailure(QStringLiteral("x"))); },
         false, OrlinError::transportFailure(QStringLiteral("x")).errorDescription(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture f;
        f.connectNotion();
        AppModel& model = f.build();
        // First load fills the lists and hasToken.
        f.notion->fetchResults.push({notionRow(QStringLiteral("t"))});
        // One load takes two answers in this order, the tasks first and the bookmarks second.
        // Swapping them would put the rows into the wrong lists.
        f.notion->fetchResults.push({notionRow(QStringLiteral("b"), CaptureType::bookmark)});
        runTask(model.refresh());
        runTask(model.loadLibrary());
        ASSERT_EQ(model.notionTasks().size(), 1u);
        ASSERT_TRUE(model.hasToken());

        // Clearing the stored destinations is not enough: the model works with those it last
        // published, so a refresh has to carry the loss over.
        if (!c.destinations) {
            f.captureStore->document.destinations.reset();
            runTask(model.refresh());
        }
        if (!c.token)
            f.notionToken->token.reset();
        // The failures are scripted after the first load, which would otherwise use them up while
        // filling the lists.
        c.script(f);
        const int requests = f.notion->count(Requirement::fetchItems);
        runTask(model.loadLibrary());
        EXPECT_EQ(model.notionTasks().empty(), c.listsEmptied);
        EXPECT_EQ(model.notionBookmarks().empty(), c.listsEmptied);
        EXPECT_EQ(model.statusMessage(), c.status);
        EXPECT_EQ(model.hasToken(), c.hasToken);
        EXPECT_FALSE(model.isLibraryLoading());
        // With no destinations there is nowhere to ask, so the lists must have been emptied
        // without a request. The other cases are not held to a count.
        if (!c.destinations) {
            EXPECT_EQ(f.notion->count(Requirement::fetchItems), requests);
        }
    }
}

// ---------------------------------------------------------------- capture deletion

TEST(AppModelDeleteCapture, withAnAccountDeletesPushesThenTrashesThePage)
{
    for (bool notionConnected : {true, false}) {
        SCOPED_TRACE(notionConnected ? "Notion connected" : "Notion disconnected");
        ModelFixture f;
        AppModel& model = f.build();
        const UserAccount user = account(1);
        f.signedInLoad(user);
        // The service writes straight to the account's store, beside the model. The model shows
        // nothing of it until the refresh below.
        CloudRecordService service(f.accountStore(user), f.clock, f.uuids);
        const auto envelope = runTask(service.create(draft(QStringLiteral("Exported"))));
        // The record is linked to a page in both runs, so the connection alone decides whether
        // that page is trashed.
        runTask(service.linkNotionPage(envelope.record.id, QStringLiteral("0123456789abcdef0123456789abcdef"),
                                       std::nullopt));
        runTask(model.refresh());
        if (notionConnected)
            f.connectNotion();
        ASSERT_EQ(model.captures().size(), 1u);

        // One call covers the whole deletion: the record leaves the list, a delete mutation goes
        // out through the transport, and the page is trashed if Notion is connected. Without a
        // connection the page is skipped quietly, hence no status text in either run.
        runTask(model.deleteCapture(model.captures()[0]));
        EXPECT_TRUE(model.captures().empty());
        EXPECT_EQ(f.transport->sent.back().operation, RecordMutationOperation::delete_);
        EXPECT_EQ(f.notion->count(Requirement::deletePage), notionConnected ? 1 : 0);
        EXPECT_FALSE(model.statusMessage());
    }
}

TEST(AppModelDeleteCapture, withoutAnAccountRemovesTheLocalCaptureOnly)
{
    ModelFixture f;
    f.connectNotion();
    Capture capture;
    capture.id = SequentialUUIDs::nth(70);
    capture.title = QStringLiteral("Local");
    // The capture names a page and Notion is connected, so a page could be trashed. That none is
    // shows that the missing account is the reason.
    capture.remotePageID = QStringLiteral("0123456789abcdef0123456789abcdef");
    f.captureStore->document.captures.push_back(capture);
    AppModel& model = f.build();
    runTask(model.deleteCapture(capture));
    EXPECT_TRUE(f.captureStore->document.captures.empty());
    EXPECT_EQ(f.notion->count(Requirement::deletePage), 0);
}

// ---------------------------------------------------------------- reconcileCloud

TEST(AppModelSync, callsDuringAPassAreFoldedIntoOneFollowUp)
{
    ModelFixture f;
    AppModel& model = f.build();
    f.signedInLoad(account(1));
    // Counting from the pulls of sign-in: if that made 1, the held pass makes 2, the two folded
    // calls add none, and the follow-up makes 3.
    const auto pulls = f.transport->pulledAfter.size();
    f.transport->holdNextPull();
    auto running = model.reconcileCloud(false);
    ASSERT_TRUE(model.isCloudSyncing());
    // Calls made during a pass return at once and leave a note that another pass is wanted. Both
    // runTask() calls can finish here although the pull is still held. Two notes, one of them
    // forced, still give a single follow-up.
    runTask(model.reconcileCloud(false));
    runTask(model.reconcileCloud(true));
    EXPECT_EQ(f.transport->pulledAfter.size(), pulls + 1) << "folded calls return at once";
    // The hold has to be lifted before the running pass is awaited, or runTask() would wait for a
    // pull that cannot finish.
    f.transport->release();
    runTask(std::move(running));
    EXPECT_EQ(f.transport->pulledAfter.size(), pulls + 2) << "one follow-up pass for both calls";
    EXPECT_FALSE(model.isCloudSyncing());
}

TEST(AppModelSync, aFailedPassShowsTheSafeMessageAndASuccessfulOneClearsIt)
{
    ModelFixture f;
    AppModel& model = f.build();
    f.signedInLoad(account(1));
    // The error is used up by the next pull, so the second pass meets a working backend. Its
    // success must remove the old text, or the user would go on reading about a failure that is
    // over.
    f.transport->pullAnswers.pushError(CommercialError::authorizationDenied());
    runTask(model.reconcileCloud(false));
    EXPECT_EQ(f.status(), CommercialError::authorizationDenied().errorDescription());
    runTask(model.reconcileCloud(false));
    EXPECT_FALSE(model.statusMessage());
}

// A change whose sending failed waits out its back-off. A pass that comes
// before its time (a hint's, another change's) finds it not yet due and
// succeeds, and may be the last pass for a long while: the change is still
// sent once its time has come.
TEST(AppModelSync, aBackedOffChangeIsSentAtItsTimeAfterAPassThatCameTooEarly)
{
    ModelFixture f;
    AppModel& model = f.build();
    const UserAccount user = account(1);
    f.signedInLoad(user);
    // Waits until no pass is left over from sign-in, since a late one could send the new change
    // before the test has set up its refusal.
    ASSERT_TRUE(settle([&] { return !model.isCloudSyncing(); }));
    const auto accept = f.transport->onApply;
    bool refusedOnce = false;
    f.transport->onApply = [&](const PendingMutation& mutation) {
        // exchange() returns the old value, so the first mutation sees false and is refused, while
        // each later one sees true and goes to the fake's usual handler saved above.
        if (!std::exchange(refusedOnce, true)) {
            f.transport->applyAnswers.pushError(CommercialError::syncUnavailable());
            return;
        }
        accept(mutation);
    };
    CloudRecordService service(f.accountStore(user), f.clock, f.uuids);
    runTask(service.create(draft(QStringLiteral("Sent in the end"))));
    runTask(model.reconcileCloud(false));
    ASSERT_TRUE(refusedOnce);
    ASSERT_TRUE(model.statusMessage()) << "the refused push is reported";
    // The clock has not moved, so the change is still in its back-off. The pass skips it, has
    // nothing else to send and clears the message, yet the mutation must stay in the queue.
    runTask(model.reconcileCloud(false));
    ASSERT_FALSE(model.statusMessage()) << "the early pass, with nothing due, succeeds";
    ASSERT_EQ(f.accountStore(user)->document.pendingMutations.size(), 1u);

    // Nobody asks for a pass from here on. Moving the clock past the back-off has to be enough, so
    // the model must have kept a wake-up for the waiting change even though the latest pass
    // succeeded.
    f.clock->advance(std::chrono::minutes(1));
    // Waits for the record to be marked synchronized and for the pass to end as well, so the queue
    // is not read in the middle of a pass.
    EXPECT_TRUE(settle([&] {
        const auto& records = f.accountStore(user)->document.records;
        return records.size() == 1 && records[0].syncState == RecordSyncState::synchronized && !model.isCloudSyncing();
    })) << "the change was never sent again";
    EXPECT_TRUE(f.accountStore(user)->document.pendingMutations.empty());
}

TEST(AppModelSync, switchedOffOnlyRefreshesUnlessForced)
{
    ModelFixture f;
    // Set before build(), so the account is attached with the switch already off and the feed of
    // change hints is not opened.
    f.defaults->setValue(QStringLiteral("orlin.cloudSyncEnabled"), false);
    AppModel& model = f.build();
    f.signedInLoad(account(1));
    EXPECT_FALSE(model.isObservingChangeHints());
    const auto pulls = f.transport->pulledAfter.size();
    // An unforced call with the switch off goes no further than a refresh of local data. The
    // forced one right after it pulls all the same, which is how an explicit request gets through.
    runTask(model.reconcileCloud(false));
    EXPECT_EQ(f.transport->pulledAfter.size(), pulls);
    runTask(model.reconcileCloud(true));
    EXPECT_EQ(f.transport->pulledAfter.size(), pulls + 1);
}

TEST(AppModelSync, switchingOnAndOff)
{
    ModelFixture f;
    AppModel& model = f.build();
    f.signedInLoad(account(1));
    ASSERT_TRUE(model.isObservingChangeHints());
    runTask(model.setCloudSyncEnabled(false));
    EXPECT_FALSE(model.isObservingChangeHints());
    // The switch is stored as well as applied, so the next construction finds it off.
    EXPECT_EQ(f.defaults->value(QStringLiteral("orlin.cloudSyncEnabled")).toBool(), false);
    // Counted while sync is off, so the single extra pull belongs to turning it on. That pass
    // fetches what was missed while no hints were observed.
    const auto pulls = f.transport->pulledAfter.size();
    runTask(model.setCloudSyncEnabled(true));
    EXPECT_TRUE(model.isObservingChangeHints());
    EXPECT_EQ(f.transport->pulledAfter.size(), pulls + 1) << "turning on runs a forced pass";
}

TEST(AppModelSync, aChangeHintRunsAPass)
{
    ModelFixture f;
    AppModel& model = f.build();
    f.signedInLoad(account(1));
    const auto pulls = f.transport->pulledAfter.size();
    f.transport->announceChange();
    // A hint starts its pass in the background, with no task to await. The pull count shows that
    // the pass began, and the idle flag that it ended before the fixture goes away.
    ASSERT_TRUE(settle([&] { return f.transport->pulledAfter.size() >= pulls + 1 && !model.isCloudSyncing(); }));
}

TEST(AppModelSync, syncedTitle)
{
    ModelFixture f;
    AppModel& model = f.build();
    EXPECT_EQ(model.cloudStatusTitle(), QStringLiteral("Not Synced"));
    f.signedInLoad(account(1));
    EXPECT_EQ(model.cloudStatusTitle(), QStringLiteral("Synced")) << "no records, nothing pending";
    CloudRecordService service(f.accountStore(account(1)), f.clock, f.uuids);
    runTask(service.create(draft(QStringLiteral("Pending"))));
    // The service changed the store behind the model's back. The title and the count of waiting
    // changes follow what refresh() last read, so without this the title would still say Synced.
    runTask(model.refresh());
    EXPECT_EQ(model.cloudStatusTitle(), QStringLiteral("Not Synced"));
    EXPECT_EQ(model.cloudStatusDetail(), QStringLiteral("1 change waiting to sync"));
    runTask(model.reconcileCloud(false));
    EXPECT_EQ(model.cloudStatusTitle(), QStringLiteral("Synced"));
    EXPECT_EQ(model.cloudStatusDetail(), QString());
    ASSERT_EQ(model.cloudRecords().size(), 1u);
    EXPECT_EQ(model.syncState(model.cloudRecords()[0].record.id), RecordSyncState::synchronized);
    // A row made from an account record leads back to that record. The next line uses an id of a
    // page that belongs to no record, which must give nothing and not some other record.
    EXPECT_TRUE(model.cloudRecord(model.notionTasks()[0]));
    EXPECT_FALSE(model.cloudRecord(notionRow(QStringLiteral("0123456789abcdef0123456789abcdef"))));

    // A pass that cannot reach the backend leaves nothing called synced,
    // though nothing waits to be pushed, until a pass succeeds again.
    f.transport->answerPull = [](const SyncCursor&) -> RecordPage { throw CommercialError::syncUnavailable(); };
    // Nothing is waiting to be pushed at this point, so the title cannot be worked out from the
    // queue alone. The outcome of the last pass has to count too.
    runTask(model.reconcileCloud(false));
    EXPECT_EQ(model.cloudStatusTitle(), QStringLiteral("Not Synced"));
    // An empty function takes the override away, and the fake answers pulls in its usual way
    // again.
    f.transport->answerPull = {};
    runTask(model.reconcileCloud(false));
    EXPECT_EQ(model.cloudStatusTitle(), QStringLiteral("Synced"));
}

TEST(AppModelSync, aRestartedAccountServiceOpensTheChangeFeedAgainAtOnce)
{
    // The local account service, which the program restarts when it dies.
    struct RestartedService final : AccountServiceStatus {
        // Keeps the handler the model registers, so the test can play the moment at which the
        // restarted service answers again. The other members describe a service that is neither
        // starting nor failed.
        std::function<void()> answersAgain;
        bool isStarting() const override { return false; }
        std::optional<QString> startFailure() const override { return std::nullopt; }
        void setStartFailedHandler(std::function<void(QString)>) override {}
        void setAnswersAgainHandler(std::function<void()> handler) override { answersAgain = std::move(handler); }
    };
    ModelFixture f;
    auto service = std::make_shared<RestartedService>();
    // Has to be in the fixture before build(), which is where the model receives the service and
    // can register its handler.
    f.accountServiceStatus = service;
    f.transport->announceJoins = true;
    AppModel& model = f.build();
    f.signedInLoad(account(1));
    // Waits for the first stream and for the passes around it to end. Otherwise a late pull of
    // sign-in could be mistaken for the one that follows the restart.
    ASSERT_TRUE(settle([&] { return f.transport->changeStreamsOpened == 1 && !model.isCloudSyncing(); }));
    // The feed went down with the service and waits for its next try.
    f.transport->endChangeStreams();
    const auto pulls = f.transport->pulledAfter.size();
    // Fails here if the model registered no handler; calling an empty std::function would throw
    // instead.
    ASSERT_TRUE(service->answersAgain);
    service->answersAgain();
    // Opened again now, its join runs a pass that pulls what changed meanwhile.
    EXPECT_TRUE(settle([&] { return f.transport->changeStreamsOpened == 2; }));
    EXPECT_TRUE(settle([&] { return f.transport->pulledAfter.size() > pulls && !model.isCloudSyncing(); }));
    EXPECT_TRUE(model.isObservingChangeHints());
}

TEST(AppModelSync, aRefreshOfAnUnchangedStorePublishesNothing)
{
    ModelFixture f;
    std::shared_ptr<AccountFileStore> store;
    // Replaces the fixture's account store with a real file store and keeps hold of it. The test
    // is about whether an unchanged store is noticed, so it uses the store that writes files. The
    // service below must share this very object with the model.
    f.makeAccountRepository = [&f, &store](QUuid id) {
        store = std::make_shared<AccountFileStore>(id, f.dir.filePath(QStringLiteral("accounts")));
        return store;
    };
    AppModel& model = f.build(false);
    f.signedInLoad(account(1));
    ASSERT_TRUE(store);
    CloudRecordService service(store, f.clock, f.uuids);
    runTask(service.create(draft(QStringLiteral("First"))));
    runTask(model.refresh());
    ASSERT_EQ(model.cloudRecords().size(), 1u);
    // The revision identifies the published contents. An equal revision after a refresh means that
    // the list was left alone, which equal sizes or titles would not prove.
    const quint64 records = model.cloudRecords().revision();
    // Held, as a window that shows them holds them.
    const SharedList<NotionListItem> tasks = model.notionTasks();

    runTask(model.refresh());
    EXPECT_EQ(model.cloudRecords().revision(), records) << "the store did not change";
    EXPECT_EQ(model.notionTasks().revision(), tasks.revision()) << "the rows were not made again";
    // A change that leaves the record as it was writes nothing either.
    ASSERT_TRUE(runTask(service.change(model.cloudRecords()[0].record.id, [](CloudRecord&) {})));
    // The empty edit above reports success but leaves the record equal to what is stored. A write
    // for it would give the list a new revision and make each view redraw for nothing.
    runTask(model.refresh());
    EXPECT_EQ(model.cloudRecords().revision(), records);

    // Sets the creation times one second apart. With equal times, the newest-first order checked
    // at the end would not be settled by time.
    f.clock->advance(std::chrono::seconds(1));
    runTask(service.create(draft(QStringLiteral("Second"))));
    runTask(model.refresh());
    EXPECT_NE(model.cloudRecords().revision(), records);
    ASSERT_EQ(model.cloudRecords().size(), 2u);
    EXPECT_EQ(model.notionTasks().size(), 2u);
    EXPECT_EQ(model.cloudRecords()[0].record.title, QStringLiteral("Second")) << "newest first";
}

TEST(AppModelSync, legacyImportTexts)
{
    // One and three cover the singular and the plural text, which differ in the word record as
    // well as in the number.
    for (int count : {1, 3}) {
        SCOPED_TRACE(count);
        ModelFixture f;
        for (int i = 0; i < count; ++i) {
            Capture capture;
            capture.id = SequentialUUIDs::nth(200 + i);
            capture.title = QStringLiteral("Old %1").arg(i);
            capture.createdAt = f.clock->now();
            capture.updatedAt = f.clock->now();
            f.captureStore->document.captures.push_back(capture);
        }
        AppModel& model = f.build();
        f.signedInLoad(account(1));
        ASSERT_TRUE(model.showsLegacyImport());
        runTask(model.importLegacyRecords());
        EXPECT_EQ(f.status(), count == 1 ? QStringLiteral("Imported 1 existing record.")
                                         : QStringLiteral("Imported 3 existing records."));
        // The import finishes the matter: the offer and its count are withdrawn, and the captures
        // are now account records, as many as there were before.
        EXPECT_FALSE(model.showsLegacyImport());
        EXPECT_EQ(model.legacyImportCount(), 0);
        EXPECT_EQ(model.cloudRecords().size(), std::size_t(count));
        EXPECT_FALSE(model.isBusy());
    }
}

TEST(AppModelSync, keepingTheLocalVersionOfAConflictPushesIt)
{
    ModelFixture f;
    AppModel& model = f.build();
    const UserAccount user = account(1);
    f.signedInLoad(user);
    CloudRecordService service(f.accountStore(user), f.clock, f.uuids);
    const auto envelope = runTask(service.create(draft(QStringLiteral("Mine"))));
    // Sends the new record first, so nothing is left in the queue. The one mutation counted later
    // can then come from the resolution alone.
    runTask(model.reconcileCloud(false));
    SynchronizationConflict conflict;
    conflict.id = f.uuids->makeUUID();
    conflict.recordID = envelope.record.id;
    // Read back from the store after the pass, so the candidate is the record as it stands once
    // pushed and not the older copy that create() returned.
    conflict.localCandidate = f.accountStore(user)->document.records[0].record;
    conflict.serverCandidate = conflict.localCandidate;
    conflict.serverCandidate.title = QStringLiteral("Theirs");
    conflict.detectedAt = f.clock->now();
    // The conflict is put into the store by hand, which spares the test a real clash on the
    // backend. The refresh then publishes it, and resolveConflict() is given that published entry.
    f.accountStore(user)->document.conflicts.push_back(conflict);
    runTask(model.refresh());
    ASSERT_EQ(model.syncConflicts().size(), 1u);
    const auto sent = f.transport->sent.size();
    // True keeps the local side. Closing the conflict is not enough, because the backend still
    // holds the other version: the local one has to be sent, which makes exactly one more
    // mutation.
    runTask(model.resolveConflict(model.syncConflicts()[0], true));
    EXPECT_TRUE(model.syncConflicts().empty());
    EXPECT_EQ(f.transport->sent.size(), sent + 1);
}

// ---------------------------------------------------------------- Notion projection

TEST(AppModelProjection, liveRecordsBecomeLibraryRows)
{
    ModelFixture f;
    const UserAccount user = account(1);
    CloudRecordService service(f.accountStore(user), f.clock, f.uuids);
    runTask(service.create(draft(QStringLiteral("One"))));
    runTask(service.create(draft(QStringLiteral("Two"))));
    const auto bookmark = runTask(service.create(draft(QStringLiteral("Link"), CaptureType::bookmark)));
    // Deleting the only bookmark must leave the bookmark list empty. A tombstone that still became
    // a row would show up here.
    runTask(service.deleteRecord(bookmark.record.id));
    AppModel& model = f.build(false);
    f.signedInLoad(user);
    ASSERT_EQ(model.notionTasks().size(), 2u);
    EXPECT_TRUE(model.notionBookmarks().empty());
    // Held in a local because rows live only as long as someone holds them. A reference into the
    // list returned by notionTasks() would dangle at the end of its statement.
    const SharedList<NotionListItem> tasks = model.notionTasks();
    const NotionListItem& row = tasks[0];
    EXPECT_FALSE(row.isDone) << "absent done is not done";
    EXPECT_EQ(row.source, QString()) << "no source address, no source text";
    // The row's id is the record's UUID in upper case without braces. This form is what leads from
    // a row back to its record, and the first row belongs to the first record.
    EXPECT_EQ(row.id, model.cloudRecords()[0].record.id.toString(QUuid::WithoutBraces).toUpper());
}

TEST(AppModelProjection, anAccountsRowsAreMadeWhenAskedAndKeptOnlyWhileHeld)
{
    ModelFixture f;
    const UserAccount user = account(1);
    CloudRecordService service(f.accountStore(user), f.clock, f.uuids);
    runTask(service.create(draft(QStringLiteral("One"))));
    AppModel& model = f.build(false);
    f.signedInLoad(user);

    // A weak pointer watches the rows without keeping them alive, so it can tell whether the model
    // itself holds on to them after the block below.
    std::weak_ptr<const SharedList<NotionListItem>::Data> made;
    {
        const SharedList<NotionListItem> held = model.notionTasks();
        ASSERT_EQ(held.size(), 1u);
        // While held exists, the model hands out the same rows again instead of building them
        // anew. When the block ends, the last owner is gone and the rows are freed.
        made = held.shared();
        EXPECT_EQ(model.notionTasks().revision(), held.revision()) << "asked again while held: the same rows";
    }
    EXPECT_TRUE(made.expired()) << "nobody holds the rows: nothing of them stays";

    const SharedList<NotionListItem> before = model.notionTasks();
    runTask(service.create(draft(QStringLiteral("Two"))));
    // There is no backend in this test, so the call amounts to a refresh that publishes the second
    // record.
    runTask(model.reconcileCloud(false));
    const SharedList<NotionListItem> after = model.notionTasks();
    EXPECT_NE(after.revision(), before.revision()) << "changed records make new rows";
    EXPECT_EQ(after.size(), 2u);
    // Lists already handed out do not change under their holder: the old one still has 1 row while
    // the new one has 2.
    EXPECT_EQ(before.size(), 1u) << "a holder keeps the rows it was given";
}

TEST(AppModelProjection, reconciliationLinksRecordsAndReportsChanges)
{
    ModelFixture f;
    f.connectNotion();
    AppModel& model = f.build();
    const UserAccount user = account(1);
    f.signedInLoad(user);
    CloudRecordService service(f.accountStore(user), f.clock, f.uuids);
    runTask(service.create(draft(QStringLiteral("To mirror"))));
    // Notion reports no pages at all, so the record has no counterpart and must be delivered. The
    // reference scripted next is the answer to that delivery, and its id has to end up on the
    // record.
    f.notion->fetchResults.always({});
    f.notion->deliverResults.push(NotionPageReference{QStringLiteral("0123456789abcdef0123456789abcdef"), std::nullopt});
    runTask(model.syncNow());
    // Storing the page id changes the record, which calls for a second pass. A successful pass
    // normally clears the status, so this text has to survive it.
    EXPECT_EQ(f.status(), QStringLiteral("TackTrove changes cascaded to Notion.")) << "the second pass keeps the text";
    ASSERT_EQ(model.cloudRecords().size(), 1u);
    EXPECT_EQ(model.cloudRecords()[0].record.notionPageID, QStringLiteral("0123456789abcdef0123456789abcdef"));
}

TEST(AppModelProjection, failedReconciliationIsReportedWithItsCause)
{
    ModelFixture f;
    f.connectNotion();
    AppModel& model = f.build();
    f.signedInLoad(account(1));
    // Scripted after sign-in, so attachment went through and the failure belongs to syncNow(). The
    // account's own sync still works, which is why the message speaks of the two sides separately.
    f.notion->fetchResults.alwaysFail(OrlinError::transportFailure(QStringLiteral("x")));
    runTask(model.syncNow());
    EXPECT_EQ(f.status(), QStringLiteral("TackTrove is safe in the Cloud, but Notion reconciliation failed: ") +
                              OrlinError::transportFailure(QStringLiteral("x")).errorDescription());
}

TEST(AppModelConnection, provisioningTextsAndTheSavedToken)
{
    ModelFixture f;
    AppModel& model = f.build();
    // A token of blanks counts as empty, and an empty one stands for the saved token. None is
    // saved yet, so the call ends with credentialNotFound and must not leave the model busy.
    EXPECT_FALSE(runTask(model.provisionConnection(QStringLiteral("   "), QStringLiteral("parent"))));
    EXPECT_EQ(f.status(), OrlinError::credentialNotFound().errorDescription());
    EXPECT_FALSE(model.isBusy());

    f.notion->provisionResults.push(destinationSet());
    // The blanks around the token are cut off before it is used and saved. The later call that
    // reuses it sees plain secret_token.
    EXPECT_TRUE(runTask(model.provisionConnection(QStringLiteral(" secret_token "), QStringLiteral("parent"))));
    EXPECT_EQ(f.status(), QStringLiteral("Created or connected Tasks and Bookmarks."));
    EXPECT_EQ(model.destinations(), destinationSet());
    EXPECT_TRUE(model.hasToken());

    // An empty token now reuses the saved one.
    f.notion->provisionResults.push(destinationSet());
    EXPECT_TRUE(runTask(model.provisionConnection(QString(), QStringLiteral("parent"))));
    EXPECT_EQ(f.notion->calls(Requirement::provisionDestinations).back().token, QStringLiteral("secret_token"));

    // Removing the connection clears the destinations along with the token, so a later
    // loadLibrary() has nothing to ask for.
    runTask(model.removeConnection());
    EXPECT_EQ(f.status(), QStringLiteral("Notion connection removed."));
    EXPECT_FALSE(model.destinations());
    EXPECT_FALSE(model.hasToken()) << "no usable token is left behind";
}

} // namespace
} // namespace tt::test
