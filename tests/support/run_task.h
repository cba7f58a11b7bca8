#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <exception>
#include <optional>
#include <type_traits>

namespace tt::test {

namespace detail {

// QCoro::waitFor never returns when the awaited task throws (the exception is
// swallowed by its inner helper task and the loop is never quit), so tasks are
// driven here with the exception carried out by hand.
template <typename T>
QCoro::Task<> drive(QCoro::Task<T>& task, std::optional<std::conditional_t<std::is_void_v<T>, bool, T>>& result,
                    std::exception_ptr& error, QEventLoop& loop)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            result.emplace(true);
        } else {
            result.emplace(co_await task);
        }
    } catch (...) {
        error = std::current_exception();
    }
    loop.quit();
}

} // namespace detail

// Runs a coroutine to completion on the test's event loop and returns its
// value; an exception thrown inside the task is rethrown here.
template <typename T>
auto runTask(QCoro::Task<T>&& task)
{
    QEventLoop loop;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr error;
    auto driver = detail::drive(task, result, error, loop);
    if (!result && !error) {
        loop.exec();
    }
    if (error) {
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

} // namespace tt::test
