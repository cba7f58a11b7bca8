#pragma once

#include "app/model/agent_provider.h"
#include "app/model/model_state.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <set>
#include <vector>

namespace tt {

class CloudSync;
class LibraryService;
class RecordEditPath;
class TaskAttachmentStore;
class UserDefaults;

// Handing tasks to the agents of the provider registry: the workspaces and
// project lists, the progress agents report, reopening their
// conversations, and marking tasks that were handed off. What differs from
// agent to agent is the provider's; nothing here names one.
class AgentHandoff final : public QObject {
public:
    struct Environment {
        std::shared_ptr<UserDefaults> defaults;
        std::shared_ptr<AgentProviderRegistry> providers;
        std::function<void(const QUrl&)> openURL;
        // Where the agents' command-line programs run.
        std::shared_ptr<AgentTerminal> terminal;
    };

    AgentHandoff(ModelPublisher& published, const AttachedAccount& account, CloudSync& sync, RecordEditPath& edits,
                 std::shared_ptr<LibraryService> library, std::shared_ptr<TaskAttachmentStore> attachments,
                 Environment environment);

    static void restoreSettings(ModelState& state, const UserDefaults& defaults,
                                const AgentProviderRegistry& providers);

    // The providers' kinds, in the order the library shows them.
    std::vector<AIProviderKind> providerKinds() const;
    // The adapters of the providers this computer offers, for a new
    // account's provider service.
    std::vector<std::shared_ptr<AIProviderAdapter>> providerAdapters();
    QCoro::Task<void> refreshAIProviderAvailability();

    QCoro::Task<bool> askAI(NotionListItem item, AIProviderKind provider, QString instruction, QString workspacePath,
                            QString startChoice);
    // Withdraws the task's hand-off while it starts: it ends as cancelled,
    // the task back at its progress, unless the agent already has it.
    void cancelAskAI(const QString& itemID);
    QString workspacePath(AIProviderKind provider) const;
    bool saveWorkspacePath(const QString& path, AIProviderKind provider);
    QCoro::Task<void> loadWorkspaceFolders(std::optional<AIProviderKind> provider);
    void includeWorkspaceFolder(const QString& path, std::optional<AIProviderKind> provider);
    // Saves where the agent starts tasks (one of its start choices); its
    // availability is asked again, as the choice may change it.
    void setStartChoice(AIProviderKind provider, const QString& choice);
    QString startChoice(AIProviderKind provider) const;
    AgentPresentation presentation(AIProviderKind provider);

    std::optional<AgentConversation> agentConversation(const NotionListItem& item, AIProviderKind provider);
    void openAgentConversation(const AgentConversation& conversation);
    // Changes whenever a provider reports that its conversation links
    // changed, so that a view can ask agentConversation() only for the rows
    // it draws and still learn when to draw them again.
    quint64 agentConversationRevision() const { return conversationRevision_; }

    QCoro::Task<void> receiveAgentProgress(AIProviderKind agent, QString pageID, TaskProgress progress);
    // Brings the providers' links and the tasks' progress up to date from
    // what the agents left behind.
    QCoro::Task<void> reconcileAgentProgress(bool recoverConversations);
    // Marks tasks an agent worked on and normalises stored sources, once
    // per attached account.
    QCoro::Task<void> migrateProductivityMetadata();
    // Forgets every agent link and attachment of a removed task.
    void forgetAssociations(const QString& itemID);

private:
    // The provider of the kind, attached on first use; none for an unknown kind.
    AgentProvider* provider(AIProviderKind kind);
    // The providers any task was handed to.
    std::vector<AgentProvider*> providersWithHandOffs();
    static bool wasHandedToAny(const std::vector<AgentProvider*>& agents, const CloudRecord& record);
    QCoro::Task<void> applyTaskProgress(QString pageID, TaskProgress progress, bool markAIAssisted);
    static QCoro::Task<void> selectProviderLater(QPointer<AgentHandoff> self, AIProviderKind provider, QString path);

    ModelPublisher& published_;
    const AttachedAccount& account_;
    CloudSync& sync_;
    RecordEditPath& edits_;
    std::shared_ptr<LibraryService> library_;
    std::shared_ptr<TaskAttachmentStore> attachments_;
    Environment environment_;
    std::set<AIProviderKind> attached_;
    // Hand-offs withdrawn before their start returned.
    std::set<QString> withdrawn_;
    quint64 conversationRevision_ = 0;
};

} // namespace tt
