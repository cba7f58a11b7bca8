/*
 * Keeps virtual time by posting itself one low-priority event while coroutines sleep. Each such
 * event moves the time to the earliest wake-up and resumes that one sleeper: with sleepers due at
 * 100 and 250 ms, two events take the clock from 0 to 100 and then to 250.
 */
#include "support/virtual_clock.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>

namespace tt::test {

namespace {

const QEvent::Type kAdvance = QEvent::Type(QEvent::registerEventType());

} // namespace

QCoro::Task<void> VirtualClock::sleep(std::chrono::milliseconds duration)
{
    // A zero or negative duration is already due, so await_ready() lets it continue without
    // suspending.
    Awaiter wakeUp{this, now_ + duration};
    co_await wakeUp;
}

void VirtualClock::Awaiter::await_suspend(std::coroutine_handle<> handle)
{
    clock->sleepers_.push_back(Sleeper{wake, clock->nextOrder_++, handle});
    clock->scheduleAdvance();
}

void VirtualClock::scheduleAdvance()
{
    if (advancePosted_) {
        return;
    }
    advancePosted_ = true;
    // Posted events are delivered by priority: this one comes only after
    // every ordinary event, including those posted while it waits.
    QCoreApplication::postEvent(this, new QEvent(kAdvance), Qt::LowEventPriority);
}

bool VirtualClock::event(QEvent* event)
{
    if (event->type() != kAdvance) {
        return QObject::event(event);
    }
    advancePosted_ = false;
    if (sleepers_.empty()) {
        return true;
    }
    const auto earliest = std::min_element(sleepers_.begin(), sleepers_.end(), [](const Sleeper& a, const Sleeper& b) {
        // Sleepers due at the same time wake in the order they went to sleep.
        return a.wake < b.wake || (a.wake == b.wake && a.order < b.order);
    });
    now_ = std::max(now_, earliest->wake);
    // The handle is taken out and the entry erased before resuming, because the coroutine may
    // sleep again and change sleepers_, which would invalidate the iterator.
    const std::coroutine_handle<> handle = earliest->handle;
    sleepers_.erase(earliest);
    if (!sleepers_.empty()) {
        scheduleAdvance();
    }
    handle.resume();
    return true;
}

} // namespace tt::test
