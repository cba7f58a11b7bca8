#pragma once

namespace tt {

class AgentProviderRegistry;
struct AppModelEnvironment;

// Registers the program's agent providers, in the order the library shows
// them. A further agent is a folder beside these and one line here.
void registerAgentProviders(AgentProviderRegistry& registry, const AppModelEnvironment& environment);

} // namespace tt
