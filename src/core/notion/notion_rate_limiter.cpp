#include "core/notion/notion_rate_limiter.h"

#include <algorithm>
#include <cmath>

namespace tt::notion {

namespace {

qint64 microseconds(std::chrono::milliseconds time)
{
    return qint64(time.count()) * 1000;
}

} // namespace

NotionRateLimiter::NotionRateLimiter(std::shared_ptr<MonotonicClock> clock, Limits limits)
    : clock_(std::move(clock)), limits_(limits),
      interval_(qint64(std::ceil(1e6 / std::max(limits.perSecond, 0.001))))
{
    limits_.burst = std::max(limits_.burst, 1);
}

QCoro::Task<void> NotionRateLimiter::acquire()
{
    // Whoever holds the turn is the next request; the rest queue behind it
    // in arrival order, so no request overtakes another and none starves.
    auto guard = co_await turn_.lock();
    for (;;) {
        const qint64 now = microseconds(clock_->now());
        // A token is there once fewer than `burst` intervals lie ahead.
        const qint64 earliest = std::max(heldUntil_, fullAt_ - (limits_.burst - 1) * interval_);
        if (earliest <= now) {
            fullAt_ = std::max(fullAt_, now) + interval_;
            co_return;
        }
        // Rounded up: a request sent a fraction early would find no token.
        co_await clock_->sleep(std::chrono::milliseconds((earliest - now + 999) / 1000));
        // A hold that arrived meanwhile is looked at again.
    }
}

void NotionRateLimiter::holdFor(std::chrono::milliseconds pause)
{
    const qint64 until = microseconds(clock_->now() + std::max(pause, std::chrono::milliseconds::zero()));
    heldUntil_ = std::max(heldUntil_, until);
    // No burst right after the hold: the first request goes at its end, the
    // next ones one interval apart.
    fullAt_ = std::max(fullAt_, heldUntil_ + (limits_.burst - 1) * interval_);
}

} // namespace tt::notion
