#pragma once

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <coroutine>
#include <memory>
#include <vector>

namespace tt {

// Lets coroutines wait until their owner has news. Waking is deferred to the
// event loop (never inside the caller that brought the news, which a woken
// coroutine might otherwise destroy), any number of wake-ups before the
// waiters run resume each of them once, and a waiter destroyed while it waits
// is simply forgotten. Qt's queued signal connections promise none of this.
class Wakeup {
public:
    // `context` owns this object; pending wake-ups die with it.
    explicit Wakeup(QObject* context) : context_(context) {}
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    ~Wakeup()
    {
        *alive_ = false;
        for (Awaiter* waiter : waiters_) {
            waiter->owner = nullptr;
        }
    }

    struct Awaiter {
        Wakeup* owner;
        std::coroutine_handle<> handle{};
        quint64 sequence = 0;

        explicit Awaiter(Wakeup* o) : owner(o) {}
        // Copied only before it waits (the compiler may place the operand
        // of co_await); only the copy that waits is registered.
        Awaiter(const Awaiter&) = default;
        Awaiter& operator=(const Awaiter&) = delete;
        ~Awaiter()
        {
            if (owner != nullptr) {
                std::erase(owner->waiters_, this);
            }
        }
        bool await_ready() const noexcept { return owner == nullptr; }
        void await_suspend(std::coroutine_handle<> h)
        {
            handle = h;
            sequence = ++owner->sequence_;
            owner->waiters_.push_back(this);
        }
        void await_resume() const noexcept {}
    };

    Awaiter wait() { return Awaiter(this); }

    // Resumes, from the event loop, every coroutine waiting now.
    void wakeAll()
    {
        const quint64 limit = sequence_;
        if (scheduledUpTo_ >= limit) {
            return;
        }
        scheduledUpTo_ = limit;
        std::shared_ptr<bool> alive = alive_;
        QTimer::singleShot(0, context_, [this, alive, limit] {
            while (*alive) {
                auto next = std::find_if(waiters_.begin(), waiters_.end(), [limit](Awaiter* a) { return a->sequence <= limit; });
                if (next == waiters_.end()) {
                    break;
                }
                Awaiter* waiter = *next;
                waiters_.erase(next);
                waiter->owner = nullptr;
                waiter->handle.resume();
            }
        });
    }

private:
    QObject* context_;
    std::vector<Awaiter*> waiters_;
    quint64 sequence_ = 0;
    quint64 scheduledUpTo_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tt
