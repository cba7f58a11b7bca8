#include "app/model/agent_provider.h"

#include "core/agents/ai_provider_service.h"
#include "core/models/commercial_error.h"

namespace tt {

std::optional<QString> AgentProvider::busyReason(const NotionListItem&) const { return std::nullopt; }

bool AgentProvider::cancelStart(const QString&) { return false; }

QCoro::Task<AITaskResult> AgentProvider::start(AgentHandoffRequest handoff, std::shared_ptr<AIProviderService> service)
{
    if (!service)
        throw CommercialError::invalidRecord();
    co_return co_await service->start(std::move(handoff.request), kind());
}

QCoro::Task<AgentHandoffStarted> AgentProvider::started(AgentHandoffRequest handoff, AITaskResult)
{
    co_return AgentHandoffStarted{displayName(kind()) + QStringLiteral(" started ") + handoff.item.taskID() + u'.',
                                  std::nullopt};
}

std::optional<QString> AgentProvider::progressStatus(const QString&, TaskProgress) { return std::nullopt; }

QCoro::Task<void> AgentProvider::reconcile(std::vector<std::pair<QString, TaskProgress>>, bool,
                                           std::function<QCoro::Task<void>(QString, TaskProgress)>)
{
    co_return;
}

bool AgentProviderRegistry::add(std::shared_ptr<AgentProvider> provider)
{
    if (!provider || provider->kind() == AIProviderKind::none || find(provider->kind()))
        return false;
    providers_.push_back(std::move(provider));
    return true;
}

AgentProvider* AgentProviderRegistry::find(AIProviderKind kind) const
{
    for (const std::shared_ptr<AgentProvider>& provider : providers_) {
        if (provider->kind() == kind)
            return provider.get();
    }
    return nullptr;
}

std::vector<AIProviderKind> AgentProviderRegistry::kinds() const
{
    std::vector<AIProviderKind> kinds;
    kinds.reserve(providers_.size());
    for (const std::shared_ptr<AgentProvider>& provider : providers_)
        kinds.push_back(provider->kind());
    return kinds;
}

} // namespace tt
