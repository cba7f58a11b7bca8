#include "core/async/async_mutex.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tt {

AsyncLockGuard &AsyncLockGuard::operator=(AsyncLockGuard &&other) noexcept {
    if (this != &other) {
        unlock();
        m_mutex = std::exchange(other.m_mutex, nullptr);
    }
    return *this;
}

void AsyncLockGuard::unlock() {
    if (auto *mutex = std::exchange(m_mutex, nullptr))
        mutex->release();
}

bool AsyncMutex::tryAcquire() noexcept {
    if (m_locked)
        return false;
    m_locked = true;
    return true;
}

void AsyncMutex::release() {
    if (m_waiters.empty()) {
        m_locked = false;
        return;
    }
    // Ownership passes straight to the next waiter (the mutex stays locked),
    // so nobody can slip in between. The waiter resumes from the event loop,
    // not inside the releasing coroutine's destructor chain.
    auto next = m_waiters.front();
    m_waiters.pop_front();
    QMetaObject::invokeMethod(QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}

} // namespace tt
