/*
 * Declares the logging category that the code of this namespace writes to.
 */
#pragma once

#include <QLoggingCategory>

namespace tt::selection {

Q_DECLARE_LOGGING_CATEGORY(selectionLog)

} // namespace tt::selection
