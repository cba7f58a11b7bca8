#pragma once

#include "app/model/app_model.h"
#include "app/model/agent_providers/agent_providers.h"
#include "app/model/app_model_support.h"
#include "core/agents/claude_task_coordinator.h"

#include <functional>
#include <memory>

namespace tt {
namespace ax {
class Accessibility;
}
namespace platform {
class DesktopAccessibility;
}
} // namespace tt

namespace tt {

// Trust on this desktop is its accessibility switch: while it is on,
// applications show their accessible text. Asking turns it on.
class DesktopAccessibilityTrust final : public AccessibilityTrust {
public:
    explicit DesktopAccessibilityTrust(std::shared_ptr<platform::DesktopAccessibility> desktop);
    bool isTrusted() const override;
    void promptForTrust() override;

private:
    std::shared_ptr<platform::DesktopAccessibility> desktop_;
};

} // namespace tt

namespace tt::shell {

// Asks whether to restart Claude with its pages' accessibility on, over
// TackTrove's window in front: true for "Restart Claude with
// accessibility", false for "Not Now" or a closed question.
QCoro::Task<bool> askToRestartClaude(QString question);

// What the Claude hand-off works through on this desktop.
struct ClaudeDesktopParts {
    // The accessible tree the Cowork submitter reads and presses through.
    std::shared_ptr<ax::Accessibility> accessibilityTree;
    // Parts given in place of the system's own (the workspace, the
    // submitter, the clock, the terminal).
    ClaudeTaskCoordinator::Environment given;
    // Brings a running application forward (Claude's window before its send
    // button is pressed); none: nothing is brought forward.
    std::function<bool(qint64 processIdentifier)> activateApplication;
};

// The model's environment with every member the caller left empty filled by
// the program's own choice: the system clock and identifiers, the user
// defaults, per-account file stores, the attachment folder, the desktop's
// terminal, browser and clipboard, and the Claude task coordinator over
// `claude`. What only the desktop platform makes (the agent API's keyring
// item, the accessibility switch and tree) comes in already made; a Claude
// coordinator to be built without an accessible tree is refused.
// The agent providers are the program's own over `agents`, each part left
// empty made here, unless the environment registers others.
AppModelEnvironment completedModelEnvironment(AppModelEnvironment environment, ClaudeDesktopParts claude = {},
                                              ProgramAgentParts agents = {});

} // namespace tt::shell
