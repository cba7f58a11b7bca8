#pragma once

#include "core/async/async_mutex.h"

#include <QCoro/QCoroFuture>

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tt {

// The threads the stores' file work runs on. Each store has at most one step
// under way at a time, so a few threads serve every store of the process.
QThreadPool& storeThreadPool();

// What one step of a store operation gave on the store's thread: its value,
// or the error it threw.
template <typename T>
struct StoreStepOutcome {
    std::optional<T> value;
    std::exception_ptr error;
};

// A store's serial queue. Operations take their turn in the order they were
// called (`auto turn = co_await queue.turn();`) and keep it until they end,
// so two operations of one store never interleave; within its turn an
// operation runs its file work off the calling thread with `offThread` and
// awaits it, and the caller's thread stays free meanwhile.
class StoreQueue {
public:
    AsyncMutex::LockAwaiter turn() { return operations_.lock(); }

    // Starts `work` on the stores' threads. Await the future, then pass what
    // it holds to take(), which gives the value or rethrows the error. The
    // outcome travels by pointer, so that a large document is moved, never
    // copied, on the caller's thread.
    template <typename Work, typename R = std::invoke_result_t<Work&>>
    static auto offThread(Work work)
    {
        using Value = std::conditional_t<std::is_void_v<R>, bool, R>;
        // What the work holds (its store among it) is destroyed in the step,
        // before the outcome is handed over, not when the pool gets round to
        // deleting its task: a store dropped once its last operation
        // returned then goes at once, on the thread that drops it, and never
        // writes beside the next store of its account. Held by a pointer,
        // since the pool calls a moved copy of the task, and moving a lambda
        // copies what it holds as const.
        return QtConcurrent::run(&storeThreadPool(), [work = std::make_unique<Work>(std::move(work))]() mutable {
            const StepUnderWay running;
            auto outcome = std::make_shared<StoreStepOutcome<Value>>();
            try {
                if constexpr (std::is_void_v<R>) {
                    (*work)();
                    outcome->value = true;
                } else {
                    outcome->value.emplace((*work)());
                }
            } catch (...) {
                outcome->error = std::current_exception();
            }
            work.reset();
            return outcome;
        });
    }

    // After an operation on a large document (on the main thread): the
    // memory it freed goes back to the system a moment after the last one.
    static void releaseFreedMemorySoon();

    // Documents of at least this many records count as large.
    static constexpr std::size_t largeDocument = 1000;

    template <typename T>
    static T take(const std::shared_ptr<StoreStepOutcome<T>>& outcome)
    {
        if (outcome->error) {
            std::rethrow_exception(outcome->error);
        }
        return std::move(*outcome->value);
    }

private:
    // Counts the steps running on the stores' threads, so that freed memory
    // is never handed back while a step is allocating: the trim would give
    // back pages the step is about to take again, and hold the allocator's
    // lock it needs meanwhile.
    struct StepUnderWay {
        StepUnderWay();
        ~StepUnderWay();
        StepUnderWay(const StepUnderWay&) = delete;
        StepUnderWay& operator=(const StepUnderWay&) = delete;
    };

    AsyncMutex operations_;
};

} // namespace tt
