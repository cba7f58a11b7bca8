#pragma once

#include "core/async/monotonic_clock.h"
#include "core/selection/accessibility.h"

#include <chrono>
#include <memory>

namespace tt::selection {

// Gives every application element a deadline, counted from its creation:
// once it has passed, every read of that element or of any element reached
// from it answers "cannot complete" at once. The per-request time-out alone
// would let a slow application hold a capture for as many time-outs as a
// walk makes requests.
class DeadlineAccessibility final : public ax::Accessibility {
public:
    DeadlineAccessibility(const ax::Accessibility& inner, const MonotonicClock& clock,
                          std::chrono::milliseconds budget)
        : inner_(inner), clock_(clock), budget_(budget)
    {
    }

    bool isProcessTrusted() const override { return inner_.isProcessTrusted(); }
    ax::ElementRef applicationElement(qint32 processIdentifier) const override;

private:
    const ax::Accessibility& inner_;
    const MonotonicClock& clock_;
    std::chrono::milliseconds budget_;
};

} // namespace tt::selection
