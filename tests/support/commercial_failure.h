#pragma once

#include "core/models/commercial_error.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <utility>

namespace tt::test {

// The kind of CommercialError a task that should fail throws; a task that
// ends without one fails the test.
template <typename Task>
CommercialError::Case failureOf(Task&& task)
{
    try {
        runTask(std::forward<Task>(task));
    } catch (const CommercialError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "the operation should fail";
    return CommercialError::Case::providerNotSelected;
}

} // namespace tt::test
