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

// Fixes the C library's thresholds for mapping large blocks apart and for
// handing free memory back, before any thread allocates. Left to itself it
// raises both after a large block is freed (a store's list of records, say),
// and from then on the heaps of the worker threads keep megabytes of freed
// memory that no trim reaches. Limits the heaps to two, the main thread's
// and one for the rest. For the program's start; tests need not.
void keepFreedMemoryReturnable();

// Heap memory that a decode is about to fill, faulted in ahead in runs of
// 64 KB, one call each, instead of one page fault per page as the decode
// first writes it; at tens of thousands of records the faults were a third
// of reading a store. While one stands, the C library keeps freed memory for
// the allocations that follow instead of handing it back; once the last one
// has gone, the thresholds keepFreedMemoryReturnable() set hold again, and
// what the decode left unused goes back with the next trim. Faults nothing
// in where the system cannot (before Linux 5.14), and the decode then
// faults its pages as before.
class PrefaultedHeap {
public:
    explicit PrefaultedHeap(std::size_t bytes);
    ~PrefaultedHeap();
    PrefaultedHeap(const PrefaultedHeap&) = delete;
    PrefaultedHeap& operator=(const PrefaultedHeap&) = delete;

    // How much was faulted in.
    std::size_t bytes() const { return bytes_; }

private:
    std::size_t bytes_ = 0;
    bool standing_ = false;
};

// Faults in the pages of a block already allocated (a large list's
// storage, say) in one call, where the system can; a block under 64 KB is
// left to fault as it is written.
void prefaultBlock(void* data, std::size_t bytes);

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
        return QtConcurrent::run(&storeThreadPool(), [work = std::move(work)]() mutable {
            const StepUnderWay running;
            auto outcome = std::make_shared<StoreStepOutcome<Value>>();
            try {
                if constexpr (std::is_void_v<R>) {
                    work();
                    outcome->value = true;
                } else {
                    outcome->value.emplace(work());
                }
            } catch (...) {
                outcome->error = std::current_exception();
            }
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
