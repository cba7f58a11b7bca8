/*
 * Turns each kind of Codex hand-off failure into its fixed sentence for the user; only the
 * workspace and protocol kinds append the detail they were built with.
 */
#include "core/agents/codex_task_error.h"

namespace tt {

QString CodexTaskError::errorDescription() const
{
    switch (case_) {
    case Case::workspaceUnavailable: return QStringLiteral("The configured Codex workspace is unavailable: ") + detail_;
    case Case::protocolFailure: return QStringLiteral("Codex could not start this task: ") + detail_;
    case Case::appNotInstalled: return QStringLiteral("Install or update the Codex desktop app before using Ask Codex.");
    case Case::couldNotStart:
        return QStringLiteral("TackTrove could not start Codex. Open Codex once, sign in, and try again.");
    case Case::cancelled: return QStringLiteral("AI task cancelled.");
    }
    // Reached only by a value outside the enumerators, which then gives a null string.
    return {};
}

} // namespace tt
