#include "support/display_ready.h"

#include <QApplication>
#include <QCoreApplication>
#include <gtest/gtest.h>

// Without an X server the xcb platform would abort at start-up, so the tests
// then run under a plain core application and skip themselves.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        QCoreApplication app(argc, argv);
        return RUN_ALL_TESTS();
    }
    tt::test::waitForDisplay();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
