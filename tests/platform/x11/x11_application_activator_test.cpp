#include "platform/x11/x11_application_activator.h"

#include <gtest/gtest.h>
#include <limits>

namespace tt {
namespace {

// Without a display nothing can be activated; with one, a process that owns
// no window (an invalid identifier, one that cannot exist) is not activated.
TEST(X11ApplicationActivatorTest, NothingToActivate)
{
    X11ApplicationActivator activator;
    EXPECT_FALSE(activator.activateApplication(0));
    EXPECT_FALSE(activator.activateApplication(-1));
    EXPECT_FALSE(activator.activateApplication(std::numeric_limits<qint32>::max()));
}

} // namespace
} // namespace tt
