#pragma once

#include "core/models/account.h"
#include "core/models/ai_task.h"

#include <QCoro/QCoroTask>

namespace tt {

// One AI provider that tasks can be handed to. Only removeLocalAuthorization
// throws: failures of a hand-over come back as AITaskResult::failed.
class AIProviderAdapter {
public:
    virtual ~AIProviderAdapter() = default;

    // The provider this adapter serves; never changes.
    virtual AIProviderKind kind() const = 0;
    virtual QCoro::Task<AIProviderAvailability> availability() = 0;
    // Called only after availability() answered available.
    virtual QCoro::Task<AITaskResult> start(AITaskRequest request) = 0;
    virtual QCoro::Task<void> removeLocalAuthorization() = 0;

protected:
    AIProviderAdapter() = default;
    AIProviderAdapter(const AIProviderAdapter&) = default;
    AIProviderAdapter& operator=(const AIProviderAdapter&) = default;
};

} // namespace tt
