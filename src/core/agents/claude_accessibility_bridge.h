#pragma once

#include "core/agents/claude_accessibility.h"
#include "core/selection/accessibility.h"

#include <memory>

namespace tt {

// The Claude hand-off's accessibility seam over the platform's accessible
// trees (the AT-SPI layer shared with selection reading): attributes, the
// enabled state ("AXEnabled") and the press action ("AXPress"). Setting
// attributes is not offered: Chromium-based applications expose their tree
// on AT-SPI without being asked. AT-SPI role names are mapped onto the roles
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
