/*
 * Assembles a complete AppModel for tests out of real services placed over fakes. ModelFixture's
 * constructor creates the stores and services; a test then adjusts the fixture's fields, calls
 * build(), which hands them to the model through an environment, and loads the model. The fixture
 * and the services share the fakes by shared pointer, so a test can script answers and read
 * results while the model runs. Fields that build() copies must be set before it, while those its
 * callbacks reach through `this` may still change afterwards. The waiting helpers run the Qt event
 * loop, which needs a QCoreApplication.
 */
#pragma once

// A model over in-memory stores, a scripted Notion, a scripted backend and a
// scripted sign-in: nothing leaves the process.

#include "app/hotkey/global_hot_key_manager.h"
#include "app/model/app_model.h"
#include "app/shell/model_environment.h"
#include "fake_claude_coordinator.h"
#include "core/agents/recording_agent_terminal.h"
#include "core/services/interfaces/account_service_status.h"
#include "core/agents/codex_task_coordinator.h"
#include "core/async/monotonic_clock.h"
#include "core/library/library_service.h"
#include "core/models/commercial_error.h"
#include "core/models/orlin_error.h"
#include "core/persistence/settings_user_defaults.h"
#include "core/persistence/task_attachment_store.h"
#include "core/services/authentication_service.h"
#include "core/services/capture_service.h"
#include "core/services/delivery_coordinator.h"
#include "core/services/interfaces/authentication_servicing.h"
#include "core/services/settings_service.h"
#include "core/sync/cloud_record_service.h"
#include "support/fake_clock.h"
#include "support/in_memory_account_repository.h"
#include "support/in_memory_capture_repository.h"
#include "support/in_memory_credential_store.h"
#include "support/run_task.h"
#include "support/scripted_answers.h"
#include "support/scripted_cloud_record_transport.h"
#include "support/scripted_notion_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <initializer_list>
#include <QTest>

#include <gtest/gtest.h>

namespace tt::test {

// The system's key grab: grants or refuses, and remembers what it holds.
class FakeGrabber final : public HotKeyGrabber {
public:
    // Kept apart from the grabber because the hot key manager takes sole ownership of that object;
    // through the shared state a test can still set refusals and read results.
    struct State {
        std::optional<GlobalShortcut> held;
        bool refuses = false;
        int grabs = 0;
    };
    explicit FakeGrabber(std::shared_ptr<State> state) : state_(std::move(state)) {}
    HotKeyGrabResult grab(const GlobalShortcut& shortcut) override
    {
        // Counted before the refusal check, so refused attempts are included.
        ++state_->grabs;
        // A refusal leaves `held` as it was, so an earlier shortcut stays held.
        if (state_->refuses)
            return HotKeyGrabResult::inUse;
        // There is one slot: a second successful grab replaces the first even without a release
        // between them.
        state_->held = shortcut;
        return HotKeyGrabResult::grabbed;
    }
    void release(const GlobalShortcut& shortcut) override
    {
        // Ignores a combination other than the held one. If B is grabbed while A is held and A is
        // released afterwards, B stays held.
        if (state_->held && state_->held->isSameCombination(shortcut))
            state_->held.reset();
    }

private:
    std::shared_ptr<State> state_;
};

class FakeAccessibilityTrust final : public AccessibilityTrust {
public:
    // Changes only when a test sets it; prompting adds to `prompts` but grants nothing.
    bool trusted = false;
    int prompts = 0;
    bool isTrusted() const override { return trusted; }
    void promptForTrust() override { ++prompts; }
};

// The backend's sign-in, scripted.
class FakeAuthenticationClient final : public AuthenticationServicing {
public:
    // What restoreSession() returns. Signing in, signing out and deleting the account leave it
    // untouched, so a test that needs a different session later must set it itself.
    std::optional<UserAccount> storedSession;
    ScriptedAnswers<UserAccount> signInAnswers;
    ScriptedAnswers<std::optional<UserAccount>> signUpAnswers;
    ScriptedAnswers<UserAccount> googleAnswers;
    ScriptedAnswers<AuthenticationCallbackResult> callbackAnswers;
    ScriptedAnswers<void> recoveryAnswers;
    ScriptedAnswers<UserAccount> updatePasswordAnswers;
    ScriptedAnswers<void> signOutAnswers;
    ScriptedAnswers<void> deleteAnswers;

    // None of these coroutines awaits anything, so each finishes without suspending. An exception
    // thrown in a body reaches the caller where the task is awaited.
    QCoro::Task<std::optional<UserAccount>> restoreSession() override { co_return std::optional<UserAccount>(storedSession); }
    QCoro::Task<std::optional<UserAccount>> signUp(QString, QString) override { co_return signUpAnswers.next("signUp"); }
    QCoro::Task<UserAccount> signIn(QString, QString) override { co_return signInAnswers.next("signIn"); }
    QCoro::Task<UserAccount> signInWithGoogle() override { co_return googleAnswers.next("google"); }
    QCoro::Task<Url> googleSignInURL() override { co_return *Url::parse(QStringLiteral("https://example.com/auth")); }
    QCoro::Task<AuthenticationCallbackResult> handleAuthenticationCallback(Url) override
    {
        co_return callbackAnswers.next("callback");
    }
    // The co_return is what makes this body a coroutine; without it the function would have to
    // return a task by itself.
    QCoro::Task<void> sendPasswordRecovery(QString) override { recoveryAnswers.next("recovery"); co_return; }
    QCoro::Task<UserAccount> updatePassword(QString) override { co_return updatePasswordAnswers.next("updatePassword"); }
    QCoro::Task<void> signOut() override
    {
        signOutAnswers.next("signOut");
        co_return;
    }
    QCoro::Task<void> deleteAccount() override { deleteAnswers.next("delete"); co_return; }
};

inline UserAccount account(int n)
{
    return UserAccount::make(QUuid(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'))),
                             QStringLiteral("user%1@example.com").arg(n), {SignInMethod::emailPassword});
}

inline DestinationSet destinationSet()
{
    DestinationSet set;
    set.parentPageID = QStringLiteral("parent");
    set.tasks.databaseID = QStringLiteral("tasks-db");
    set.tasks.dataSourceID = QStringLiteral("tasks-ds");
    set.tasks.dataSourceName = QStringLiteral("Tasks");
    set.bookmarks.databaseID = QStringLiteral("bookmarks-db");
    set.bookmarks.dataSourceID = QStringLiteral("bookmarks-ds");
    set.bookmarks.dataSourceName = QStringLiteral("Bookmarks");
    return set;
}

inline CaptureDraft draft(QString title, CaptureType type = CaptureType::task)
{
    CaptureDraft d;
    d.title = std::move(title);
    d.type = type;
    d.source.applicationName = QStringLiteral("Safari");
    return d;
}

// Lets queued events and timers of the model run until `done` holds.
template <typename Predicate>
bool settle(Predicate done)
{
    // Checks `done` first and returns at once if it already holds. After 30 seconds it gives up
    // and returns false, so callers should assert the result.
    return QTest::qWaitFor(done, 30000);
}

inline void drainEvents()
{
    // Handling one event may queue another, so a single pass could stop halfway through a chain.
    // The passes do not wait for timers that are not yet due; use settle() for those.
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Several callbacks capture `this`, so a fixture must stay at its address for as long as its model
// lives.
struct ModelFixture {
    // Declared first and therefore destroyed last, after the members that use files in it. The
    // directory is removed with it.
    QTemporaryDir dir;
    std::shared_ptr<InMemoryCaptureRepository> captureStore = std::make_shared<InMemoryCaptureRepository>();
    std::shared_ptr<InMemoryCredentialStore> notionToken = std::make_shared<InMemoryCredentialStore>();
    std::shared_ptr<ScriptedNotionService> notion = std::make_shared<ScriptedNotionService>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<SequentialUUIDs> uuids = std::make_shared<SequentialUUIDs>();
    std::shared_ptr<CaptureService> captureService;
    std::shared_ptr<SettingsService> settingsService;
    std::shared_ptr<LibraryService> libraryService;
    std::shared_ptr<DeliveryCoordinator> deliveryCoordinator;
    std::shared_ptr<FakeGrabber::State> grabs = std::make_shared<FakeGrabber::State>();
    std::shared_ptr<GlobalHotKeyManager> hotKeys;
    std::shared_ptr<FakeAccessibilityTrust> accessibility = std::make_shared<FakeAccessibilityTrust>();
    std::shared_ptr<FakeAuthenticationClient> authClient = std::make_shared<FakeAuthenticationClient>();
    std::shared_ptr<AuthenticationService> authentication;
    std::shared_ptr<ScriptedCloudRecordTransport> transport = std::make_shared<ScriptedCloudRecordTransport>();
    std::shared_ptr<SettingsUserDefaults> defaults;
    std::shared_ptr<InMemoryCredentialStore> agentToken = std::make_shared<InMemoryCredentialStore>();
    // Keyed by account id and filled on first use. An account that signs in again, or a model
    // built anew, finds the records left there before.
    std::map<QUuid, std::shared_ptr<InMemoryAccountRecordRepository>> accountStores;
    // Counts calls of the factory, not distinct stores: opening one account twice gives 2 here but
    // one entry in `accountStores`.
    int accountStoresMade = 0;
    // Makes the account stores in place of the in-memory ones when set.
    std::function<std::shared_ptr<AccountRecordRepository>(QUuid)> makeAccountRepository;
    // Paces the reopening of the change feed; the system clock when empty.
    std::shared_ptr<MonotonicClock> monotonicClock;
    std::shared_ptr<FakeClaudeCoordinator> claude = std::make_shared<FakeClaudeCoordinator>();
    // When set, the model builds its own Claude coordinator over this tree.
    std::shared_ptr<ax::Accessibility> claudeOverTree;
    std::vector<QUrl> openedURLs;
    // The desktop's terminal, never a real one here.
    std::shared_ptr<RecordingAgentTerminal> terminal = std::make_shared<RecordingAgentTerminal>();
    // A real terminal in place of `terminal`, for tests on a desktop of their own.
    std::shared_ptr<AgentTerminal> agentTerminal;
    std::vector<QString> clipboard;
    // The desktop's clipboard in place of `clipboard`.
    bool realClipboard = false;
    // Registers further agent providers after the program's own when set.
    std::function<void(AgentProviderRegistry&)> moreAgentProviders;
    // Looked up at each call, so it may be replaced after build(). It must not be left empty,
    // because calling an empty function throws.
    std::function<std::optional<TaskProgress>(QString)> claudeSessionProgress = [](QString) {
        return std::optional<TaskProgress>();
    };
    // The file calls of the task attachment store; the real ones when empty.
    std::shared_ptr<FileManager> attachmentFiles;
    // Copied by build(); a test of the timeout shortens it before that.
    std::chrono::milliseconds googleSignInTimeout{std::chrono::minutes(5)};
    // A local account service's start; a hosted one's (none) when empty.
    std::shared_ptr<AccountServiceStatus> accountServiceStatus;
    // Where a service that sends no mail writes its links.
    std::optional<QString> accountLinkLog;
    // Null until build() runs; signedInLoad() and status() dereference it unchecked.
    std::unique_ptr<AppModel> model;

    ModelFixture()
    {
        defaults = std::make_shared<SettingsUserDefaults>(dir.filePath(QStringLiteral("defaults.ini")));
        // The manager needs `defaults`, so this follows the line above; likewise the delivery
        // coordinator below needs the capture service.
        hotKeys = std::make_shared<GlobalHotKeyManager>(defaults, std::make_unique<FakeGrabber>(grabs));
        // This service and the two below share one store, token and Notion fake, so what one of
        // them writes is there for the others.
        captureService = std::make_shared<CaptureService>(captureStore, notionToken, notion, clock, uuids);
        settingsService = std::make_shared<SettingsService>(captureStore, notionToken, notion);
        // UTC keeps the time zone of the machine running the tests out of the results.
        libraryService = std::make_shared<LibraryService>(captureStore, notionToken, notion, QTimeZone::utc());
        deliveryCoordinator = std::make_shared<DeliveryCoordinator>(captureStore, captureService);
        authentication = std::make_shared<AuthenticationService>(authClient);
        // Every pushed change is accepted as the server's version 1.
        transport->onApply = [this](const PendingMutation& mutation) {
            MutationResult result;
            result.outcome = MutationOutcome::accepted;
            // A mutation without a record is still accepted, but its result carries no record.
            if (mutation.record) {
                CloudRecord record = *mutation.record;
                // One above the base version: without a base it is 0 + 1 = 1, with base 4 it is 5.
                record.version = (mutation.baseVersion ? *mutation.baseVersion : 0) + 1;
                result.record = record;
            }
            // Each applied mutation adds its own accepted answer, so a test that wants another
            // outcome should replace this hook.
            transport->applyAnswers.push(result);
        };
    }

    ~ModelFixture()
    {
        // The model ends its change-feed observation; the scripted feed then
        // ends too, so that the observer finishes instead of waiting on.
        model.reset();
        transport->endChangeStreams();
        // Runs while all fields still exist, since pending work may reach them through `this`;
        // members are destroyed only after this body ends.
        drainEvents();
    }

    // Gives the store the model itself uses for this account, whichever side asks first. That no
    // longer holds when `makeAccountRepository` is set, as the model then gets its stores from
    // there.
    std::shared_ptr<InMemoryAccountRecordRepository> accountStore(const UserAccount& user)
    {
        // Indexing inserts a null pointer for a new id, and the reference lets the assignment
        // below fill that same entry.
        auto& store = accountStores[user.id];
        if (!store)
            store = std::make_shared<InMemoryAccountRecordRepository>(user.id, clock->now());
        return store;
    }

    // Pass false for a model without a cloud transport. Calling it again constructs the new model
    // before the old one is destroyed, and references returned earlier then dangle.
    AppModel& build(bool withBackend = true)
    {
        AppModelEnvironment environment;
        environment.defaults = defaults;
        environment.dateProvider = clock;
        environment.uuidProvider = uuids;
        environment.makeAccountRepository = [this](QUuid id) -> std::shared_ptr<AccountRecordRepository> {
            // Counted before the branch, so stores from a test's own factory are included.
            ++accountStoresMade;
            if (makeAccountRepository)
                return makeAccountRepository(id);
            auto& store = accountStores[id];
            if (!store)
                store = std::make_shared<InMemoryAccountRecordRepository>(id, clock->now());
            return store;
        };
        environment.taskAttachmentStore =
            std::make_shared<TaskAttachmentStore>(dir.filePath(QStringLiteral("attachments")),
                                                  attachmentFiles ? attachmentFiles : FileManager::shared());
        environment.agentAPICredentialStore = agentToken;
        environment.accessibility = accessibility;
        // Codex is searched for only in this folder, so a copy installed on the machine cannot
        // influence a test.
        const QString empty = dir.filePath(QStringLiteral("no-apps"));
        QDir().mkpath(empty);
        ProgramAgentParts agents;
        // Runs after build() may have returned, hence `empty` is captured by value. The
        // coordinator is handed its Qt parent and returned as a raw pointer.
        agents.makeCodexCoordinator = [this, empty](QObject* parent) {
            CodexExecutableLocator::SearchRoots roots;
            roots.applicationFolders = {empty};
            roots.pathFolders = {empty};
            return new CodexTaskCoordinator(defaults, roots, parent);
        };
        environment.libraryReloadDelay = std::chrono::milliseconds(0);
        environment.googleSignInTimeout = googleSignInTimeout;
        environment.monotonicClock = monotonicClock;
        environment.accountServiceStatus = accountServiceStatus;
        environment.accountLinkLog = accountLinkLog;
        shell::ClaudeDesktopParts claudeParts;
        // Exactly one of the two is supplied. With a tree set, the `claude` fake is not handed
        // over and sees nothing of this model.
        if (claudeOverTree)
            claudeParts.accessibilityTree = claudeOverTree;
        else
            agents.claude = claude;
        environment.openURL = [this](const QUrl& url) { openedURLs.push_back(url); };
        // When `agentTerminal` is set, `terminal` is not handed to the model and records none of
        // its calls.
        environment.agentTerminal = agentTerminal ? agentTerminal : std::shared_ptr<AgentTerminal>(terminal);
        if (!realClipboard)
            environment.writeClipboard = [this](const QString& text) { clipboard.push_back(text); };
        // Wrapped rather than copied, so the model follows later changes to the field.
        agents.claudeSessionProgress = [this](QString sessionID) { return claudeSessionProgress(sessionID); };
        // The model receives `completed`, so settings for `environment` belong above this call.
        AppModelEnvironment completed = shell::completedModelEnvironment(environment, claudeParts, agents);
        // Extends the provider function that only exists after completion. Both functions are
        // copied into the lambda before the assignment replaces the field; reading the field from
        // inside would make the lambda call itself. Later changes to `moreAgentProviders` have no
        // effect on this model.
        if (moreAgentProviders)
            completed.agentProviders = [program = completed.agentProviders,
                                        more = moreAgentProviders](AgentProviderRegistry& registry) {
                program(registry);
                more(registry);
            };
        model = std::make_unique<AppModel>(captureStore, captureService, settingsService, libraryService,
                                           deliveryCoordinator, hotKeys, authentication,
                                           withBackend ? std::static_pointer_cast<CloudRecordTransport>(transport)
                                                       : nullptr,
                                           std::move(completed));
        return *model;
    }

    // Writes straight into the stores instead of going through the settings service. Nothing here
    // notifies a model that is already loaded.
    void connectNotion()
    {
        captureStore->document.destinations = destinationSet();
        notionToken->token = QStringLiteral("secret_token");
    }

    // Signs `user` in through a stored session and loads the model.
    void signedInLoad(const UserAccount& user)
    {
        // Must be set before load(), because restoreSession() copies the value when it is called.
        // build() has to come first.
        authClient->storedSession = user;
        runTask(model->load());
    }

    // Builds the model, signs the first account in and gives it these tasks,
    // as the library shows them after a pass.
    AppModel& signedInWithTasks(std::initializer_list<QString> titles)
    {
        AppModel& built = build();
        const UserAccount user = account(1);
        signedInLoad(user);
        // A second service over the model's own account store, so the tasks are written without
        // the model taking part. Sharing the clock and `uuids` keeps both on one time and one
        // sequence of ids.
        CloudRecordService service(accountStore(user), clock, uuids);
        for (const QString& title : titles)
            runTask(service.create(draft(title)));
        // The tasks were created behind the model's back; this pass brings them into it.
        runTask(built.reconcileCloud(false));
        return built;
    }

    // The placeholder lets a failed comparison tell a missing message from an empty one.
    QString status() const { return model->statusMessage().value_or(QStringLiteral("<none>")); }
};

} // namespace tt::test
