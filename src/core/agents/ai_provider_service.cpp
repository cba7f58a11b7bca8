/*
 * Builds the hand-off prompt of a task request and routes tasks to the adapter of the chosen AI
 * provider. The choice lives in the account document: snapshots read it and select writes it in
 * one mutation. Starting a task finds the adapter, asks whether it is available and only then
 * passes the request on. Disconnecting works in the opposite direction, removing the adapter's
 * authorisation before the stored choice is reset through select.
 */
#include "core/agents/ai_provider_service.h"

#include "core/agents/task_handoff.h"
#include "core/models/commercial_error.h"
#include "core/models/library_items.h"
#include "core/text/uuid.h"

namespace tt {

QString confirmedPayload(const AITaskRequest& request, const QString& agent)
{
    const NotionListItem item = NotionListItem::make(
        uuidText(request.recordID), request.url, request.type, request.title,
        request.source.value_or(QString()), request.notes, request.dueDate, request.priority, request.progress,
        request.labels, request.isDone, request.createdAt, request.updatedAt);
    return AgentTaskHandoff::prompt(item, request.instruction, agent, request.attachmentPaths);
}

AIProviderService::AIProviderService(std::shared_ptr<AccountRecordRepository> repository,
                                     std::vector<std::shared_ptr<AIProviderAdapter>> adapters,
                                     std::shared_ptr<DateProviding> clock)
    : repository_(std::move(repository)), clock_(std::move(clock))
{
    for (auto& adapter : adapters) {
        if (adapter) {
            // With a kind already present, try_emplace leaves the stored adapter alone. std::move
            // is only a cast here, so kind() is still called on a filled pointer whichever
            // argument is evaluated first.
            adapters_.try_emplace(adapter->kind(), std::move(adapter));
        }
    }
}

QCoro::Task<AIProviderPreference> AIProviderService::preference()
{
    const std::shared_ptr<const AccountStoreDocument> document = co_await repository_->snapshot();
    co_return AIProviderPreference(document->aiPreference);
}

QCoro::Task<AIProviderPreference> AIProviderService::select(AIProviderKind kind, std::optional<QString> workspacePath)
{
    // The load surfaces a broken store before anything is written; the path
    // to keep is read again inside the mutation so that a choice saved by a
    // concurrent call in between is not overwritten with an older folder.
    (void)co_await repository_->snapshot();
    const QDateTime now = clock_->now();
    AIProviderPreference chosen;
    // chosen is captured by reference to carry the written preference out of the mutation; it
    // lives in this coroutine's frame, which lasts until the awaited call has finished.
    auto change = [&chosen, kind, workspacePath, now](AccountStoreDocument& document) {
        AIProviderPreference next;
        next.activeProvider = kind;
        next.workspacePath = workspacePath ? workspacePath : document.aiPreference.workspacePath;
        next.updatedAt = now;
        document.aiPreference = next;
        chosen = next;
    };
    co_await repository_->mutate(change);
    co_return AIProviderPreference(chosen);
}

QCoro::Task<std::map<AIProviderKind, AIProviderAvailability>> AIProviderService::availability()
{
    std::map<AIProviderKind, AIProviderAvailability> result;
    result.insert_or_assign(AIProviderKind::none, AIProviderAvailability::available());
    for (const auto& [kind, adapter] : adapters_) {
        // The pointer and key are copied into the coroutine's frame, so the adapter stays alive
        // while its answer is awaited.
        const std::shared_ptr<AIProviderAdapter> held = adapter;
        const AIProviderKind key = kind;
        AIProviderAvailability answer = co_await held->availability();
        result.insert_or_assign(key, std::move(answer));
    }
    co_return std::map<AIProviderKind, AIProviderAvailability>(result);
}

QCoro::Task<AITaskResult> AIProviderService::start(AITaskRequest request)
{
    // The stored choice is read once; changing it while the task is being started does not
    // redirect this request.
    const AIProviderKind kind = (co_await repository_->snapshot())->aiPreference.activeProvider;
    co_return co_await start(std::move(request), kind);
}

QCoro::Task<AITaskResult> AIProviderService::start(AITaskRequest request, AIProviderKind kind)
{
    if (kind == AIProviderKind::none) {
        throw CommercialError::providerNotSelected();
    }
    const auto found = adapters_.find(kind);
    if (found == adapters_.end()) {
        throw CommercialError::providerUnavailable(kind);
    }
    const std::shared_ptr<AIProviderAdapter> adapter = found->second;
    const AIProviderAvailability availability = co_await adapter->availability();
    // Missing setup is an ordinary result carrying the adapter's message, while unavailability is
    // thrown. Only the available case leaves the switch and reaches the adapter's start.
    switch (availability.kind()) {
    case AIProviderAvailability::Case::available: break;
    case AIProviderAvailability::Case::unavailable: throw CommercialError::providerUnavailable(kind);
    case AIProviderAvailability::Case::setupRequired: co_return AITaskResult::setupRequired(availability.message());
    }
    co_return co_await adapter->start(std::move(request));
}

QCoro::Task<void> AIProviderService::disconnect(AIProviderKind kind)
{
    // A kind without an adapter is not an error: there is nothing to remove, but a stored choice
    // of that kind is still cleared below.
    if (const auto found = adapters_.find(kind); found != adapters_.end()) {
        const std::shared_ptr<AIProviderAdapter> adapter = found->second;
        co_await adapter->removeLocalAuthorization();
    }
    // Read after the removal has been awaited, so a different provider chosen during that wait is
    // left in place.
    const AIProviderKind active = (co_await repository_->snapshot())->aiPreference.activeProvider;
    if (active == kind) {
        (void)co_await select(AIProviderKind::none, std::nullopt);
    }
}

} // namespace tt
