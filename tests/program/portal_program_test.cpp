// The real program on a Wayland desktop whose shortcut portal binds the
// capture shortcut (played on the desktop's session bus by the test): the
// program asks for Ctrl+Alt+C, a press the desktop reports opens the
// capture panel, and a bind the desktop refuses is said, with why.
#include "support/harness/program_harness.h"
#include "support/harness/x_probe.h"
#include "support/fake_shortcuts_portal.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

namespace tt::test {
namespace {

class PortalDesktop : public ProgramTest {
public:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ProgramTest::SetUp());
        PrivateDesktop* desktop = SharedDesktop::desktop();
        busName = QStringLiteral("portal-%1").arg(++portals);
        portal = std::make_unique<FakeShortcutsPortal>(QDBusConnection::connectToBus(desktop->busAddress(), busName));
        ASSERT_TRUE(portal->isRunning()) << "the portal's name is taken on the desktop's bus";
        // The program asks the portal's version with a blocking call while
        // the test waits for it: the portal answers from a thread of its own.
        portalThread.start();
        portal->moveToThread(&portalThread);
    }

    void TearDown() override
    {
        portalThread.quit();
        portalThread.wait();
        portal.reset();
        QDBusConnection::disconnectFromBus(busName);
    }

    std::unique_ptr<ProgramUnderTest> program()
    {
        QProcessEnvironment wayland = backend.configuration();
        // A Plasma session as the program sees it; its windows still go to
        // the desktop's X server, as they go to XWayland there.
        wayland.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        wayland.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
        return std::make_unique<ProgramUnderTest>(*SharedDesktop::desktop(), homeEnvironment(home.path(), wayland));
    }

    // The settings, opened from the main window by their key.
    bool openSettings(ProgramUnderTest& app)
    {
        const auto main = probe->findWindow(kMainTitle, app.processId());
        if (!main)
            return false;
        probe->activate(*main);
        return waitUntil([&] { return probe->activeWindow() == main; }) && probe->pressKeys(QStringLiteral("ctrl+comma"))
               && shown(kSettingsTitle);
    }

    static inline int portals = 0;
    QString busName;
    QThread portalThread;
    std::unique_ptr<FakeShortcutsPortal> portal;
    QTemporaryDir home;
    BackendStandIn backend;
};

// Plasma 5.27 binds what the session is opened with, and opens System
// Settings for a BindShortcuts: the program's shortcut is bound either way,
// and Plasma's settings are never opened.
TEST_F(PortalDesktop, plasma527BindsCtrlAltCFromTheSessionAndItsSettingsStayClosed)
{
    portal->setFlavour(FakeShortcutsPortal::Flavour::plasma527);
    ASSERT_TRUE(backend.seedSession());
    auto app = program();
    ASSERT_TRUE(app->start());
    ASSERT_TRUE(shown(kMainTitle)) << app->log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return app->log().contains(QStringLiteral("The desktop bound the capture shortcut: Ctrl+Alt+C")); }))
        << app->log().toStdString();
    ASSERT_EQ(portal->bindings().size(), 1u);
    EXPECT_EQ(portal->bindings().front().preferredTrigger, QStringLiteral("CTRL+ALT+c"));
    EXPECT_EQ(portal->settingsOpened(), 0);
    portal->press(portal->bindings().front().session, QStringLiteral("capture"));
    EXPECT_TRUE(shown(kPanelTitle)) << app->log().toStdString();
    app->stop();
}

TEST_F(PortalDesktop, theDesktopBindsCtrlAltCAndItsPressOpensTheCapturePanel)
{
    ASSERT_TRUE(backend.seedSession());
    auto app = program();
    ASSERT_TRUE(app->start());
    ASSERT_TRUE(shown(kMainTitle)) << app->log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !portal->bindings().empty(); })) << app->log().toStdString();
    const auto binding = portal->bindings().front();
    EXPECT_EQ(binding.id, QStringLiteral("capture"));
    EXPECT_EQ(binding.description, QStringLiteral("Trove It"));
    EXPECT_EQ(binding.preferredTrigger, QStringLiteral("CTRL+ALT+c"));
    EXPECT_TRUE(waitUntil([&] { return app->log().contains(QStringLiteral("The desktop bound the capture shortcut: Ctrl+Alt+C")); }))
        << app->log().toStdString();

    // The settings window says who binds the key, and what the desktop said.
    ASSERT_TRUE(openSettings(*app)) << app->log().toStdString();
    keepScreenshot(QStringLiteral("settings-portal.png"));
    ASSERT_TRUE(probe->pressKeys(QStringLiteral("Escape")));

    portal->press(binding.session, QStringLiteral("capture"), QStringLiteral("portal-token-1"));
    EXPECT_TRUE(shown(kPanelTitle)) << app->log().toStdString();
    keepScreenshot(QStringLiteral("capture-panel-portal.png"));
    app->stop();
}

// The desktop binds other keys than the saved ones (its user chose them in
// its own settings): they are the program's shortcut from then on, saved
// for the next start, and the settings' editor shows them as what works.
TEST_F(PortalDesktop, theKeysTheDesktopBindsAreTheSavedShortcutAndTheEditorsKeys)
{
    portal->setFlavour(FakeShortcutsPortal::Flavour::plasma527);
    portal->setTriggerDescription(QStringLiteral("Meta+Ctrl+K"));
    ASSERT_TRUE(backend.seedSession());
    auto app = program();
    ASSERT_TRUE(app->start());
    ASSERT_TRUE(shown(kMainTitle)) << app->log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return app->log().contains(QStringLiteral("The desktop bound the capture shortcut: Meta+Ctrl+K")); }))
        << app->log().toStdString();
    const auto saved = [&] {
        QSettings settings(home.filePath(QStringLiteral("config/Orlin/TackTrove.conf")), QSettings::IniFormat);
        return QJsonDocument::fromJson(settings.value(QStringLiteral("OrlinGlobalShortcut")).toByteArray()).object();
    };
    EXPECT_TRUE(waitUntil([&] {
        const QJsonObject shortcut = saved();
        return shortcut.value(QStringLiteral("keyCode")).toInt() == 40 && shortcut.value(QStringLiteral("control")).toBool()
               && shortcut.value(QStringLiteral("command")).toBool() && !shortcut.value(QStringLiteral("option")).toBool();
    })) << QJsonDocument(saved()).toJson().toStdString() << app->log().toStdString();
    ASSERT_EQ(portal->bindings().size(), 1u) << "the desktop is asked once";

    ASSERT_TRUE(openSettings(*app)) << app->log().toStdString();
    keepScreenshot(QStringLiteral("settings-portal-desktop-keys.png"));
    ASSERT_TRUE(probe->pressKeys(QStringLiteral("Escape")));
    app->stop();

    // The next start asks for them.
    auto again = program();
    ASSERT_TRUE(again->start());
    ASSERT_TRUE(waitUntil([&] { return portal->bindings().size() == 2; })) << again->log().toStdString();
    EXPECT_EQ(portal->bindings().back().preferredTrigger, QStringLiteral("CTRL+LOGO+k"));
    again->stop();
}

TEST_F(PortalDesktop, aBindTheDesktopRefusesIsSaidWithWhy)
{
    portal->setAnswer(FakeShortcutsPortal::BindAnswer::cancel);
    ASSERT_TRUE(backend.seedSession());
    auto app = program();
    ASSERT_TRUE(app->start());
    ASSERT_TRUE(shown(kMainTitle)) << app->log().toStdString();
    EXPECT_TRUE(waitUntil([&] {
        return app->log().contains(QStringLiteral(
            "The capture shortcut is not bound: The shortcut was not bound: the desktop's dialog was closed without "
            "accepting it."));
    })) << app->log().toStdString();
    EXPECT_TRUE(portal->bindings().empty());
    app->stop();
}

} // namespace
} // namespace tt::test

int main(int argc, char** argv)
{
    return tt::test::runOnSharedDesktop(argc, argv);
}
