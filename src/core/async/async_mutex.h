#pragma once

#include <coroutine>
#include <deque>
#include <utility>

namespace tt {

class AsyncMutex;

// Releases the mutex when it goes out of scope. Movable so that it can be
// returned from the awaited lock() and kept for the rest of an operation.
class AsyncLockGuard {
public:
    AsyncLockGuard() = default;
    explicit AsyncLockGuard(AsyncMutex *mutex) : m_mutex(mutex) {}
    AsyncLockGuard(AsyncLockGuard &&other) noexcept : m_mutex(std::exchange(other.m_mutex, nullptr)) {}
    AsyncLockGuard &operator=(AsyncLockGuard &&other) noexcept;
    AsyncLockGuard(const AsyncLockGuard &) = delete;
    AsyncLockGuard &operator=(const AsyncLockGuard &) = delete;
    ~AsyncLockGuard() { unlock(); }

    void unlock();

private:
    AsyncMutex *m_mutex = nullptr;
};

// Lets a service run whole operations one at a time although they suspend
// in between: `auto guard = co_await mutex.lock();`. Waiters are served in
// arrival order. Main-thread only, like every service; the mutex must
// outlive its waiters.
class AsyncMutex {
public:
    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex &) = delete;
    AsyncMutex &operator=(const AsyncMutex &) = delete;

    struct LockAwaiter {
        AsyncMutex *mutex;
        bool await_ready() const noexcept { return mutex->tryAcquire(); }
        void await_suspend(std::coroutine_handle<> handle) { mutex->m_waiters.push_back(handle); }
        AsyncLockGuard await_resume() const noexcept { return AsyncLockGuard(mutex); }
    };

    LockAwaiter lock() { return LockAwaiter{this}; }
    bool isLocked() const { return m_locked; }

private:
    friend class AsyncLockGuard;
    bool tryAcquire() noexcept;
    void release();

    bool m_locked = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};

} // namespace tt
