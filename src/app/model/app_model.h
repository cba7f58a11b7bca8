#pragma once

#include "app/model/agent_handoff.h"
#include "app/model/app_model_support.h"
#include "app/model/model_state.h"
#include "app/model/record_delivery_queue.h"
#include "core/agent_api/agent_api_messages.h"
#include "core/models/capture_draft.h"
#include "core/models/global_shortcut.h"
#include "core/selection/accessibility.h"
#include "core/url/url.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tt {

class AccountRecordRepository;
class AccountServiceStatus;
class AccountSession;
class AgentAPIControl;
class AuthenticationService;
class CaptureSaving;
class CaptureRepository;
class CaptureService;
class CloudRecordTransport;
class CloudSync;
class AgentTerminal;
class CredentialStore;
class DateProviding;
class DeliveryCoordinator;
class GlobalHotKeyManager;
class LibraryService;
class MonotonicClock;
class NotionLibrary;
class RecordEditPath;
class RecordEdits;
class SettingsService;
class TaskAttachmentStore;
class UserDefaults;
class UUIDProviding;

// Everything the model works through, built by the composition root (the
// system clock, identifiers, user defaults, per-account file stores, the
// attachment folder, the keyring item of the agent API token, the desktop's
// accessibility); tests put in-memory stand-ins here. The model builds none
// of it: a required member left empty fails its construction.
struct AppModelEnvironment {
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<DateProviding> dateProvider;
    std::shared_ptr<UUIDProviding> uuidProvider;
    std::function<std::shared_ptr<AccountRecordRepository>(QUuid accountID)> makeAccountRepository;
    std::shared_ptr<TaskAttachmentStore> taskAttachmentStore;
    std::shared_ptr<CredentialStore> agentAPICredentialStore;
    // None: the desktop offers no accessibility switch, never trusted.
    std::shared_ptr<AccessibilityTrust> accessibility;
    // Turns a typed source into an address; nothing for text that is neither
    // a web address nor an absolute file path.
    std::function<std::optional<Url>(QString)> normalizeSource;
    // Opens a link in the application that handles it.
    std::function<void(const QUrl&)> openURL;
    // Runs the agents' command-line programs (codex, claude) in the
    // desktop's terminal.
    std::shared_ptr<AgentTerminal> agentTerminal;
    // Registers the agent providers in the registry: the composition root
    // chooses them and builds them over their parts (the program's own are
    // registerAgentProviders).
    std::function<void(AgentProviderRegistry&)> agentProviders;
    // Replaces the clipboard's contents by plain text.
    std::function<void(const QString&)> writeClipboard;
    // How long a reload after a Notion delivery waits before the second try.
    std::chrono::milliseconds libraryReloadDelay{1000};
    // How long a Google sign-in waits for the browser to come back.
    std::chrono::milliseconds googleSignInTimeout{std::chrono::minutes(5)};
    // Paces the reopening of the backend's change feed.
    std::shared_ptr<MonotonicClock> monotonicClock;
    // Whether the account service is still starting or failed to; absent
    // when it is hosted (always there to be asked).
    std::shared_ptr<AccountServiceStatus> accountServiceStatus;
    // The file a service that sends no mail (the one on this computer)
    // writes its verification and recovery links to, besides printing them
    // on the terminal; absent for a service that mails them.
    std::optional<QString> accountLinkLog;
};

// The application model: the published state every window observes and the
// user actions they call. Lives on the main thread. Every assignment of a
// published value is announced by willChange() before it is stored and by
// changed() after; views re-read the model on either.
//
// The model holds the published state and delegates each concern to a part
// it owns (see the private members); the parts change the state only
// through the publisher.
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
    OrlinPresentationMode presentationMode() const { return state().presentationMode; }
    // The account's records as captures, newest change first. Worked out
    // when asked and kept only while a caller holds the list, so that an
    // account's thousands of records are not held a second time for a
    // window nobody has open.
    SharedList<Capture> captures() const;
    // Without an account: the local store's captures Notion has not got,
    // listed in "Recent Captures" to be retried. Empty with an account.
    SharedList<Capture> undeliveredCaptures() const;
    const std::optional<DestinationSet>& destinations() const { return state().destinations; }
    // The lists are shared, never copied: a view keeps the list it shows
    // and compares revisions to tell whether it is still current.
    // The synchronised account's rows are worked out when asked and kept
    // only while a caller holds them.
    SharedList<NotionListItem> notionTasks() const;
    SharedList<NotionListItem> notionBookmarks() const;
    bool hasToken() const { return state().hasToken; }
    // The settings window writes what it found while loading.
    void setHasToken(bool hasToken);
    // The Notion settings service, which the settings window asks whether a
    // token is stored.
    const std::shared_ptr<SettingsService>& settingsService() const { return settingsService_; }
    // The clock the model dates records by, for views that count them.
    std::shared_ptr<const DateProviding> dateProvider() const { return environment_.dateProvider; }
    bool isBusy() const { return state().isBusy; }
    bool isLibraryLoading() const { return state().isLibraryLoading; }
    const std::set<QString>& completingItemIDs() const { return state().completingItemIDs; }
    const std::set<QString>& deletingItemIDs() const { return state().deletingItemIDs; }
    const std::set<QString>& updatingTaskFieldKeys() const { return state().updatingTaskFieldKeys; }
    const std::set<QString>& handingOffTaskIDs() const { return state().handingOffTaskIDs; }
    const std::map<AIProviderKind, std::set<QString>>& agentWorkingTaskIDs() const
    {
        return state().agentWorkingTaskIDs;
    }
    AIProviderKind activeAIProvider() const { return state().activeAIProvider; }
    const std::map<AIProviderKind, AIProviderAvailability>& aiProviderAvailability() const
    {
        return state().aiProviderAvailability;
    }
    const std::vector<WorkspaceFolderOption>& workspaceFolders() const { return state().workspaceFolders; }
    bool isLoadingWorkspaceFolders() const { return state().isLoadingWorkspaceFolders; }
    const std::optional<QString>& statusMessage() const { return state().statusMessage; }
    // Views and the application shell may write the status line too.
    void setStatusMessage(std::optional<QString> message);
    const GlobalShortcut& shortcut() const { return state().shortcut; }
    // The settings window edits the shortcut; applyShortcut() registers it.
    void setShortcut(GlobalShortcut shortcut);
    // Where the desktop binds the shortcut (its shortcut portal), what it
    // last said: the key it bound, or why it did not.
    const QString& shortcutBinding() const { return state().shortcutBinding; }
    void setShortcutBinding(QString description);
    bool accessibilityGranted() const { return state().accessibilityGranted; }
    void setAccessibilityGranted(bool granted);
    // Asks the desktop now, without changing anything.
    bool isAccessibilityTrusted() const;
    const AuthenticationState& authenticationState() const { return state().authenticationState; }
    bool isAuthenticating() const { return state().isAuthenticating; }
    const std::optional<QString>& authenticationMessage() const { return state().authenticationMessage; }
    // The account windows write these themselves: "Return to Sign In" goes
    // back to the form without a service call, and the import prompt's
    // "Not Now" or dismissal withdraws the offer. The shell sets the message
    // when a capture needs a sign-in.
    void setAuthenticationState(AuthenticationState state);
    void setAuthenticationMessage(std::optional<QString> message);
    void setShowsLegacyImport(bool shows);
    // True while signOut() runs; with isAuthenticating() it tells the
    // profile that an account action is under way.
    bool isSigningOut() const { return state().isSigningOut; }
    const CloudRecordList& cloudRecords() const { return state().cloudRecords; }
    const std::vector<SynchronizationConflict>& syncConflicts() const { return state().syncConflicts; }
    bool isCloudSyncing() const { return state().isCloudSyncing; }
    bool cloudSyncEnabled() const { return state().cloudSyncEnabled; }
    bool agentAPIEnabled() const { return state().agentAPIEnabled; }
    bool agentAPIIsRunning() const { return state().agentAPIIsRunning; }
    std::optional<QString> agentAPIError() const { return state().agentAPIError; }
    // The application delegate reports the listener's state here.
    void setAgentAPIState(bool running, std::optional<QString> error);
    bool showsLegacyImport() const { return state().showsLegacyImport; }
    qint64 legacyImportCount() const { return state().legacyImportCount; }

    // ---- callbacks to the application delegate ----
    std::function<void()> onShowUserProfile;
    std::function<void()> onAuthenticationCompleted;
    std::function<void(bool enabled, std::optional<QString> token)> onAgentAPIConfigurationChanged;

    // ---- settings and small actions ----
    void applyShortcut();
    // The shortcut registered now, if any.
    std::optional<GlobalShortcut> activeShortcut() const;
    void requestAccessibilityPermission();
    // The status-line text of any error: the fixed text of the two error
    // enumerations, otherwise one general sentence.
    static QString safeMessage(const std::exception_ptr& error);
    static const QString& defaultSafeMessage();

    // ---- loading and the account ----
    // Never throws; failures end in the status line. `whenListed` is called
    // at most once: as soon as what this computer's store holds is listed,
    // before the backend is first asked.
    QCoro::Task<void> load(std::function<void()> whenListed = {});
    QCoro::Task<void> refresh();
    // Before the program ends: syncing stops and the account's store is
    // written whole. Never fails.
    QCoro::Task<void> closeAccountStore();
    bool hasAttachedAccount() const { return account_.recordService != nullptr; }
    std::optional<QUuid> attachedAccountID() const;

    // ---- saving new records ----
    QCoro::Task<bool> confirm(CaptureDraft draft);
    QCoro::Task<bool> createManual(CaptureDraft draft, QStringList attachmentURLs);

    // ---- recent captures and the library ----
    QCoro::Task<void> loadLibrary();
    QCoro::Task<void> deleteCapture(Capture capture);
    // Sends a capture of the local store whose Notion delivery failed again;
    // the status line tells how it went. Never fails.
    QCoro::Task<void> retryDelivery(Capture capture);

    // ---- cloud synchronisation ----
    QCoro::Task<void> reconcileCloud(bool force);
    QCoro::Task<void> syncNow();
    QCoro::Task<void> setCloudSyncEnabled(bool enabled);
    bool isSyncedToCloud() const;
    QString cloudStatusTitle() const;
    // What stands behind "Not Synced" when changes wait to be sent ("1 change
    // waiting to sync"); empty otherwise.
    QString cloudStatusDetail() const;
    QCoro::Task<void> importLegacyRecords();
    QCoro::Task<void> resolveConflict(SynchronizationConflict conflict, bool keepLocal);
    std::optional<RecordSyncState> syncState(const QUuid& recordID) const;
    std::optional<CloudRecord> cloudRecord(const NotionListItem& item) const;
    bool isObservingChangeHints() const;

    // ---- the Notion connection ----
    QCoro::Task<bool> provisionConnection(QString token, QString parentPageID);
    QCoro::Task<void> removeConnection();
    // ---- record edits from the library ----
    QCoro::Task<void> setDone(NotionListItem item, bool isDone);
    QCoro::Task<void> deleteItem(NotionListItem item);
    QCoro::Task<bool> updateTaskPriority(NotionListItem item, TaskPriority priority);
    QCoro::Task<bool> updateTaskDueDate(NotionListItem item, std::optional<QDateTime> dueDate);
    QCoro::Task<bool> updateLabels(NotionListItem item, std::vector<RecordLabel> labels);
    // The files stored with a task (its attachment folder, sorted by name),
    // what the edit sheet starts from.
    QStringList taskAttachments(const QString& itemID) const;
    // Whether an agent is working on the record: it cannot be deleted now.
    bool isAgentWorking(const QUuid& recordID) const;
    QCoro::Task<bool> updateDetails(NotionListItem item, RecordDetailsUpdate details,
                                    std::optional<QStringList> attachmentURLs);

    // ---- AI hand-off ----
    // `startChoice`: where the agent starts it, one of its presentation's
    // start choices (empty for an agent without choices).
    QCoro::Task<bool> askAI(NotionListItem item, AIProviderKind provider, QString instruction, QString workspacePath,
                            QString startChoice);
    void cancelAskAI(const QString& itemID);
    QString workspacePath(AIProviderKind provider) const;
    QCoro::Task<void> loadWorkspaceFolders(std::optional<AIProviderKind> provider = std::nullopt);
    void includeWorkspaceFolder(const QString& path, std::optional<AIProviderKind> provider = std::nullopt);
    bool saveWorkspacePath(const QString& path, AIProviderKind provider);
    // The agent's saved start choice; empty for an agent without choices.
    QString agentStartChoice(AIProviderKind provider) const;
    void setAgentStartChoice(AIProviderKind provider, const QString& choice);
    // What the windows show of the agent (its start choices and the texts
    // that name it), as it is reached now.
    AgentPresentation agentPresentation(AIProviderKind provider) const;
    // How the agent is reached here, in its provider's words.
    QString agentReach(AIProviderKind provider) const;
    QCoro::Task<void> refreshAIProviderAvailability();

    // ---- agent progress and conversations ----
    // The agents the library offers, in the order it shows them.
    std::vector<AIProviderKind> agentProviderKinds() const;
    std::optional<AgentConversation> agentConversation(const NotionListItem& item, AIProviderKind provider);
    // Changes whenever an agent's conversation links change.
    quint64 agentConversationRevision() const;
    void openAgentConversation(const AgentConversation& conversation);
    // An agent's progress report on a task.
    QCoro::Task<void> receiveAgentProgress(AIProviderKind agent, QString pageID, TaskProgress progress);

    // ---- account actions ----
    QCoro::Task<void> signIn(QString email, QString password);
    QCoro::Task<void> signUp(QString email, QString password);
    QCoro::Task<void> startGoogleSignIn();
    // Ends a Google sign-in that waits for the browser, as cancelled.
    void cancelGoogleSignIn();
    bool isWaitingForGoogle() const { return state().isWaitingForGoogle; }
    // False where Google sign-in cannot work: the forms leave it out.
    bool offersGoogleSignIn() const;
    // See AppModelEnvironment::accountLinkLog.
    const std::optional<QString>& accountLinkLog() const;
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

    RecordDeliveryQueue& recordDeliveryQueue();

signals:
    void willChange();
    void changed();
    // After changed(), for the views that show only some of the state:
    // each is emitted when a change concerns its ModelAspect.
    void recordsChanged();
    void sessionChanged();
    void syncStatusChanged();
    void settingsChanged();
    void activityChanged();

private:
    const ModelState& state() const { return publisher_->state(); }

    std::shared_ptr<GlobalHotKeyManager> hotKeyManager_;
    std::shared_ptr<SettingsService> settingsService_;
    AppModelEnvironment environment_;
    std::unique_ptr<ModelPublisher> publisher_;
    DerivedList<Capture> captures_;
    // The per-account services; only the account session changes them.
    AttachedAccount account_;

    // The parts, each built over the ones before it, so that every part's
    // dependencies outlive it.
    std::unique_ptr<CloudSync> sync_;
    std::unique_ptr<RecordEditPath> editPath_;
    std::unique_ptr<AgentHandoff> handoff_;
    std::unique_ptr<RecordEdits> edits_;
    std::unique_ptr<NotionLibrary> library_;
    std::unique_ptr<CaptureSaving> capture_;
    std::unique_ptr<AgentAPIControl> agentAPI_;
    std::unique_ptr<AccountSession> session_;
};

} // namespace tt
