#include "core/async/detached_task.h"

namespace tt {

namespace {

template <typename T>
QCoro::Task<void> swallowing(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

} // namespace

void runDetached(QCoro::Task<void> task)
{
    // The wrapper owns the task; a started QCoro task runs on when its
    // handle goes away.
    swallowing(std::move(task));
}

void runDetached(QCoro::Task<bool> task)
{
    swallowing(std::move(task));
}

} // namespace tt
