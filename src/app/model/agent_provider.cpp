/*
 * Gives an agent provider its default behaviour, the shared helpers for per-agent published state,
 * and the registry that finds providers by kind. The setters copy a published container, change
 * the copy and publish it whole, but only when a value really changes. By default a hand-off
 * passes through the account's provider service in start(), and started() then words the status
 * line.
 */
#include "app/model/agent_provider.h"

#include "core/agents/ai_provider_service.h"
#include "core/models/commercial_error.h"

namespace tt {

std::optional<QString> AgentProvider::busyReason(const NotionListItem&) const { return std::nullopt; }

bool AgentProvider::cancelStart(const QString&) { return false; }

void AgentProvider::setWorking(ModelPublisher* published, AIProviderKind kind, const QString& pageID, bool working)
{
    if (!published)
        return;
    auto sets = published->state().agentWorkingTaskIDs;
    // Indexing adds an empty set for a kind not seen before, but only in the local copy, which the
    // early return below discards.
    std::set<QString>& ids = sets[kind];
    // Equal means nothing to do: adding a task already present, or removing one that is absent.
    if (working == ids.contains(pageID))
        return;
    if (working)
        ids.insert(pageID);
    else
        ids.erase(pageID);
    // Keeps idle kinds out of the map. The erase also ends the life of the set `ids` refers to, so
    // `ids` must not be used after it.
    if (ids.empty())
        sets.erase(kind);
    published->publish(&ModelState::agentWorkingTaskIDs, std::move(sets));
}

bool AgentProvider::isWorking(const ModelPublisher* published, AIProviderKind kind, const QString& pageID)
{
    if (!published)
        return false;
    const auto& sets = published->state().agentWorkingTaskIDs;
    const auto found = sets.find(kind);
    return found != sets.end() && found->second.contains(pageID);
}

namespace {

QString valueOf(const std::map<AIProviderKind, QString>& values, AIProviderKind kind)
{
    const auto found = values.find(kind);
    return found == values.end() ? QString() : found->second;
}

} // namespace

void AgentProvider::setReach(ModelPublisher* published, AIProviderKind kind, const QString& reach)
{
    // A kind without an entry reads as empty, so clearing a reach that was never set publishes
    // nothing.
    if (!published || valueOf(published->state().agentReaches, kind) == reach)
        return;
    auto reaches = published->state().agentReaches;
    reaches[kind] = reach;
    published->publish(&ModelState::agentReaches, std::move(reaches));
}

QString AgentProvider::reach(const ModelPublisher* published, AIProviderKind kind)
{
    return published ? valueOf(published->state().agentReaches, kind) : QString();
}

QString AgentProvider::startChoice(const ModelPublisher* published, AIProviderKind kind)
{
    return published ? valueOf(published->state().agentStartChoices, kind) : QString();
}

QCoro::Task<AITaskResult> AgentProvider::start(AgentHandoffRequest handoff, std::shared_ptr<AIProviderService> service)
{
    // Thrown inside the coroutine, so the caller meets it when awaiting the task.
    if (!service)
        throw CommercialError::invalidRecord();
    co_return co_await service->start(std::move(handoff.request), kind());
}

QCoro::Task<AgentHandoffStarted> AgentProvider::started(AgentHandoffRequest handoff, AITaskResult)
{
    // For a display name "Agent" and task ID "T-7" this reads "Agent started T-7."
    co_return AgentHandoffStarted{displayName(kind()) + QStringLiteral(" started ") + handoff.item.taskID() + u'.',
                                  std::nullopt};
}

std::optional<QString> AgentProvider::progressStatus(const QString&, TaskProgress) { return std::nullopt; }

QCoro::Task<void> AgentProvider::reconcile(std::shared_ptr<const TaskProgressList>, bool,
                                           std::function<QCoro::Task<void>(QString, TaskProgress)>)
{
    co_return;
}

bool AgentProviderRegistry::add(std::shared_ptr<AgentProvider> provider)
{
    // The null test must come first, as the other two call through the pointer.
    if (!provider || provider->kind() == AIProviderKind::none || find(provider->kind()))
        return false;
    providers_.push_back(std::move(provider));
    return true;
}

// The pointer is borrowed: the registry keeps ownership, and later additions do not move the
// provider itself.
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
