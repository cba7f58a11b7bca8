#pragma once

#include "core/models/ai_task.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace tt {

class AgentProviderRegistry;
class ClaudeCoordinating;
class CodexTaskCoordinator;

// What the program's own agents are built over. The composition root makes
// every part; tests give stand-ins.
struct ProgramAgentParts {
    // The Claude hand-off, which is also Claude's adapter; none: Claude is
    // not offered.
    std::shared_ptr<ClaudeCoordinating> claude;
    // Reads an older Claude Code session's progress from its transcript
    // (none when it is not there); runs off the main thread.
    std::function<std::optional<TaskProgress>(QString sessionID)> claudeSessionProgress;
    // Makes the Codex coordinator under the given parent, on first use.
    std::function<CodexTaskCoordinator*(QObject* parent)> makeCodexCoordinator;
};

// Registers the program's agent providers over `parts`, in the order the
// library shows them. A further agent is a folder beside these and one line
// here.
void registerAgentProviders(AgentProviderRegistry& registry, const ProgramAgentParts& parts);

} // namespace tt
