#include "core/base/error.h"

namespace tt {

const char* Error::what() const noexcept
{
    try {
        whatCache_ = errorDescription().toUtf8();
    } catch (...) {
        // Quiet on purpose: what() may not throw, and its callers say the failure.
        return "error";
    }
    return whatCache_.constData();
}

} // namespace tt
