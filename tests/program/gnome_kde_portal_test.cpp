// The real program on GNOME 43 as Debian 12 ships it (a headless
// gnome-shell with its XWayland) with the KDE desktop portal installed
// beside it, as a KDE application on the machine brings it: the desktop
// portal offers global shortcuts through the KDE backend, which opens no
// session on GNOME. The program falls back to GNOME's own binding: its
// settings give the reason, the command, GNOME's steps and the offer to add
// the command to GNOME's shortcuts, and the X11 grab stays held for X11
// windows. Screenshots are kept in the build folder.
#include "program/wayland_program_test.h"
#include "support/harness/x_probe.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tt::test {
namespace {

PrivateDesktop::Options gnomeWithTheKdePortal()
{
    return withTheKdePortal(PrivateDesktop::Compositor::gnome);
}

QStringList missing()
{
    return missingBesideTheKdePortal(gnomeWithTheKdePortal());
}

class GnomeBesideTheKdePortal : public WaylandProgramTest {
protected:
    void SetUp() override
    {
        // The dependency script installs all of it: a missing part fails.
        ASSERT_TRUE(missing().isEmpty()) << missing().join(QStringLiteral(", ")).toStdString()
                                         << " not installed (scripts/install-deps.sh --tests installs them)";
        ASSERT_TRUE(desktopRunning("GNOME"));
        probe = std::make_unique<XProbe>(desktop().display());
        ASSERT_TRUE(probe->isOpen());
    }

    bool isShown(const QString& title) override { return probe->isShown(title); }

    bool active(const QString& title)
    {
        return waitUntil([&] {
            const auto window = probe->activeWindow();
            return window && probe->title(*window) == title;
        }, std::chrono::seconds(10));
    }

    std::unique_ptr<XProbe> probe;
};

TEST_F(GnomeBesideTheKdePortal, theShortcutFallsBackToGnomesBindingAndTheSettingsSayWhyAndWhatToBind)
{
    ASSERT_TRUE(backend.seedSession());
    ProgramUnderTest app(desktop(), homeEnvironment(home.path(), backend.configuration()));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(shown(kMainTitle, std::chrono::seconds(120))) << app.log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return app.log().contains(QStringLiteral("The capture shortcut is not bound:")); },
                          std::chrono::seconds(90)))
        << "the KDE portal's answer on GNOME\n" << app.log().toStdString();
    EXPECT_FALSE(app.log().contains(QStringLiteral("The desktop bound the capture shortcut"))) << app.log().toStdString();
    EXPECT_TRUE(app.log().contains(
        QStringLiteral("a key bound in the desktop's settings to %1 --capture captures from anywhere").arg(programPath())))
        << app.log().toStdString();

    const auto main = probe->findWindow(kMainTitle, app.processId());
    ASSERT_TRUE(main);
    // A headless GNOME starts in its overview, which keeps the keyboard and
    // which keys typed into XWayland do not reach: the X server hands the
    // program's window the keyboard instead.
    probe->focus(*main);
    QTest::qWait(300);
    ASSERT_TRUE(probe->pressKeys(QStringLiteral("ctrl+comma")));
    ASSERT_TRUE(shown(kSettingsTitle)) << "Ctrl+Comma opens the settings\n" << app.log().toStdString();
    const auto settingsWindow = probe->findWindow(kSettingsTitle);
    ASSERT_TRUE(settingsWindow);
    probe->focus(*settingsWindow);
    QTest::qWait(300);
    // Alt+K goes to the shortcut's key, which brings its section into view.
    ASSERT_TRUE(probe->pressKeys(QStringLiteral("alt+k")));
    QTest::qWait(400); // let the last paint reach the window
    const auto settings = probe->findWindow(kSettingsTitle);
    ASSERT_TRUE(settings);
    const QString screenshot = QStringLiteral(TT_WAYLAND_SCREENSHOT_FOLDER) + QStringLiteral("/settings-shortcut-gnome-kde-portal.png");
    EXPECT_TRUE(desktop().screenshotWindow(*settings, screenshot)) << screenshot.toStdString();
    ASSERT_TRUE(probe->pressKeys(QStringLiteral("Escape")));
    EXPECT_TRUE(waitUntil([&] { return !probe->isShown(kSettingsTitle); })) << app.log().toStdString();

    // The X11 grab was kept for X11 windows: the X server refuses the
    // combination to anyone else. (Keys made up inside GNOME's XWayland do
    // not set off passive grabs there the way mutter's keyboard does, so the
    // grab itself is what is looked at; sway's test presses it.)
    EXPECT_FALSE(probe->grabKeys(QStringLiteral("ctrl+alt+c"))) << "TackTrove holds Ctrl+Alt+C on XWayland";
    app.stop();
}

} // namespace
} // namespace tt::test

int main(int argc, char** argv)
{
    return tt::test::runOnSharedDesktop(argc, argv, tt::test::gnomeWithTheKdePortal(), &tt::test::missing);
}
