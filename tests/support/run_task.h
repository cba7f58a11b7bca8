#pragma once

#include <QCoro/QCoroTask>

namespace tt::test {

// Runs a coroutine to completion on the test's event loop and returns its
// value; an exception thrown inside the task is rethrown here.
template <typename T>
auto runTask(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}

} // namespace tt::test
