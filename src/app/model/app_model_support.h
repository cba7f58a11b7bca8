#pragma once

#include "core/base/enum_traits.h"

#include <QString>

#include <array>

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

} // namespace tt
