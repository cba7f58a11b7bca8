#pragma once

#include <optional>

namespace tt::platform {

// The desktop's accessibility switch: while it is on, applications expose
// their accessible trees (toolkits read it when they start, and most of them
// follow it while they run). Turning it on is this desktop's way of granting
// a program access to other applications' selected text.
class DesktopAccessibility {
public:
    virtual ~DesktopAccessibility() = default;

    // Nothing when the desktop's accessibility service does not answer.
    virtual std::optional<bool> isEnabled() const = 0;
    // False when the service refused the change or did not answer.
    virtual bool setEnabled(bool enabled) = 0;

protected:
    DesktopAccessibility() = default;
    DesktopAccessibility(const DesktopAccessibility&) = default;
    DesktopAccessibility& operator=(const DesktopAccessibility&) = default;
};

} // namespace tt::platform
