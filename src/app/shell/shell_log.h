#pragma once

#include <QLoggingCategory>

namespace tt::shell {

// "com.orlin.app.lifecycle": start, stop, windows, forwarded requests.
Q_DECLARE_LOGGING_CATEGORY(lifecycleLog)

} // namespace tt::shell
