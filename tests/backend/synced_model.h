/*
 * Builds an AppModel over in-memory stores, a scripted Notion service and settings files in a
 * temporary directory, while sign-in and record traffic go through the Supabase clients. The order
 * of construction matters: the authentication client comes first because the record transport and
 * the authentication service are made from it, then the local services that share `captureStore`,
 * and last the model that takes them all. Callers drive `model` and then look at the result from
 * two sides: `record` asks the model, `holdsTombstoneOf` reads the account's repository directly.
 */
#pragma once

// An application model in a home of its own whose cloud side is the real
// client (authentication, record transport, realtime) talking to a backend
// at `configuration`. Shared by the end-to-end test and the benchmark.

#include "app/hotkey/global_hot_key_manager.h"
#include "app/model/app_model.h"
#include "app/shell/model_environment.h"
#include "cloud/cloud_fakes.h"
#include "cloud/local_backend_address.h"
#include "cloud/supabase_authentication_client.h"
#include "cloud/supabase_record_client.h"
#include "core/agents/codex_task_coordinator.h"
#include "core/library/library_service.h"
#include "core/persistence/settings_user_defaults.h"
#include "core/persistence/task_attachment_store.h"
#include "core/services/authentication_service.h"
#include "core/services/capture_service.h"
#include "core/services/delivery_coordinator.h"
#include "core/services/settings_service.h"
#include "core/services/system_date_provider.h"
#include "core/services/system_uuid_provider.h"
#include "support/fake_accessibility.h"
#include "support/in_memory_account_repository.h"
#include "support/in_memory_capture_repository.h"
#include "support/in_memory_credential_store.h"
#include "support/scripted_notion_service.h"

#include <QDir>
#include <QTemporaryDir>

namespace tt::test {

// Reports each grab as successful without asking the desktop for the key, so a run takes no
// shortcut from the session it runs in and does not depend on one being free.
class NoKeyGrab final : public HotKeyGrabber {
public:
    HotKeyGrabResult grab(const GlobalShortcut&) override { return HotKeyGrabResult::grabbed; }
    void release(const GlobalShortcut&) override {}
};

// Members are destroyed in reverse order, so `model` goes before the stores it works on, and
// `home` goes last, after the services that keep files in it. The repository factory holds `this`;
// an instance must stay where it was built, or the factory would reach into the old object.
struct SyncedModel {
    QTemporaryDir home;
    std::shared_ptr<SystemDateProvider> clock = std::make_shared<SystemDateProvider>();
    std::shared_ptr<SystemUUIDProvider> uuids = std::make_shared<SystemUUIDProvider>();
    std::shared_ptr<InMemoryCaptureRepository> captureStore = std::make_shared<InMemoryCaptureRepository>();
    std::shared_ptr<InMemoryCredentialStore> notionToken = std::make_shared<InMemoryCredentialStore>();
    std::shared_ptr<ScriptedNotionService> notion = std::make_shared<ScriptedNotionService>();
    std::shared_ptr<InMemorySessionStorage> sessions = std::make_shared<InMemorySessionStorage>();
    std::shared_ptr<RecordingUrlOpener> browser = std::make_shared<RecordingUrlOpener>();
    std::shared_ptr<SupabaseAuthenticationClient> authClient;
    std::shared_ptr<SupabaseRecordClient> transport;
    std::shared_ptr<AuthenticationService> authentication;
    // One repository for each account id the model has asked for, kept outside the model so that a
    // test can look into it.
    std::map<QUuid, std::shared_ptr<InMemoryAccountRecordRepository>> accountStores;
    std::unique_ptr<AppModel> model;

    // With `local`, the backend is the local one the program runs, reached
    // where it listens now, and the model hears when it answers again.
    explicit SyncedModel(const CloudConfiguration& configuration, std::shared_ptr<LocalBackendAddress> local = nullptr)
    {
        SupabaseAuthenticationClient::Collaborators collaborators;
        collaborators.address = local;
        collaborators.sessionStorage = sessions;
        collaborators.recoveryDefaults = std::make_shared<SettingsUserDefaults>(home.filePath(QStringLiteral("recovery.ini")));
        collaborators.urlOpener = browser;
        collaborators.clock = clock;
        authClient = std::make_shared<SupabaseAuthenticationClient>(configuration, collaborators);
        // A dropped change feed is joined again after 2 s instead of 7 s;
        // its five tries still outlast a restart of the backend.
        authClient->client()->setRealtimeReconnectDelay(std::chrono::seconds(2));
        // Made from the authentication client's own backend client, so record requests go out
        // under the session that signing in creates.
        transport = std::make_shared<SupabaseRecordClient>(authClient->client());
        authentication = std::make_shared<AuthenticationService>(authClient);

        auto defaults = std::make_shared<SettingsUserDefaults>(home.filePath(QStringLiteral("defaults.ini")));
        auto hotKeys = std::make_shared<GlobalHotKeyManager>(defaults, std::make_unique<NoKeyGrab>());
        auto captureService = std::make_shared<CaptureService>(captureStore, notionToken, notion, clock, uuids);
        auto settingsService = std::make_shared<SettingsService>(captureStore, notionToken, notion);
        // UTC keeps the library's dates independent of the time zone of the machine.
        auto libraryService = std::make_shared<LibraryService>(captureStore, notionToken, notion, QTimeZone::utc());
        auto deliveryCoordinator = std::make_shared<DeliveryCoordinator>(captureStore, captureService);

        AppModelEnvironment environment;
        environment.defaults = defaults;
        // The same object that gives the authentication client its address, so both follow one
        // server. It is null when no local backend was passed.
        environment.accountServiceStatus = local;
        environment.dateProvider = clock;
        environment.uuidProvider = uuids;
        environment.makeAccountRepository = [this](QUuid id) -> std::shared_ptr<AccountRecordRepository> {
            // The subscript adds a null entry for an id not seen before, and the reference lets
            // the next lines fill it in place. Asking again for the same id returns the same
            // store, so an account opened a second time still has its records.
            auto& store = accountStores[id];
            if (!store) {
                store = std::make_shared<InMemoryAccountRecordRepository>(id, clock->now());
            }
            return store;
        };
        environment.taskAttachmentStore = std::make_shared<TaskAttachmentStore>(home.filePath(QStringLiteral("attachments")));
        environment.agentAPICredentialStore = std::make_shared<InMemoryCredentialStore>();
        // A folder that exists but holds nothing. As the only search root of both kinds it keeps
        // the locator from finding a Codex installed on the machine.
        const QString empty = home.filePath(QStringLiteral("no-apps"));
        QDir().mkpath(empty);
        ProgramAgentParts agents;
        // Captured by value because the factory is called after this constructor's locals are
        // gone. The coordinator belongs to `parent`, as usual for a QObject.
        agents.makeCodexCoordinator = [defaults, empty](QObject* parent) {
            CodexExecutableLocator::SearchRoots roots;
            roots.applicationFolders = {empty};
            roots.pathFolders = {empty};
            return new CodexTaskCoordinator(defaults, roots, parent);
        };
        environment.libraryReloadDelay = std::chrono::milliseconds(0);
        // Links and clipboard writes are dropped, so a run neither opens windows nor overwrites
        // what the user has copied.
        environment.openURL = [](const QUrl&) {};
        environment.writeClipboard = [](const QString&) {};
        // A fixed answer for any session, so the result does not depend on sessions present on the
        // machine.
        agents.claudeSessionProgress = [](QString) { return TaskProgress::failed; };
        // Claude's windows are never there to be read.
        shell::ClaudeDesktopParts claudeParts;
        claudeParts.accessibilityTree = std::make_shared<FakeAccessibility>();
        model = std::make_unique<AppModel>(captureStore, captureService, settingsService, libraryService, deliveryCoordinator, hotKeys,
                                           authentication, transport,
                                           shell::completedModelEnvironment(environment, claudeParts, agents));
    }

    // The account's live records (tombstones left out) with this title.
    std::optional<LocalRecordEnvelope> record(const QString& title) const
    {
        for (const LocalRecordEnvelope& envelope : model->cloudRecords()) {
            if (envelope.record.title == title && !envelope.record.deletedAt) {
                // The first match wins, so a test should give its records distinct titles. The
                // envelope is returned as a copy and stays valid when the model's records change.
                return envelope;
            }
        }
        return std::nullopt;
    }
    // Looks only at the first store, so it suits a model that has opened a single account. False
    // can mean that no account is open yet, that the record is unknown, or that it is still live.
    bool holdsTombstoneOf(const QUuid& id) const
    {
        const auto store = accountStores.begin() == accountStores.end() ? nullptr : accountStores.begin()->second;
        if (!store) {
            return false;
        }
        for (const LocalRecordEnvelope& envelope : store->document.records) {
            if (envelope.record.id == id) {
                return envelope.record.deletedAt.has_value();
            }
        }
        return false;
    }
};

// Sets only the title, type and source application; the other fields keep the defaults of
// CaptureDraft.
inline CaptureDraft taskDraft(const QString& title)
{
    CaptureDraft draft;
    draft.title = title;
    draft.type = CaptureType::task;
    draft.source.applicationName = QStringLiteral("Safari");
    return draft;
}

} // namespace tt::test
