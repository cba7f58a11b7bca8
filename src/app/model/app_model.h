#pragma once

#include "app/hotkey/global_shortcut.h"
#include "app/model/app_model_support.h"
#include "app/model/claude_coordinating.h"
#include "app/model/record_delivery_queue.h"
#include "core/agent_api/agent_api_messages.h"
#include "core/agents/workspace_folder_catalog.h"
#include "core/async/async_mutex.h"
#include "core/models/account.h"
#include "core/models/ai_task.h"
#include "core/models/capture.h"
#include "core/models/capture_draft.h"
#include "core/models/cloud_record.h"
#include "core/models/library_items.h"
#include "core/models/notion_destinations.h"
#include "core/models/sync_state.h"
#include "core/url/url.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tt {

class AccountRecordRepository;
class AIProviderAdapter;
class AIProviderService;
class AuthenticationService;
class CaptureRepository;
class CaptureService;
class CloudRecordService;
class CloudRecordTransport;
class CloudSyncService;
class CodexTaskCoordinator;
class CredentialStore;
class DateProviding;
class DeliveryCoordinator;
class GlobalHotKeyManager;
class LegacyAccountMigration;
class LibraryService;
class SettingsService;
class TaskAttachmentStore;
class UserDefaults;
class UUIDProviding;

// An agent conversation the library can reopen.
struct AgentConversation {
    enum class Kind { claudeDesktopCode, claudeCowork, codex };
    Kind kind;
    // The library item's id for Claude, the thread identifier for Codex.
    QString identifier;

    bool operator==(const AgentConversation&) const = default;
};

// What the model builds for itself. Production leaves every member empty and
// gets the system clock, identifiers, user defaults, per-account file stores,
// the default attachment folder and the keyring item of the agent API token;
// tests put in-memory stand-ins here.
struct AppModelEnvironment {
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<DateProviding> dateProvider;
    std::shared_ptr<UUIDProviding> uuidProvider;
    std::function<std::shared_ptr<AccountRecordRepository>(QUuid accountID)> makeAccountRepository;
    std::shared_ptr<TaskAttachmentStore> taskAttachmentStore;
    std::shared_ptr<CredentialStore> agentAPICredentialStore;
    std::shared_ptr<AccessibilityTrust> accessibility;
    // The Codex coordinator, built on first use when not given.
    std::function<CodexTaskCoordinator*(QObject* parent)> makeCodexTaskCoordinator;
    // The Claude hand-off; it is also the Claude provider adapter. When
    // absent, the Claude task coordinator is built over `claudeEnvironment`,
    // whose missing parts are the system ones (the desktop's workspace and
    // the Cowork submitter over the accessible tree `accessibilityTree`).
    std::shared_ptr<ClaudeCoordinating> claudeCoordinator;
    ClaudeTaskCoordinator::Environment claudeEnvironment;
    std::shared_ptr<ax::Accessibility> accessibilityTree;
    // Turns a typed source into an address; nothing for text that is neither
    // a web address nor an absolute file path.
    std::function<std::optional<Url>(QString)> normalizeSource;
    // Opens a link in the application that handles it (codex://threads/…).
    std::function<void(const QUrl&)> openURL;
    // Reads the progress of an older Claude Code session from its transcript.
    std::function<TaskProgress(QString sessionID)> claudeSessionProgress;
    // Replaces the clipboard's contents by plain text.
    std::function<void(const QString&)> writeClipboard;
    // How long a reload after a Notion delivery waits before the second try.
    std::chrono::milliseconds libraryReloadDelay{1000};
};

// The application model: the published state every window observes and the
// user actions they call. Lives on the main thread. Every assignment of a
// published value is announced by willChange() before it is stored and by
// changed() after; views re-read the model on either.
class AppModel final : public QObject {
    Q_OBJECT

public:
    AppModel(std::shared_ptr<CaptureRepository> repository, std::shared_ptr<CaptureService> captureService,
             std::shared_ptr<SettingsService> settingsService, std::shared_ptr<LibraryService> libraryService,
             std::shared_ptr<DeliveryCoordinator> deliveryCoordinator,
             std::shared_ptr<GlobalHotKeyManager> hotKeyManager,
             std::shared_ptr<AuthenticationService> authenticationService,
             std::shared_ptr<CloudRecordTransport> cloudTransport = {}, AppModelEnvironment environment = {},
             QObject* parent = nullptr);
    ~AppModel() override;

    // ---- published state ----
    OrlinPresentationMode presentationMode() const { return presentationMode_; }
    const std::vector<Capture>& captures() const { return captures_; }
    const std::optional<DestinationSet>& destinations() const { return destinations_; }
    const std::vector<NotionListItem>& notionTasks() const { return notionTasks_; }
    const std::vector<NotionListItem>& notionBookmarks() const { return notionBookmarks_; }
    bool hasToken() const { return hasToken_; }
    bool isBusy() const { return isBusy_; }
    bool isLibraryLoading() const { return isLibraryLoading_; }
    const std::set<QString>& completingItemIDs() const { return completingItemIDs_; }
    const std::set<QString>& deletingItemIDs() const { return deletingItemIDs_; }
    const std::set<QString>& updatingTaskFieldKeys() const { return updatingTaskFieldKeys_; }
    const std::set<QString>& askingCodexTaskIDs() const { return askingCodexTaskIDs_; }
    const std::set<QString>& runningCodexTaskIDs() const { return runningCodexTaskIDs_; }
    AIProviderKind activeAIProvider() const { return activeAIProvider_; }
    const std::map<AIProviderKind, AIProviderAvailability>& aiProviderAvailability() const
    {
        return aiProviderAvailability_;
    }
    const std::vector<CodexProjectOption>& codexProjects() const { return codexProjects_; }
    bool isLoadingCodexProjects() const { return isLoadingCodexProjects_; }
    const std::optional<QString>& statusMessage() const { return statusMessage_; }
    const GlobalShortcut& shortcut() const { return shortcut_; }
    // The settings window edits the shortcut; applyShortcut() registers it.
    void setShortcut(GlobalShortcut shortcut) { publish(shortcut_, std::move(shortcut)); }
    const QString& codexWorkspacePath() const { return codexWorkspacePath_; }
    const QString& claudeWorkspacePath() const { return claudeWorkspacePath_; }
    ClaudeDestination claudeDestination() const { return claudeDestination_; }
    bool accessibilityGranted() const { return accessibilityGranted_; }
    void setAccessibilityGranted(bool granted) { publish(accessibilityGranted_, granted); }
    const AuthenticationState& authenticationState() const { return authenticationState_; }
    bool isAuthenticating() const { return isAuthenticating_; }
    const std::optional<QString>& authenticationMessage() const { return authenticationMessage_; }
    const std::vector<LocalRecordEnvelope>& cloudRecords() const { return cloudRecords_; }
    const std::vector<SynchronizationConflict>& syncConflicts() const { return syncConflicts_; }
    bool isCloudSyncing() const { return isCloudSyncing_; }
    bool cloudSyncEnabled() const { return cloudSyncEnabled_; }
    bool agentAPIEnabled() const { return agentAPIEnabled_; }
    bool agentAPIIsRunning() const { return agentAPIIsRunning_; }
    std::optional<QString> agentAPIError() const { return agentAPIError_; }
    // The application delegate reports the listener's state here.
    void setAgentAPIState(bool running, std::optional<QString> error)
    {
        publish(agentAPIIsRunning_, running);
        publish(agentAPIError_, std::move(error));
    }
    bool showsLegacyImport() const { return showsLegacyImport_; }
    qint64 legacyImportCount() const { return legacyImportCount_; }

    // ---- callbacks to the application delegate ----
    std::function<void()> onShowUserProfile;
    std::function<void()> onAuthenticationCompleted;
    std::function<void(bool enabled, std::optional<QString> token)> onAgentAPIConfigurationChanged;

    // ---- settings and small actions ----
    void applyShortcut();
    void requestAccessibilityPermission();
    // The status-line text of any error: the fixed text of the two error
    // enumerations, otherwise one general sentence.
    static QString safeMessage(const std::exception_ptr& error);
    static const QString& defaultSafeMessage();

    // ---- loading and the account ----
    // Never throws; failures end in the status line.
    QCoro::Task<void> load();
    QCoro::Task<void> refresh();
    bool hasAttachedAccount() const { return cloudRecordService_ != nullptr; }
    std::optional<QUuid> attachedAccountID() const;

    // ---- saving new records ----
    QCoro::Task<bool> confirm(CaptureDraft draft);
    QCoro::Task<bool> createManual(CaptureDraft draft, QStringList attachmentURLs);

    // ---- recent captures and the library ----
    QCoro::Task<void> loadLibrary();
    QCoro::Task<void> deleteCapture(Capture capture);

    // ---- cloud synchronisation ----
    QCoro::Task<void> reconcileCloud(bool force);
    QCoro::Task<void> syncNow();
    QCoro::Task<void> setCloudSyncEnabled(bool enabled);
    bool isSyncedToCloud() const;
    QString cloudStatusTitle() const;
    QCoro::Task<void> importLegacyRecords();
    QCoro::Task<void> resolveConflict(SynchronizationConflict conflict, bool keepLocal);
    std::optional<RecordSyncState> syncState(const QUuid& recordID) const;
    std::optional<CloudRecord> cloudRecord(const NotionListItem& item) const;
    bool isObservingChangeHints() const { return syncObservation_ != nullptr; }

    // ---- the Notion connection ----
    QCoro::Task<bool> provisionConnection(QString token, QString parentPageID);
    QCoro::Task<void> removeConnection();
    // ---- record edits from the library ----
    QCoro::Task<void> setDone(NotionListItem item, bool isDone);
    QCoro::Task<void> deleteItem(NotionListItem item);
    QCoro::Task<bool> updateTaskPriority(NotionListItem item, TaskPriority priority);
    QCoro::Task<bool> updateTaskDueDate(NotionListItem item, std::optional<QDateTime> dueDate);
    QCoro::Task<bool> updateLabels(NotionListItem item, std::vector<RecordLabel> labels);
    QCoro::Task<bool> updateDetails(NotionListItem item, RecordDetailsUpdate details,
                                    std::optional<QStringList> attachmentURLs);

    // ---- AI hand-off ----
    QCoro::Task<bool> askAI(NotionListItem item, AIProviderKind provider, QString instruction, QString workspacePath,
                            ClaudeDestination claudeDestination);
    QString workspacePath(AIProviderKind provider) const;
    QCoro::Task<void> loadCodexProjects(std::optional<AIProviderKind> provider = std::nullopt);
    void includeCodexProject(const QString& path, std::optional<AIProviderKind> provider = std::nullopt);
    bool saveWorkspacePath(const QString& path, AIProviderKind provider);
    void setClaudeDestination(ClaudeDestination destination);
    QCoro::Task<void> refreshAIProviderAvailability();

    // ---- agent progress and conversations ----
    std::optional<AgentConversation> agentConversation(const NotionListItem& item, AIProviderKind provider);
    void openAgentConversation(const AgentConversation& conversation);
    // The coordinators' progress reports.
    QCoro::Task<void> receiveCodexProgress(QString pageID, TaskProgress progress);
    QCoro::Task<void> receiveAgentProgress(AIProviderKind agent, QString pageID, TaskProgress progress);

    // ---- account actions ----
    QCoro::Task<void> signIn(QString email, QString password);
    QCoro::Task<void> signUp(QString email, QString password);
    QCoro::Task<void> startGoogleSignIn();
    QCoro::Task<void> handleAuthenticationCallback(Url url);
    QCoro::Task<void> handleExternalURL(Url url);
    QCoro::Task<void> sendPasswordRecovery(QString email);
    QCoro::Task<void> updatePassword(QString newPassword);
    QCoro::Task<void> signOut();
    QCoro::Task<void> deleteAccount();

    // ---- agent API ----
    QCoro::Task<void> setAgentAPIEnabled(bool enabled);
    QCoro::Task<void> copyAgentAPIConfiguration();
    QCoro::Task<void> regenerateAgentAPIToken();
    // Throws AgentAPIHandlerError while nobody is signed in or the account
    // is still being attached; other failures pass through.
    QCoro::Task<AgentAPIRecordResponse> createAgentRecord(CaptureDraft draft);
    static QString signInBeforeAgentAPIMessage();

    // A synchronised record as a library row.
    static NotionListItem libraryItem(const CloudRecord& record);

    RecordDeliveryQueue& recordDeliveryQueue() { return recordDeliveryQueue_; }

signals:
    void willChange();
    void changed();

private:
    template <typename T, typename V>
    void publish(T& member, V&& value)
    {
        emit willChange();
        member = std::forward<V>(value);
        emit changed();
    }
    void setStatus(std::optional<QString> text) { publish(statusMessage_, std::move(text)); }
    void setStatusFor(const std::exception_ptr& error) { setStatus(safeMessage(error)); }

    // Account attachment.
    QCoro::Task<void> attachAccount(UserAccount user);
    void detachAccount();
    QCoro::Task<void> refreshCloudRecords();
    bool ownsRecord(const CloudRecord& record) const;

    // Background delivery of new records.
    void scheduleRecordDelivery(const CloudRecord& record);
    static QCoro::Task<void> deliverRecord(QPointer<AppModel> self, CloudRecord record,
                                           DeliveryJobCancellation cancellation);
    QCoro::Task<void> exportToNotionIfConnected(CloudRecord record, DeliveryJobCancellation cancellation);
    QCoro::Task<void> refreshLibraryAfterDelivery();
    static QCoro::Task<void> reloadLibraryLater(QPointer<AppModel> self, std::chrono::milliseconds delay);

    // Change hints.
    void startSyncObservationIfNeeded();
    void stopSyncObservation();
    static QCoro::Task<void> observeChangeHints(QPointer<AppModel> self, std::shared_ptr<CloudSyncService> service,
                                                std::shared_ptr<bool> cancelled);

    // Hooks into the Notion mirror, the metadata backfill, the AI providers
    // and the agent API; each keeps to the status line.
    QCoro::Task<void> alignNotionSchemaIfConfigured();
    void projectCloudRecordsIntoLibrary();
    QCoro::Task<void> reconcileNotionProjection();
    QCoro::Task<void> migrateProductivityMetadata();
    QCoro::Task<void> reconcileClaudeProgress(bool recoverConversations);
    QCoro::Task<void> applyTaskProgress(QString pageID, TaskProgress progress, bool markAIAssisted);
    ClaudeCoordinating* claudeTaskCoordinator();
    using AuthenticationOperation = std::function<QCoro::Task<AuthenticationState>()>;
    QCoro::Task<void> performAuthentication(AuthenticationOperation operation);
    void emptyAccountLists();
    static QCoro::Task<void> selectProviderLater(QPointer<AppModel> self, AIProviderKind provider, QString path);
    static QCoro::Task<void> openClaudeConversationLater(QPointer<AppModel> self, AgentConversation conversation);
    QCoro::Task<void> activateAgentAPIIfEnabled();
    QCoro::Task<QString> agentAPIToken(bool createIfMissing);
    static QString newAgentAPIToken();
    bool isSignedIn() const { return authenticationState_.account().has_value(); }
    CodexTaskCoordinator* codexTaskCoordinator();
    bool wasHandedToAgent(const CloudRecord& record);

    // The shared course of one edit of a synchronised record: save the
    // changed copy, reload, synchronise, then mirror to its linked page.
    using NotionMirror = std::function<QCoro::Task<void>(QString pageID)>;
    QCoro::Task<void> saveEditedRecord(CloudRecord changed, NotionMirror mirror);
    void apply(const RecordDetailsUpdate& details, const QString& itemID);
    void updateNotionRow(CaptureType type, const QString& itemID, const std::function<void(NotionListItem&)>& change);
    void forgetAssociations(const QString& itemID);
    void insertBusy(std::set<QString>& set, const QString& key) { auto copy = set; copy.insert(key); publish(set, std::move(copy)); }
    void removeBusy(std::set<QString>& set, const QString& key) { auto copy = set; copy.erase(key); publish(set, std::move(copy)); }

    bool isAccessibilityTrusted() const;

    // Published state, in declaration order.
    OrlinPresentationMode presentationMode_ = OrlinPresentationMode::medium;
    std::vector<Capture> captures_;
    std::optional<DestinationSet> destinations_;
    std::vector<NotionListItem> notionTasks_;
    std::vector<NotionListItem> notionBookmarks_;
    bool hasToken_ = false;
    bool isBusy_ = false;
    bool isLibraryLoading_ = false;
    std::set<QString> completingItemIDs_;
    std::set<QString> deletingItemIDs_;
    std::set<QString> updatingTaskFieldKeys_;
    std::set<QString> askingCodexTaskIDs_;
    std::set<QString> runningCodexTaskIDs_;
    AIProviderKind activeAIProvider_ = AIProviderKind::none;
    std::map<AIProviderKind, AIProviderAvailability> aiProviderAvailability_;
    std::vector<CodexProjectOption> codexProjects_;
    bool isLoadingCodexProjects_ = false;
    std::optional<QString> statusMessage_;
    GlobalShortcut shortcut_;
    QString codexWorkspacePath_;
    QString claudeWorkspacePath_;
    ClaudeDestination claudeDestination_ = ClaudeDestination::desktopCode;
    bool accessibilityGranted_ = false;
    AuthenticationState authenticationState_ = AuthenticationState::restoring();
    bool isAuthenticating_ = false;
    std::optional<QString> authenticationMessage_;
    std::vector<LocalRecordEnvelope> cloudRecords_;
    std::vector<SynchronizationConflict> syncConflicts_;
    bool isCloudSyncing_ = false;
    bool cloudSyncEnabled_ = true;
    bool agentAPIEnabled_ = false;
    bool agentAPIIsRunning_ = false;
    std::optional<QString> agentAPIError_;
    bool showsLegacyImport_ = false;
    qint64 legacyImportCount_ = 0;

    // Held services.
    std::shared_ptr<CaptureRepository> repository_;
    std::shared_ptr<CaptureService> captureService_;
    std::shared_ptr<SettingsService> settingsService_;
    std::shared_ptr<LibraryService> libraryService_;
    std::shared_ptr<DeliveryCoordinator> deliveryCoordinator_;
    std::shared_ptr<GlobalHotKeyManager> hotKeyManager_;
    std::shared_ptr<AuthenticationService> authenticationService_;
    AppModelEnvironment environment_;
    std::shared_ptr<TaskAttachmentStore> taskAttachmentStore_;
    RecordDeliveryQueue recordDeliveryQueue_;
    std::shared_ptr<CredentialStore> agentAPICredentialStore_;
    std::shared_ptr<CloudRecordTransport> cloudTransport_;

    // Per-account group: present exactly while an account is attached.
    std::shared_ptr<AccountRecordRepository> accountRepository_;
    std::shared_ptr<CloudRecordService> cloudRecordService_;
    std::shared_ptr<CloudSyncService> cloudSyncService_;
    std::shared_ptr<LegacyAccountMigration> legacyMigration_;
    std::shared_ptr<AIProviderService> aiProviderService_;
    // The cancellation flag of the running change-hint observation.
    std::shared_ptr<bool> syncObservation_;

    bool cloudSyncFollowUpRequested_ = false;
    bool cloudSyncFollowUpForced_ = false;

    QPointer<CodexTaskCoordinator> codexTaskCoordinator_;
    bool claudeHooksInstalled_ = false;
    // Shared with running passes, which may outlive the model.
    std::shared_ptr<AsyncMutex> notionProjectionMutex_ = std::make_shared<AsyncMutex>();
};

} // namespace tt
