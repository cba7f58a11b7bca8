#pragma once

#include <coroutine>
#include <vector>

namespace tt::test {

// Holds coroutines at `co_await gate.wait()` until the test opens it, so that
// a test can look at a service while one of its operations is in flight.
// Opening resumes the waiters at once, in arrival order; an open gate lets
// everyone through until it is closed again. Main thread only.
class Gate {
public:
    explicit Gate(bool open = false) : open_(open) {}
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    struct Awaiter {
        Gate* gate;
        bool await_ready() const noexcept { return gate->open_; }
        void await_suspend(std::coroutine_handle<> handle) { gate->waiters_.push_back(handle); }
        void await_resume() const noexcept {}
    };

    Awaiter wait() { return Awaiter{this}; }

    void open()
    {
        open_ = true;
        releaseWaiters();
    }
    void close() { open_ = false; }
    // Lets the current waiters through and stays closed for later arrivals.
    void releaseWaiters()
    {
        auto waiting = std::move(waiters_);
        waiters_.clear();
        for (auto handle : waiting) {
            handle.resume();
        }
    }

    bool isOpen() const { return open_; }
    int waiting() const { return int(waiters_.size()); }

private:
    bool open_;
    std::vector<std::coroutine_handle<>> waiters_;
};

} // namespace tt::test
