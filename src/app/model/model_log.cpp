/*
 * Defines the model's log category and files handled failures under it.
 */
#include "app/model/model_log.h"

#include "core/async/handled_failure.h"

namespace tt {

Q_LOGGING_CATEGORY(modelLog, "com.orlin.app.model")

void logHandledFailure(const char* doing)
{
    logHandledFailure(modelLog(), doing);
}

} // namespace tt
