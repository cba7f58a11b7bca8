#pragma once

#include <QLoggingCategory>

namespace tt::shell {

// "com.orlin.app.lifecycle": start, stop, windows, forwarded requests.
Q_DECLARE_LOGGING_CATEGORY(lifecycleLog)
// "com.orlin.app.capture": the capture entry's timings (debug level).
Q_DECLARE_LOGGING_CATEGORY(captureLog)

} // namespace tt::shell
