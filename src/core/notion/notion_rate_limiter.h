#pragma once

#include "core/async/async_mutex.h"
#include "core/async/monotonic_clock.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

namespace tt::notion {

// Keeps the application's requests to Notion within Notion's rate limit (an
// average of three requests a second, short bursts allowed), so that a burst
// of captures or records is paced instead of refused. One limiter serves
// every Notion request of the process; the Notion client asks it before each
// request and tells it when Notion asked to slow down.
//
// Requests are let through one at a time in arrival order: a request may go
// when the bucket holds a token (`burst` at most, refilled at `perSecond`)
// and no hold is in force. Runs on the main thread, on an injectable clock.
struct NotionRateLimits {
    double perSecond = 3.0;
    int burst = 3;
};

class NotionRateLimiter {
public:
    using Limits = NotionRateLimits;

    explicit NotionRateLimiter(std::shared_ptr<MonotonicClock> clock, Limits limits = Limits{});
    NotionRateLimiter(const NotionRateLimiter&) = delete;
    NotionRateLimiter& operator=(const NotionRateLimiter&) = delete;

    // Returns when the next request may be sent.
    QCoro::Task<void> acquire();

    // Notion refused a request for its rate: nothing is let through before
    // `pause` has passed (longer holds win), and then requests are paced
    // from an empty bucket.
    void holdFor(std::chrono::milliseconds pause);

    const Limits& limits() const { return limits_; }
    MonotonicClock& clock() const { return *clock_; }

private:
    // Whole microseconds, so that no rounding adds up over a long burst.
    std::shared_ptr<MonotonicClock> clock_;
    Limits limits_;
    qint64 interval_; // between two tokens, rounded up: never faster than the rate
    AsyncMutex turn_;
    // The time at which the bucket would be full again: every request moves
    // it one interval on ("theoretical arrival time").
    qint64 fullAt_ = 0;
    qint64 heldUntil_ = 0;
};

} // namespace tt::notion
