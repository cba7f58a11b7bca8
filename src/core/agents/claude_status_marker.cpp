/*
 * Converts the outcome that declaredTaskOutcome reads from a reply into a progress value; no
 * outcome gives nothing.
 */
#include "core/agents/claude_status_marker.h"

#include "core/agents/task_handoff.h"

namespace tt::claude {

std::optional<TaskProgress> declaredProgress(const QString& reply)
{
    const auto outcome = declaredTaskOutcome(reply);
    if (!outcome)
        return std::nullopt;
    return progress(*outcome);
}

} // namespace tt::claude
