#include "platform/accessibility/atspi_accessibility.h"
#include "support/display_ready.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

// The X11 tests talk to a real X server. Without DISPLAY there is none, and
// no QApplication can be made on the xcb platform: the tests then skip.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QApplication> app;
    const char* display = std::getenv("DISPLAY");
    if (display && *display) {
        tt::test::waitForDisplay();
        tt::platform::AtspiAccessibility::prepareProcess();
        app = std::make_unique<QApplication>(argc, argv);
    }
    return RUN_ALL_TESTS();
}
