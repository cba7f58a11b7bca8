#pragma once

#include "core/selection/accessibility.h"

#include <chrono>
#include <memory>

namespace tt::selection {

class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual std::chrono::steady_clock::time_point now() const = 0;

protected:
    MonotonicClock() = default;
    MonotonicClock(const MonotonicClock&) = default;
    MonotonicClock& operator=(const MonotonicClock&) = default;
};

class SteadyClock final : public MonotonicClock {
public:
    std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
};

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
