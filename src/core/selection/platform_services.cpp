/*
 * Suspends the awaiting coroutine on a Qt timer, without blocking its thread.
 */
#include "core/selection/platform_services.h"

#include <QCoro/QCoroTimer>

namespace tt::selection {

QCoro::Task<void> TimerSleeping::sleep(std::chrono::milliseconds duration)
{
    co_await QCoro::sleepFor(duration);
}

} // namespace tt::selection
