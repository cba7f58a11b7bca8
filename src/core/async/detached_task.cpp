#include "core/async/detached_task.h"

#include "core/async/handled_failure.h"

namespace tt {

namespace {

template <typename T>
QCoro::Task<void> loggingFailure(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        logHandledFailure(servicesLog(), "finish a task run in the background");
    }
}

} // namespace

void runDetached(QCoro::Task<void> task)
{
    // The wrapper owns the task; a started QCoro task runs on when its
    // handle goes away.
    loggingFailure(std::move(task));
}

void runDetached(QCoro::Task<bool> task)
{
    loggingFailure(std::move(task));
}

} // namespace tt
