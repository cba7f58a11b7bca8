#pragma once

#include "app/model/claude_coordinating.h"
#include "app/model/model_state.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <map>

namespace tt {

class AIProviderAdapter;
class AgentTerminal;
class CloudSync;
class CodexTaskCoordinator;
class LibraryService;
class RecordEditPath;
class TaskAttachmentStore;
class UserDefaults;

// An agent conversation the library can reopen.
struct AgentConversation {
    enum class Kind { claudeDesktopCode, claudeCowork, codex };
    Kind kind;
    // The library item's id for Claude, the thread identifier for Codex.
    QString identifier;

    bool operator==(const AgentConversation&) const = default;
};

// Handing tasks to Codex and Claude: the coordinators, the workspaces and
// providers, the progress agents report, reopening their conversations,
// and marking tasks that were handed off.
class AgentHandoff final : public QObject {
public:
    struct Environment {
        std::shared_ptr<UserDefaults> defaults;
        std::function<CodexTaskCoordinator*(QObject* parent)> makeCodexTaskCoordinator;
        std::shared_ptr<ClaudeCoordinating> claudeCoordinator;
        std::function<void(const QUrl&)> openURL;
        std::function<std::optional<TaskProgress>(QString sessionID)> claudeSessionProgress;
        // Where Codex conversations open: the desktop's terminal running
        // "codex resume <thread>" in the task's workspace.
        std::shared_ptr<AgentTerminal> terminal;
    };

    // The user-defaults key of the thread → workspace folder map, so that a
    // thread resumes in the folder its task was handed off in.
    static constexpr char codexThreadWorkspacesKey[] = "orlin.codexThreadWorkspaces";

    AgentHandoff(ModelPublisher& published, const AttachedAccount& account, CloudSync& sync, RecordEditPath& edits,
                 std::shared_ptr<LibraryService> library, std::shared_ptr<TaskAttachmentStore> attachments,
                 Environment environment);

    static void restoreSettings(ModelState& state, const UserDefaults& defaults);

    // The adapters of the providers this computer offers, for a new
    // account's provider service.
    std::vector<std::shared_ptr<AIProviderAdapter>> providerAdapters();
    QCoro::Task<void> refreshAIProviderAvailability();

    QCoro::Task<bool> askAI(NotionListItem item, AIProviderKind provider, QString instruction, QString workspacePath,
                            ClaudeDestination destination);
    QString workspacePath(AIProviderKind provider) const;
    bool saveWorkspacePath(const QString& path, AIProviderKind provider);
    QCoro::Task<void> loadWorkspaceFolders(std::optional<AIProviderKind> provider);
    void includeWorkspaceFolder(const QString& path, std::optional<AIProviderKind> provider);
    void setClaudeDestination(ClaudeDestination destination);

    std::optional<AgentConversation> agentConversation(const NotionListItem& item, AIProviderKind provider);
    void openAgentConversation(const AgentConversation& conversation);

    QCoro::Task<void> receiveAgentProgress(AIProviderKind agent, QString pageID, TaskProgress progress);
    QCoro::Task<void> reconcileClaudeProgress(bool recoverConversations);
    // Marks tasks an agent worked on and normalises stored sources, once
    // per attached account.
    QCoro::Task<void> migrateProductivityMetadata();
    // Forgets every agent link and attachment of a removed task.
    void forgetAssociations(const QString& itemID);

private:
    CodexTaskCoordinator* codexTaskCoordinator();
    ClaudeCoordinating* claudeTaskCoordinator();
    bool wasHandedToAgent(const CloudRecord& record);
    // Opens the thread in a terminal; the status says why when it cannot.
    void openCodexThread(const QString& threadID);
    void rememberCodexThreadWorkspace(const QString& threadID, const QString& folder);
    QCoro::Task<void> applyTaskProgress(QString pageID, TaskProgress progress, bool markAIAssisted);
    static QCoro::Task<void> selectProviderLater(QPointer<AgentHandoff> self, AIProviderKind provider, QString path);
    static QCoro::Task<void> openClaudeConversationLater(QPointer<AgentHandoff> self, AgentConversation conversation);

    ModelPublisher& published_;
    const AttachedAccount& account_;
    CloudSync& sync_;
    RecordEditPath& edits_;
    std::shared_ptr<LibraryService> library_;
    std::shared_ptr<TaskAttachmentStore> attachments_;
    Environment environment_;
    QPointer<CodexTaskCoordinator> codexTaskCoordinator_;
    bool claudeHooksInstalled_ = false;
    // The last words of Codex agents that never declared an outcome, kept
    // until the waiting progress they come with is shown.
    std::map<QString, QString> codexLastMessages_;
};

} // namespace tt
