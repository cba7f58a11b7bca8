/*
 * Drives AppModel through ModelFixture, whose fakes stand in for the settings, the stores, the
 * sign-in client, the transport and the clock. A test fills the fixture, calls build() to
 * construct the model over it, runs the model's tasks to their end with runTask() or
 * signedInLoad(), and then reads both the model and the fakes. Settings have to be in place before
 * build(), because construction reads them; stores and scripted answers may still change
 * afterwards, since load() and refresh() read them when they run. Signing in attaches an account,
 * and that account's store then feeds the published records and captures.
 */
#include "app_model_fixture.h"

#include "core/json/json.h"
#include "support/fake_desktop_accessibility.h"

namespace tt::test {
namespace {

// ---------------------------------------------------------------- construction

TEST(AppModelConstruction, withoutSavedSettings)
{
    ModelFixture f;
    // No setting was written, so each getter below shows the value used when its key is absent.
    // Cloud sync is the switch that defaults to on, while the agent API defaults to off.
    AppModel& model = f.build();
    EXPECT_EQ(model.presentationMode(), OrlinPresentationMode::medium);
    EXPECT_EQ(model.agentStartChoice(AIProviderKind::claude), QStringLiteral("desktopCode"));
    EXPECT_FALSE(model.agentAPIEnabled());
    EXPECT_TRUE(model.cloudSyncEnabled());
    EXPECT_EQ(model.workspacePath(AIProviderKind::codex), QString());
    EXPECT_EQ(model.workspacePath(AIProviderKind::claude), QString());
    // The model starts as restoring, not signed out: whether a session exists is known once load()
    // has looked for one.
    EXPECT_EQ(model.authenticationState(), AuthenticationState::restoring());
    EXPECT_EQ(model.shortcut(), GlobalShortcut::defaultShortcut());
    EXPECT_FALSE(model.statusMessage());
    EXPECT_FALSE(model.hasAttachedAccount());
    EXPECT_EQ(f.captureStore->loadCount, 0) << "construction reads no store";
}

TEST(AppModelConstruction, readsTheSavedSettings)
{
    struct Case {
        const char* name;
        // Written to the settings before the model is built. The fields after it are the values
        // the getters must then return, including the defaults of keys the case leaves out.
        std::vector<std::pair<QString, QVariant>> values;
        OrlinPresentationMode mode;
        QString destination;
        bool cloudSync;
        bool agentAPI;
        QString codexPath;
        QString claudePath;
    };
    // A text that differs in case counts as unknown and gives the default, so "Maximum" yields
    // medium and "Cowork" yields desktopCode. An empty Claude path counts as unset and takes the
    // Codex path, here /work/a for both providers.
    const std::vector<Case> cases = {
        {"mini and cowork", {{"orlin.presentationMode", "mini"}, {"orlin.claudeDestination", "cowork"}},
         OrlinPresentationMode::mini, QStringLiteral("cowork"), true, false, "", ""},
        {"texts match exactly", {{"orlin.presentationMode", "Maximum"}, {"orlin.claudeDestination", "Cowork"}},
         OrlinPresentationMode::medium, QStringLiteral("desktopCode"), true, false, "", ""},
        {"switches", {{"orlin.cloudSyncEnabled", false}, {"orlin.agentAPIEnabled", true}},
         OrlinPresentationMode::medium, QStringLiteral("desktopCode"), false, true, "", ""},
        {"empty Claude path falls back to Codex",
         {{"orlin.codexWorkspacePath", "/work/a"}, {"orlin.claudeWorkspacePath", ""}},
         OrlinPresentationMode::medium, QStringLiteral("desktopCode"), true, false, "/work/a", "/work/a"},
        {"own Claude path", {{"orlin.codexWorkspacePath", "/work/a"}, {"orlin.claudeWorkspacePath", "/work/b"}},
         OrlinPresentationMode::maximum, QStringLiteral("desktopCode"), true, false, "/work/a", "/work/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture f;
        // The settings go in before build(), since the getters are checked straight after
        // construction with no load in between.
        for (const auto& [key, value] : c.values)
            f.defaults->setValue(key, value);
        // The last case expects maximum, but its value list holds just the two paths, so the mode
        // is added here. The comparison is by the case's name: rename the case and this text has
        // to follow, or the mode stays medium.
        if (QString(c.name) == "own Claude path")
            f.defaults->setValue(QStringLiteral("orlin.presentationMode"), QStringLiteral("maximum"));
        AppModel& model = f.build();
        EXPECT_EQ(model.presentationMode(), c.mode);
        EXPECT_EQ(model.agentStartChoice(AIProviderKind::claude), c.destination);
        EXPECT_EQ(model.cloudSyncEnabled(), c.cloudSync);
        EXPECT_EQ(model.agentAPIEnabled(), c.agentAPI);
        EXPECT_EQ(model.workspacePath(AIProviderKind::codex), c.codexPath);
        EXPECT_EQ(model.workspacePath(AIProviderKind::claude), c.claudePath);
    }
}

TEST(AppModelConstruction, cloudSyncSwitchComesBackWhenTheKeyIsRemoved)
{
    ModelFixture f;
    f.defaults->setValue(QStringLiteral("orlin.cloudSyncEnabled"), false);
    EXPECT_FALSE(f.build().cloudSyncEnabled());
    // Removing the key differs from storing false: an absent key means on. The second build()
    // reads the same settings again, so the model must not write the old value back under that
    // key.
    f.defaults->remove(QStringLiteral("orlin.cloudSyncEnabled"));
    EXPECT_TRUE(f.build().cloudSyncEnabled());
}

TEST(AppModelConstruction, codexProjectsStartWithTheSavedFolder)
{
    ModelFixture f;
    const QString folder = f.dir.filePath(QStringLiteral("project"));
    // The folder is really created, so the result does not hang on how a saved path without a
    // directory is treated.
    QDir().mkpath(folder);
    f.defaults->setValue(QStringLiteral("orlin.codexWorkspacePath"), folder);
    AppModel& model = f.build();
    ASSERT_EQ(model.workspaceFolders().size(), 1u);
    EXPECT_EQ(model.workspaceFolders()[0].path(), folder);
}

// ---------------------------------------------------------------- status line

TEST(AppModelSafeMessage, fixedTextsOfTheTwoEnumerationsOtherwiseTheDefault)
{
    // safeMessage() takes an exception_ptr, so each error is wrapped as it would arrive from a
    // catch block. Errors of these two kinds carry fixed texts that may be shown as they are.
    EXPECT_EQ(AppModel::safeMessage(std::make_exception_ptr(CommercialError::invalidRecord())),
              QStringLiteral("The record is incomplete or too large to save."));
    EXPECT_EQ(AppModel::safeMessage(std::make_exception_ptr(CommercialError::providerNotSelected())),
              QStringLiteral("Choose Claude or Codex before starting an AI task."));
    EXPECT_EQ(AppModel::safeMessage(std::make_exception_ptr(OrlinError::invalidTitle())),
              OrlinError::invalidTitle().errorDescription());
    const QString fallback =
        QStringLiteral("TackTrove could not complete that action. Your saved captures were not removed.");
    // The text of a foreign exception can hold private details, so what() must not reach the
    // status line. Here "socket closed: secret" is replaced as a whole by the fallback. The
    // program's own DecodingError gets the same treatment.
    EXPECT_EQ(AppModel::safeMessage(std::make_exception_ptr(std::runtime_error("socket closed: secret"))), fallback);
    EXPECT_EQ(AppModel::safeMessage(std::make_exception_ptr(json::DecodingError(QStringLiteral("bad"), {}))),
              fallback);
}

TEST(AppModelShortcut, statusTextsOfApplyShortcut)
{
    ModelFixture f;
    AppModel& model = f.build();

    // Applying without setting anything first grabs the default shortcut. Its being held is what
    // the refused attempt below is measured against.
    model.applyShortcut();
    EXPECT_EQ(f.status(), QStringLiteral("Shortcut set to Ctrl+Alt+C."));
    EXPECT_EQ(f.grabs->held, GlobalShortcut::defaultShortcut());

    // Option and Shift alone do not satisfy the rule, so applyShortcut() has to turn this one down
    // before it gives up the grab it already holds.
    GlobalShortcut noCommand;
    noCommand.command = false;
    noCommand.option = true;
    noCommand.shift = true;
    model.setShortcut(noCommand);
    model.applyShortcut();
    EXPECT_EQ(f.status(), QStringLiteral("A shortcut must include Ctrl or Super."));
    EXPECT_EQ(f.grabs->held, GlobalShortcut::defaultShortcut()) << "the previous one stays active";

    GlobalShortcut taken;
    taken.keyLabel = QStringLiteral("K");
    taken.control = true;
    model.setShortcut(taken);
    // This shortcut includes Ctrl and so passes the rule. The refusal now comes from the grab
    // itself, which is why the text differs from the one above.
    f.grabs->refuses = true;
    model.applyShortcut();
    EXPECT_EQ(f.status(), QStringLiteral("That shortcut is already in use. Choose another."));
}

TEST(AppModelAccessibility, trustIsTheDesktopsAccessibilitySwitch)
{
    auto desktop = std::make_shared<FakeDesktopAccessibility>();
    DesktopAccessibilityTrust trust(desktop);
    EXPECT_FALSE(trust.isTrusted()) << "a desktop that does not answer grants nothing";
    desktop->enabled = false;
    EXPECT_FALSE(trust.isTrusted());

    // A prompt tries to turn the desktop's switch on. When the desktop refuses, trust stays false
    // and nothing is remembered as granted, so the next prompt has to try again.
    desktop->refuses = true;
    trust.promptForTrust();
    EXPECT_FALSE(trust.isTrusted());
    desktop->refuses = false;
    trust.promptForTrust();
    EXPECT_TRUE(trust.isTrusted());
    // Three prompts, two sets: the refused attempt counts as one, the successful one as two, and
    // this third prompt finds the switch on and leaves it alone.
    trust.promptForTrust();
    EXPECT_EQ(desktop->sets, 2) << "asking again while on changes nothing";
}

TEST(AppModelAccessibility, requestReportsTheTrustState)
{
    ModelFixture f;
    AppModel& model = f.build();
    model.requestAccessibilityPermission();
    EXPECT_EQ(f.accessibility->prompts, 1);
    EXPECT_FALSE(model.accessibilityGranted());
    EXPECT_EQ(f.status(), QStringLiteral("Grant access in the desktop\u2019s settings, then return to TackTrove."));

    // The prompt alone does not change the model's answer; the state is read again on each
    // request. The first request therefore reports what to do, and the second, after access was
    // given, reports success.
    f.accessibility->trusted = true;
    model.requestAccessibilityPermission();
    EXPECT_TRUE(model.accessibilityGranted());
    EXPECT_EQ(f.status(), QStringLiteral("Accessibility access is enabled."));
}

TEST(AppModelPublishing, everyAssignmentIsAnnouncedBeforeItIsStored)
{
    ModelFixture f;
    AppModel& model = f.build();
    std::vector<std::optional<QString>> seenOnWillChange;
    // The slot reads the model while the signal is being sent, so it records the old value if the
    // signal comes first and the new one if it comes late.
    QObject::connect(&model, &AppModel::willChange, [&] { seenOnWillChange.push_back(model.statusMessage()); });
    model.requestAccessibilityPermission();
    // One request assigns at least two published values, the granted flag and the status text. If
    // the text were stored before its signal, the last reading would hold it and not be empty.
    ASSERT_GE(seenOnWillChange.size(), 2u);
    EXPECT_FALSE(seenOnWillChange.back()) << "the will-change signal came after the value was stored";
}

// ---------------------------------------------------------------- loading

TEST(AppModelLoad, withoutASignInEmptiesTheListsAndRunsNothingElse)
{
    ModelFixture f;
    f.captureStore->document.destinations = destinationSet();
    Capture stale;
    stale.id = SequentialUUIDs::nth(99);
    // A capture left in delivering looks like a delivery that was cut short. Together with the
    // stored destinations it gives recovery and refresh something visible to do, so the checks
    // below can tell that neither ran.
    stale.delivery = DeliveryState::delivering;
    f.captureStore->document.captures.push_back(stale);
    AppModel& model = f.build();
    runTask(model.load());
    EXPECT_EQ(model.authenticationState(), AuthenticationState::signedOut());
    EXPECT_TRUE(model.captures().empty());
    EXPECT_TRUE(model.notionTasks().empty());
    EXPECT_FALSE(model.destinations()) << "no refresh runs while signed out";
    EXPECT_EQ(f.captureStore->document.captures[0].delivery, DeliveryState::delivering)
        << "no delivery recovery while signed out";
    EXPECT_FALSE(model.hasAttachedAccount());
}

TEST(AppModelLoad, signedInAttachesRecoversRefreshesAndSyncs)
{
    ModelFixture f;
    f.captureStore->document.destinations = destinationSet();
    Capture stale;
    stale.id = SequentialUUIDs::nth(99);
    stale.title = QStringLiteral("Old");
    // The same interrupted delivery as in the signed-out test. This time load() must put it back
    // to pending in the store, so that it can be delivered again.
    stale.delivery = DeliveryState::delivering;
    f.captureStore->document.captures.push_back(stale);
    AppModel& model = f.build();
    const UserAccount user = account(1);
    f.signedInLoad(user);

    EXPECT_EQ(model.authenticationState(), AuthenticationState::authenticated(user));
    EXPECT_EQ(model.attachedAccountID(), user.id);
    EXPECT_EQ(model.destinations(), destinationSet());
    EXPECT_EQ(f.captureStore->document.captures[0].delivery, DeliveryState::pending);
    EXPECT_EQ(f.transport->pulledAfter.size(), 1u) << "attachment runs one forced pass";
    EXPECT_TRUE(model.isObservingChangeHints());
    // The stale capture lives in the local store and the account has no migration receipt, so it
    // is also what the import offer counts: one capture, one record to import.
    EXPECT_TRUE(model.showsLegacyImport());
    EXPECT_EQ(model.legacyImportCount(), 1);
    EXPECT_EQ(model.activeAIProvider(), AIProviderKind::none);
    EXPECT_TRUE(model.aiProviderAvailability().contains(AIProviderKind::codex));
}

TEST(AppModelLoad, secondLoadKeepsTheAttachedAccount)
{
    ModelFixture f;
    AppModel& model = f.build();
    f.signedInLoad(account(1));
    ASSERT_EQ(f.accountStoresMade, 1);
    // Taken after the first load, so the comparison below covers the second load alone and does
    // not depend on how many pulls attaching needed.
    const auto pulls = f.transport->pulledAfter.size();

    // The destinations appear in the store between the two loads. They can reach the model through
    // a refresh only, which proves that the second load still refreshes though it attaches
    // nothing.
    f.captureStore->document.destinations = destinationSet();
    runTask(model.load());
    EXPECT_EQ(f.accountStoresMade, 1) << "no new account objects";
    EXPECT_EQ(f.transport->pulledAfter.size(), pulls) << "no second forced pass";
    EXPECT_EQ(model.destinations(), destinationSet()) << "refresh runs again";
}

TEST(AppModelLoad, failedRecoveryShowsTheSafeMessageAndKeepsTheAccount)
{
    ModelFixture f;
    AppModel& model = f.build();
    f.authClient->storedSession = account(1);
    // The first load is the legacy count of attachment, the second the
    // recovery.
    f.captureStore->loadFailures.pushSuccess();
    // The answers are used in order, one for each load of the store. Another load added before
    // recovery would shift this error onto the wrong step.
    f.captureStore->loadFailures.pushError(OrlinError::storeCorrupted());
    runTask(model.load());
    EXPECT_EQ(f.status(), OrlinError::storeCorrupted().errorDescription());
    // Attachment was finished before recovery failed, so the failure costs the user a message and
    // not the account.
    EXPECT_TRUE(model.hasAttachedAccount());
}

TEST(AppModelAttach, legacyImportOffer)
{
    struct Case {
        const char* name;
        int captures;
        bool receipt;
        bool offered;
    };
    // The offer needs both a capture and the absence of a receipt. The count ignores the receipt:
    // three captures with a receipt still give a count of 3, but no offer.
    for (const Case& c : std::vector<Case>{{"three, no receipt", 3, false, true},
                                           {"three with receipt", 3, true, false},
                                           {"none", 0, false, false},
                                           {"none with receipt", 0, true, false}}) {
        SCOPED_TRACE(c.name);
        ModelFixture f;
        for (int i = 0; i < c.captures; ++i) {
            Capture capture;
            capture.id = SequentialUUIDs::nth(100 + i);
            capture.title = QStringLiteral("C%1").arg(i);
            f.captureStore->document.captures.push_back(capture);
        }
        const UserAccount user = account(1);
        if (c.receipt) {
            LegacyMigrationReceipt receipt;
            receipt.accountID = user.id;
            // The checksum is filler and matches no captures; it is the presence of a receipt for
            // this account that withdraws the offer.
            receipt.sourceChecksum = QString(64, QLatin1Char('a'));
            receipt.startedAt = f.clock->now();
            f.accountStore(user)->document.migrationReceipt = receipt;
        }
        AppModel& model = f.build();
        f.signedInLoad(user);
        EXPECT_EQ(model.showsLegacyImport(), c.offered);
        EXPECT_EQ(model.legacyImportCount(), c.captures);
    }
}

TEST(AppModelAttach, withoutABackendNoSyncEngineButRecordsStillLoad)
{
    ModelFixture f;
    const UserAccount user = account(1);
    {
        auto store = f.accountStore(user);
        // One record created through the record service of the store itself.
        CloudRecordService service(store, f.clock, f.uuids);
        runTask(service.create(draft(QStringLiteral("Local"))));
    }
    // Passing false builds the model without a backend. Attaching must then do without change
    // hints and pulls, yet still read the account's store, where the record was put beforehand.
    AppModel& model = f.build(false);
    f.signedInLoad(user);
    EXPECT_FALSE(model.isObservingChangeHints());
    EXPECT_TRUE(f.transport->pulledAfter.empty());
    ASSERT_EQ(model.cloudRecords().size(), 1u);
    ASSERT_EQ(model.captures().size(), 1u);
    EXPECT_EQ(model.captures()[0].title, QStringLiteral("Local"));
    EXPECT_FALSE(model.isSyncedToCloud());
}

TEST(AppModelRefresh, publishesOpenConflictsOnlyAndHidesTombstones)
{
    ModelFixture f;
    const UserAccount user = account(1);
    auto store = f.accountStore(user);
    CloudRecordService service(store, f.clock, f.uuids);
    const auto kept = runTask(service.create(draft(QStringLiteral("Kept"))));
    const auto gone = runTask(service.create(draft(QStringLiteral("Gone"))));
    // A deleted record stays in the store as a tombstone, so hiding it is the work of refresh()
    // and not of the store.
    runTask(service.deleteRecord(gone.record.id));
    // One conflict for each resolution, all on the same live record, so the resolution is the only
    // thing that can decide which of the four is published.
    for (ConflictResolution resolution : {ConflictResolution::unresolved, ConflictResolution::keepServer,
                                          ConflictResolution::restoreLocal, ConflictResolution::merged}) {
        SynchronizationConflict conflict;
        conflict.id = f.uuids->makeUUID();
        conflict.recordID = kept.record.id;
        conflict.localCandidate = kept.record;
        conflict.serverCandidate = kept.record;
        conflict.detectedAt = f.clock->now();
        conflict.resolution = resolution;
        store->document.conflicts.push_back(conflict);
    }
    AppModel& model = f.build(false);
    f.signedInLoad(user);
    ASSERT_EQ(model.syncConflicts().size(), 1u);
    EXPECT_EQ(model.syncConflicts()[0].resolution, ConflictResolution::unresolved);
    ASSERT_EQ(model.cloudRecords().size(), 1u);
    EXPECT_EQ(model.cloudRecords()[0].record.id, kept.record.id);
    ASSERT_EQ(model.captures().size(), 1u);
    EXPECT_EQ(model.captures()[0].id, kept.record.id);
}

TEST(AppModelRefresh, withoutAnAccountCapturesStayEmpty)
{
    ModelFixture f;
    Capture capture;
    capture.id = SequentialUUIDs::nth(50);
    capture.title = QStringLiteral("Local only");
    f.captureStore->document.captures.push_back(capture);
    f.captureStore->document.destinations = destinationSet();
    AppModel& model = f.build();
    // Refresh is run without any load, so no account is attached. Destinations come from the local
    // store and are published, while the list of captures is fed by the account's records and must
    // not fall back to local ones.
    runTask(model.refresh());
    EXPECT_TRUE(model.captures().empty());
    EXPECT_EQ(model.destinations(), destinationSet());
}

TEST(AppModelAttach, switchingAccountsDropsTheFirstAccountsState)
{
    ModelFixture f;
    const UserAccount first = account(1);
    const UserAccount second = account(2);
    {
        CloudRecordService service(f.accountStore(first), f.clock, f.uuids);
        runTask(service.create(draft(QStringLiteral("First's"))));
    }
    AppModel& model = f.build(false);
    std::vector<std::pair<bool, std::optional<QString>>> agentAPICalls;
    // Records each configuration the model announces, so the last entry shows what the owner of
    // the agent API was finally told.
    model.onAgentAPIConfigurationChanged = [&](bool enabled, std::optional<QString> token) {
        agentAPICalls.emplace_back(enabled, token);
    };
    f.signedInLoad(first);
    ASSERT_EQ(model.cloudRecords().size(), 1u);
    // Marks the agent API as running for the first account. Otherwise the check that switching
    // stops it would pass without anything having been stopped.
    model.setAgentAPIState(true, std::nullopt);

    bool sawEmptyBeforeSecond = false;
    // Looks at the model from inside its own signal: once the second account is attached, a view
    // must be able to see the list without the first account's record.
    QObject::connect(&model, &AppModel::changed, [&] {
        if (model.attachedAccountID() == second.id && model.cloudRecords().empty())
            sawEmptyBeforeSecond = true;
    });
    f.signedInLoad(second);
    EXPECT_EQ(model.attachedAccountID(), second.id);
    EXPECT_TRUE(model.cloudRecords().empty());
    EXPECT_FALSE(model.agentAPIIsRunning());
    ASSERT_FALSE(agentAPICalls.empty());
    EXPECT_EQ(agentAPICalls.back(), std::make_pair(false, std::optional<QString>()));
    EXPECT_TRUE(sawEmptyBeforeSecond);
}

} // namespace
} // namespace tt::test

namespace tt::test {
namespace {

TEST(AppModelAttach, aSignInDuringAnotherAttachmentWins)
{
    ModelFixture f;
    const UserAccount first = account(1);
    const UserAccount second = account(2);
    // Each account gets a record with its own title, so the rows at the end tell whose data was
    // published last.
    for (const auto& [user, title] : {std::pair{first, QStringLiteral("First's")}, std::pair{second, QStringLiteral("Second's")}}) {
        CloudRecordService service(f.accountStore(user), f.clock, f.uuids);
        runTask(service.create(draft(title)));
    }
    AppModel& model = f.build();
    f.authClient->storedSession = first;
    f.transport->holdNextPull();
    auto loading = model.load();
    // The sign-in has to arrive while the first attachment is stuck in its pull. Without waiting
    // for the hold it could come too early, and there would be no overlap to test.
    ASSERT_TRUE(settle([&] { return f.transport->isHolding(); }));

    f.authClient->signInAnswers.push(second);
    runTask(model.signIn(QStringLiteral("user2@example.com"), QStringLiteral("password")));
    // The first account's pull is let go after the second sign-in is complete, so its late result
    // arrives when another account is attached. It must be dropped there and not published over
    // the second one's rows.
    f.transport->release();
    runTask(std::move(loading));

    EXPECT_EQ(model.attachedAccountID(), second.id);
    ASSERT_EQ(model.cloudRecords().size(), 1u);
    EXPECT_EQ(model.cloudRecords()[0].record.title, QStringLiteral("Second's"));
    ASSERT_EQ(model.notionTasks().size(), 1u);
    EXPECT_EQ(model.notionTasks()[0].title, QStringLiteral("Second's"));
}

} // namespace
} // namespace tt::test
