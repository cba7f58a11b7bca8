#pragma once

#include "app/model/app_model_support.h"
#include "app/model/cloud_record_list.h"
#include "app/model/shared_list.h"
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
#include <type_traits>
#include <utility>
#include <vector>

namespace tt {

class AccountRecordRepository;
class AIProviderService;
class CloudRecordService;
class CloudSyncService;
class LegacyAccountMigration;

// Each listed task's row identifier and progress.
using TaskProgressList = std::vector<std::pair<QString, TaskProgress>>;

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
    std::set<QString> handingOffTaskIDs;
    // Per agent, the tasks it still works on in a conversation the program
    // drives: they take no other hand-off meanwhile.
    std::map<AIProviderKind, std::set<QString>> agentWorkingTaskIDs;
    AIProviderKind activeAIProvider = AIProviderKind::none;
    std::map<AIProviderKind, AIProviderAvailability> aiProviderAvailability;
    std::vector<WorkspaceFolderOption> workspaceFolders;
    bool isLoadingWorkspaceFolders = false;
    std::optional<QString> statusMessage;
    GlobalShortcut shortcut;
    // What the desktop said of the shortcut where it binds it itself.
    QString shortcutBinding;
    // The saved workspace folder of each agent that has one.
    std::map<AIProviderKind, QString> agentWorkspacePaths;
    // Where each agent that offers a choice starts a task (the value of one
    // of its start choices).
    std::map<AIProviderKind, QString> agentStartChoices;
    // How each agent is reached here, in its provider's words (for Claude
    // "app", "terminal", or empty when neither is installed).
    std::map<AIProviderKind, QString> agentReaches;
    bool accessibilityGranted = false;
    AuthenticationState authenticationState = AuthenticationState::restoring();
    bool isAuthenticating = false;
    bool isSigningOut = false;
    // True while a Google sign-in waits for the browser to come back.
    bool isWaitingForGoogle = false;
    std::optional<QString> authenticationMessage;
    CloudRecordList cloudRecords;
    // The local capture store's captures not delivered to Notion: without
    // an account, "Recent Captures" lists them so that they can be retried.
    SharedList<Capture> undeliveredCaptures;
    std::vector<SynchronizationConflict> syncConflicts;
    bool isCloudSyncing = false;
    // The last pass with the backend failed (its reason is on the status
    // line): nothing can be called synced until one succeeds.
    bool lastCloudSyncFailed = false;
    // The backend's change feed is down (lost, or could not be joined):
    // what changed elsewhere meanwhile is unknown until it joins again.
    bool changeFeedDown = false;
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

// What a change of the published state concerns, so that a view wakes only
// for the changes it shows: a sync notice that brings a record need not
// redraw the settings. Flags of a set; a member not sorted into one here
// concerns them all.
enum class ModelAspect : unsigned {
    records = 1,    // the lists and the records' busy sets
    session = 2,    // who is signed in, and the account's state
    syncStatus = 4, // whether a sync runs, its conflicts, whether it is on
    settings = 8,   // what the user chose, and what the desktop allows
    activity = 16,  // the status line, the busy flag, agents at work
    all = 31,
};

// What the parts of the model may do with the published state: read it, and
// change it only through publish(), which announces every change to the
// views before the value is stored and again after.
class ModelPublisher final {
public:
    using Notification = std::function<void()>;
    // After `changed`, with the ModelAspect flags the change concerns.
    using AspectNotification = std::function<void(unsigned aspects)>;
    using BusySet = std::set<QString> ModelState::*;

    ModelPublisher(ModelState initial, Notification willChange, Notification changed,
                   AspectNotification aspectsChanged = {});
    ModelPublisher(const ModelPublisher&) = delete;
    ModelPublisher& operator=(const ModelPublisher&) = delete;

    const ModelState& state() const { return state_; }

    template <typename T, typename V>
    void publish(T ModelState::*member, V&& value)
    {
        willChange_();
        state_.*member = std::forward<V>(value);
        changed_();
        if (aspectsChanged_) {
            aspectsChanged_(aspectsOf(member));
        }
    }

    template <typename T>
    static unsigned aspectsOf(T ModelState::*member)
    {
        unsigned aspects = 0;
        const auto in = [&](auto other, ModelAspect aspect) {
            if constexpr (std::is_same_v<decltype(other), T ModelState::*>) {
                if (member == other) {
                    aspects |= unsigned(aspect);
                }
            }
        };
        in(&ModelState::notionTasks, ModelAspect::records);
        in(&ModelState::notionBookmarks, ModelAspect::records);
        in(&ModelState::cloudRecords, ModelAspect::records);
        in(&ModelState::undeliveredCaptures, ModelAspect::records);
        in(&ModelState::isLibraryLoading, ModelAspect::records);
        in(&ModelState::completingItemIDs, ModelAspect::records);
        in(&ModelState::deletingItemIDs, ModelAspect::records);
        in(&ModelState::updatingTaskFieldKeys, ModelAspect::records);
        in(&ModelState::authenticationState, ModelAspect::session);
        in(&ModelState::isAuthenticating, ModelAspect::session);
        in(&ModelState::isSigningOut, ModelAspect::session);
        in(&ModelState::authenticationMessage, ModelAspect::session);
        in(&ModelState::showsLegacyImport, ModelAspect::session);
        in(&ModelState::legacyImportCount, ModelAspect::session);
        in(&ModelState::isCloudSyncing, ModelAspect::syncStatus);
        in(&ModelState::lastCloudSyncFailed, ModelAspect::syncStatus);
        in(&ModelState::changeFeedDown, ModelAspect::syncStatus);
        in(&ModelState::syncConflicts, ModelAspect::syncStatus);
        in(&ModelState::cloudSyncEnabled, ModelAspect::syncStatus);
        in(&ModelState::presentationMode, ModelAspect::settings);
        in(&ModelState::shortcut, ModelAspect::settings);
        in(&ModelState::shortcutBinding, ModelAspect::settings);
        in(&ModelState::agentWorkspacePaths, ModelAspect::settings);
        in(&ModelState::agentStartChoices, ModelAspect::settings);
        in(&ModelState::accessibilityGranted, ModelAspect::settings);
        in(&ModelState::agentAPIEnabled, ModelAspect::settings);
        in(&ModelState::agentAPIIsRunning, ModelAspect::settings);
        in(&ModelState::agentAPIError, ModelAspect::settings);
        in(&ModelState::statusMessage, ModelAspect::activity);
        in(&ModelState::isBusy, ModelAspect::activity);
        in(&ModelState::handingOffTaskIDs, ModelAspect::activity);
        in(&ModelState::agentWorkingTaskIDs, ModelAspect::activity);
        in(&ModelState::workspaceFolders, ModelAspect::activity);
        in(&ModelState::isLoadingWorkspaceFolders, ModelAspect::activity);
        return aspects != 0 ? aspects : unsigned(ModelAspect::all);
    }
    // Something the views show changed outside the published state.
    void announce() { willChange_(); }

    void setStatus(std::optional<QString> text)
    {
        statusIsStorageProblem_ = false;
        publish(&ModelState::statusMessage, std::move(text));
    }
    void setStatusFor(const std::exception_ptr& error);
    // What work that went well without storing a change clears (a sync
    // pass, a list loaded, sync turned off): not a full disk or a folder
    // that takes no write, which such work cannot show to be over; the
    // next action that stores a change clears that.
    void clearStatusUnlessStorageProblem()
    {
        if (!statusIsStorageProblem_)
            setStatus(std::nullopt);
    }
    // The status line as it stands, with whether it tells of a storage
    // problem, to be put back whole after work that may have changed it.
    struct StatusLine {
        std::optional<QString> text;
        bool storageProblem = false;
    };
    StatusLine statusLine() const { return {state_.statusMessage, statusIsStorageProblem_}; }
    void restoreStatus(StatusLine line)
    {
        setStatus(std::move(line.text));
        statusIsStorageProblem_ = line.storageProblem;
    }
    void insertBusy(BusySet set, const QString& key);
    void removeBusy(BusySet set, const QString& key);
    bool isBusy(BusySet set, const QString& key) const { return (state_.*set).contains(key); }
    bool isSignedIn() const { return state_.authenticationState.account().has_value(); }

private:
    ModelState state_;
    bool statusIsStorageProblem_ = false;
    Notification willChange_;
    Notification changed_;
    AspectNotification aspectsChanged_;
};

// The status-line text of any error: the fixed text of the two error
// enumerations, otherwise one general sentence.
QString safeStatusText(const std::exception_ptr& error);
class FileSystemError;
// What the user reads of a disk that is full or a folder that takes no
// write, naming the folder; none for any other file-system failure.
std::optional<QString> storageProblemText(const FileSystemError& error);
const QString& defaultSafeStatusText();

// "Task" or "Bookmark".
QString captureTypeTitle(CaptureType type);

} // namespace tt
