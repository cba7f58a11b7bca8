#pragma once

#include "core/models/enum_traits.h"
#include "platform/accessibility/desktop_accessibility.h"

#include <QString>

#include <array>
#include <memory>

namespace tt {

// The window style of the running program, read once at start.
enum class OrlinPresentationMode { mini, medium, maximum };

template <>
struct EnumTraits<OrlinPresentationMode> {
    static constexpr std::array<EnumCase<OrlinPresentationMode>, 3> cases{{
        {OrlinPresentationMode::mini, "mini"},
        {OrlinPresentationMode::medium, "medium"},
        {OrlinPresentationMode::maximum, "maximum"},
    }};
};

// Whether this program may read other applications' accessible text.
class AccessibilityTrust {
public:
    virtual ~AccessibilityTrust() = default;
    virtual bool isTrusted() const = 0;
    // Asks the desktop to offer the permission when it is missing.
    virtual void promptForTrust() = 0;

protected:
    AccessibilityTrust() = default;
    AccessibilityTrust(const AccessibilityTrust&) = default;
    AccessibilityTrust& operator=(const AccessibilityTrust&) = default;
};

// Trust on this desktop is its accessibility switch: while it is on,
// applications show their accessible text. Asking turns it on.
class DesktopAccessibilityTrust final : public AccessibilityTrust {
public:
    explicit DesktopAccessibilityTrust(std::shared_ptr<platform::DesktopAccessibility> desktop)
        : desktop_(std::move(desktop))
    {
    }
    bool isTrusted() const override { return desktop_ && desktop_->isEnabled().value_or(false); }
    void promptForTrust() override
    {
        if (desktop_ && !isTrusted())
            desktop_->setEnabled(true);
    }

private:
    std::shared_ptr<platform::DesktopAccessibility> desktop_;
};

} // namespace tt
