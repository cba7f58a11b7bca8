#include "core/base/error.h"

namespace tt {

const char* Error::what() const noexcept
{
    try {
        whatCache_ = errorDescription().toUtf8();
    } catch (...) {
        return "error";
    }
    return whatCache_.constData();
}

} // namespace tt
