// Two application models with homes of their own, signed in to one account
// over the loopback backend, through a bounded run of captures, edits,
// deletions and synchronisations while the backend drops connections,
// answers 5xx and 429, never answers, and one of them switches to another
// account in the middle of a pass. At the end both homes hold what the
// backend holds, every acknowledged record exists once, every conflict the
// backend answered is shown, and no account's records are in the other's
// store.

#include "app/model/app_model.h"
#include "app/shell/model_environment.h"
#include "cloud/cloud_fakes.h"
#include "cloud/supabase_authentication_client.h"
#include "cloud/supabase_record_client.h"
#include "core/agents/codex_task_coordinator.h"
#include "core/library/library_service.h"
#include "core/persistence/account_file_store.h"
#include "core/persistence/settings_user_defaults.h"
#include "core/persistence/task_attachment_store.h"
#include "core/services/authentication_service.h"
#include "core/services/capture_service.h"
#include "core/services/delivery_coordinator.h"
#include "core/services/settings_service.h"
#include "core/services/system_date_provider.h"
#include "core/services/system_uuid_provider.h"
#include "core/text/uuid.h"
#include "fake_claude_coordinator.h"
#include "support/fake_backend.h"
#include "support/fake_record_backend.h"
#include "support/in_memory_capture_repository.h"
#include "support/in_memory_credential_store.h"
#include "support/run_task.h"
#include "support/scripted_notion_service.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>

namespace tt::test {
namespace {

using Fault = FakeRecordBackend::Fault;

const QString kPassword = QStringLiteral("chaos password");

// One installation: its own keyring, settings, stores and model.
struct Home {
    QString name; // sent as the "apikey" header, which tells the homes apart
    // Holds the settings files, the account stores and the attachments. It is declared before
    // `model` and so destroyed after it, which keeps the folder in place for as long as the model
    // lives.
    QTemporaryDir dir;
    std::shared_ptr<SupabaseAuthenticationClient> auth;
    std::unique_ptr<AppModel> model;
    // One store for each account this home has opened. The test reads through the same objects as
    // the model, and a missing entry proves that the home never opened that account.
    std::map<QUuid, std::shared_ptr<AccountFileStore>> stores;

    Home(QString homeName, const QString& projectURL) : name(std::move(homeName))
    {
        CloudConfiguration configuration{*Url::parse(projectURL), name,
                                         *Url::parse(CloudConfiguration::defaultCallbackURL()),
                                         CloudConfiguration::defaultEnvironment()};
        auto clock = std::make_shared<SystemDateProvider>();
        auth = std::make_shared<SupabaseAuthenticationClient>(
            configuration, SupabaseAuthenticationClient::Collaborators{
                               std::make_shared<InMemorySessionStorage>(),
                               std::make_shared<SettingsUserDefaults>(dir.filePath(QStringLiteral("recovery.ini"))),
                               std::make_shared<RecordingUrlOpener>(), clock, nullptr});
        // Short, because each `timeOut` fault costs the home this whole second. It must stay well
        // above `slowAnswerDelay`: a slow answer of 150 ms is to arrive late, not to fail. The
        // record transport below uses the same client, so the limit holds for its requests too.
        auth->client()->setRequestTimeout(std::chrono::milliseconds(1000));
        // The test drops the change feed again and again, and a longer pause would leave the homes
        // without hints for much of the run.
        auth->client()->setRealtimeReconnectDelay(std::chrono::milliseconds(20));
        auto authentication = std::make_shared<AuthenticationService>(auth);
        auto transport = std::make_shared<SupabaseRecordClient>(auth->client());

        auto captureStore = std::make_shared<InMemoryCaptureRepository>();
        auto notionToken = std::make_shared<InMemoryCredentialStore>();
        auto notion = std::make_shared<ScriptedNotionService>();
        auto uuids = std::make_shared<SystemUUIDProvider>();
        auto captureService = std::make_shared<CaptureService>(captureStore, notionToken, notion, clock, uuids);
        auto settingsService = std::make_shared<SettingsService>(captureStore, notionToken, notion);
        auto libraryService = std::make_shared<LibraryService>(captureStore, notionToken, notion, QTimeZone::utc());
        auto deliveryCoordinator = std::make_shared<DeliveryCoordinator>(captureStore, captureService);

        AppModelEnvironment environment;
        environment.defaults = std::make_shared<SettingsUserDefaults>(dir.filePath(QStringLiteral("defaults.ini")));
        // Returns the same store when an account is attached again, so A's records and unsent
        // mutations are found after the switch to B and back. The function keeps `this`, so a
        // `Home` must stay at the address where it was built.
        environment.makeAccountRepository = [this](QUuid id) -> std::shared_ptr<AccountRecordRepository> {
            auto& store = stores[id];
            if (!store)
                store = std::make_shared<AccountFileStore>(id, dir.filePath(QStringLiteral("accounts")));
            return store;
        };
        environment.taskAttachmentStore = std::make_shared<TaskAttachmentStore>(dir.filePath(QStringLiteral("attachments")));
        environment.agentAPICredentialStore = std::make_shared<InMemoryCredentialStore>();
        // Both search roots for the Codex program point to this empty folder, so that a copy
        // installed on the machine is not picked up through them.
        const QString noApps = dir.filePath(QStringLiteral("no-apps"));
        QDir().mkpath(noApps);
        auto defaults = environment.defaults;
        ProgramAgentParts agents;
        agents.makeCodexCoordinator = [defaults, noApps](QObject* parent) {
            CodexExecutableLocator::SearchRoots roots;
            roots.applicationFolders = {noApps};
            roots.pathFolders = {noApps};
            return new CodexTaskCoordinator(defaults, roots, parent);
        };
        agents.claude = std::make_shared<FakeClaudeCoordinator>();
        environment.openURL = [](const QUrl&) {};
        environment.writeClipboard = [](const QString&) {};
        environment.libraryReloadDelay = std::chrono::milliseconds(0);
        model = std::make_unique<AppModel>(captureStore, captureService, settingsService, libraryService,
                                           deliveryCoordinator, nullptr, authentication, transport,
                                           shell::completedModelEnvironment(environment, {}, agents));
    }

    // Both halves are needed: a synchronisation pass can run with no job queued, and a job can
    // wait while no pass runs.
    bool idle() const { return model->recordDeliveryQueue().jobCount() == 0 && !model->isCloudSyncing(); }

    // Reads what is stored and not what the model lists. `at` throws for an account this home
    // never opened, so no empty store is made by asking.
    AccountStoreDocument document(const QUuid& account) { return runTask(stores.at(account)->load()); }

    std::optional<NotionListItem> pick(std::mt19937& random) const
    {
        const auto& rows = model->notionTasks();
        // The check comes first because the remainder below would divide by zero on an empty list.
        if (rows.empty())
            return std::nullopt;
        // Hands out a copy, since the model may replace its list while the edit of this row is
        // running.
        return rows[random() % rows.size()];
    }

    // A row both homes list, the same record in each.
    std::optional<NotionListItem> pickShared(const Home& other, std::mt19937& random) const
    {
        // Gathers the common rows before drawing, so that a draw fails only when the homes share
        // nothing, and each shared row has a place in the draw.
        std::vector<NotionListItem> shared;
        for (const NotionListItem& row : model->notionTasks())
            if (std::any_of(other.model->notionTasks().begin(), other.model->notionTasks().end(),
                            [&](const NotionListItem& theirs) { return theirs.id == row.id; }))
                shared.push_back(row);
        if (shared.empty())
            return std::nullopt;
        return shared[random() % shared.size()];
    }
};

// What a record is, for comparing copies.
struct Shape {
    // Part of the comparison, so a copy with the right title and priority but an older version
    // still counts as different.
    qint64 version = 0;
    bool deleted = false;
    QString title;
    bool done = false;
    std::optional<TaskPriority> priority;
    bool operator==(const Shape&) const = default;
};

Shape shapeOf(const CloudRecord& record)
{
    // Only whether a record is deleted is kept, not when, so two copies with different deletion
    // times are equal here.
    return {record.version, record.deletedAt.has_value(), record.title, record.isDone(), record.priority};
}

std::map<QUuid, Shape> serverShapes(const FakeRecordBackend& server, const QUuid& account)
{
    // Rows go through the client's own parser, which puts the backend's side into the same form as
    // the stored records before the two are compared.
    std::map<QUuid, Shape> result;
    for (const QJsonObject& row : server.rowsOf(account)) {
        const CloudRecord record = SupabaseRecordClient::recordFromRow(row);
        result[record.id] = shapeOf(record);
    }
    return result;
}

std::set<QUuid> conflictRecords(const std::vector<SynchronizationConflict>& conflicts)
{
    // A set, because a record may have met several conflicts and the question is only whether it
    // has one still open. Resolved conflicts are left out.
    std::set<QUuid> result;
    for (const SynchronizationConflict& conflict : conflicts)
        if (conflict.resolution == ConflictResolution::unresolved)
            result.insert(conflict.recordID);
    return result;
}

// Settles a home's background work (delivery jobs, passes after change
// hints) within a bound; whether they settled.
bool settleHomes(std::vector<Home*> homes, int milliseconds = 20000)
{
    return QTest::qWaitFor([&] { return std::all_of(homes.begin(), homes.end(), [](Home* h) { return h->idle(); }); },
                    milliseconds);
}

// The run has three parts: 70 steps under random faults, rounds of synchronisation without faults
// until the homes agree, and then the checks against the backend's rows. The sets filled during
// the steps say which records must exist at the end and which may be missing.
TEST(AppModelChaos, twoHomesOnOneAccountAgreeAfterABadDay)
{
    FakeBackend backend;
    FakeRecordBackend server(backend);
    const QString emailA = QStringLiteral("a@chaos.example");
    const QString emailB = QStringLiteral("b@chaos.example");
    const QUuid accountA = server.addAccount(emailA);
    const QUuid accountB = server.addAccount(emailB);

    // The faults have a generator of their own. How many requests are made depends on timing, and
    // with a shared generator each request would shift what the steps draw from `random`.
    std::mt19937 faultDice(20260305);
    bool faultsOn = true;
    QString slowPullFor; // the home whose next pull is answered late
    // Counts pulls by home, so that the account switch can tell when a new one has reached the
    // backend.
    std::map<QString, int> pullsSeen;
    server.slowAnswerDelay = std::chrono::milliseconds(150);
    server.faults = [&](const QString& client, const FakeHttpRequest& request) {
        const bool isPull = request.method == "GET";
        if (isPull)
            ++pullsSeen[client];
        // Comes before the dice, so the pull that the account switch waits for is answered late
        // but never dropped. The name is cleared at once, which makes this hold for a single pull.
        if (isPull && client == slowPullFor) {
            slowPullFor.clear();
            return Fault::slow;
        }
        if (!faultsOn)
            return Fault::none;
        // Ten of the 40 values are faults, so about one request in four goes wrong. Time-outs and
        // slow answers have one value each, the others two.
        switch (faultDice() % 40) {
        case 0:
        case 1:
            return Fault::drop;
        case 2:
        case 3:
            // The backend has done the work but the home hears nothing, just as with a plain drop.
            // The home must send again, and the check for titles filed twice shows whether that
            // was recognised as a repeat.
            return Fault::dropAfterWork;
        case 4:
        case 5:
            return Fault::serverError;
        case 6:
        case 7:
            return Fault::rateLimited;
        case 8:
            return Fault::timeOut;
        case 9:
            return Fault::slow;
        default:
            return Fault::none;
        }
    };

    // Declared after the backend and the fault function's variables, so the homes are gone before
    // anything their requests rely on.
    Home one(QStringLiteral("home-1"), backend.projectURL());
    Home two(QStringLiteral("home-2"), backend.projectURL());
    for (Home* home : {&one, &two}) {
        runTask(home->model->load());
        runTask(home->model->signIn(emailA, kPassword));
        ASSERT_EQ(home->model->attachedAccountID(), accountA);
    }

    std::mt19937 random(7);
    std::set<QUuid> acknowledgedA;
    std::set<QUuid> acknowledgedB;
    std::set<QUuid> deletedA; // a record deleted before it reached the backend never does
    std::map<QString, int> ran;
    // Shared by both homes, which makes each title unique in the whole run. `capture` finds the
    // new record by it, and the duplicate check at the end rests on it.
    int captureNumber = 0;

    const auto capture = [&](Home& home, std::set<QUuid>& acknowledged) {
        const QString title = QStringLiteral("%1 capture %2").arg(home.name).arg(++captureNumber);
        CaptureDraft draft;
        draft.title = title;
        draft.type = CaptureType::task;
        draft.source.applicationName = QStringLiteral("Safari");
        // Only a save that reported success counts as acknowledged. One that failed makes no
        // promise, so its record is not looked for later.
        if (!runTask(home.model->confirm(draft)))
            return;
        // `confirm` returns no id, so the record is found by its unique title in the list, which
        // must show it at once.
        for (const LocalRecordEnvelope& envelope : home.model->cloudRecords())
            if (envelope.record.title == title)
                acknowledged.insert(envelope.record.id);
        ++ran["captures"];
    };
    const auto priority = [&] { return TaskPriority(random() % 3); };

    // The account switch: B signs in on home two while a pull of A's pass
    // is on its way, files records, and A comes back.
    const auto switchAccounts = [&] {
        ++ran["account switches"];
        // Read before the pass starts; afterwards the pull might already be counted and the wait
        // below would look for one more.
        const int pullsBefore = pullsSeen[two.name];
        slowPullFor = two.name;
        // Started but not awaited, so that the pass is still under way when the account changes.
        auto pass = two.model->reconcileCloud(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return pullsSeen[two.name] > pullsBefore; }, 10000))
            << "A's pull reached the backend";
        // The pull was counted on arrival and its answer is held back for 150 ms, so the sign-out
        // falls between the request and its answer.
        runTask(two.model->signOut());
        runTask(two.model->signIn(emailB, kPassword));
        ASSERT_EQ(two.model->attachedAccountID(), accountB);
        capture(two, acknowledgedB);
        capture(two, acknowledgedB);
        runTask(two.model->syncNow());
        // A's old pass is run to its end while B is attached. If its late answer were stored under
        // the current account, A's records would turn up in B's store and fail the checks below.
        runTask(std::move(pass));
        // Gives B's records time to reach the backend before B signs out again.
        settleHomes({&two});
        runTask(two.model->signOut());
        runTask(two.model->signIn(emailA, kPassword));
        ASSERT_EQ(two.model->attachedAccountID(), accountA);
    };

    constexpr int kOperations = 70;
    for (int step = 0; step < kOperations; ++step) {
        // At fixed steps, so that both switches happen whatever the dice say. Each takes the place
        // of an ordinary step.
        if (step == 25 || step == 50) {
            switchAccounts();
            continue;
        }
        Home& home = random() % 2 ? one : two;
        // The branches below split 0 to 99 into 30 parts captures, 15 priority edits, 10 done
        // toggles, 7 deletions, 13 concurrent edits, 15 sync requests and 10 feed drops. A 50, for
        // example, toggles a row.
        const int dice = int(random() % 100);
        if (dice < 30) {
            capture(home, acknowledgedA);
        } else if (dice < 45) {
            if (const auto item = home.pick(random)) {
                runTask(home.model->updateTaskPriority(*item, priority()));
                ++ran["priority edits"];
            }
        } else if (dice < 55) {
            if (const auto item = home.pick(random)) {
                runTask(home.model->setDone(*item, !item->isDone));
                ++ran["done toggles"];
            }
        } else if (dice < 62) {
            if (const auto item = home.pick(random)) {
                runTask(home.model->deleteItem(*item));
                // Noted for the check of acknowledged records: if the deletion overtook the first
                // push, the backend has no row for this id, and that is no loss.
                deletedA.insert(QUuid(item->id));
                ++ran["deletions"];
            }
        } else if (dice < 75) {
            // The same record changed in both homes before either heard of
            // the other: one of them meets a conflict.
            if (const auto item = one.pickShared(two, random)) {
                // Both edits are called before either is run to its end, and they set different
                // priorities, so they cannot agree by chance.
                auto first = one.model->updateTaskPriority(*item, TaskPriority::high);
                auto second = two.model->updateTaskPriority(*item, TaskPriority::low);
                runTask(std::move(first));
                runTask(std::move(second));
                ++ran["concurrent edits"];
            }
        } else if (dice < 90) {
            runTask(home.model->syncNow());
            ++ran["sync requests"];
        } else {
            backend.closeRealtimeConnections();
            ++ran["feed drops"];
        }
        // Runs the event loop for a moment, so that deliveries and change hints of earlier steps
        // mix with the next ones.
        QTest::qWait(5);
    }

    // The bad day ends: everything is pushed and pulled once the backend
    // answers again.
    // A loaded machine may still make a request time out: a few more rounds
    // are allowed, and the checks below say what stayed apart.
    faultsOn = false;
    // Decides only whether another round is worth running. A record unknown to the backend is
    // passed over here; the checks after the rounds are the ones that judge it.
    const auto converged = [&] {
        const std::map<QUuid, Shape> expected = serverShapes(server, accountA);
        for (Home* home : {&one, &two}) {
            if (!home->idle())
                return false;
            const AccountStoreDocument document = home->document(accountA);
            if (!document.pendingMutations.empty())
                return false;
            for (const LocalRecordEnvelope& envelope : document.records)
                if (expected.contains(envelope.record.id) && shapeOf(envelope.record) != expected.at(envelope.record.id))
                    return false;
        }
        return true;
    };
    int finalRounds = 0;
    // At least two rounds, at most eight. Home one synchronises first, so what home two pushes in
    // round one may reach home one only in round two.
    for (; finalRounds < 8 && (finalRounds < 2 || !converged()); ++finalRounds) {
        settleHomes({&one, &two});
        for (Home* home : {&one, &two})
            runTask(home->model->syncNow());
    }
    settleHomes({&one, &two});

    // Both homes hold what the backend holds for A, and nothing is left to send.
    const std::map<QUuid, Shape> onServer = serverShapes(server, accountA);
    for (Home* home : {&one, &two}) {
        SCOPED_TRACE(home->name.toStdString());
        ASSERT_TRUE(home->idle());
        ASSERT_EQ(home->model->attachedAccountID(), accountA);
        const AccountStoreDocument document = home->document(accountA);
        EXPECT_TRUE(document.pendingMutations.empty());
        // Holds only the records the backend also has. Comparing the whole maps then finds
        // differing copies as well as rows that this home lacks.
        std::map<QUuid, Shape> stored;
        for (const LocalRecordEnvelope& envelope : document.records) {
            EXPECT_EQ(envelope.record.ownerID, accountA) << "another account's record in A's store";
            if (onServer.contains(envelope.record.id))
                stored[envelope.record.id] = shapeOf(envelope.record);
            else
                EXPECT_TRUE(envelope.record.deletedAt) << "a live record the backend never got";
        }
        EXPECT_EQ(stored, onServer);
        for (const QUuid& id : acknowledgedB)
            EXPECT_FALSE(std::any_of(document.records.begin(), document.records.end(),
                                     [&](const LocalRecordEnvelope& e) { return e.record.id == id; }));

        // Every conflict the backend answered this home is shown (a deletion
        // of a row deleted already leaves nothing to decide).
        std::set<QUuid> answered;
        // Conflicts are counted for the home that was answered, as the other one may never have
        // heard of them. This is why each home sends its name with its requests.
        for (const auto& conflict : server.conflictsAnswered)
            if (conflict.client == home->name && conflict.account == accountA && !conflict.deletedOnBothSides)
                answered.insert(conflict.record);
        const std::set<QUuid> recorded = conflictRecords(document.conflicts);
        // One direction only: each conflict answered must be recorded, while further recorded ones
        // are no error here.
        for (const QUuid& id : answered)
            EXPECT_TRUE(recorded.contains(id)) << "a conflict nobody sees: " << uuidText(id).toStdString();
        // The store and the model must name the same open conflicts, or one that was recorded
        // would still not be shown.
        EXPECT_EQ(conflictRecords(home->model->syncConflicts()), recorded);
    }

    // Every acknowledged record exists, once.
    std::map<QString, int> titles;
    // Counted by title and not by id, because a capture sent again as a new record would have an
    // id of its own but the same title.
    for (const QJsonObject& row : server.rowsOf(accountA))
        ++titles[row.value(QStringLiteral("title")).toString()];
    for (const auto& [title, count] : titles)
        EXPECT_EQ(count, 1) << "filed twice: " << title.toStdString();
    for (const QUuid& id : acknowledgedA) {
        if (!deletedA.contains(id)) {
            EXPECT_TRUE(onServer.contains(id)) << "acknowledged but lost: " << uuidText(id).toStdString();
        }
    }

    // B's records are B's alone.
    const AccountStoreDocument bDocument = two.document(accountB);
    // Home two is back on A, so B's records are read from B's store directly. They must have
    // outlasted the return to A without mixing with A's rows.
    for (const LocalRecordEnvelope& envelope : bDocument.records) {
        EXPECT_EQ(envelope.record.ownerID, accountB);
        EXPECT_FALSE(onServer.contains(envelope.record.id));
    }
    for (const QUuid& id : acknowledgedB)
        EXPECT_TRUE(std::any_of(bDocument.records.begin(), bDocument.records.end(),
                                [&](const LocalRecordEnvelope& e) { return e.record.id == id; }));
    // The same separation on the backend's side, which also covers rows that no home has stored.
    for (const QJsonObject& row : server.rowsOf(accountB))
        EXPECT_FALSE(onServer.contains(QUuid(row.value(QStringLiteral("id")).toString())));
    // Home one never signed in as B, and an entry is made only when the model asks for an
    // account's store, so one here would mean that it opened a foreign account.
    EXPECT_FALSE(one.stores.contains(accountB));

    // Checks nothing, but shows how much of each operation and fault the run really contained; a
    // pass with hardly any faults would say little.
    std::printf("chaos: %d operations, %d final rounds", kOperations, finalRounds);
    for (const auto& [what, count] : ran)
        std::printf(", %d %s", count, qPrintable(what));
    std::printf("\nchaos: %zu records acknowledged for A, %zu for B; backend: %d pulls, %d mutations (%d accepted, %d "
                "duplicates, %d conflicts, %d rejected)\n",
                acknowledgedA.size(), acknowledgedB.size(), server.counts.pulls, server.counts.mutations,
                server.counts.accepted, server.counts.duplicates, server.counts.conflicts, server.counts.rejected);
    std::printf("chaos: faults: %d drops, %d drops after the work, %d 5xx, %d 429, %d time-outs, %d slow answers\n",
                server.faultCounts[Fault::drop], server.faultCounts[Fault::dropAfterWork],
                server.faultCounts[Fault::serverError], server.faultCounts[Fault::rateLimited],
                server.faultCounts[Fault::timeOut], server.faultCounts[Fault::slow]);
}

} // namespace
} // namespace tt::test
