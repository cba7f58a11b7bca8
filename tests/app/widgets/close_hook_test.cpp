// A window lets go of what it holds for being looked at when it is closed,
// once, and takes it back once when it is opened again.

#include "app/widgets/close_hook.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace tt::test {
namespace {

TEST(CloseHook, releasesOnCloseAndRestoresOnReopenOnceEach)
{
    QWidget window;
    std::vector<std::pair<QString, bool>> calls;
    CloseHook* hook = nullptr;
    hook = new CloseHook(
        window, [&] { calls.emplace_back(QStringLiteral("release"), hook->isReleased()); },
        [&] { calls.emplace_back(QStringLiteral("restore"), hook->isReleased()); });

    window.show();
    EXPECT_TRUE(calls.empty()) << "a first opening has nothing to take back";
    window.hide();
    window.hide();
    window.show();
    window.show();
    window.hide();

    const std::vector<std::pair<QString, bool>> expected = {
        {QStringLiteral("release"), true},
        {QStringLiteral("restore"), false},
        {QStringLiteral("release"), true},
    };
    EXPECT_EQ(calls, expected) << "each callback already sees the new state";
    EXPECT_TRUE(hook->isReleased());
}

} // namespace
} // namespace tt::test
