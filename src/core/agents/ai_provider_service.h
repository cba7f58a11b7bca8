#pragma once

#include "core/models/account.h"
#include "core/models/ai_task.h"
#include "core/services/interfaces/account_record_repository.h"
#include "core/services/interfaces/ai_provider_adapter.h"
#include "core/services/interfaces/date_providing.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tt {

// The hand-off prompt of a request, for the agents that take the prompt as
// text (Claude Desktop's Cowork mode and Code tab). The record identifier is
// written as upper-case UUID text; a bookmark shows no notes, due date or
// priority whatever the request carried. The workspace path plays no part.
QString confirmedPayload(const AITaskRequest& request, const QString& agent = QStringLiteral("Claude Cowork"));

// The per-account front of the AI providers: which ones are usable, the
// user's provider choice (kept in the account store document), and starting
// a task with a provider after checking it is available. Holds no state of
// its own, so its operations may interleave where they wait; every
// read-modify-write of the preference runs inside one store mutation.
class AIProviderService {
public:
    // Adapters are keyed by their kind; when two report the same kind the
    // first one is kept.
    AIProviderService(std::shared_ptr<AccountRecordRepository> repository,
                      std::vector<std::shared_ptr<AIProviderAdapter>> adapters, std::shared_ptr<DateProviding> clock);
    AIProviderService(const AIProviderService&) = delete;
    AIProviderService& operator=(const AIProviderService&) = delete;

    QCoro::Task<AIProviderPreference> preference();
    // A missing path keeps the stored one; an empty path is stored as given.
    QCoro::Task<AIProviderPreference> select(AIProviderKind kind, std::optional<QString> workspacePath);
    // One entry per adapter plus none, which is always available. Adapters
    // are asked one after another.
    QCoro::Task<std::map<AIProviderKind, AIProviderAvailability>> availability();
    // Starts with the stored active provider.
    QCoro::Task<AITaskResult> start(AITaskRequest request);
    // Fails with providerNotSelected for none and providerUnavailable when the
    // provider has no adapter or reports itself unavailable; a provider that
    // needs setting up answers setupRequired without being started.
    QCoro::Task<AITaskResult> start(AITaskRequest request, AIProviderKind kind);
    // Removes the provider's local authorisation, then clears the choice
    // (keeping the folder) when it was the active provider.
    QCoro::Task<void> disconnect(AIProviderKind kind);

private:
    std::shared_ptr<AccountRecordRepository> repository_;
    std::map<AIProviderKind, std::shared_ptr<AIProviderAdapter>> adapters_;
    std::shared_ptr<DateProviding> clock_;
};

} // namespace tt
