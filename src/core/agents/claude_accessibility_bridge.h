#pragma once

#include "core/agents/claude_accessibility.h"
#include "core/selection/accessibility.h"

#include <memory>

namespace tt {

// The Claude hand-off's accessibility seam over the platform's accessible
// trees (the AT-SPI layer shared with selection reading): attributes, the
// enabled state ("AXEnabled") and the press action ("AXPress"). Setting
// attributes is not offered: AT-SPI has no switch that turns an
// application's accessibility on while it runs. An Electron application
// shows its pages only when started with renderer accessibility on, which
// the workspace sees to. AT-SPI role names are mapped onto the roles
// the scanner looks for: "push button" to "AXButton", "static", "label" and
// "paragraph" to "AXStaticText".
class ClaudeAccessibilityBridge final : public ClaudeAccessibility {
public:
    explicit ClaudeAccessibilityBridge(std::shared_ptr<ax::Accessibility> platform);

    bool isTrusted() override;
    std::shared_ptr<ClaudeAXElement> applicationElement(qint64 processIdentifier) override;

    static std::shared_ptr<ClaudeAXElement> wrap(ax::ElementRef element);

private:
    std::shared_ptr<ax::Accessibility> platform_;
};

} // namespace tt
