#pragma once

#include "app/model/agent_provider.h"

#include <QPointer>

#include <map>

namespace tt {

class CodexTaskCoordinator;

// Codex: the app server drives its conversations, and on Linux a thread is
// reopened by its command-line program in the desktop's terminal, in the
// folder the task was handed off in.
class CodexAgentProvider final : public AgentProvider {
public:
    using CoordinatorMaker = std::function<CodexTaskCoordinator*(QObject* parent)>;

    // The user-defaults key of the thread → workspace folder map, so that a
    // thread resumes in the folder its task was handed off in.
    static constexpr char threadWorkspacesKey[] = "orlin.codexThreadWorkspaces";

    // `makeCoordinator` is asked once, on first use.
    explicit CodexAgentProvider(CoordinatorMaker makeCoordinator);
    // The coordinator may outlive this provider a moment (its parent goes
    // later): it reports nothing more here.
    ~CodexAgentProvider() override;

    AIProviderKind kind() const override { return AIProviderKind::codex; }
    void attach(AgentProviderContext context) override;
    std::shared_ptr<AIProviderAdapter> adapter() override;
    QString workspaceKey() const override;
    // Every account offered Codex first, before an agent could be chosen.
    bool standsInWhenNoneChosen() const override { return true; }
    QCoro::Task<std::vector<WorkspaceFolderOption>> projects(QString savedPath) override;
    std::optional<QString> busyReason(const NotionListItem& item) const override;
    bool cancelStart(const QString& itemID) override;
    QCoro::Task<AgentHandoffStarted> started(AgentHandoffRequest handoff, AITaskResult result) override;
    std::optional<QString> progressStatus(const QString& pageID, TaskProgress progress) override;
    std::optional<AgentConversation> conversation(const NotionListItem& item) override;
    void open(AgentConversation conversation) override;
    bool wasHandedOff(const QString& key) override;
    bool hasHandedOffAny() override;
    void forget(const QString& itemID) override;

private:
    CodexTaskCoordinator* coordinator();
    void setWorking(const QString& pageID, bool working);
    void rememberThreadWorkspace(const QString& threadID, const QString& folder);

    CoordinatorMaker makeCoordinator_;
    AgentProviderContext context_;
    QPointer<CodexTaskCoordinator> coordinator_;
    // The last words of agents that never declared an outcome, kept until
    // the waiting progress they come with is shown.
    std::map<QString, QString> lastMessages_;
};

} // namespace tt
