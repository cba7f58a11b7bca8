#pragma once

#include "core/models/capture.h"

#include <QString>
#include <optional>

namespace tt::claude {

// The progress declared by the hidden status marker that ends an agent's
// reply ("<!-- TACKTROVE_TASK_STATUS: COMPLETED -->" and its WAITING and
// FAILED forms), after white space and line breaks are trimmed from both
// ends; nothing when the reply does not end with one. Same rule as the
// Codex hand-off's marker reading.
std::optional<TaskProgress> declaredProgress(const QString& reply);

} // namespace tt::claude
