#include "app/model/agent_providers/agent_providers.h"

#include "app/model/agent_providers/claude/claude_agent_provider.h"
#include "app/model/agent_providers/codex/codex_agent_provider.h"
#include "app/model/app_model.h"

namespace tt {

void registerAgentProviders(AgentProviderRegistry& registry, const AppModelEnvironment& environment)
{
    if (environment.claudeCoordinator)
        registry.add(std::make_shared<ClaudeAgentProvider>(environment.claudeCoordinator,
                                                           environment.claudeSessionProgress));
    registry.add(std::make_shared<CodexAgentProvider>(environment.makeCodexTaskCoordinator));
}

} // namespace tt
