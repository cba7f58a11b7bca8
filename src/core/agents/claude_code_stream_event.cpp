/*
 * Decodes one JSON line of a run's output into a typed event, and maps a final result to a task
 * progress. Parsing checks every field it needs before it picks the event kind, so one unusable
 * field rejects the line whatever its type.
 */
#include "core/agents/claude_code_stream_event.h"

#include "core/agents/claude_file_reading.h"
#include "core/agents/claude_status_marker.h"

namespace tt {

TaskProgress ClaudeCodeRunResult::progress() const
{
    if (isError || !subtype)
        return TaskProgress::failed;
    if (*subtype != QLatin1String("success"))
        return TaskProgress::failed;
    if (!text)
        return TaskProgress::waiting;
    return claude::declaredProgress(*text).value_or(TaskProgress::waiting);
}

std::optional<ClaudeCodeStreamEvent> ClaudeCodeStreamEvent::parse(const QByteArray& line)
{
    const auto object = claude::decodeObject(line);
    if (!object)
        return std::nullopt;
    const auto type = claude::requiredString(*object, QStringLiteral("type"));
    const auto subtype = claude::optionalString(*object, QStringLiteral("subtype"));
    const auto sessionID = claude::optionalString(*object, QStringLiteral("session_id"));
    const auto isError = claude::optionalBool(*object, QStringLiteral("is_error"));
    const auto result = claude::optionalString(*object, QStringLiteral("result"));
    // The optional fields come in two layers: an empty outer one rejects the line, an empty inner
    // one passes as a missing value.
    if (!type || !subtype || !sessionID || !isError || !result)
        return std::nullopt;

    if (*type == QLatin1String("system") && *subtype == QStringLiteral("init")) {
        if (!*sessionID)
            return std::nullopt;
        return initialized(**sessionID);
    }
    if (*type == QLatin1String("result")) {
        // Without a flag the subtype decides; a missing subtype counts as an error, since it
        // differs from "success".
        const bool flag = isError->has_value() ? **isError : *subtype != QStringLiteral("success");
        return ClaudeCodeStreamEvent::result(ClaudeCodeRunResult{flag, *subtype, *result});
    }
    return std::nullopt;
}

} // namespace tt
