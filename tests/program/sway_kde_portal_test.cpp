// The real program on sway with the KDE desktop portal installed beside it,
// as a KDE application on the machine brings it: the desktop portal offers
// its global shortcuts there, but the KDE backend binds nothing on sway.
// The program must not count on it: the settings give the reason, the
// command to bind and sway's own line, and the X11 grab still opens the
// panel over X11 windows. Screenshots are kept in the build folder.
#include "program/wayland_program_test.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tt::test {
namespace {

PrivateDesktop::Options swayWithTheKdePortal()
{
    return withTheKdePortal(PrivateDesktop::Compositor::sway);
}

QStringList missing()
{
    return missingBesideTheKdePortal(swayWithTheKdePortal());
}

class SwayBesideTheKdePortal : public WaylandProgramTest {
protected:
    void SetUp() override
    {
        // The dependency script installs all of it: a missing part fails.
        ASSERT_TRUE(missing().isEmpty()) << missing().join(QStringLiteral(", ")).toStdString()
                                         << " not installed (scripts/install-deps.sh --tests installs them)";
        ASSERT_TRUE(desktopRunning("sway"));
    }
};

TEST_F(SwayBesideTheKdePortal, theShortcutFallsBackToSwaysBindingAndTheSettingsSayWhyAndWhatToBind)
{
    auto app = startSignedIn();
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(waitUntil([&] { return app->log().contains(QStringLiteral("The capture shortcut is not bound:")); },
                          std::chrono::seconds(90)))
        << "the KDE portal's answer on sway\n" << app->log().toStdString();
    EXPECT_FALSE(app->log().contains(QStringLiteral("The desktop bound the capture shortcut"))) << app->log().toStdString();
    EXPECT_TRUE(app->log().contains(
        QStringLiteral("a key bound in the desktop's settings to %1 --capture captures from anywhere").arg(programPath())))
        << app->log().toStdString();

    ASSERT_TRUE(desktop().sway(QStringLiteral("[pid=%1] focus").arg(app->processId())));
    ASSERT_TRUE(focused(kMainTitle, std::chrono::seconds(30)));
    ASSERT_TRUE(desktop().pressKeys(QStringLiteral("ctrl+comma")));
    ASSERT_TRUE(shown(kSettingsTitle)) << "Ctrl+Comma opens the settings\n" << app->log().toStdString();
    // Alt+K goes to the shortcut's key, which brings its section into view.
    ASSERT_TRUE(desktop().pressKeys(QStringLiteral("alt+k")));
    keepScreenshot(QStringLiteral("settings-shortcut-sway-kde-portal.png"));
    ASSERT_TRUE(desktop().pressKeys(QStringLiteral("Escape")));
    EXPECT_TRUE(waitUntil([&] { return !desktop().shownWindow(kSettingsTitle); }));

    // The X11 grab was kept: over an X11 window (TackTrove's own) the
    // shortcut opens the panel.
    ASSERT_TRUE(desktop().sway(QStringLiteral("[pid=%1] focus").arg(app->processId())));
    ASSERT_TRUE(focused(kMainTitle, std::chrono::seconds(30)));
    // Each typing tool run is a keyboard of its own, whose keymap XWayland
    // takes as the keys arrive: a press may come before the grab is back.
    const auto pressShortcut = [&] {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!desktop().pressKeys(QStringLiteral("ctrl+alt+c")))
                return false;
            if (shown(kPanelTitle, std::chrono::seconds(5)))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(pressShortcut()) << app->log().toStdString();
}

} // namespace
} // namespace tt::test

int main(int argc, char** argv)
{
    return tt::test::runOnSharedDesktop(argc, argv, tt::test::swayWithTheKdePortal(), &tt::test::missing);
}
