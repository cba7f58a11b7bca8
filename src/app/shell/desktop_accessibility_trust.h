#pragma once

#include "app/model/app_model_support.h"
#include "platform/desktop_accessibility.h"

#include <memory>

namespace tt::shell {

// Selection access on this desktop is its accessibility switch: trusted
// while it is on; asking for trust turns it on.
class DesktopAccessibilityTrust final : public AccessibilityTrust {
public:
    explicit DesktopAccessibilityTrust(std::shared_ptr<platform::DesktopAccessibility> desktop)
        : desktop_(std::move(desktop))
    {
    }

    bool isTrusted() const override { return desktop_ && desktop_->isEnabled().value_or(false); }
    void promptForTrust() override
    {
        if (desktop_)
            desktop_->setEnabled(true);
    }

private:
    std::shared_ptr<platform::DesktopAccessibility> desktop_;
};

} // namespace tt::shell
