/*
 * Suspends a coroutine on a single-shot Qt timer, or finishes without waiting when the duration is
 * zero or negative.
 */
#include "core/async/monotonic_clock.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

namespace tt {

QCoro::Task<void> SystemMonotonicClock::sleep(std::chrono::milliseconds duration)
{
    if (duration <= std::chrono::milliseconds::zero()) {
        co_return;
    }
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(duration);
    co_await timer;
}

} // namespace tt
