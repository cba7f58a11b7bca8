#pragma once

#include "core/models/enum_traits.h"
#include "core/selection/accessibility.h"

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

// The trust state as the desktop's accessibility layer reports it. The
// desktop has no permission prompt of its own: asking only reads the state
// again.
class AccessibilityTrustOverTree final : public AccessibilityTrust {
public:
    explicit AccessibilityTrustOverTree(std::shared_ptr<ax::Accessibility> accessibility)
        : accessibility_(std::move(accessibility))
    {
    }
    bool isTrusted() const override { return accessibility_ && accessibility_->isProcessTrusted(); }
    void promptForTrust() override {}

private:
    std::shared_ptr<ax::Accessibility> accessibility_;
};

} // namespace tt
