#pragma once

#include <QLoggingCategory>
#include <QString>

namespace tt {

// The services' own category, for failures they handle and go on without.
Q_DECLARE_LOGGING_CATEGORY(servicesLog)

// The failure being handled, as a user may read it: the error's fixed text,
// or what the standard library says. Call inside a catch block.
QString describeHandledFailure();

// Logs, once, the failure being handled (call inside a catch block) with
// what was being done, for a failure the operation goes on without, so
// that it is never silent.
void logHandledFailure(const QLoggingCategory& category, const char* doing);

} // namespace tt
