#pragma once

#include <QCoro/QCoroTask>
#include <QElapsedTimer>

#include <chrono>

namespace tt {

// Time that only moves forward, and waits on it. Services that pace or time
// out their work take it as a collaborator, so that tests run them in
// virtual time.
class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;

    virtual std::chrono::milliseconds now() const = 0;
    virtual QCoro::Task<void> sleep(std::chrono::milliseconds duration) = 0;

protected:
    MonotonicClock() = default;
    MonotonicClock(const MonotonicClock&) = default;
    MonotonicClock& operator=(const MonotonicClock&) = default;
};

// The process's monotonic clock and Qt's precise timers.
class SystemMonotonicClock final : public MonotonicClock {
public:
    SystemMonotonicClock() { elapsed_.start(); }

    std::chrono::milliseconds now() const override { return std::chrono::milliseconds(elapsed_.elapsed()); }
    QCoro::Task<void> sleep(std::chrono::milliseconds duration) override;

private:
    QElapsedTimer elapsed_;
};

} // namespace tt
