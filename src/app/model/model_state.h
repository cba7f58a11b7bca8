#pragma once

#include "app/model/app_model_support.h"
#include "app/model/cloud_record_list.h"
#include "app/model/shared_list.h"
#include "core/agents/claude_task_coordinator.h"
#include "core/agents/workspace_folder_catalog.h"
#include "core/models/account.h"
#include "core/models/ai_task.h"
#include "core/models/capture.h"
#include "core/models/cloud_record.h"
#include "core/models/global_shortcut.h"
#include "core/models/library_items.h"
#include "core/models/notion_destinations.h"
#include "core/models/sync_state.h"

#include <QString>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tt {

class AccountRecordRepository;
class AIProviderService;
class CloudRecordService;
class CloudSyncService;
class LegacyAccountMigration;

// Every value the views observe.
struct ModelState {
    OrlinPresentationMode presentationMode = OrlinPresentationMode::medium;
    std::optional<DestinationSet> destinations;
    // The rows Notion gave (an account without synchronised records). An
    // account's synchronised records are listed from `cloudRecords` instead,
    // worked out only while someone asks (CloudSync::libraryRows).
    SharedList<NotionListItem> notionTasks;
    SharedList<NotionListItem> notionBookmarks;
    bool hasToken = false;
    bool isBusy = false;
    bool isLibraryLoading = false;
    std::set<QString> completingItemIDs;
    std::set<QString> deletingItemIDs;
    std::set<QString> updatingTaskFieldKeys;
    std::set<QString> askingCodexTaskIDs;
    std::set<QString> runningCodexTaskIDs;
    AIProviderKind activeAIProvider = AIProviderKind::none;
    std::map<AIProviderKind, AIProviderAvailability> aiProviderAvailability;
    std::vector<CodexProjectOption> codexProjects;
    bool isLoadingCodexProjects = false;
    std::optional<QString> statusMessage;
    GlobalShortcut shortcut;
    // What the desktop said of the shortcut where it binds it itself.
    QString shortcutBinding;
    QString codexWorkspacePath;
    QString claudeWorkspacePath;
    ClaudeDestination claudeDestination = ClaudeDestination::desktopCode;
    bool accessibilityGranted = false;
    AuthenticationState authenticationState = AuthenticationState::restoring();
    bool isAuthenticating = false;
    bool isSigningOut = false;
    std::optional<QString> authenticationMessage;
    CloudRecordList cloudRecords;
    std::vector<SynchronizationConflict> syncConflicts;
    bool isCloudSyncing = false;
    bool cloudSyncEnabled = true;
    bool agentAPIEnabled = false;
    bool agentAPIIsRunning = false;
    std::optional<QString> agentAPIError;
    bool showsLegacyImport = false;
    qint64 legacyImportCount = 0;
};

// The services of the signed-in account: all present exactly while an
// account is attached. Only the account session changes them; the other
// parts read them afresh at the start of every operation.
struct AttachedAccount {
    std::shared_ptr<AccountRecordRepository> repository;
    std::shared_ptr<CloudRecordService> recordService;
    std::shared_ptr<CloudSyncService> syncService;
    std::shared_ptr<LegacyAccountMigration> legacyMigration;
    std::shared_ptr<AIProviderService> aiProviders;
};

// What the parts of the model may do with the published state: read it, and
// change it only through publish(), which announces every change to the
// views before the value is stored and again after.
class ModelPublisher final {
public:
    using Notification = std::function<void()>;
    using BusySet = std::set<QString> ModelState::*;

    ModelPublisher(ModelState initial, Notification willChange, Notification changed);
    ModelPublisher(const ModelPublisher&) = delete;
    ModelPublisher& operator=(const ModelPublisher&) = delete;

    const ModelState& state() const { return state_; }

    template <typename T, typename V>
    void publish(T ModelState::*member, V&& value)
    {
        willChange_();
        state_.*member = std::forward<V>(value);
        changed_();
    }
    // Something the views show changed outside the published state.
    void announce() { willChange_(); }

    void setStatus(std::optional<QString> text) { publish(&ModelState::statusMessage, std::move(text)); }
    void setStatusFor(const std::exception_ptr& error);
    void insertBusy(BusySet set, const QString& key);
    void removeBusy(BusySet set, const QString& key);
    bool isBusy(BusySet set, const QString& key) const { return (state_.*set).contains(key); }
    bool isSignedIn() const { return state_.authenticationState.account().has_value(); }

private:
    ModelState state_;
    Notification willChange_;
    Notification changed_;
};

// The status-line text of any error: the fixed text of the two error
// enumerations, otherwise one general sentence.
QString safeStatusText(const std::exception_ptr& error);
const QString& defaultSafeStatusText();

// "Task" or "Bookmark".
QString captureTypeTitle(CaptureType type);

} // namespace tt
