#pragma once

#include "app/model/app_model_support.h"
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

// A saved Claude Code session of a handed-off task.
struct ClaudeSessionReference {
    QString sessionID;
    QString workspacePath;

    bool operator==(const ClaudeSessionReference&) const = default;
};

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
    virtual QCoro::Task<std::vector<CodexProjectOption>> availableProjects(QString defaultPath) = 0;
    virtual QCoro::Task<void> captureDesktopCodeConversations(QStringList recordIDs) = 0;
    virtual QCoro::Task<void> captureConversations(QStringList recordIDs) = 0;
    // Older Claude Code hand-offs: record id to {"sessionID", "workspacePath"}.
    virtual std::map<QString, std::map<QString, QString>> legacyAssociations() = 0;
    virtual QCoro::Task<bool> openDesktopCodeConversation(QString key) = 0;
    virtual QCoro::Task<bool> openCoworkConversation(QString key) = 0;
    virtual std::optional<ClaudeSessionReference> savedSession(const QString& key) = 0;
    virtual bool hasDesktopCodeHandoff(const QString& key) = 0;
    virtual bool hasCoworkHandoff(const QString& key) = 0;
    // Forgets every Claude link of the task and stops watching it.
    virtual void removeSavedSession(const QString& key) = 0;

protected:
    ClaudeCoordinating() = default;
    ClaudeCoordinating(const ClaudeCoordinating&) = default;
    ClaudeCoordinating& operator=(const ClaudeCoordinating&) = default;
};

} // namespace tt
