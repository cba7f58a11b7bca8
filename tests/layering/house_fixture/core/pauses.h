/*
 * Declares a pause that coroutines co_await, with its implementation left to subclasses.
 */
#pragma once

#include <QCoro/QCoroTask>
#include <chrono>

class Pauses {
public:
    virtual ~Pauses() = default;
    virtual QCoro::Task<void> sleep(std::chrono::milliseconds duration) = 0;
};
