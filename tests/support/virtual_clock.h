#pragma once

#include "core/async/monotonic_clock.h"

#include <QObject>

#include <chrono>
#include <coroutine>
#include <vector>

namespace tt::test {

// A monotonic clock whose time moves only when everything else has stopped:
// once the event loop holds no more posted work, the earliest sleeper's time
// comes at once and it resumes. So waits of minutes take no real time, and
// the order of what happens is the order of virtual time, whatever the speed
// of the machine. Work that waits on real timers or sockets is not seen as
// pending; use it with in-memory fakes.
class VirtualClock final : public QObject, public MonotonicClock {
public:
    std::chrono::milliseconds now() const override { return now_; }
    QCoro::Task<void> sleep(std::chrono::milliseconds duration) override;

    std::size_t sleepers() const { return sleepers_.size(); }

protected:
    bool event(QEvent* event) override;

private:
    struct Sleeper {
        std::chrono::milliseconds wake;
        quint64 order;
        std::coroutine_handle<> handle;
    };
    struct Awaiter {
        VirtualClock* clock;
        std::chrono::milliseconds wake;
        bool await_ready() const noexcept { return wake <= clock->now_; }
        void await_suspend(std::coroutine_handle<> handle);
        void await_resume() const noexcept {}
    };

    void scheduleAdvance();

    std::chrono::milliseconds now_{0};
    std::vector<Sleeper> sleepers_;
    quint64 nextOrder_ = 0;
    bool advancePosted_ = false;
};

} // namespace tt::test
