#include "app/model/app_model.h"

#include "app/hotkey/global_hot_key_manager.h"

#include "core/agent_api/agent_api_server.h"
#include "core/agents/ai_provider_service.h"
#include "core/agents/claude_accessibility_bridge.h"
#include "core/agents/claude_cowork_scanner.h"
#include "core/agents/claude_cowork_submitter.h"
#include "core/agents/claude_system_workspace.h"
#include "platform/linux/atspi_accessibility.h"
#include "core/selection/source_location_resolver.h"
#include "core/agents/claude_code_session_index.h"
#include "core/agents/codex_task_coordinator.h"
#include "core/library/library_service.h"
#include "core/models/commercial_error.h"
#include "core/models/orlin_error.h"
#include "core/persistence/account_file_store.h"
#include "core/persistence/keychain_credential_store.h"
#include "core/persistence/settings_user_defaults.h"
#include "core/persistence/task_attachment_store.h"
#include "core/services/authentication_service.h"
#include "core/services/capture_service.h"
#include "core/services/delivery_coordinator.h"
#include "core/services/interfaces/account_record_repository.h"
#include "core/services/interfaces/capture_repository.h"
#include "core/services/interfaces/cloud_record_transport.h"
#include "core/services/interfaces/user_defaults.h"
#include "core/services/legacy_capture_import.h"
#include "core/services/settings_service.h"
#include "core/services/system_date_provider.h"
#include "core/services/system_uuid_provider.h"
#include "core/sync/cloud_record_service.h"
#include "core/sync/cloud_sync_service.h"
#include "core/sync/record_limits.h"
#include "core/text/text.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace tt {

namespace {


const QString kPresentationModeKey = QStringLiteral("orlin.presentationMode");
const QString kCloudSyncEnabledKey = QStringLiteral("orlin.cloudSyncEnabled");
const QString kAgentAPIEnabledKey = QStringLiteral("orlin.agentAPIEnabled");
const QString kClaudeDestinationKey = QStringLiteral("orlin.claudeDestination");
const QString kCodexWorkspacePathKey = QStringLiteral("orlin.codexWorkspacePath");
const QString kClaudeWorkspacePathKey = QStringLiteral("orlin.claudeWorkspacePath");

QString storedString(const UserDefaults& defaults, const QString& key)
{
    const QVariant value = defaults.value(key);
    return value.isValid() ? value.toString() : QString();
}

OrlinPresentationMode savedPresentationMode(const UserDefaults& defaults)
{
    const QString text = storedString(defaults, kPresentationModeKey);
    if (text == QLatin1String("mini"))
        return OrlinPresentationMode::mini;
    if (text == QLatin1String("maximum"))
        return OrlinPresentationMode::maximum;
    return OrlinPresentationMode::medium;
}

bool savedCloudSyncEnabled(const UserDefaults& defaults)
{
    const QVariant value = defaults.value(kCloudSyncEnabledKey);
    return value.isValid() ? value.toBool() : true;
}

QString savedCodexWorkspacePath(const UserDefaults& defaults)
{
    return storedString(defaults, kCodexWorkspacePathKey);
}

QString savedClaudeWorkspacePath(const UserDefaults& defaults, const QString& legacyWorkspacePath)
{
    const QString stored = storedString(defaults, kClaudeWorkspacePathKey);
    return stored.isEmpty() ? legacyWorkspacePath : stored;
}

// "Task" or "Bookmark".
QString typeName(CaptureType type)
{
    QString raw = rawValue(type);
    if (!raw.isEmpty())
        raw[0] = raw[0].toUpper();
    return raw;
}

bool isCredentialProblem(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const OrlinError& orlin) {
        return orlin.kind() == OrlinError::Case::keychainFailure ||
               orlin.kind() == OrlinError::Case::credentialNotFound;
    } catch (...) {
        return false;
    }
}

} // namespace

AppModel::AppModel(std::shared_ptr<CaptureRepository> repository, std::shared_ptr<CaptureService> captureService,
                   std::shared_ptr<SettingsService> settingsService, std::shared_ptr<LibraryService> libraryService,
                   std::shared_ptr<DeliveryCoordinator> deliveryCoordinator,
                   std::shared_ptr<GlobalHotKeyManager> hotKeyManager,
                   std::shared_ptr<AuthenticationService> authenticationService,
                   std::shared_ptr<CloudRecordTransport> cloudTransport, AppModelEnvironment environment,
                   QObject* parent)
    : QObject(parent), environment_(std::move(environment))
{
    if (!environment_.defaults)
        environment_.defaults = std::make_shared<SettingsUserDefaults>();
    if (!environment_.dateProvider)
        environment_.dateProvider = std::make_shared<SystemDateProvider>();
    if (!environment_.uuidProvider)
        environment_.uuidProvider = std::make_shared<SystemUUIDProvider>();
    if (!environment_.normalizeSource)
        environment_.normalizeSource = [](QString text) { return SourceLocationResolver::normalize(text); };
    if (!environment_.claudeCoordinator) {
        ClaudeTaskCoordinator::Environment claude = environment_.claudeEnvironment;
        if (!claude.clock)
            claude.clock = std::make_shared<SystemClaudeClock>();
        if (!claude.workspace)
            claude.workspace = std::make_shared<SystemClaudeWorkspace>(
                [](const QUrl& url) { return QDesktopServices::openUrl(url); });
        if (!claude.submitter) {
            std::shared_ptr<ax::Accessibility> tree = environment_.accessibilityTree;
            if (!tree)
                tree = std::make_shared<platform::AtspiAccessibility>();
            auto bridge = std::make_shared<ClaudeAccessibilityBridge>(tree);
            auto scanner = std::make_shared<ClaudeCoworkScanner>(bridge, claude.clock);
            claude.submitter = std::make_shared<ClaudeCoworkSubmitter>(claude.workspace, bridge, claude.clock, scanner);
        }
        environment_.claudeCoordinator =
            std::make_shared<ClaudeTaskCoordinatorAdapter>(environment_.defaults, std::move(claude));
    }
    if (!environment_.openURL)
        environment_.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    if (!environment_.claudeSessionProgress)
        environment_.claudeSessionProgress = [](QString sessionID) {
            return ClaudeCodeSessionIndex::reconciledProgress(sessionID, ClaudeCodeSessionIndex::defaultProjectsRoot());
        };
    if (!environment_.writeClipboard)
        environment_.writeClipboard = [](const QString& text) {
            if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
                QClipboard* clipboard = QGuiApplication::clipboard();
                clipboard->clear();
                clipboard->setText(text);
            }
        };
    if (!environment_.makeAccountRepository)
        environment_.makeAccountRepository = [](QUuid id) { return std::make_shared<AccountFileStore>(id); };

    const UserDefaults& defaults = *environment_.defaults;
    claudeDestination_ = storedString(defaults, kClaudeDestinationKey) == QLatin1String("cowork")
                             ? ClaudeDestination::cowork
                             : ClaudeDestination::desktopCode;
    accessibilityGranted_ = isAccessibilityTrusted();

    taskAttachmentStore_ = environment_.taskAttachmentStore ? environment_.taskAttachmentStore
                                                            : std::make_shared<TaskAttachmentStore>();
    agentAPICredentialStore_ = environment_.agentAPICredentialStore
                                   ? environment_.agentAPICredentialStore
                                   : std::static_pointer_cast<CredentialStore>(
                                         KeychainCredentialStore::agentAPIBearerToken());

    repository_ = std::move(repository);
    captureService_ = std::move(captureService);
    settingsService_ = std::move(settingsService);
    libraryService_ = std::move(libraryService);
    deliveryCoordinator_ = std::move(deliveryCoordinator);
    hotKeyManager_ = std::move(hotKeyManager);
    authenticationService_ = std::move(authenticationService);
    cloudTransport_ = std::move(cloudTransport);

    presentationMode_ = savedPresentationMode(defaults);
    shortcut_ = hotKeyManager_ ? hotKeyManager_->savedShortcut() : GlobalShortcut::defaultShortcut();
    cloudSyncEnabled_ = savedCloudSyncEnabled(defaults);
    agentAPIEnabled_ = defaults.value(kAgentAPIEnabledKey).toBool();
    codexWorkspacePath_ = savedCodexWorkspacePath(defaults);
    claudeWorkspacePath_ = savedClaudeWorkspacePath(defaults, codexWorkspacePath_);
    codexProjects_ = CodexProjectCatalog::options(codexWorkspacePath_, {});
}

AppModel::~AppModel() = default;

bool AppModel::isAccessibilityTrusted() const
{
    return environment_.accessibility && environment_.accessibility->isTrusted();
}

const QString& AppModel::defaultSafeMessage()
{
    static const QString text =
        QStringLiteral("TackTrove could not complete that action. Your saved captures were not removed.");
    return text;
}

QString AppModel::safeMessage(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CommercialError& commercial) {
        return commercial.errorDescription();
    } catch (const OrlinError& orlin) {
        return orlin.errorDescription();
    } catch (...) {
        return defaultSafeMessage();
    }
}

void AppModel::applyShortcut()
{
    const GlobalShortcut wanted = shortcut_;
    const bool registered = hotKeyManager_ && hotKeyManager_->registerShortcut(wanted);
    setStatus(wanted.applyMessage(registered));
}

void AppModel::requestAccessibilityPermission()
{
    if (environment_.accessibility)
        environment_.accessibility->promptForTrust();
    publish(accessibilityGranted_, isAccessibilityTrusted());
    setStatus(accessibilityGranted_ ? QStringLiteral("Accessibility access is enabled.")
                                    : QStringLiteral("Grant access in System Settings, then return to TackTrove."));
}

// ---------------------------------------------------------------- account

std::optional<QUuid> AppModel::attachedAccountID() const
{
    if (!accountRepository_)
        return std::nullopt;
    return accountRepository_->accountID();
}

bool AppModel::ownsRecord(const CloudRecord& record) const
{
    return accountRepository_ && accountRepository_->accountID() == record.ownerID;
}

QCoro::Task<void> AppModel::load()
{
    QPointer<AppModel> self(this);
    const AuthenticationState state = co_await authenticationService_->restore();
    if (!self)
        co_return;
    publish(authenticationState_, state);
    const std::optional<UserAccount> account = state.account();
    if (!account) {
        publish(captures_, std::vector<Capture>{});
        publish(notionTasks_, std::vector<NotionListItem>{});
        publish(notionBookmarks_, std::vector<NotionListItem>{});
        co_return;
    }
    co_await attachAccount(*account);
    if (!self)
        co_return;
    try {
        co_await deliveryCoordinator_->recoverInterruptedDeliveries();
    } catch (...) {
        if (self)
            setStatusFor(std::current_exception());
        co_return;
    }
    if (!self)
        co_return;
    try {
        co_await refresh();
    } catch (...) {
        if (self)
            setStatusFor(std::current_exception());
        co_return;
    }
    if (!self)
        co_return;
    co_await alignNotionSchemaIfConfigured();
}

QCoro::Task<void> AppModel::attachAccount(UserAccount user)
{
    QPointer<AppModel> self(this);
    if (accountRepository_ && accountRepository_->accountID() == user.id)
        co_return;
    detachAccount();

    auto store = environment_.makeAccountRepository(user.id);
    auto recordService = std::make_shared<CloudRecordService>(store, environment_.dateProvider,
                                                              environment_.uuidProvider);
    accountRepository_ = store;
    cloudRecordService_ = recordService;

    std::vector<std::shared_ptr<AIProviderAdapter>> adapters;
    if (CodexTaskCoordinator* codex = codexTaskCoordinator())
        adapters.push_back(std::make_shared<CodexAIProviderAdapter>(AIProviderKind::codex, QPointer(codex)));
    if (claudeTaskCoordinator())
        adapters.push_back(environment_.claudeCoordinator);
    auto providers = std::make_shared<AIProviderService>(store, std::move(adapters), environment_.dateProvider);
    aiProviderService_ = providers;

    AIProviderKind active = AIProviderKind::none;
    try {
        active = (co_await providers->preference()).activeProvider;
    } catch (...) {
        active = AIProviderKind::none;
    }
    if (!self || accountRepository_ != store)
        co_return;
    publish(activeAIProvider_, active);

    co_await refreshAIProviderAvailability();
    if (!self || accountRepository_ != store)
        co_return;

    auto migration = std::make_shared<LegacyAccountMigration>(repository_, store, recordService,
                                                              environment_.dateProvider);
    legacyMigration_ = migration;
    qint64 count = 0;
    try {
        count = co_await migration->availableRecordCount();
    } catch (...) {
        count = 0;
    }
    if (!self || accountRepository_ != store)
        co_return;
    publish(legacyImportCount_, count);

    bool hasReceipt = false;
    try {
        hasReceipt = (co_await store->load()).migrationReceipt.has_value();
    } catch (...) {
        hasReceipt = false;
    }
    if (!self || accountRepository_ != store)
        co_return;
    publish(showsLegacyImport_, legacyImportCount_ > 0 && !hasReceipt);

    if (cloudTransport_) {
        cloudSyncService_ = std::make_shared<CloudSyncService>(store, cloudTransport_, environment_.dateProvider);
        startSyncObservationIfNeeded();
    }

    try {
        co_await refreshCloudRecords();
    } catch (...) {
    }
    if (!self || accountRepository_ != store)
        co_return;
    if (cloudSyncService_) {
        co_await reconcileCloud(true);
        if (!self || accountRepository_ != store)
            co_return;
    }
    co_await migrateProductivityMetadata();
    if (!self || accountRepository_ != store)
        co_return;
    co_await activateAgentAPIIfEnabled();
}

void AppModel::detachAccount()
{
    recordDeliveryQueue_.cancelAll();
    if (onAgentAPIConfigurationChanged)
        onAgentAPIConfigurationChanged(false, std::nullopt);
    publish(agentAPIIsRunning_, false);
    stopSyncObservation();
    accountRepository_.reset();
    cloudRecordService_.reset();
    cloudSyncService_.reset();
    legacyMigration_.reset();
    aiProviderService_.reset();
    publish(activeAIProvider_, AIProviderKind::none);
    publish(aiProviderAvailability_, std::map<AIProviderKind, AIProviderAvailability>{});
    publish(cloudRecords_, std::vector<LocalRecordEnvelope>{});
    publish(syncConflicts_, std::vector<SynchronizationConflict>{});
    publish(showsLegacyImport_, false);
    publish(legacyImportCount_, qint64(0));
}

QCoro::Task<void> AppModel::refresh()
{
    QPointer<AppModel> self(this);
    const StoreDocument document = co_await repository_->load();
    if (!self)
        co_return;
    publish(destinations_, document.destinations);
    if (cloudRecordService_) {
        co_await refreshCloudRecords();
        if (!self)
            co_return;
    } else {
        publish(captures_, std::vector<Capture>{});
    }
    publish(accessibilityGranted_, isAccessibilityTrusted());
}

QCoro::Task<void> AppModel::refreshCloudRecords()
{
    QPointer<AppModel> self(this);
    auto recordService = cloudRecordService_;
    auto store = accountRepository_;
    if (!recordService || !store)
        co_return;
    std::vector<LocalRecordEnvelope> records = co_await recordService->records(false);
    if (!self)
        co_return;
    // Another account attached meanwhile: its lists must not show these.
    if (accountRepository_ != store)
        co_return;
    publish(cloudRecords_, std::move(records));
    const AccountStoreDocument document = co_await store->load();
    if (!self || accountRepository_ != store)
        co_return;
    std::vector<SynchronizationConflict> open;
    for (const SynchronizationConflict& conflict : document.conflicts)
        if (conflict.resolution == ConflictResolution::unresolved)
            open.push_back(conflict);
    publish(syncConflicts_, std::move(open));
    std::vector<Capture> captures;
    captures.reserve(cloudRecords_.size());
    for (const LocalRecordEnvelope& envelope : cloudRecords_)
        captures.push_back(envelope.record.capture());
    publish(captures_, std::move(captures));
    projectCloudRecordsIntoLibrary();
}

// ---------------------------------------------------------------- saving

QCoro::Task<bool> AppModel::confirm(CaptureDraft draft)
{
    QPointer<AppModel> self(this);
    publish(isBusy_, true);
    setStatus(std::nullopt);
    std::exception_ptr failure;
    if (auto recordService = cloudRecordService_) {
        try {
            const LocalRecordEnvelope envelope = co_await recordService->create(std::move(draft));
            if (!self)
                co_return true;
            co_await refreshCloudRecords();
            if (!self)
                co_return true;
            setStatus(QStringLiteral("Capture saved locally."));
            scheduleRecordDelivery(envelope.record);
            publish(isBusy_, false);
            co_return true;
        } catch (...) {
            failure = std::current_exception();
        }
    } else {
        try {
            const Capture stored = co_await captureService_->enqueue(std::move(draft));
            if (!self)
                co_return true;
            co_await refresh();
            if (!self)
                co_return true;
            setStatus(QStringLiteral("Capture saved locally. Exporting to Notion\u2026"));
            const Capture delivered = co_await captureService_->attemptDelivery(stored);
            if (!self)
                co_return true;
            try {
                co_await refresh();
            } catch (...) {
            }
            if (!self)
                co_return true;
            if (delivered.delivery == DeliveryState::delivered) {
                co_await refreshLibraryAfterDelivery();
                if (!self)
                    co_return true;
                setStatus(QStringLiteral("Saved to Notion."));
            } else {
                setStatus(QStringLiteral("Capture saved in TackTrove. The optional Notion export can be retried later."));
            }
            publish(isBusy_, false);
            co_return true;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (self) {
        setStatusFor(failure);
        publish(isBusy_, false);
    }
    co_return false;
}

QCoro::Task<bool> AppModel::createManual(CaptureDraft draft, QStringList attachmentURLs)
{
    QPointer<AppModel> self(this);
    publish(isBusy_, true);
    setStatus(std::nullopt);
    const QString name = typeName(draft.type);
    std::exception_ptr failure;
    if (auto recordService = cloudRecordService_) {
        try {
            const LocalRecordEnvelope envelope = co_await recordService->create(std::move(draft));
            if (!self)
                co_return true;
            auto attachments = taskAttachmentStore_;
            const QString key = envelope.record.id.toString(QUuid::WithoutBraces).toUpper();
            // Copying may take a while for large files; the store touches
            // nothing shared, so it runs off the main thread.
            // (The future is a named value: GCC 12 destroys the captures of
            // a lambda temporary in a co_await expression twice.)
            std::function<std::exception_ptr()> copy = [attachments, key, attachmentURLs]() -> std::exception_ptr {
                try {
                    attachments->replaceAttachments(key, attachmentURLs);
                    return nullptr;
                } catch (...) {
                    return std::current_exception();
                }
            };
            QFuture<std::exception_ptr> copying = QtConcurrent::run(std::move(copy));
            const std::exception_ptr copyFailure = co_await copying;
            if (copyFailure)
                std::rethrow_exception(copyFailure);
            if (!self)
                co_return true;
            co_await refreshCloudRecords();
            if (!self)
                co_return true;
            setStatus(name + QStringLiteral(" saved locally."));
            scheduleRecordDelivery(envelope.record);
            publish(isBusy_, false);
            co_return true;
        } catch (...) {
            failure = std::current_exception();
        }
    } else {
        try {
            const Capture stored = co_await captureService_->enqueue(std::move(draft));
            if (!self)
                co_return true;
            co_await refresh();
            if (!self)
                co_return true;
            const Capture delivered = co_await captureService_->attemptDelivery(stored);
            if (!self)
                co_return true;
            const QString key = delivered.remotePageID.value_or(QString()).isEmpty()
                                    ? delivered.id.toString(QUuid::WithoutBraces).toUpper()
                                    : *delivered.remotePageID;
            taskAttachmentStore_->replaceAttachments(key, attachmentURLs);
            co_await refresh();
            if (!self)
                co_return true;
            if (delivered.delivery == DeliveryState::delivered) {
                co_await refreshLibraryAfterDelivery();
                if (!self)
                    co_return true;
                setStatus(name + QStringLiteral(" created in Notion."));
            } else {
                setStatus(QStringLiteral("Saved locally. Open Recent Captures to retry delivery."));
            }
            publish(isBusy_, false);
            co_return true;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (self) {
        setStatusFor(failure);
        publish(isBusy_, false);
    }
    co_return false;
}

void AppModel::scheduleRecordDelivery(const CloudRecord& record)
{
    QPointer<AppModel> self(this);
    CloudRecord copy = record;
    recordDeliveryQueue_.enqueue(record.id, [self, copy](DeliveryJobCancellation cancellation) {
        return deliverRecord(self, copy, cancellation);
    });
}

QCoro::Task<void> AppModel::deliverRecord(QPointer<AppModel> self, CloudRecord record,
                                          DeliveryJobCancellation cancellation)
{
    if (!self || cancellation.isCancelled())
        co_return;
    if (!self->ownsRecord(record))
        co_return;
    co_await self->reconcileCloud(false);
    if (!self || cancellation.isCancelled() || !self->ownsRecord(record))
        co_return;
    co_await self->exportToNotionIfConnected(std::move(record), cancellation);
}

QCoro::Task<void> AppModel::exportToNotionIfConnected(CloudRecord record, DeliveryJobCancellation cancellation)
{
    QPointer<AppModel> self(this);
    const bool configured = co_await captureService_->isNotionConfigured();
    if (!self || !configured || !cloudRecordService_)
        co_return;
    if (cancellation.isCancelled() || !ownsRecord(record))
        co_return;
    auto recordService = cloudRecordService_;
    std::vector<LocalRecordEnvelope> records;
    try {
        records = co_await recordService->records(false);
    } catch (...) {
        co_return;
    }
    if (!self)
        co_return;
    const auto current = std::find_if(records.begin(), records.end(),
                                      [&](const LocalRecordEnvelope& envelope) { return envelope.record.id == record.id; });
    if (current == records.end())
        co_return;
    if (current->record.notionPageID)
        co_return;
    const Capture exported = co_await captureService_->exportToNotion(current->record.capture());
    if (!self)
        co_return;
    if (exported.delivery != DeliveryState::delivered) {
        setStatus(QStringLiteral("Saved to TackTrove. The optional Notion export can be retried later."));
        co_return;
    }
    if (cancellation.isCancelled() || !ownsRecord(record))
        co_return;
    try {
        co_await recordService->linkNotionPage(record.id, exported.remotePageID, exported.remotePageURL);
        if (!self)
            co_return;
        co_await refreshCloudRecords();
    } catch (...) {
        if (self)
            setStatus(QStringLiteral("Saved to TackTrove. Notion exported, but its link will reconcile later."));
        co_return;
    }
    if (!self)
        co_return;
    co_await reconcileCloud(false);
    if (!self)
        co_return;
    setStatus(QStringLiteral("Saved to TackTrove and exported to Notion."));
}

QCoro::Task<void> AppModel::refreshLibraryAfterDelivery()
{
    co_await loadLibrary();
    reloadLibraryLater(QPointer<AppModel>(this), environment_.libraryReloadDelay);
}

QCoro::Task<void> AppModel::reloadLibraryLater(QPointer<AppModel> self, std::chrono::milliseconds delay)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    co_await timer;
    if (self)
        co_await self->loadLibrary();
}

// ---------------------------------------------------------------- library

QCoro::Task<void> AppModel::loadLibrary()
{
    QPointer<AppModel> self(this);
    if (isLibraryLoading_)
        co_return;
    publish(isLibraryLoading_, true);
    if (cloudRecordService_) {
        try {
            co_await refreshCloudRecords();
        } catch (...) {
        }
        if (!self)
            co_return;
        co_await reconcileCloud(false);
        if (!self)
            co_return;
        co_await reconcileNotionProjection();
        if (!self)
            co_return;
        co_await reconcileCloud(false);
        if (!self)
            co_return;
        co_await reconcileClaudeProgress(false);
        if (self)
            publish(isLibraryLoading_, false);
        co_return;
    }
    if (!destinations_) {
        publish(notionTasks_, std::vector<NotionListItem>{});
        publish(notionBookmarks_, std::vector<NotionListItem>{});
        publish(isLibraryLoading_, false);
        co_return;
    }
    std::optional<LibraryExport> lists;
    try {
        lists = co_await libraryService_->loadNotionExportIfConfigured();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self)
            co_return;
        if (isCredentialProblem(error)) {
            publish(hasToken_, false);
            publish(notionTasks_, std::vector<NotionListItem>{});
            publish(notionBookmarks_, std::vector<NotionListItem>{});
        }
        setStatusFor(error);
        publish(isLibraryLoading_, false);
        co_return;
    }
    if (!self)
        co_return;
    if (!lists) {
        publish(isLibraryLoading_, false);
        co_return;
    }
    publish(notionTasks_, std::move(lists->tasks));
    publish(notionBookmarks_, std::move(lists->bookmarks));
    publish(hasToken_, true);
    setStatus(std::nullopt);
    co_await reconcileClaudeProgress(false);
    if (self)
        publish(isLibraryLoading_, false);
}

QCoro::Task<void> AppModel::deleteCapture(Capture capture)
{
    QPointer<AppModel> self(this);
    try {
        if (auto recordService = cloudRecordService_) {
            co_await recordService->deleteRecord(capture.id);
            if (!self)
                co_return;
            co_await refreshCloudRecords();
            if (!self)
                co_return;
            co_await reconcileCloud(false);
            if (!self)
                co_return;
            const bool configured = co_await libraryService_->isNotionConfigured();
            if (!self)
                co_return;
            if (configured && capture.remotePageID)
                co_await libraryService_->deletePage(*capture.remotePageID);
        } else {
            co_await deliveryCoordinator_->deleteCapture(capture.id);
            if (!self)
                co_return;
            co_await refresh();
        }
    } catch (...) {
        if (self)
            setStatusFor(std::current_exception());
    }
}

// ---------------------------------------------------------------- sync

QCoro::Task<void> AppModel::reconcileCloud(bool force)
{
    QPointer<AppModel> self(this);
    if ((!cloudSyncEnabled_ && !force) || !cloudSyncService_) {
        try {
            co_await refreshCloudRecords();
        } catch (...) {
        }
        co_return;
    }
    if (isCloudSyncing_) {
        cloudSyncFollowUpRequested_ = true;
        cloudSyncFollowUpForced_ = cloudSyncFollowUpForced_ || force;
        co_return;
    }
    publish(isCloudSyncing_, true);
    auto service = cloudSyncService_;
    bool passForce = force;
    for (;;) {
        cloudSyncFollowUpRequested_ = false;
        cloudSyncFollowUpForced_ = false;
        std::exception_ptr failure;
        try {
            co_await service->reconcile(passForce);
            if (!self)
                co_return;
            co_await refreshCloudRecords();
            if (!self)
                co_return;
            setStatus(std::nullopt);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure) {
            try {
                co_await refreshCloudRecords();
            } catch (...) {
            }
            if (!self)
                co_return;
            setStatusFor(failure);
        }
        if (!cloudSyncFollowUpRequested_)
            break;
        passForce = cloudSyncFollowUpForced_;
    }
    publish(isCloudSyncing_, false);
}

void AppModel::startSyncObservationIfNeeded()
{
    if (!cloudSyncEnabled_ || syncObservation_ || !cloudSyncService_)
        return;
    auto cancelled = std::make_shared<bool>(false);
    syncObservation_ = cancelled;
    observeChangeHints(QPointer<AppModel>(this), cloudSyncService_, cancelled);
}

void AppModel::stopSyncObservation()
{
    if (syncObservation_)
        *syncObservation_ = true;
    syncObservation_.reset();
}

QCoro::Task<void> AppModel::observeChangeHints(QPointer<AppModel> self, std::shared_ptr<CloudSyncService> service,
                                               std::shared_ptr<bool> cancelled)
{
    auto hints = service->changeHints();
    auto it = co_await hints.begin();
    while (it != hints.end()) {
        if (*cancelled)
            co_return;
        if (self)
            co_await self->reconcileCloud(false);
        if (self && !*cancelled)
            co_await self->reconcileNotionProjection();
        if (self && !*cancelled)
            co_await self->reconcileCloud(false);
        if (*cancelled)
            co_return;
        co_await ++it;
    }
}

QCoro::Task<void> AppModel::syncNow()
{
    QPointer<AppModel> self(this);
    co_await reconcileCloud(true);
    if (!self)
        co_return;
    co_await reconcileNotionProjection();
    if (!self)
        co_return;
    const std::optional<QString> remembered = statusMessage_;
    co_await reconcileCloud(true);
    if (!self)
        co_return;
    setStatus(remembered);
    co_await reconcileClaudeProgress(true);
}

QCoro::Task<void> AppModel::setCloudSyncEnabled(bool enabled)
{
    if (enabled == cloudSyncEnabled_)
        co_return;
    publish(cloudSyncEnabled_, enabled);
    environment_.defaults->setValue(kCloudSyncEnabledKey, enabled);
    if (enabled) {
        startSyncObservationIfNeeded();
        co_await reconcileCloud(true);
    } else {
        stopSyncObservation();
        setStatus(std::nullopt);
    }
}

bool AppModel::isSyncedToCloud() const
{
    if (authenticationState_.kind() != AuthenticationState::Case::authenticated)
        return false;
    if (!cloudSyncService_ || isCloudSyncing_ || !syncConflicts_.empty())
        return false;
    return std::all_of(cloudRecords_.begin(), cloudRecords_.end(), [](const LocalRecordEnvelope& envelope) {
        return envelope.syncState == RecordSyncState::synchronized;
    });
}

QString AppModel::cloudStatusTitle() const
{
    return isSyncedToCloud() ? QStringLiteral("Synced") : QStringLiteral("Not Synced");
}

QCoro::Task<void> AppModel::importLegacyRecords()
{
    QPointer<AppModel> self(this);
    auto migration = legacyMigration_;
    if (!migration)
        co_return;
    publish(isBusy_, true);
    qint64 imported = 0;
    try {
        imported = co_await migration->importRecords();
    } catch (...) {
        if (self) {
            setStatusFor(std::current_exception());
            publish(isBusy_, false);
        }
        co_return;
    }
    if (!self)
        co_return;
    publish(showsLegacyImport_, false);
    publish(legacyImportCount_, qint64(0));
    try {
        co_await refreshCloudRecords();
    } catch (...) {
        if (self) {
            setStatusFor(std::current_exception());
            publish(isBusy_, false);
        }
        co_return;
    }
    if (!self)
        co_return;
    co_await reconcileCloud(false);
    if (!self)
        co_return;
    setStatus(QStringLiteral("Imported ") + QString::number(imported) + QStringLiteral(" existing record") +
              (imported == 1 ? QString() : QStringLiteral("s")) + QStringLiteral("."));
    publish(isBusy_, false);
}

QCoro::Task<void> AppModel::resolveConflict(SynchronizationConflict conflict, bool keepLocal)
{
    QPointer<AppModel> self(this);
    try {
        if (auto recordService = cloudRecordService_)
            co_await recordService->resolveConflict(
                conflict.id, keepLocal ? ConflictResolution::restoreLocal : ConflictResolution::keepServer);
    } catch (...) {
        if (self)
            setStatusFor(std::current_exception());
        co_return;
    }
    if (!self)
        co_return;
    try {
        co_await refreshCloudRecords();
    } catch (...) {
        if (self)
            setStatusFor(std::current_exception());
        co_return;
    }
    if (self && keepLocal)
        co_await reconcileCloud(false);
}

std::optional<RecordSyncState> AppModel::syncState(const QUuid& recordID) const
{
    for (const LocalRecordEnvelope& envelope : cloudRecords_)
        if (envelope.record.id == recordID)
            return envelope.syncState;
    return std::nullopt;
}

std::optional<CloudRecord> AppModel::cloudRecord(const NotionListItem& item) const
{
    const QUuid id(item.id);
    if (id.isNull())
        return std::nullopt;
    for (const LocalRecordEnvelope& envelope : cloudRecords_)
        if (envelope.record.id == id)
            return envelope.record;
    return std::nullopt;
}

// ---------------------------------------------------------------- hooks

// ---------------------------------------------------------------- Notion

NotionListItem AppModel::libraryItem(const CloudRecord& record)
{
    return NotionListItem::make(record.id.toString(QUuid::WithoutBraces).toUpper(), record.notionPageURL, record.type,
                                record.title, record.source.displaySource(), record.body, record.dueDate,
                                record.priority, record.progress, record.recordLabels(), record.done.value_or(false),
                                record.createdAt, record.updatedAt);
}

void AppModel::projectCloudRecordsIntoLibrary()
{
    std::vector<NotionListItem> tasks;
    std::vector<NotionListItem> bookmarks;
    for (const LocalRecordEnvelope& envelope : cloudRecords_) {
        if (envelope.record.deletedAt)
            continue;
        NotionListItem item = libraryItem(envelope.record);
        (item.type == CaptureType::task ? tasks : bookmarks).push_back(std::move(item));
    }
    publish(notionTasks_, std::move(tasks));
    publish(notionBookmarks_, std::move(bookmarks));
}

QCoro::Task<void> AppModel::reconcileNotionProjection()
{
    QPointer<AppModel> self(this);
    auto recordService = cloudRecordService_;
    if (!recordService)
        co_return;
    const bool configured = co_await libraryService_->isNotionConfigured();
    if (!self || !configured)
        co_return;
    // Two passes (change hint, window, sync button) never run side by side:
    // the second waits and then works from the records as the first left them.
    auto mutex = notionProjectionMutex_;
    auto guard = co_await mutex->lock();
    if (!self)
        co_return;
    try {
        std::vector<CloudRecord> records;
        for (LocalRecordEnvelope& envelope : co_await recordService->records(true))
            records.push_back(std::move(envelope.record));
        const NotionReconciliationResult result = co_await libraryService_->reconcileCloudRecords(std::move(records));
        for (const auto& [recordID, page] : result.linkedRecords)
            co_await recordService->linkNotionPage(recordID, page.id, page.url);
        if (!self)
            co_return;
        co_await refreshCloudRecords();
        if (!self)
            co_return;
        if (result.createdCount + result.updatedCount + result.completedCount + result.removedNotionOnlyCount > 0)
            setStatus(QStringLiteral("TackTrove changes cascaded to Notion."));
    } catch (...) {
        if (self)
            setStatus(QStringLiteral("TackTrove is safe in the Cloud, but Notion reconciliation failed: ") +
                      safeMessage(std::current_exception()));
    }
}

QCoro::Task<void> AppModel::alignNotionSchemaIfConfigured()
{
    QPointer<AppModel> self(this);
    if (!destinations_)
        co_return;
    const bool token = co_await settingsService_->hasToken();
    if (!self || !token)
        co_return;
    try {
        DestinationSet refreshed = co_await settingsService_->revalidate();
        if (!self)
            co_return;
        publish(destinations_, std::optional<DestinationSet>(std::move(refreshed)));
        publish(hasToken_, true);
    } catch (...) {
        if (self)
            setStatusFor(std::current_exception());
    }
}

QCoro::Task<bool> AppModel::provisionConnection(QString token, QString parentPageID)
{
    QPointer<AppModel> self(this);
    publish(isBusy_, true);
    try {
        DestinationSet provisioned;
        if (token.trimmed().isEmpty() && hasToken_)
            provisioned = co_await settingsService_->provisionUsingSavedToken(parentPageID);
        else
            provisioned = co_await settingsService_->provisionAndSave(token, parentPageID);
        if (!self)
            co_return true;
        co_await refresh();
        if (!self)
            co_return true;
        publish(hasToken_, true);
        setStatus(QStringLiteral("Created or connected ") + provisioned.tasks.dataSourceName + QStringLiteral(" and ") +
                  provisioned.bookmarks.dataSourceName + QStringLiteral("."));
        publish(isBusy_, false);
        co_return true;
    } catch (...) {
        if (self) {
            setStatusFor(std::current_exception());
            publish(isBusy_, false);
        }
    }
    co_return false;
}

QCoro::Task<void> AppModel::removeConnection()
{
    QPointer<AppModel> self(this);
    publish(isBusy_, true);
    try {
        co_await settingsService_->removeConnection();
        if (!self)
            co_return;
        co_await refresh();
        if (!self)
            co_return;
        setStatus(QStringLiteral("Notion connection removed."));
    } catch (...) {
        if (self)
            setStatusFor(std::current_exception());
    }
    if (self)
        publish(isBusy_, false);
}

// ---------------------------------------------------------------- metadata backfill

bool AppModel::wasHandedToAgent(const CloudRecord& record)
{
    const QString idText = record.id.toString(QUuid::WithoutBraces).toUpper();
    const std::optional<QString> pageID = record.notionPageID;
    if (CodexTaskCoordinator* codex = codexTaskCoordinator()) {
        if (codex->threadAssociations().contains(idText))
            return true;
        if (pageID && codex->threadAssociations().contains(*pageID))
            return true;
    }
    if (ClaudeCoordinating* claude = claudeTaskCoordinator()) {
        if (claude->savedSession(idText) || claude->hasCoworkHandoff(idText))
            return true;
        if (pageID && (claude->savedSession(*pageID) || claude->hasCoworkHandoff(*pageID)))
            return true;
    }
    return false;
}

QCoro::Task<void> AppModel::migrateProductivityMetadata()
{
    QPointer<AppModel> self(this);
    auto recordService = cloudRecordService_;
    if (!recordService)
        co_return;
    const std::vector<LocalRecordEnvelope> snapshot = cloudRecords_;
    bool saved = false;
    for (const LocalRecordEnvelope& envelope : snapshot) {
        if (!self || cloudRecordService_ != recordService)
            co_return;
        // The walk suspends at every save; a record the user changed
        // meanwhile is left for the next run rather than saved from the
        // older copy.
        const auto live = std::find_if(cloudRecords_.begin(), cloudRecords_.end(), [&](const LocalRecordEnvelope& e) {
            return e.record.id == envelope.record.id;
        });
        if (live == cloudRecords_.end() || live->record.updatedAt != envelope.record.updatedAt)
            continue;
        CloudRecord copy = envelope.record;
        if (copy.deletedAt)
            continue;
        const SourceContext normalized = copy.source.normalizedForAnalytics();
        const bool sourceChanged = normalized != copy.source;
        if (sourceChanged)
            copy.source = normalized;
        const bool markAssisted =
            copy.type == CaptureType::task && !copy.aiAssisted.value_or(false) && wasHandedToAgent(copy);
        if (markAssisted)
            copy.aiAssisted = true;
        else if (!sourceChanged)
            continue;
        saved = true;
        try {
            co_await recordService->save(std::move(copy));
        } catch (...) {
        }
    }
    if (!self || !saved)
        co_return;
    try {
        co_await refreshCloudRecords();
    } catch (...) {
    }
    if (self)
        co_await reconcileCloud(true);
}




} // namespace tt

namespace tt {

// ---------------------------------------------------------------- record edits

QCoro::Task<void> AppModel::saveEditedRecord(CloudRecord changed, NotionMirror mirror)
{
    QPointer<AppModel> self(this);
    auto recordService = cloudRecordService_;
    if (!recordService)
        throw CommercialError::authenticationRequired();
    co_await recordService->save(changed);
    if (!self)
        co_return;
    co_await refreshCloudRecords();
    if (!self)
        co_return;
    co_await reconcileCloud(false);
    if (!self)
        co_return;
    const bool configured = co_await libraryService_->isNotionConfigured();
    if (!self)
        co_return;
    if (configured && changed.notionPageID)
        co_await mirror(*changed.notionPageID);
}

void AppModel::forgetAssociations(const QString& itemID)
{
    if (CodexTaskCoordinator* codex = codexTaskCoordinator())
        codex->removeSavedThreadID(itemID);
    if (ClaudeCoordinating* claude = claudeTaskCoordinator())
        claude->removeSavedSession(itemID);
    try {
        taskAttachmentStore_->removeAttachments(itemID);
    } catch (...) {
    }
}

QCoro::Task<void> AppModel::setDone(NotionListItem item, bool isDone)
{
    QPointer<AppModel> self(this);
    if (completingItemIDs_.contains(item.id))
        co_return;
    insertBusy(completingItemIDs_, item.id);
    try {
        if (std::optional<CloudRecord> record = cloudRecord(item)) {
            record->done = isDone;
            auto library = libraryService_;
            NotionMirror mirror = [library, isDone](QString pageID) {
                return library->setDone(pageID, isDone);
            };
            co_await saveEditedRecord(*record, std::move(mirror));
        } else {
            co_await libraryService_->setDone(item.id, isDone);
            if (!self)
                co_return;
            auto& list = item.type == CaptureType::bookmark ? notionBookmarks_ : notionTasks_;
            auto rows = list;
            const auto found = std::find_if(rows.begin(), rows.end(), [&](const NotionListItem& row) { return row.id == item.id; });
            if (found != rows.end()) {
                found->isDone = isDone;
                publish(list, std::move(rows));
            }
        }
        if (!self)
            co_return;
        setStatus(typeName(item.type) + (isDone ? QStringLiteral(" marked done.") : QStringLiteral(" restored.")));
    } catch (...) {
        if (self)
            setStatusFor(std::current_exception());
    }
    if (self)
        removeBusy(completingItemIDs_, item.id);
}

QCoro::Task<void> AppModel::deleteItem(NotionListItem item)
{
    QPointer<AppModel> self(this);
    if (item.progress == TaskProgress::working)
        co_return;
    if (deletingItemIDs_.contains(item.id))
        co_return;
    insertBusy(deletingItemIDs_, item.id);
    const QUuid recordID(item.id);
    try {
        if (!recordID.isNull() && cloudRecordService_) {
            auto recordService = cloudRecordService_;
            std::optional<QString> pageID;
            if (auto record = cloudRecord(item))
                pageID = record->notionPageID;
            co_await recordService->deleteRecord(recordID);
            if (!self)
                co_return;
            co_await refreshCloudRecords();
            if (!self)
                co_return;
            co_await reconcileCloud(false);
            if (!self)
                co_return;
            const bool configured = co_await libraryService_->isNotionConfigured();
            if (!self)
                co_return;
            if (configured && pageID)
                co_await libraryService_->deletePage(*pageID);
            if (!self)
                co_return;
            forgetAssociations(item.id);
            setStatus(typeName(item.type) + QStringLiteral(" deleted from TackTrove."));
        } else {
            co_await libraryService_->deletePage(item.id);
            if (!self)
                co_return;
            auto& list = item.type == CaptureType::bookmark ? notionBookmarks_ : notionTasks_;
            auto rows = list;
            std::erase_if(rows, [&](const NotionListItem& row) { return row.id == item.id; });
            publish(list, std::move(rows));
            if (item.type == CaptureType::task)
                forgetAssociations(item.id);
            setStatus(typeName(item.type) + QStringLiteral(" moved to Notion Trash."));
        }
    } catch (...) {
        if (self)
            setStatusFor(std::current_exception());
    }
    if (self)
        removeBusy(deletingItemIDs_, item.id);
}

QCoro::Task<bool> AppModel::updateTaskPriority(NotionListItem item, TaskPriority priority)
{
    QPointer<AppModel> self(this);
    if (item.type != CaptureType::task)
        co_return false;
    const QString key = item.id + QStringLiteral(":priority");
    if (updatingTaskFieldKeys_.contains(key))
        co_return false;
    insertBusy(updatingTaskFieldKeys_, key);
    bool succeeded = false;
    try {
        auto library = libraryService_;
        if (std::optional<CloudRecord> record = cloudRecord(item)) {
            record->priority = priority;
            NotionMirror mirror = [library, priority](QString pageID) {
                return library->updateTaskPriority(pageID, priority);
            };
            co_await saveEditedRecord(*record, std::move(mirror));
        } else {
            co_await library->updateTaskPriority(item.id, priority);
            if (!self)
                co_return false;
            updateNotionRow(CaptureType::task, item.id, [priority](NotionListItem& row) { row.priority = priority; });
        }
        if (!self)
            co_return false;
        setStatus(QStringLiteral("Task priority updated."));
        succeeded = true;
    } catch (...) {
        if (self)
            setStatusFor(std::current_exception());
    }
    if (self)
        removeBusy(updatingTaskFieldKeys_, key);
    co_return succeeded;
}

QCoro::Task<bool> AppModel::updateTaskDueDate(NotionListItem item, std::optional<QDateTime> dueDate)
{
    QPointer<AppModel> self(this);
    if (item.type != CaptureType::task)
        co_return false;
    const QString key = item.id + QStringLiteral(":due-date");
    if (updatingTaskFieldKeys_.contains(key))
        co_return false;
    insertBusy(updatingTaskFieldKeys_, key);
    bool succeeded = false;
    try {
        auto library = libraryService_;
        if (std::optional<CloudRecord> record = cloudRecord(item)) {
            record->dueDate = dueDate;
            NotionMirror mirror = [library, dueDate](QString pageID) {
                return library->updateTaskDueDate(pageID, dueDate);
            };
            co_await saveEditedRecord(*record, std::move(mirror));
        } else {
            co_await library->updateTaskDueDate(item.id, dueDate);
            if (!self)
                co_return false;
            updateNotionRow(CaptureType::task, item.id, [dueDate](NotionListItem& row) { row.dueDate = dueDate; });
        }
        if (!self)
            co_return false;
        setStatus(dueDate ? QStringLiteral("Task due date updated.") : QStringLiteral("Task due date cleared."));
        succeeded = true;
    } catch (...) {
        if (self)
            setStatusFor(std::current_exception());
    }
    if (self)
        removeBusy(updatingTaskFieldKeys_, key);
    co_return succeeded;
}

QCoro::Task<bool> AppModel::updateLabels(NotionListItem item, std::vector<RecordLabel> labels)
{
    QPointer<AppModel> self(this);
    const QString key = item.id + QStringLiteral(":labels");
    if (updatingTaskFieldKeys_.contains(key))
        co_return false;
    insertBusy(updatingTaskFieldKeys_, key);
    const std::vector<RecordLabel> normalized = inLabelOrder(std::move(labels));
    bool succeeded = false;
    try {
        auto library = libraryService_;
        if (std::optional<CloudRecord> record = cloudRecord(item)) {
            record->labels = normalized;
            const CaptureType type = record->type;
            NotionMirror mirror = [library, type, normalized](QString pageID) {
                return library->updateLabels(pageID, type, normalized);
            };
            co_await saveEditedRecord(*record, std::move(mirror));
        } else {
            co_await library->updateLabels(item.id, item.type, normalized);
            if (!self)
                co_return false;
            updateNotionRow(item.type, item.id, [normalized](NotionListItem& row) { row.labels = normalized; });
        }
        if (!self)
            co_return false;
        setStatus(QStringLiteral("Labels updated."));
        succeeded = true;
    } catch (...) {
        if (self)
            setStatusFor(std::current_exception());
    }
    if (self)
        removeBusy(updatingTaskFieldKeys_, key);
    co_return succeeded;
}

QCoro::Task<bool> AppModel::updateDetails(NotionListItem item, RecordDetailsUpdate details,
                                          std::optional<QStringList> attachmentURLs)
{
    QPointer<AppModel> self(this);
    if (details.type != item.type)
        co_return false;
    const QString key = item.id + QStringLiteral(":details");
    if (updatingTaskFieldKeys_.contains(key))
        co_return false;
    insertBusy(updatingTaskFieldKeys_, key);

    std::optional<QString> invalid;
    const std::optional<Url> sourceURL = environment_.normalizeSource(details.source);
    if (details.title.isEmpty())
        invalid = QStringLiteral("Enter a name before saving.");
    else if (text::characterCount(details.title) > record_limits::kTitleCharacters)
        invalid = QStringLiteral("Names can contain up to 500 characters.");
    else if (text::characterCount(details.notes) > record_limits::kBodyCharacters)
        invalid = QStringLiteral("Notes can contain up to 100,000 characters.");
    else if (!details.source.isEmpty() && !sourceURL)
        invalid = QStringLiteral("Enter a valid web URL or absolute file path.");
    if (invalid) {
        setStatus(*invalid);
        removeBusy(updatingTaskFieldKeys_, key);
        co_return false;
    }

    bool succeeded = false;
    try {
        auto library = libraryService_;
        if (std::optional<CloudRecord> record = cloudRecord(item)) {
            const bool isTask = details.type == CaptureType::task;
            record->title = details.title;
            record->body = isTask ? details.notes : QString();
            record->source.sourceURL = sourceURL;
            record->dueDate = isTask ? details.dueDate : std::nullopt;
            record->priority = isTask ? details.priority : std::nullopt;
            record->progress = details.progress;
            record->labels = details.labels;
            NotionMirror mirror = [library, details](QString pageID) {
                return library->updateDetails(pageID, details);
            };
            co_await saveEditedRecord(*record, std::move(mirror));
        } else {
            co_await library->updateDetails(item.id, details);
            if (!self)
                co_return false;
            apply(details, item.id);
        }
        if (!self)
            co_return false;
        if (attachmentURLs)
            taskAttachmentStore_->replaceAttachments(item.id, *attachmentURLs);
        setStatus(typeName(details.type) + QStringLiteral(" updated."));
        succeeded = true;
    } catch (...) {
        if (self)
            setStatusFor(std::current_exception());
    }
    if (self)
        removeBusy(updatingTaskFieldKeys_, key);
    co_return succeeded;
}

void AppModel::apply(const RecordDetailsUpdate& details, const QString& itemID)
{
    const QDateTime now = environment_.dateProvider->now();
    updateNotionRow(details.type, itemID, [&details, &now](NotionListItem& row) {
        row.title = details.title;
        row.source = details.source;
        row.notes = details.notes;
        row.dueDate = details.dueDate;
        row.priority = details.priority;
        row.progress = details.progress;
        row.labels = details.labels;
        row.updatedAt = now;
    });
}

// Changes one row of the Notion list of that type in place and publishes
// the list; a row that is no longer listed is left alone.
void AppModel::updateNotionRow(CaptureType type, const QString& itemID,
                               const std::function<void(NotionListItem&)>& change)
{
    auto& list = type == CaptureType::bookmark ? notionBookmarks_ : notionTasks_;
    auto rows = list;
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const NotionListItem& row) { return row.id == itemID; });
    if (found == rows.end())
        return;
    change(*found);
    publish(list, std::move(rows));
}

} // namespace tt

namespace tt {

namespace {

// Trimmed, with a leading "~" expanded to the home folder.
QString expandedWorkspacePath(const QString& typed)
{
    QString path = text::trimmed(typed);
    if (path == QLatin1String("~"))
        path = QDir::homePath();
    else if (path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    return path;
}

bool isExistingFolder(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

QString statusWord(TaskProgress progress) { return displayName(taskStatus(progress)); }

} // namespace

// ---------------------------------------------------------------- coordinators

CodexTaskCoordinator* AppModel::codexTaskCoordinator()
{
    if (!codexTaskCoordinator_) {
        CodexTaskCoordinator* codex = environment_.makeCodexTaskCoordinator
                                          ? environment_.makeCodexTaskCoordinator(this)
                                          : new CodexTaskCoordinator(environment_.defaults,
                                                                     CodexExecutableLocator::SearchRoots::defaults(),
                                                                     this);
        QPointer<AppModel> self(this);
        codex->onProgress = [self](QString pageID, TaskProgress progress) -> QCoro::Task<void> {
            if (self)
                co_await self->receiveCodexProgress(pageID, progress);
        };
        auto openURL = environment_.openURL;
        codex->onThreadReleased = [self, openURL](QString threadID, QString pageID) {
            if (self)
                self->removeBusy(self->runningCodexTaskIDs_, pageID);
            const QUrl url(QStringLiteral("codex://threads/") + threadID, QUrl::StrictMode);
            if (url.isValid())
                openURL(url);
        };
        codexTaskCoordinator_ = codex;
    }
    return codexTaskCoordinator_.data();
}

ClaudeCoordinating* AppModel::claudeTaskCoordinator()
{
    ClaudeCoordinating* claude = environment_.claudeCoordinator.get();
    if (claude && !claudeHooksInstalled_) {
        claudeHooksInstalled_ = true;
        QPointer<AppModel> self(this);
        claude->setHooks(
            [self] {
                if (self)
                    emit self->willChange();
            },
            [self](QString pageID, TaskProgress progress) -> QCoro::Task<void> {
                if (self)
                    co_await self->receiveAgentProgress(AIProviderKind::claude, pageID, progress);
            });
    }
    return claude;
}

// ---------------------------------------------------------------- hand-off

QString AppModel::workspacePath(AIProviderKind provider) const
{
    switch (provider) {
    case AIProviderKind::none:
        return QString();
    case AIProviderKind::claude:
        return claudeWorkspacePath_;
    case AIProviderKind::codex:
        return codexWorkspacePath_;
    }
    return QString();
}

QCoro::Task<bool> AppModel::askAI(NotionListItem item, AIProviderKind provider, QString instruction,
                                  QString workspacePath, ClaudeDestination destination)
{
    QPointer<AppModel> self(this);
    if (item.type != CaptureType::task || provider == AIProviderKind::none)
        co_return false;
    if (askingCodexTaskIDs_.contains(item.id))
        co_return false;
    insertBusy(askingCodexTaskIDs_, item.id);

    const QString folder = expandedWorkspacePath(workspacePath);
    if (!isExistingFolder(folder)) {
        setStatus(QStringLiteral("Choose an existing workspace folder before starting the AI task."));
        removeBusy(askingCodexTaskIDs_, item.id);
        co_return false;
    }
    const QStringList attachments = taskAttachmentStore_->attachments(item.id);
    const TaskProgress previous = item.progress;

    std::optional<QString> failureText;
    std::optional<AITaskResult> result;
    try {
        const QUuid recordID(item.id);
        auto providers = aiProviderService_;
        if (recordID.isNull() || !providers)
            throw CommercialError::invalidRecord();
        co_await applyTaskProgress(item.id, TaskProgress::working, true);
        if (!self)
            co_return false;

        AITaskRequest request;
        request.recordID = recordID;
        request.url = item.url;
        request.type = CaptureType::task;
        request.title = item.title;
        request.notes = item.notes;
        if (!item.source.isEmpty())
            request.source = item.source;
        request.dueDate = item.dueDate;
        request.priority = item.priority;
        request.progress = previous;
        request.labels = item.labels;
        request.isDone = item.isDone;
        request.createdAt = item.createdAt;
        request.updatedAt = item.updatedAt;
        request.instruction = instruction;
        request.workspacePath = folder;
        for (const QString& path : attachments)
            request.attachmentPaths.push_back(QDir::cleanPath(path));

        if (provider == AIProviderKind::claude) {
            ClaudeCoordinating* claude = claudeTaskCoordinator();
            if (!claude)
                throw CommercialError::providerUnavailable(AIProviderKind::claude);
            result = co_await claude->start(std::move(request), destination);
        } else {
            result = co_await providers->start(std::move(request), provider);
        }
    } catch (const Error& error) {
        failureText = error.errorDescription();
    } catch (...) {
        failureText = defaultSafeMessage();
    }
    if (!self)
        co_return false;

    if (result && result->kind() == AITaskResult::Case::started) {
        const QString taskID = item.taskID();
        if (provider == AIProviderKind::codex) {
            CodexTaskCoordinator* codex = codexTaskCoordinator();
            if (codex && codex->sessionsByThreadID().contains(result->text())) {
                insertBusy(runningCodexTaskIDs_, item.id);
                setStatus(QStringLiteral("Codex is working on ") + taskID +
                          QStringLiteral(". The conversation will open when Codex responds or needs you."));
            } else {
                setStatus(displayName(provider) + QStringLiteral(" started ") + taskID + QStringLiteral("."));
            }
        } else if (destination == ClaudeDestination::cowork) {
            ClaudeCoordinating* claude = claudeTaskCoordinator();
            if (claude && claude->lastHandoffAutomaticallySubmitted())
                setStatus(QStringLiteral("Submitted ") + taskID +
                          QStringLiteral(" in Claude Desktop Cowork. Continue the conversation there."));
            else
                setStatus(QStringLiteral("Opened ") + taskID +
                          QStringLiteral(" in Cowork. Confirm any folder access request in Claude, then press Start "
                                         "task if needed. Automatic submission requires TackTrove Accessibility "
                                         "access."));
        } else {
            co_await receiveAgentProgress(AIProviderKind::claude, item.id, TaskProgress::waiting);
            if (!self)
                co_return false;
            setStatus(QStringLiteral("Opened Claude Desktop. Confirm the workspace and send the prompt in Code."));
        }
        removeBusy(askingCodexTaskIDs_, item.id);
        co_return true;
    }

    // Not started: the task goes back to where it was.
    try {
        co_await applyTaskProgress(item.id, previous, false);
    } catch (...) {
    }
    if (!self)
        co_return false;
    if (failureText)
        setStatus(*failureText);
    else if (result && result->kind() == AITaskResult::Case::cancelled)
        setStatus(QStringLiteral("AI task cancelled."));
    else if (result)
        setStatus(result->text());
    removeBusy(askingCodexTaskIDs_, item.id);
    co_return false;
}

bool AppModel::saveWorkspacePath(const QString& path, AIProviderKind provider)
{
    if (provider == AIProviderKind::none)
        return false;
    const QString expanded = expandedWorkspacePath(path);
    const QString standardized = expanded.isEmpty() ? QString() : QDir::cleanPath(expanded);
    if (!isExistingFolder(standardized)) {
        setStatus(QStringLiteral("Choose an existing folder for the ") +
                  (provider == AIProviderKind::codex ? QStringLiteral("Codex") : QStringLiteral("Claude")) +
                  QStringLiteral(" workspace."));
        return false;
    }
    if (provider == AIProviderKind::codex) {
        publish(codexWorkspacePath_, standardized);
        environment_.defaults->setValue(kCodexWorkspacePathKey, standardized);
    } else {
        publish(claudeWorkspacePath_, standardized);
        environment_.defaults->setValue(kClaudeWorkspacePathKey, standardized);
    }
    QPointer<AppModel> self(this);
    QTimer::singleShot(0, this, [self, provider, standardized] { selectProviderLater(self, provider, standardized); });
    if (activeAIProvider_ == provider) {
        QStringList discovered;
        for (const CodexProjectOption& option : codexProjects_)
            discovered.push_back(option.path());
        publish(codexProjects_, CodexProjectCatalog::options(standardized, discovered));
    }
    setStatus(displayName(provider) + QStringLiteral(" workspace saved."));
    return true;
}

QCoro::Task<void> AppModel::selectProviderLater(QPointer<AppModel> self, AIProviderKind provider, QString path)
{
    if (!self || !self->aiProviderService_ || self->activeAIProvider_ != provider)
        co_return;
    auto providers = self->aiProviderService_;
    try {
        co_await providers->select(provider, path);
    } catch (...) {
    }
}

QCoro::Task<void> AppModel::loadCodexProjects(std::optional<AIProviderKind> provider)
{
    QPointer<AppModel> self(this);
    if (isLoadingCodexProjects_)
        co_return;
    publish(isLoadingCodexProjects_, true);
    const AIProviderKind kind = provider.value_or(activeAIProvider_);
    std::vector<CodexProjectOption> options;
    if (kind == AIProviderKind::claude) {
        if (ClaudeCoordinating* claude = claudeTaskCoordinator())
            options = co_await claude->availableProjects(claudeWorkspacePath_);
        else
            options = CodexProjectCatalog::options(claudeWorkspacePath_, {});
    } else {
        QStringList discovered;
        try {
            if (CodexTaskCoordinator* codex = codexTaskCoordinator())
                discovered = co_await codex->discoverThreadProjectPaths();
        } catch (...) {
            discovered.clear();
        }
        if (!self)
            co_return;
        options = CodexProjectCatalog::options(codexWorkspacePath_, discovered);
    }
    if (!self)
        co_return;
    publish(codexProjects_, std::move(options));
    publish(isLoadingCodexProjects_, false);
}

void AppModel::includeCodexProject(const QString& path, std::optional<AIProviderKind> provider)
{
    const AIProviderKind kind = provider.value_or(activeAIProvider_);
    QStringList discovered;
    for (const CodexProjectOption& option : codexProjects_)
        discovered.push_back(option.path());
    discovered.push_back(path);
    publish(codexProjects_, CodexProjectCatalog::options(workspacePath(kind), discovered));
}

void AppModel::setClaudeDestination(ClaudeDestination destination)
{
    if (destination == claudeDestination_)
        return;
    publish(claudeDestination_, destination);
    environment_.defaults->setValue(kClaudeDestinationKey, rawValue(destination));
    auto availability = aiProviderAvailability_;
    availability.erase(AIProviderKind::claude);
    publish(aiProviderAvailability_, std::move(availability));
    QPointer<AppModel> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->refreshAIProviderAvailability();
    });
}

QCoro::Task<void> AppModel::refreshAIProviderAvailability()
{
    QPointer<AppModel> self(this);
    auto providers = aiProviderService_;
    if (!providers)
        co_return;
    const ClaudeDestination destination = claudeDestination_;
    auto availability = co_await providers->availability();
    if (self && claudeDestination_ == destination)
        publish(aiProviderAvailability_, std::move(availability));
}

// ---------------------------------------------------------------- progress

QCoro::Task<void> AppModel::applyTaskProgress(QString pageID, TaskProgress progress, bool markAIAssisted)
{
    QPointer<AppModel> self(this);
    const QUuid id(pageID);
    std::optional<CloudRecord> record;
    if (!id.isNull())
        for (const LocalRecordEnvelope& envelope : cloudRecords_)
            if (envelope.record.id == id) {
                record = envelope.record;
                break;
            }
    if (record && cloudRecordService_) {
        auto recordService = cloudRecordService_;
        record->progress = progress;
        if (markAIAssisted)
            record->aiAssisted = true;
        co_await recordService->save(*record);
        if (!self)
            co_return;
        co_await refreshCloudRecords();
        if (!self)
            co_return;
        co_await reconcileCloud(false);
        if (!self)
            co_return;
        const bool configured = co_await libraryService_->isNotionConfigured();
        if (!self)
            co_return;
        if (configured && record->notionPageID)
            co_await libraryService_->updateTaskProgress(*record->notionPageID, progress);
    } else {
        co_await libraryService_->updateTaskProgress(pageID, progress);
    }
    if (!self)
        co_return;
    auto rows = notionTasks_;
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const NotionListItem& row) { return row.id == pageID; });
    if (found != rows.end()) {
        found->progress = progress;
        publish(notionTasks_, std::move(rows));
    }
}

QCoro::Task<void> AppModel::receiveCodexProgress(QString pageID, TaskProgress progress)
{
    co_await receiveAgentProgress(AIProviderKind::codex, std::move(pageID), progress);
}

QCoro::Task<void> AppModel::receiveAgentProgress(AIProviderKind agent, QString pageID, TaskProgress progress)
{
    QPointer<AppModel> self(this);
    try {
        co_await applyTaskProgress(pageID, progress, false);
        if (self)
            setStatus(displayName(agent) + QStringLiteral(" status: ") + statusWord(progress) + QStringLiteral("."));
    } catch (...) {
        if (self)
            setStatusFor(std::current_exception());
    }
}

QCoro::Task<void> AppModel::reconcileClaudeProgress(bool recoverConversations)
{
    QPointer<AppModel> self(this);
    ClaudeCoordinating* claude = claudeTaskCoordinator();
    if (!claude)
        co_return;
    auto keepAlive = environment_.claudeCoordinator;
    QStringList ids;
    for (const NotionListItem& row : notionTasks_)
        if (row.type == CaptureType::task)
            ids.push_back(row.id);
    co_await keepAlive->captureDesktopCodeConversations(ids);
    if (!self)
        co_return;
    if (recoverConversations) {
        co_await keepAlive->captureConversations(ids);
        if (!self)
            co_return;
    }
    const std::vector<NotionListItem> snapshot = notionTasks_;
    auto readProgress = environment_.claudeSessionProgress;
    for (const NotionListItem& row : snapshot) {
        if (row.type != CaptureType::task ||
            (row.progress != TaskProgress::working && row.progress != TaskProgress::waiting))
            continue;
        // Only older Claude Code hand-offs, which saved their session and
        // folder, are read back from their transcripts.
        const std::optional<ClaudeCodeSessionReference> session = keepAlive->savedSession(row.id);
        if (!session)
            continue;
        const QString sessionID = session->sessionID;
        std::function<TaskProgress()> read = [readProgress, sessionID] { return readProgress(sessionID); };
        QFuture<TaskProgress> reading = QtConcurrent::run(std::move(read));
        TaskProgress found = TaskProgress::failed;
        try {
            found = co_await reading;
        } catch (...) {
            continue;
        }
        if (!self)
            co_return;
        if (found == row.progress)
            continue;
        try {
            co_await applyTaskProgress(row.id, found, false);
        } catch (...) {
        }
        if (!self)
            co_return;
    }
}

std::optional<AgentConversation> AppModel::agentConversation(const NotionListItem& item, AIProviderKind provider)
{
    if (item.type != CaptureType::task || provider == AIProviderKind::none)
        return std::nullopt;
    if (provider == AIProviderKind::codex) {
        CodexTaskCoordinator* codex = codexTaskCoordinator();
        if (!codex)
            return std::nullopt;
        const auto associations = codex->threadAssociations();
        const auto found = associations.find(item.id);
        if (found == associations.end())
            return std::nullopt;
        return AgentConversation{AgentConversation::Kind::codex, found->second};
    }
    ClaudeCoordinating* claude = claudeTaskCoordinator();
    if (!claude)
        return std::nullopt;
    const bool code = claude->hasDesktopCodeHandoff(item.id);
    const bool cowork = claude->hasCoworkHandoff(item.id);
    const AgentConversation codeConversation{AgentConversation::Kind::claudeDesktopCode, item.id};
    const AgentConversation coworkConversation{AgentConversation::Kind::claudeCowork, item.id};
    if (claudeDestination_ == ClaudeDestination::cowork) {
        if (cowork)
            return coworkConversation;
        if (code)
            return codeConversation;
    } else {
        if (code)
            return codeConversation;
        if (cowork)
            return coworkConversation;
    }
    return std::nullopt;
}

void AppModel::openAgentConversation(const AgentConversation& conversation)
{
    if (conversation.kind == AgentConversation::Kind::codex) {
        const QUrl url(QStringLiteral("codex://threads/") + conversation.identifier, QUrl::StrictMode);
        if (url.isValid())
            environment_.openURL(url);
        return;
    }
    QPointer<AppModel> self(this);
    QTimer::singleShot(0, this, [self, conversation] { openClaudeConversationLater(self, conversation); });
}

QCoro::Task<void> AppModel::openClaudeConversationLater(QPointer<AppModel> self, AgentConversation conversation)
{
    if (!self)
        co_return;
    ClaudeCoordinating* claude = self->claudeTaskCoordinator();
    if (!claude)
        co_return;
    auto keepAlive = self->environment_.claudeCoordinator;
    const bool desktopCode = conversation.kind == AgentConversation::Kind::claudeDesktopCode;
    const bool opened = desktopCode ? co_await keepAlive->openDesktopCodeConversation(conversation.identifier)
                                    : co_await keepAlive->openCoworkConversation(conversation.identifier);
    if (!self || opened)
        co_return;
    self->setStatus(desktopCode
                        ? QStringLiteral("The Claude Code conversation is not available yet. Send the draft in Claude "
                                         "Desktop, then try again.")
                        : QStringLiteral("This Claude handoff has no saved conversation link yet. Submit the prompt "
                                         "in Claude, then refresh TackTrove while that conversation is visible."));
}

} // namespace tt

namespace tt {

// ---------------------------------------------------------------- account actions

void AppModel::emptyAccountLists()
{
    publish(captures_, std::vector<Capture>{});
    publish(notionTasks_, std::vector<NotionListItem>{});
    publish(notionBookmarks_, std::vector<NotionListItem>{});
    publish(destinations_, std::optional<DestinationSet>{});
}

QCoro::Task<void> AppModel::performAuthentication(AuthenticationOperation operation)
{
    QPointer<AppModel> self(this);
    auto authentication = authenticationService_;
    publish(isAuthenticating_, true);
    publish(authenticationMessage_, std::optional<QString>{});
    try {
        const AuthenticationState state = co_await operation();
        if (!self)
            co_return;
        publish(authenticationState_, state);
        if (const std::optional<UserAccount> account = state.account()) {
            co_await attachAccount(*account);
            if (!self)
                co_return;
            if (onAuthenticationCompleted)
                onAuthenticationCompleted();
            co_await refresh();
            if (!self)
                co_return;
            co_await alignNotionSchemaIfConfigured();
            if (!self)
                co_return;
        }
    } catch (...) {
        if (!self)
            co_return;
        publish(authenticationState_, authentication->state());
        publish(authenticationMessage_, std::optional<QString>(safeMessage(std::current_exception())));
    }
    publish(isAuthenticating_, false);
}

QCoro::Task<void> AppModel::signIn(QString email, QString password)
{
    auto authentication = authenticationService_;
    AuthenticationOperation operation = [authentication, email, password] {
        return authentication->signIn(email, password);
    };
    co_await performAuthentication(std::move(operation));
}

QCoro::Task<void> AppModel::signUp(QString email, QString password)
{
    auto authentication = authenticationService_;
    AuthenticationOperation operation = [authentication, email, password] {
        return authentication->signUp(email, password);
    };
    co_await performAuthentication(std::move(operation));
}

QCoro::Task<void> AppModel::startGoogleSignIn()
{
    auto authentication = authenticationService_;
    AuthenticationOperation operation = [authentication] { return authentication->signInWithGoogle(); };
    co_await performAuthentication(std::move(operation));
}

QCoro::Task<void> AppModel::handleAuthenticationCallback(Url url)
{
    auto authentication = authenticationService_;
    AuthenticationOperation operation = [authentication, url] { return authentication->handleCallback(url); };
    co_await performAuthentication(std::move(operation));
}

QCoro::Task<void> AppModel::handleExternalURL(Url url)
{
    co_await handleAuthenticationCallback(std::move(url));
}

QCoro::Task<void> AppModel::sendPasswordRecovery(QString email)
{
    QPointer<AppModel> self(this);
    try {
        co_await authenticationService_->sendPasswordRecovery(email);
    } catch (...) {
    }
    if (self)
        publish(authenticationMessage_,
                std::optional<QString>(QStringLiteral("If that address can receive recovery mail, instructions are on the way.")));
}

QCoro::Task<void> AppModel::updatePassword(QString newPassword)
{
    QPointer<AppModel> self(this);
    auto authentication = authenticationService_;
    publish(isAuthenticating_, true);
    publish(authenticationMessage_, std::optional<QString>{});
    try {
        const AuthenticationState state = co_await authentication->updatePassword(newPassword);
        if (!self)
            co_return;
        publish(authenticationState_, state);
        publish(authenticationMessage_, std::optional<QString>(QStringLiteral("Your password has been updated.")));
        if (const std::optional<UserAccount> account = state.account()) {
            co_await attachAccount(*account);
            if (!self)
                co_return;
            co_await refresh();
            if (!self)
                co_return;
        }
    } catch (...) {
        if (!self)
            co_return;
        publish(authenticationState_, authentication->state());
        publish(authenticationMessage_, std::optional<QString>(safeMessage(std::current_exception())));
    }
    publish(isAuthenticating_, false);
}

QCoro::Task<void> AppModel::signOut()
{
    QPointer<AppModel> self(this);
    AuthenticationState state = AuthenticationState::signedOut();
    try {
        state = co_await authenticationService_->signOut();
    } catch (...) {
        state = AuthenticationState::signedOut();
    }
    if (!self)
        co_return;
    publish(authenticationState_, state);
    emptyAccountLists();
    detachAccount();
    publish(authenticationMessage_, std::optional<QString>{});
}

QCoro::Task<void> AppModel::deleteAccount()
{
    QPointer<AppModel> self(this);
    auto authentication = authenticationService_;
    publish(isAuthenticating_, true);
    try {
        const AuthenticationState state = co_await authentication->deleteAccount();
        if (!self)
            co_return;
        publish(authenticationState_, state);
        emptyAccountLists();
        detachAccount();
        publish(authenticationMessage_, std::optional<QString>(QStringLiteral("Your account was deleted.")));
    } catch (...) {
        if (!self)
            co_return;
        publish(authenticationState_, authentication->state());
        publish(authenticationMessage_, std::optional<QString>(safeMessage(std::current_exception())));
    }
    publish(isAuthenticating_, false);
}

} // namespace tt

namespace tt {

// ---------------------------------------------------------------- agent API

QString AppModel::signInBeforeAgentAPIMessage()
{
    return QStringLiteral("Sign in before turning on the agent API.");
}

QString AppModel::newAgentAPIToken()
{
    return QUuid::createUuid().toString(QUuid::Id128).toLower() + QUuid::createUuid().toString(QUuid::Id128).toLower();
}

QCoro::Task<QString> AppModel::agentAPIToken(bool createIfMissing)
{
    auto store = agentAPICredentialStore_;
    const std::optional<QString> stored = co_await store->readToken();
    if (stored && !stored->isEmpty())
        co_return QString(*stored);
    if (!createIfMissing)
        throw OrlinError::credentialNotFound();
    const QString token = newAgentAPIToken();
    co_await store->saveToken(token);
    co_return QString(token);
}

QCoro::Task<void> AppModel::setAgentAPIEnabled(bool enabled)
{
    QPointer<AppModel> self(this);
    if (enabled == agentAPIEnabled_)
        co_return;
    if (!enabled) {
        publish(agentAPIEnabled_, false);
        publish(agentAPIIsRunning_, false);
        publish(agentAPIError_, std::optional<QString>{});
        environment_.defaults->setValue(kAgentAPIEnabledKey, false);
        if (onAgentAPIConfigurationChanged)
            onAgentAPIConfigurationChanged(false, std::nullopt);
        co_return;
    }
    if (!isSignedIn()) {
        setStatus(signInBeforeAgentAPIMessage());
        co_return;
    }
    QString token;
    try {
        token = co_await agentAPIToken(true);
    } catch (...) {
        if (self)
            publish(agentAPIError_, std::optional<QString>(safeMessage(std::current_exception())));
        co_return;
    }
    if (!self)
        co_return;
    publish(agentAPIEnabled_, true);
    environment_.defaults->setValue(kAgentAPIEnabledKey, true);
    if (onAgentAPIConfigurationChanged)
        onAgentAPIConfigurationChanged(true, token);
}

QCoro::Task<void> AppModel::activateAgentAPIIfEnabled()
{
    QPointer<AppModel> self(this);
    if (!agentAPIEnabled_ || !isSignedIn())
        co_return;
    QString token;
    try {
        token = co_await agentAPIToken(true);
    } catch (...) {
        if (self)
            publish(agentAPIError_, std::optional<QString>(safeMessage(std::current_exception())));
        co_return;
    }
    if (self && onAgentAPIConfigurationChanged)
        onAgentAPIConfigurationChanged(true, token);
}

QCoro::Task<void> AppModel::copyAgentAPIConfiguration()
{
    QPointer<AppModel> self(this);
    QString token;
    try {
        token = co_await agentAPIToken(true);
    } catch (...) {
        if (self)
            setStatusFor(std::current_exception());
        co_return;
    }
    if (!self)
        co_return;
    environment_.writeClipboard(QStringLiteral("ORLIN_API_URL=http://127.0.0.1:") + QString::number(kAgentAPIPort) +
                                QStringLiteral("\nORLIN_API_TOKEN=") + token);
    setStatus(QStringLiteral("Agent API URL and token copied."));
}

QCoro::Task<void> AppModel::regenerateAgentAPIToken()
{
    QPointer<AppModel> self(this);
    const QString token = newAgentAPIToken();
    try {
        co_await agentAPICredentialStore_->saveToken(token);
    } catch (...) {
        if (self)
            setStatusFor(std::current_exception());
        co_return;
    }
    if (!self)
        co_return;
    if (agentAPIEnabled_ && onAgentAPIConfigurationChanged)
        onAgentAPIConfigurationChanged(true, token);
    setStatus(QStringLiteral("Agent API token regenerated. Update any agents using the old token."));
}

QCoro::Task<AgentAPIRecordResponse> AppModel::createAgentRecord(CaptureDraft draft)
{
    QPointer<AppModel> self(this);
    if (!isSignedIn())
        throw AgentAPIHandlerError(503, QStringLiteral("sign_in_required"),
                                   QStringLiteral("TackTrove must be signed in before agents can create records."));
    auto recordService = cloudRecordService_;
    if (!recordService)
        throw AgentAPIHandlerError(503, QStringLiteral("not_ready"),
                                   QStringLiteral("TackTrove is still preparing the account record store."));
    const LocalRecordEnvelope envelope = co_await recordService->create(std::move(draft));
    if (!self)
        throw AgentAPIHandlerError(503, QStringLiteral("not_ready"), QStringLiteral("TackTrove is not ready."));
    co_await refreshCloudRecords();
    if (!self)
        throw AgentAPIHandlerError(503, QStringLiteral("not_ready"), QStringLiteral("TackTrove is not ready."));
    scheduleRecordDelivery(envelope.record);
    co_return AgentAPIRecordResponse::fromRecord(envelope.record);
}

} // namespace tt
