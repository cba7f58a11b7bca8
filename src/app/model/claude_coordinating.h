#pragma once

#include "app/model/app_model_support.h"
#include "core/models/ai_task.h"
#include "core/services/interfaces/ai_provider_adapter.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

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
