#include "app/model/app_model.h"

#include "app/hotkey/global_hot_key_manager.h"
#include "app/model/account_session.h"
#include "app/model/agent_api_control.h"
#include "app/model/capture_entry.h"
#include "app/model/cloud_sync.h"
#include "app/model/notion_library.h"
#include "app/model/record_edit_path.h"
#include "app/model/record_edits.h"
#include "core/async/monotonic_clock.h"

#include "core/agents/agent_terminal.h"
#include "core/agents/claude_accessibility_bridge.h"
#include "core/agents/claude_code_session_index.h"
#include "core/agents/claude_cowork_scanner.h"
#include "core/agents/claude_cowork_submitter.h"
#include "core/agents/claude_system_workspace.h"
#include "core/persistence/account_file_store.h"
#include "core/persistence/settings_user_defaults.h"
#include "core/persistence/task_attachment_store.h"
#include "core/selection/source_location_resolver.h"
#include "core/services/interfaces/user_defaults.h"
#include "core/services/system_date_provider.h"
#include "core/services/system_uuid_provider.h"
#include "platform/accessibility/a11y_bus_status.h"
#include "platform/accessibility/atspi_accessibility.h"
#include "platform/keyring/keychain_credential_store.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>

namespace tt {

namespace {

const QString kPresentationModeKey = QStringLiteral("orlin.presentationMode");

OrlinPresentationMode savedPresentationMode(const UserDefaults& defaults)
{
    const QVariant value = defaults.value(kPresentationModeKey);
    const QString text = value.isValid() ? value.toString() : QString();
    if (text == QLatin1String("mini"))
        return OrlinPresentationMode::mini;
    if (text == QLatin1String("maximum"))
        return OrlinPresentationMode::maximum;
    return OrlinPresentationMode::medium;
}

// The Claude task coordinator over the system's workspace and the Cowork
// submitter, for the parts `environment` leaves empty.
std::shared_ptr<ClaudeCoordinating> systemClaudeCoordinator(const AppModelEnvironment& environment)
{
    ClaudeTaskCoordinator::Environment claude = environment.claudeEnvironment;
    if (!claude.terminal)
        claude.terminal = environment.agentTerminal;
    if (!claude.clock)
        claude.clock = std::make_shared<SystemClaudeClock>();
    if (!claude.workspace)
        claude.workspace = std::make_shared<SystemClaudeWorkspace>(
            [](const QUrl& url) { return QDesktopServices::openUrl(url); }, QStringList{}, QStringLiteral("/proc"),
            SystemClaudeWorkspace::Launcher{}, environment.activateApplication);
    if (!claude.submitter) {
        std::shared_ptr<ax::Accessibility> tree = environment.accessibilityTree;
        if (!tree)
            tree = std::make_shared<platform::AtspiAccessibility>();
        auto bridge = std::make_shared<ClaudeAccessibilityBridge>(tree);
        auto scanner = std::make_shared<ClaudeCoworkScanner>(bridge, claude.clock);
        claude.submitter = std::make_shared<ClaudeCoworkSubmitter>(claude.workspace, bridge, claude.clock, scanner);
    }
    return std::make_shared<ClaudeTaskCoordinatorAdapter>(environment.defaults, std::move(claude));
}

// Fills every member the caller left empty with the production choice.
AppModelEnvironment completed(AppModelEnvironment environment)
{
    if (!environment.defaults)
        environment.defaults = std::make_shared<SettingsUserDefaults>();
    if (!environment.dateProvider)
        environment.dateProvider = std::make_shared<SystemDateProvider>();
    if (!environment.uuidProvider)
        environment.uuidProvider = std::make_shared<SystemUUIDProvider>();
    if (!environment.normalizeSource)
        environment.normalizeSource = [](QString text) { return SourceLocationResolver::normalize(text); };
    if (!environment.agentTerminal)
        environment.agentTerminal = std::make_shared<SystemAgentTerminal>();
    if (!environment.claudeCoordinator)
        environment.claudeCoordinator = systemClaudeCoordinator(environment);
    if (!environment.openURL)
        environment.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    if (!environment.claudeSessionProgress)
        environment.claudeSessionProgress = [](QString sessionID) {
            return ClaudeCodeSessionIndex::reconciledProgress(sessionID, ClaudeCodeSessionIndex::defaultProjectsRoot());
        };
    if (!environment.writeClipboard)
        environment.writeClipboard = [](const QString& text) {
            if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
                QClipboard* clipboard = QGuiApplication::clipboard();
                clipboard->clear();
                clipboard->setText(text);
            }
        };
    if (!environment.accessibility)
        environment.accessibility =
            std::make_shared<DesktopAccessibilityTrust>(std::make_shared<platform::A11yBusStatus>());
    if (!environment.makeAccountRepository)
        environment.makeAccountRepository = [](QUuid id) { return std::make_shared<AccountFileStore>(id); };
    if (!environment.monotonicClock)
        environment.monotonicClock = std::make_shared<SystemMonotonicClock>();
    if (!environment.taskAttachmentStore)
        environment.taskAttachmentStore = std::make_shared<TaskAttachmentStore>();
    if (!environment.agentAPICredentialStore)
        environment.agentAPICredentialStore =
            std::static_pointer_cast<CredentialStore>(KeychainCredentialStore::agentAPIBearerToken());
    return environment;
}

} // namespace

AppModel::AppModel(std::shared_ptr<CaptureRepository> repository, std::shared_ptr<CaptureService> captureService,
                   std::shared_ptr<SettingsService> settingsService, std::shared_ptr<LibraryService> libraryService,
                   std::shared_ptr<DeliveryCoordinator> deliveryCoordinator,
                   std::shared_ptr<GlobalHotKeyManager> hotKeyManager,
                   std::shared_ptr<AuthenticationService> authenticationService,
                   std::shared_ptr<CloudRecordTransport> cloudTransport, AppModelEnvironment environment,
                   QObject* parent)
    : QObject(parent),
      hotKeyManager_(std::move(hotKeyManager)),
      settingsService_(settingsService),
      environment_(completed(std::move(environment)))
{
    const AppModelEnvironment& env = environment_;
    const UserDefaults& defaults = *env.defaults;
    ModelState initial;
    initial.presentationMode = savedPresentationMode(defaults);
    initial.shortcut = hotKeyManager_ ? hotKeyManager_->savedShortcut() : GlobalShortcut::defaultShortcut();
    initial.accessibilityGranted = env.accessibility && env.accessibility->isTrusted();
    CloudSync::restoreSettings(initial, defaults);
    AgentHandoff::restoreSettings(initial, defaults);
    AgentAPIControl::restoreSettings(initial, defaults);
    publisher_ = std::make_unique<ModelPublisher>(
        std::move(initial), [this] { emit willChange(); }, [this] { emit changed(); },
        [this](unsigned aspects) {
            if (aspects & unsigned(ModelAspect::records))
                emit recordsChanged();
            if (aspects & unsigned(ModelAspect::session))
                emit sessionChanged();
            if (aspects & unsigned(ModelAspect::syncStatus))
                emit syncStatusChanged();
            if (aspects & unsigned(ModelAspect::settings))
                emit settingsChanged();
            if (aspects & unsigned(ModelAspect::activity))
                emit activityChanged();
        });
    ModelPublisher& published = *publisher_;

    CloudSync::Followers followers;
    followers.reconcileNotion = [this] { return library_->reconcileNotionProjection(); };
    followers.reconcileAgentProgress = [this](bool recover) { return handoff_->reconcileClaudeProgress(recover); };
    sync_ = std::make_unique<CloudSync>(published, account_, repository, env.defaults, env.accessibility,
                                        env.monotonicClock, std::move(followers));
    editPath_ = std::make_unique<RecordEditPath>(published, account_, *sync_, libraryService);
    handoff_ = std::make_unique<AgentHandoff>(
        published, account_, *sync_, *editPath_, libraryService, env.taskAttachmentStore,
        AgentHandoff::Environment{env.defaults, env.makeCodexTaskCoordinator, env.claudeCoordinator, env.openURL,
                                  env.claudeSessionProgress, env.agentTerminal});
    edits_ = std::make_unique<RecordEdits>(published, account_, *sync_, *editPath_, *handoff_, libraryService,
                                           env.taskAttachmentStore, env.dateProvider, env.normalizeSource);
    library_ = std::make_unique<NotionLibrary>(published, account_, *sync_, *handoff_, captureService,
                                               std::move(settingsService), libraryService, env.libraryReloadDelay);
    capture_ = std::make_unique<CaptureEntry>(published, account_, *sync_, *editPath_, *library_,
                                              std::move(captureService), deliveryCoordinator, env.taskAttachmentStore);
    agentAPI_ = std::make_unique<AgentAPIControl>(published, account_, *sync_, *capture_, env.agentAPICredentialStore,
                                                  env.defaults, env.writeClipboard, onAgentAPIConfigurationChanged);
    session_ = std::make_unique<AccountSession>(
        published, account_, *sync_, *library_, *handoff_, *agentAPI_, capture_->deliveryQueue(),
        AccountSession::Services{std::move(authenticationService), std::move(deliveryCoordinator),
                                 std::move(repository), std::move(cloudTransport), env.makeAccountRepository,
                                 env.dateProvider, env.uuidProvider, env.accountServiceStatus},
        onAuthenticationCompleted);
    session_->setGoogleSignInTimeout(env.googleSignInTimeout);
}

// Members go in reverse order: the parts, last built first, while the
// publisher they report to is still there.
AppModel::~AppModel() = default;

// ---------------------------------------------------------------- settings and small actions

void AppModel::setShortcut(GlobalShortcut shortcut) { publisher_->publish(&ModelState::shortcut, std::move(shortcut)); }

void AppModel::setShortcutBinding(QString description)
{
    publisher_->publish(&ModelState::shortcutBinding, std::move(description));
}

void AppModel::setAccessibilityGranted(bool granted) { publisher_->publish(&ModelState::accessibilityGranted, granted); }

void AppModel::setStatusMessage(std::optional<QString> message) { publisher_->setStatus(std::move(message)); }

void AppModel::setHasToken(bool hasToken) { publisher_->publish(&ModelState::hasToken, hasToken); }

bool AppModel::isAccessibilityTrusted() const { return sync_->isAccessibilityTrusted(); }

void AppModel::setAuthenticationState(AuthenticationState state)
{
    publisher_->publish(&ModelState::authenticationState, std::move(state));
}

void AppModel::setAuthenticationMessage(std::optional<QString> message)
{
    publisher_->publish(&ModelState::authenticationMessage, std::move(message));
}

void AppModel::setShowsLegacyImport(bool shows) { publisher_->publish(&ModelState::showsLegacyImport, shows); }

void AppModel::setAgentAPIState(bool running, std::optional<QString> error)
{
    publisher_->publish(&ModelState::agentAPIIsRunning, running);
    publisher_->publish(&ModelState::agentAPIError, std::move(error));
}

std::optional<GlobalShortcut> AppModel::activeShortcut() const
{
    return hotKeyManager_ ? hotKeyManager_->activeShortcut() : std::nullopt;
}

void AppModel::applyShortcut()
{
    const GlobalShortcut wanted = state().shortcut;
    ShortcutRegistration outcome = ShortcutRegistration::unavailable;
    if (!wanted.hasRequiredModifier())
        outcome = ShortcutRegistration::missingModifier;
    else if (hotKeyManager_)
        outcome = hotKeyManager_->apply(wanted);
    publisher_->setStatus(wanted.applyMessage(outcome));
}

void AppModel::requestAccessibilityPermission()
{
    if (environment_.accessibility)
        environment_.accessibility->promptForTrust();
    publisher_->publish(&ModelState::accessibilityGranted, sync_->isAccessibilityTrusted());
    publisher_->setStatus(state().accessibilityGranted
                              ? QStringLiteral("Accessibility access is enabled.")
                              : QStringLiteral("Grant access in the desktop\u2019s settings, then return to TackTrove."));
}

QString AppModel::safeMessage(const std::exception_ptr& error) { return safeStatusText(error); }

const QString& AppModel::defaultSafeMessage() { return defaultSafeStatusText(); }

// ---------------------------------------------------------------- delegation

QCoro::Task<void> AppModel::load() { return session_->load(); }
QCoro::Task<void> AppModel::refresh() { return sync_->refresh(); }
std::optional<QUuid> AppModel::attachedAccountID() const { return session_->attachedAccountID(); }

QCoro::Task<bool> AppModel::confirm(CaptureDraft draft) { return capture_->confirm(std::move(draft)); }
QCoro::Task<bool> AppModel::createManual(CaptureDraft draft, QStringList attachmentURLs)
{
    return capture_->createManual(std::move(draft), std::move(attachmentURLs));
}
QCoro::Task<void> AppModel::loadLibrary() { return library_->loadLibrary(); }
SharedList<NotionListItem> AppModel::notionTasks() const { return sync_->libraryRows(CaptureType::task); }
SharedList<NotionListItem> AppModel::notionBookmarks() const { return sync_->libraryRows(CaptureType::bookmark); }
SharedList<Capture> AppModel::captures() const
{
    const CloudRecordList& records = state().cloudRecords;
    return captures_.get(records.revision(), [&records] {
        std::vector<Capture> captures;
        captures.reserve(records.size());
        for (const LocalRecordEnvelope& envelope : records)
            captures.push_back(envelope.record.capture());
        return captures;
    });
}

QCoro::Task<void> AppModel::deleteCapture(Capture capture) { return capture_->deleteCapture(std::move(capture)); }
SharedList<Capture> AppModel::undeliveredCaptures() const
{
    // An account's records reach Notion their own way.
    return hasAttachedAccount() ? SharedList<Capture>() : state().undeliveredCaptures;
}
QCoro::Task<void> AppModel::retryDelivery(Capture capture) { return capture_->retryDelivery(std::move(capture)); }
RecordDeliveryQueue& AppModel::recordDeliveryQueue() { return capture_->deliveryQueue(); }

QCoro::Task<void> AppModel::reconcileCloud(bool force) { return sync_->reconcileCloud(force); }
QCoro::Task<void> AppModel::syncNow() { return sync_->syncNow(); }
QCoro::Task<void> AppModel::setCloudSyncEnabled(bool enabled) { return sync_->setCloudSyncEnabled(enabled); }
bool AppModel::isSyncedToCloud() const { return sync_->isSyncedToCloud(); }
QString AppModel::cloudStatusTitle() const
{
    return isSyncedToCloud() ? QStringLiteral("Synced") : QStringLiteral("Not Synced");
}
QCoro::Task<void> AppModel::importLegacyRecords() { return sync_->importLegacyRecords(); }
QCoro::Task<void> AppModel::resolveConflict(SynchronizationConflict conflict, bool keepLocal)
{
    return sync_->resolveConflict(std::move(conflict), keepLocal);
}
std::optional<RecordSyncState> AppModel::syncState(const QUuid& recordID) const { return sync_->syncState(recordID); }
std::optional<CloudRecord> AppModel::cloudRecord(const NotionListItem& item) const
{
    return sync_->cloudRecord(item.id);
}
bool AppModel::isObservingChangeHints() const { return sync_->isObservingChangeHints(); }
NotionListItem AppModel::libraryItem(const CloudRecord& record) { return CloudSync::libraryItem(record); }

QCoro::Task<bool> AppModel::provisionConnection(QString token, QString parentPageID)
{
    return library_->provisionConnection(std::move(token), std::move(parentPageID));
}
QCoro::Task<void> AppModel::removeConnection() { return library_->removeConnection(); }

QCoro::Task<void> AppModel::setDone(NotionListItem item, bool isDone) { return edits_->setDone(std::move(item), isDone); }
QCoro::Task<void> AppModel::deleteItem(NotionListItem item) { return edits_->deleteItem(std::move(item)); }
QCoro::Task<bool> AppModel::updateTaskPriority(NotionListItem item, TaskPriority priority)
{
    return edits_->updateTaskPriority(std::move(item), priority);
}
QCoro::Task<bool> AppModel::updateTaskDueDate(NotionListItem item, std::optional<QDateTime> dueDate)
{
    return edits_->updateTaskDueDate(std::move(item), std::move(dueDate));
}
QCoro::Task<bool> AppModel::updateLabels(NotionListItem item, std::vector<RecordLabel> labels)
{
    return edits_->updateLabels(std::move(item), std::move(labels));
}
bool AppModel::isAgentWorking(const QUuid& recordID) const
{
    const auto record = sync_->cloudRecord(recordID.toString(QUuid::WithoutBraces));
    return record && record->progress == TaskProgress::working;
}

QStringList AppModel::taskAttachments(const QString& itemID) const
{
    return environment_.taskAttachmentStore->attachments(itemID);
}

QCoro::Task<bool> AppModel::updateDetails(NotionListItem item, RecordDetailsUpdate details,
                                          std::optional<QStringList> attachmentURLs)
{
    return edits_->updateDetails(std::move(item), std::move(details), std::move(attachmentURLs));
}

QCoro::Task<bool> AppModel::askAI(NotionListItem item, AIProviderKind provider, QString instruction,
                                  QString workspacePath, ClaudeDestination claudeDestination)
{
    return handoff_->askAI(std::move(item), provider, std::move(instruction), std::move(workspacePath),
                           claudeDestination);
}
QString AppModel::workspacePath(AIProviderKind provider) const { return handoff_->workspacePath(provider); }
QCoro::Task<void> AppModel::loadWorkspaceFolders(std::optional<AIProviderKind> provider)
{
    return handoff_->loadWorkspaceFolders(provider);
}
void AppModel::includeWorkspaceFolder(const QString& path, std::optional<AIProviderKind> provider)
{
    handoff_->includeWorkspaceFolder(path, provider);
}
bool AppModel::saveWorkspacePath(const QString& path, AIProviderKind provider)
{
    return handoff_->saveWorkspacePath(path, provider);
}
void AppModel::setClaudeDestination(ClaudeDestination destination) { handoff_->setClaudeDestination(destination); }
QCoro::Task<void> AppModel::refreshAIProviderAvailability() { return handoff_->refreshAIProviderAvailability(); }
std::optional<AgentConversation> AppModel::agentConversation(const NotionListItem& item, AIProviderKind provider)
{
    return handoff_->agentConversation(item, provider);
}
void AppModel::openAgentConversation(const AgentConversation& conversation)
{
    handoff_->openAgentConversation(conversation);
}
QCoro::Task<void> AppModel::receiveCodexProgress(QString pageID, TaskProgress progress)
{
    return handoff_->receiveAgentProgress(AIProviderKind::codex, std::move(pageID), progress);
}
QCoro::Task<void> AppModel::receiveAgentProgress(AIProviderKind agent, QString pageID, TaskProgress progress)
{
    return handoff_->receiveAgentProgress(agent, std::move(pageID), progress);
}

QCoro::Task<void> AppModel::signIn(QString email, QString password)
{
    return session_->signIn(std::move(email), std::move(password));
}
QCoro::Task<void> AppModel::signUp(QString email, QString password)
{
    return session_->signUp(std::move(email), std::move(password));
}
QCoro::Task<void> AppModel::startGoogleSignIn() { return session_->startGoogleSignIn(); }
void AppModel::cancelGoogleSignIn() { session_->cancelGoogleSignIn(); }
bool AppModel::offersGoogleSignIn() const { return session_->offersGoogleSignIn(); }
QCoro::Task<void> AppModel::handleAuthenticationCallback(Url url)
{
    return session_->handleAuthenticationCallback(std::move(url));
}
QCoro::Task<void> AppModel::handleExternalURL(Url url) { return session_->handleAuthenticationCallback(std::move(url)); }
QCoro::Task<void> AppModel::sendPasswordRecovery(QString email)
{
    return session_->sendPasswordRecovery(std::move(email));
}
QCoro::Task<void> AppModel::updatePassword(QString newPassword)
{
    return session_->updatePassword(std::move(newPassword));
}
QCoro::Task<void> AppModel::signOut() { return session_->signOut(); }
QCoro::Task<void> AppModel::deleteAccount() { return session_->deleteAccount(); }

QCoro::Task<void> AppModel::setAgentAPIEnabled(bool enabled) { return agentAPI_->setAgentAPIEnabled(enabled); }
QCoro::Task<void> AppModel::copyAgentAPIConfiguration() { return agentAPI_->copyConfiguration(); }
QCoro::Task<void> AppModel::regenerateAgentAPIToken() { return agentAPI_->regenerateToken(); }
QCoro::Task<AgentAPIRecordResponse> AppModel::createAgentRecord(CaptureDraft draft)
{
    return agentAPI_->createAgentRecord(std::move(draft));
}
QString AppModel::signInBeforeAgentAPIMessage() { return AgentAPIControl::signInBeforeAgentAPIMessage(); }

} // namespace tt
