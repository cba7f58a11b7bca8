#pragma once

#include <QObject>
#include <QTimer>
#include <coroutine>

namespace tt {

// Lets one coroutine wait until its owner has news. Waking is deferred to the
// event loop (never inside the caller that brought the news, which the woken
// coroutine might otherwise destroy), and any number of wake-ups before the
// waiter runs resume it once. A waiter destroyed while it waits is simply
// forgotten. Qt's queued signal connections cannot promise either.
class Wakeup {
public:
    // `context` owns this object; pending wake-ups die with it.
    explicit Wakeup(QObject* context) : context_(context) {}
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    ~Wakeup()
    {
        if (waiter_ != nullptr) {
            waiter_->owner = nullptr;
        }
    }

    struct Awaiter {
        Wakeup* owner;
        std::coroutine_handle<> handle{};

        Awaiter(Wakeup* o) : owner(o) {}
        // Copied only before it waits (the compiler may place the operand
        // of co_await); only the copy that waits is registered.
        Awaiter(const Awaiter&) = default;
        Awaiter& operator=(const Awaiter&) = delete;
        ~Awaiter()
        {
            if (owner != nullptr && owner->waiter_ == this) {
                owner->waiter_ = nullptr;
            }
        }
        bool await_ready() const noexcept { return owner == nullptr; }
        void await_suspend(std::coroutine_handle<> h)
        {
            handle = h;
            owner->waiter_ = this;
        }
        void await_resume() const noexcept {}
    };

    // One waiter at a time.
    Awaiter wait() { return Awaiter(this); }

    void wakeAll()
    {
        if (scheduled_) {
            return;
        }
        scheduled_ = true;
        QTimer::singleShot(0, context_, [this] {
            scheduled_ = false;
            Awaiter* waiter = waiter_;
            if (waiter == nullptr) {
                return;
            }
            waiter_ = nullptr;
            waiter->owner = nullptr;
            waiter->handle.resume();
        });
    }

private:
    QObject* context_;
    Awaiter* waiter_ = nullptr;
    bool scheduled_ = false;
};

} // namespace tt
