// The shortcut section against a real X server: what "Apply Shortcut" grabs
// is what a key press reaches, and a combination another program holds
// leaves the working shortcut alone. Also writes the window's screenshots
// when TT_SCREENSHOT_DIR names a folder.

#include "settings_fixture.h"

#include "platform/x11/x11_hot_key_grabber.h"

#include <QComboBox>
#include <QDir>
#include <QMessageBox>
#include <QScrollArea>

#include <gtest/gtest.h>

// Last: the X headers define names such as "Unsorted" that Qt's headers use.
#include "support/x11_typist.h"
#include <X11/keysym.h>

using namespace tt;
using namespace tt::test;

namespace {

#define SKIP_WITHOUT_DISPLAY()                                                                                 \
    if (qEnvironmentVariableIsEmpty("DISPLAY"))                                                               \
    GTEST_SKIP() << "DISPLAY is not set: global key grabs need an X server"

// The application as it starts: the saved shortcut grabbed, presses counted
// where the shell would open the capture panel.
struct X11SettingsFixture : SettingsFixture {
    int presses = 0;

    bool start()
    {
        auto grabber = X11HotKeyGrabber::open();
        if (!grabber)
            return false;
        hotKeys = std::make_shared<GlobalHotKeyManager>(defaults, std::move(grabber));
        hotKeys->onPressed = [this] { ++presses; };
        build();
        model->applyShortcut();
        return hotKeys->activeShortcut().has_value();
    }

    void pickKey(const QString& label)
    {
        auto* picker = find<QComboBox>("shortcutKeyPicker");
        const int index = picker->findText(label);
        picker->setCurrentIndex(index);
        emit picker->activated(index);
    }
};

TEST(SettingsWindowX11, appliedShortcutIsTheOneTheKeyboardReaches)
{
    SKIP_WITHOUT_DISPLAY();
    X11SettingsFixture f;
    ASSERT_TRUE(f.start()) << "Ctrl+Alt+C could not be grabbed";
    X11Typist typist;
    ASSERT_TRUE(typist.ready()) << "the X server has no XTest extension";
    f.open();

    f.pickKey("K");
    f.click("modifierShift");
    f.click("applyShortcutButton");
    ASSERT_EQ(f.status(), "Shortcut set to Ctrl+Alt+Shift+K.");

    // The old chord reaches nobody any more; the new one opens the panel once.
    typist.chord({XK_Control_L, XK_Alt_L, XK_c});
    typist.chord({XK_Control_L, XK_Alt_L, XK_Shift_L, XK_k});
    ASSERT_TRUE(waitForX11([&] { return f.presses >= 1; }));
    EXPECT_EQ(f.presses, 1);
    EXPECT_EQ(f.hotKeys->savedShortcut(), f.model->shortcut());
}

TEST(SettingsWindowX11, aCombinationAnotherProgramHoldsLeavesTheOldShortcutWorking)
{
    SKIP_WITHOUT_DISPLAY();
    X11SettingsFixture f;
    ASSERT_TRUE(f.start()) << "Ctrl+Alt+C could not be grabbed";
    X11Typist typist;
    ASSERT_TRUE(typist.ready()) << "the X server has no XTest extension";
    auto otherProgram = X11HotKeyGrabber::open();
    ASSERT_TRUE(otherProgram);
    ASSERT_EQ(otherProgram->grab(GlobalShortcut{11, "B", true, false, true, false}), HotKeyGrabResult::grabbed);
    f.open();

    f.pickKey("B");
    f.click("applyShortcutButton");
    EXPECT_EQ(f.status(), "That shortcut is already in use. Choose another.");
    EXPECT_EQ(f.text("shortcutDisplay"), "Ctrl+Alt+B") << "the edit stays for another try";
    EXPECT_EQ(f.hotKeys->savedShortcut(), GlobalShortcut::defaultShortcut());

    typist.chord({XK_Control_L, XK_Alt_L, XK_c});
    ASSERT_TRUE(waitForX11([&] { return f.presses >= 1; }));
    EXPECT_EQ(f.presses, 1);
}

// Signed in, Notion connected and the agent API on: the window as a user
// would see it, and the whole column, for looking at.
TEST(SettingsWindowX11, screenshotOfTheConfiguredWindow)
{
    SKIP_WITHOUT_DISPLAY();
    const QString folder = qEnvironmentVariable("TT_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "set TT_SCREENSHOT_DIR to write the screenshots";
    X11SettingsFixture f;
    f.useNotionWorkspace();
    const QString parent = f.workspace->addParentPage(QStringLiteral("Work"));
    runTask(f.settingsService->provisionAndSave(QString::fromLatin1(FakeNotion::kDefaultToken), parent));
    f.authClient->storedSession = account(1);
    ASSERT_TRUE(f.start());
    AgentAPIHost host(*f.model);
    f.claude->availabilityAnswer = AIProviderAvailability::available();
    SettingsView& view = f.open();
    f.click("agentAPIToggle");
    ASSERT_TRUE(settle([&] { return f.model->agentAPIIsRunning(); }));
    f.click("agentAPICopyButton");
    ASSERT_TRUE(settle([&] { return f.status() == "Agent API URL and token copied."; }));
    view.resize(620, 900);
    QApplication::processEvents();

    // The banner and the resized view lay out in posted events: let them
    // settle before the picture is taken.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
    QDir().mkpath(folder);
    EXPECT_TRUE(view.grab().save(QDir(folder).filePath("settings-window.png")));
    QWidget* column = view.scrollArea()->widget();
    EXPECT_TRUE(column->grab().save(QDir(folder).filePath("settings-column.png")));
}

} // namespace
