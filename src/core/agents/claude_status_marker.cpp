#include "core/agents/claude_status_marker.h"

#include "core/text/text.h"

namespace tt::claude {

std::optional<TaskProgress> declaredProgress(const QString& reply)
{
    const QString trimmedReply = text::trimmed(reply);
    static const struct {
        const char* marker;
        TaskProgress progress;
    } markers[] = {
        {"<!-- TACKTROVE_TASK_STATUS: COMPLETED -->", TaskProgress::completed},
        {"<!-- TACKTROVE_TASK_STATUS: WAITING -->", TaskProgress::waiting},
        {"<!-- TACKTROVE_TASK_STATUS: FAILED -->", TaskProgress::failed},
    };
    for (const auto& m : markers) {
        if (trimmedReply.endsWith(QLatin1String(m.marker)))
            return m.progress;
    }
    return std::nullopt;
}

} // namespace tt::claude
