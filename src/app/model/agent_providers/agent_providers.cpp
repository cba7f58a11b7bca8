/*
 * Adds a provider only for an agent whose part is set, Claude before Codex; with neither part set,
 * the registry is left as it was.
 */
#include "app/model/agent_providers/agent_providers.h"

#include "app/model/agent_providers/claude/claude_agent_provider.h"
#include "app/model/agent_providers/codex/codex_agent_provider.h"

namespace tt {

void registerAgentProviders(AgentProviderRegistry& registry, const ProgramAgentParts& parts)
{
    if (parts.claude)
        registry.add(std::make_shared<ClaudeAgentProvider>(parts.claude, parts.claudeSessionProgress));
    if (parts.makeCodexCoordinator)
        registry.add(std::make_shared<CodexAgentProvider>(parts.makeCodexCoordinator));
}

} // namespace tt
