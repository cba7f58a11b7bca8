#pragma once

#include "core/models/orlin_error.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tt {

// Readable failures: the case number, status and user text instead of bytes.
inline void PrintTo(const OrlinError& error, std::ostream* out)
{
    *out << "OrlinError(case " << int(error.kind()) << ", status " << error.statusCode() << ", \""
         << error.errorDescription().toStdString() << "\")";
}

} // namespace tt

namespace tt::test {

// The OrlinError `f` throws; fails the test when it throws none.
template <typename F>
OrlinError orlinErrorOf(F&& f)
{
    try {
        f();
    } catch (const OrlinError& error) {
        return error;
    }
    ADD_FAILURE() << "no OrlinError thrown";
    return OrlinError::invalidBody();
}

} // namespace tt::test
