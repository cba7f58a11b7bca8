#pragma once

#include "core/models/orlin_error.h"

#include <ostream>

namespace tt {

// Readable failures: the case number, status and user text instead of bytes.
inline void PrintTo(const OrlinError& error, std::ostream* out)
{
    *out << "OrlinError(case " << int(error.kind()) << ", status " << error.statusCode() << ", \""
         << error.errorDescription().toStdString() << "\")";
}

} // namespace tt
