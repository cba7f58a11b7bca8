#pragma once

#include "app/model/app_model_support.h"
#include "core/agents/claude_task_coordinator.h"
#include "core/agents/workspace_folder_catalog.h"
#include "core/models/capture.h"
#include "core/models/ai_task.h"
#include "core/services/interfaces/ai_provider_adapter.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace tt {

// What the model uses of the Claude hand-off. The same object serves the AI
// provider service as the Claude adapter. Keys are a record's UUID text or
// a Notion page identifier.
class ClaudeCoordinating : public AIProviderAdapter {
public:
    using ProgressHook = std::function<QCoro::Task<void>(QString pageID, TaskProgress progress)>;

    // Installed once by the model: the saved conversation links changed, and
    // a handed-off task reported progress. Both run on the main thread.
    virtual void setHooks(std::function<void()> onConversationChanged, ProgressHook onProgress) = 0;

    using AIProviderAdapter::start;
    // Never throws: a problem is a setupRequired or failed result.
    virtual QCoro::Task<AITaskResult> start(AITaskRequest request, ClaudeDestination destination) = 0;
    // After a Cowork start: whether the prompt was submitted automatically.
    virtual bool lastHandoffAutomaticallySubmitted() const = 0;
    // After a Cowork start: whether Claude was left running without its
    // pages' accessibility, so that nothing could be pressed in it.
    virtual bool lastHandoffWithoutAccessibility() const { return false; }
    // After a Code start: whether Claude Code was started in a terminal.
    virtual bool lastCodeHandoffInTerminal() const { return false; }
    // After an open that returned false: what stood in the way, when more
    // can be said than "not available yet".
    virtual std::optional<QString> lastOpenFailure() const { return std::nullopt; }
    // How Claude is reached on this computer, for the texts that say which:
    // "app", "terminal", or empty when neither is there.
    virtual QString codeRoute() const { return {}; }
    virtual QCoro::Task<std::vector<WorkspaceFolderOption>> availableProjects(QString defaultPath) = 0;
    virtual QCoro::Task<void> captureDesktopCodeConversations(QStringList recordIDs) = 0;
    virtual QCoro::Task<void> captureConversations(QStringList recordIDs) = 0;
    virtual QCoro::Task<bool> openDesktopCodeConversation(QString key) = 0;
    virtual QCoro::Task<bool> openCoworkConversation(QString key) = 0;
    // An older Claude Code hand-off of the task: its session and folder.
    virtual std::optional<ClaudeCodeSessionReference> savedSession(const QString& key) = 0;
    // Whether the task's Claude Code session runs in a terminal and is being
    // followed from its transcript: until its final reply, a reply without a
    // marker is the agent at work, not the agent waiting.
    virtual bool isFollowingSession(const QString& /*key*/) { return false; }
    virtual bool hasDesktopCodeHandoff(const QString& key) = 0;
    virtual bool hasCoworkHandoff(const QString& key) = 0;
    // Whether savedSession() or hasCoworkHandoff() holds for any key.
    virtual bool hasSavedSessionOrCoworkHandoff() = 0;
    // Forgets every Claude link of the task and stops watching it.
    virtual void removeSavedSession(const QString& key) = 0;

protected:
    ClaudeCoordinating() = default;
    ClaudeCoordinating(const ClaudeCoordinating&) = default;
    ClaudeCoordinating& operator=(const ClaudeCoordinating&) = default;
};

// The model's Claude hand-off over the Claude task coordinator, which is
// built when the model installs its hooks.
class ClaudeTaskCoordinatorAdapter final : public ClaudeCoordinating {
public:
    ClaudeTaskCoordinatorAdapter(std::shared_ptr<UserDefaults> defaults, ClaudeTaskCoordinator::Environment environment)
        : defaults_(std::move(defaults)), environment_(std::move(environment))
    {
    }

    void setHooks(std::function<void()> onConversationChanged, ProgressHook onProgress) override
    {
        coordinator_ = std::make_unique<ClaudeTaskCoordinator>(defaults_, std::move(onConversationChanged),
                                                               std::move(onProgress), environment_);
    }
    AIProviderKind kind() const override { return AIProviderKind::claude; }
    QCoro::Task<AIProviderAvailability> availability() override { return coordinator_->availability(); }
    QCoro::Task<AITaskResult> start(AITaskRequest request) override { return coordinator_->start(std::move(request)); }
    QCoro::Task<void> removeLocalAuthorization() override { return coordinator_->removeLocalAuthorization(); }
    QCoro::Task<AITaskResult> start(AITaskRequest request, ClaudeDestination destination) override
    {
        return coordinator_->start(std::move(request), destination);
    }
    bool lastHandoffAutomaticallySubmitted() const override { return coordinator_->lastHandoffAutomaticallySubmitted(); }
    bool lastHandoffWithoutAccessibility() const override { return coordinator_->lastHandoffWithoutAccessibility(); }
    bool lastCodeHandoffInTerminal() const override { return coordinator_->lastCodeHandoffInTerminal(); }
    std::optional<QString> lastOpenFailure() const override { return coordinator_->lastOpenFailure(); }
    QString codeRoute() const override
    {
        switch (coordinator_->codeRoute()) {
        case ClaudeTaskCoordinator::CodeRoute::desktopApplication: return QStringLiteral("app");
        case ClaudeTaskCoordinator::CodeRoute::terminal: return QStringLiteral("terminal");
        case ClaudeTaskCoordinator::CodeRoute::none: return {};
        }
        return {};
    }
    QCoro::Task<std::vector<WorkspaceFolderOption>> availableProjects(QString defaultPath) override
    {
        return coordinator_->availableProjects(std::move(defaultPath));
    }
    QCoro::Task<void> captureDesktopCodeConversations(QStringList recordIDs) override
    {
        return coordinator_->captureDesktopCodeConversations(std::move(recordIDs));
    }
    QCoro::Task<void> captureConversations(QStringList recordIDs) override
    {
        return coordinator_->captureConversations(std::move(recordIDs));
    }
    QCoro::Task<bool> openDesktopCodeConversation(QString key) override
    {
        return coordinator_->openDesktopCodeConversation(std::move(key));
    }
    QCoro::Task<bool> openCoworkConversation(QString key) override
    {
        return coordinator_->openCoworkConversation(std::move(key));
    }
    std::optional<ClaudeCodeSessionReference> savedSession(const QString& key) override
    {
        return coordinator_->savedSession(key);
    }
    // A Code conversation to reopen: in the desktop app or in a terminal.
    bool hasDesktopCodeHandoff(const QString& key) override
    {
        return coordinator_->hasDesktopCodeHandoff(key) || coordinator_->hasTerminalSession(key);
    }
    bool isFollowingSession(const QString& key) override { return coordinator_->isWatchingTerminalSession(key); }
    bool hasCoworkHandoff(const QString& key) override { return coordinator_->hasCoworkHandoff(key); }
    bool hasSavedSessionOrCoworkHandoff() override { return coordinator_->hasSavedSessionOrCoworkHandoff(); }
    void removeSavedSession(const QString& key) override { coordinator_->removeSavedSession(key); }

private:
    std::shared_ptr<UserDefaults> defaults_;
    ClaudeTaskCoordinator::Environment environment_;
    std::unique_ptr<ClaudeTaskCoordinator> coordinator_;
};

} // namespace tt
