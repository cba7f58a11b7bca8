#pragma once

#include "platform/accessibility/desktop_accessibility.h"

#include <optional>

namespace tt::test {

// The desktop's accessibility switch, scripted. A service that does not
// answer (`enabled` unset) or `refuses` leaves the switch as it is.
class FakeDesktopAccessibility final : public platform::DesktopAccessibility {
public:
    std::optional<bool> enabled;
    bool refuses = false;
    // Every change asked for, refused or not.
    int sets = 0;

    std::optional<bool> isEnabled() const override { return enabled; }
    bool setEnabled(bool on) override
    {
        ++sets;
        if (refuses || !enabled)
            return false;
        enabled = on;
        return true;
    }
};

} // namespace tt::test
