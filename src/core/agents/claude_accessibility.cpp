/*
 * Measures milliseconds from the clock's construction on a steady time source, and sleeps by
 * suspending the coroutine on a timer instead of blocking the thread.
 */
#include "core/agents/claude_accessibility.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>

namespace tt {

namespace {
qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

SystemClaudeClock::SystemClaudeClock() : origin_(monotonicMs()) {}

qint64 SystemClaudeClock::nowMs()
{
    return monotonicMs() - origin_;
}

QCoro::Task<void> SystemClaudeClock::sleep(qint64 milliseconds)
{
    // The timer fires only if the calling thread runs a Qt event loop.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(std::chrono::milliseconds(milliseconds));
    co_await timer;
}

} // namespace tt
