#pragma once

#include "app/model/agent_provider.h"
#include "app/model/agent_providers/claude/claude_coordinating.h"

#include <QPointer>

namespace tt {

// Claude: Claude Code in a terminal or in the desktop app's Code tab, or a
// Cowork task in the desktop app. The coordinator keeps the links between
// tasks and conversations and watches what Claude leaves behind.
class ClaudeAgentProvider final : public AgentProvider {
public:
    // `sessionProgress` reads an older Claude Code session's progress from
    // its transcript (none when it is not there); it runs off the main thread.
    ClaudeAgentProvider(std::shared_ptr<ClaudeCoordinating> coordinator,
                        std::function<std::optional<TaskProgress>(QString sessionID)> sessionProgress);

    AIProviderKind kind() const override { return AIProviderKind::claude; }
    void attach(AgentProviderContext context) override;
    std::shared_ptr<AIProviderAdapter> adapter() override;
    QString workspaceKey() const override;
    // Before Claude had a folder of its own it shared the Codex one.
    QString fallbackWorkspaceKey() const override;
    QCoro::Task<std::vector<WorkspaceFolderOption>> projects(QString savedPath) override;
    // Claude is started directly, in the destination the user chose.
    QCoro::Task<AITaskResult> start(AgentHandoffRequest handoff, std::shared_ptr<AIProviderService> service) override;
    QCoro::Task<AgentHandoffStarted> started(AgentHandoffRequest handoff, AITaskResult result) override;
    // A Claude Code session that runs in a terminal works on its task until
    // it reports an outcome; a second one would compete with it.
    std::optional<QString> busyReason(const NotionListItem& item) const override;
    std::optional<AgentConversation> conversation(const NotionListItem& item) override;
    void open(AgentConversation conversation) override;
    bool wasHandedOff(const QString& key) override;
    bool hasHandedOffAny() override;
    void forget(const QString& itemID) override;
    void refreshReach() override;
    AgentPresentation presentation() const override;
    QString savedStartChoice(const UserDefaults& defaults) const override;
    void saveStartChoice(UserDefaults& defaults, const QString& value) const override;
    QCoro::Task<void> reconcile(std::shared_ptr<const TaskProgressList> tasks, bool recover,
                                std::function<QCoro::Task<void>(QString, TaskProgress)> apply) override;

    static constexpr char codePlace[] = "code";
    static constexpr char coworkPlace[] = "cowork";
    // Where a task starts, saved by its raw value ("desktopCode", "cowork").
    static constexpr char destinationKey[] = "orlin.claudeDestination";

    // What the windows show of Claude when it is reached by `route`
    // ("app", "terminal", or empty when neither is there).
    static AgentPresentation presentationFor(const QString& route);

private:
    ClaudeCoordinating* coordinator();
    ClaudeDestination destination() const;
    void setWorking(const QString& pageID, bool working);
    // `owner` gone: the model and its published state are gone too.
    static QCoro::Task<void> openLater(QPointer<QObject> owner, std::shared_ptr<ClaudeCoordinating> claude,
                                       ModelPublisher* published, AgentConversation conversation);

    std::shared_ptr<ClaudeCoordinating> coordinator_;
    std::function<std::optional<TaskProgress>(QString sessionID)> sessionProgress_;
    AgentProviderContext context_;
    bool hooksInstalled_ = false;
};

} // namespace tt
