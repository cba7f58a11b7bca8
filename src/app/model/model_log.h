#pragma once

#include <QLoggingCategory>

namespace tt {

Q_DECLARE_LOGGING_CATEGORY(modelLog)

// Logs, once, the failure being handled (called inside a catch block) with
// what was being done: for a failure that the operation goes on without,
// so that it is never silent. Only the error's fixed text is written.
void logHandledFailure(const char* doing);

} // namespace tt
