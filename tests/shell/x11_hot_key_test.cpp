#include "app/hotkey/global_hot_key_manager.h"
#include "app/hotkey/x11_hot_key_grabber.h"
#include "core/persistence/settings_user_defaults.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <functional>
#include <vector>

using namespace tt;

namespace {

#define SKIP_WITHOUT_DISPLAY()                                                                                 \
    if (qEnvironmentVariableIsEmpty("DISPLAY"))                                                               \
    GTEST_SKIP() << "DISPLAY is not set: global key grabs need an X server"

// A second client that types like a user, through XTest.
class Typist {
public:
    Typist() : display_(XOpenDisplay(nullptr)) {}
    ~Typist()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    bool ready() const
    {
        int event = 0, error = 0, major = 0, minor = 0;
        return display_ && XTestQueryExtension(display_, &event, &error, &major, &minor);
    }
    // Presses the keys in order, then releases them in reverse order.
    void chord(const std::vector<KeySym>& keys)
    {
        for (KeySym key : keys)
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, CurrentTime);
        for (auto it = keys.rbegin(); it != keys.rend(); ++it)
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *it), False, CurrentTime);
        XSync(display_, False);
    }

private:
    Display* display_;
};

// Runs the event loop until `done` holds; the deadline only bounds a failure.
bool waitFor(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(20000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

class X11HotKeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_DISPLAY();
        ASSERT_TRUE(dir_.isValid());
        defaults_ = std::make_shared<SettingsUserDefaults>(dir_.filePath("defaults.ini"));
    }
    std::unique_ptr<GlobalHotKeyManager> makeManager()
    {
        auto grabber = X11HotKeyGrabber::open();
        if (!grabber)
            return nullptr;
        return std::make_unique<GlobalHotKeyManager>(defaults_, std::move(grabber));
    }

    QTemporaryDir dir_;
    std::shared_ptr<SettingsUserDefaults> defaults_;
};

TEST_F(X11HotKeyTest, RegisteredShortcutFiresOncePerPressAlsoWithCapsLock)
{
    auto manager = makeManager();
    ASSERT_TRUE(manager) << "cannot open the X display";
    Typist typist;
    ASSERT_TRUE(typist.ready()) << "the X server has no XTest extension";

    int presses = 0;
    manager->onPressed = [&presses] { ++presses; };
    ASSERT_TRUE(manager->registerShortcut(GlobalShortcut::defaultShortcut()));

    // Command + Option + C is Control + Alt + C here.
    typist.chord({XK_Control_L, XK_Alt_L, XK_c});
    ASSERT_TRUE(waitFor([&] { return presses >= 1; }));

    // The same chord with Caps Lock lit reaches the grab of the lock variant.
    typist.chord({XK_Caps_Lock});
    typist.chord({XK_Control_L, XK_Alt_L, XK_c});
    const bool firedWithCapsLock = waitFor([&] { return presses >= 2; });
    typist.chord({XK_Caps_Lock});
    ASSERT_TRUE(firedWithCapsLock);

    // A chord that is not the shortcut reaches nobody here; the next real
    // press is counted once, so nothing was miscounted in between.
    typist.chord({XK_Control_L, XK_c});
    typist.chord({XK_Control_L, XK_Alt_L, XK_c});
    ASSERT_TRUE(waitFor([&] { return presses >= 3; }));
    EXPECT_EQ(presses, 3);
}

TEST_F(X11HotKeyTest, SecondGrabOfTheSameCombinationIsInUse)
{
    auto first = X11HotKeyGrabber::open();
    auto second = X11HotKeyGrabber::open();
    ASSERT_TRUE(first && second) << "cannot open the X display";
    const GlobalShortcut combination{40, "K", true, false, false, true};

    ASSERT_EQ(first->grab(combination), HotKeyGrabResult::grabbed);
    EXPECT_EQ(second->grab(combination), HotKeyGrabResult::inUse);

    // Through the manager: refused, nothing saved, and the user is told why.
    auto manager = makeManager();
    ASSERT_TRUE(manager);
    EXPECT_FALSE(manager->registerShortcut(combination));
    EXPECT_FALSE(defaults_->value("OrlinGlobalShortcut").isValid());
    EXPECT_EQ(combination.applyMessage(false), "That shortcut is already in use. Choose another.");

    // Once the holder lets go the combination is free again.
    first->release();
    EXPECT_TRUE(manager->registerShortcut(combination));
    EXPECT_EQ(manager->savedShortcut(), combination);
}

TEST(X11HotKeyGrabberKeys, AppleKeyCodesMapToKeySymbols)
{
    EXPECT_EQ(X11HotKeyGrabber::keySymForKeyCode(8), quint32(XK_c));
    EXPECT_EQ(X11HotKeyGrabber::keySymForKeyCode(0), quint32(XK_a));
    EXPECT_EQ(X11HotKeyGrabber::keySymForKeyCode(29), quint32(XK_0));
    EXPECT_EQ(X11HotKeyGrabber::keySymForKeyCode(49), quint32(XK_space));
    EXPECT_EQ(X11HotKeyGrabber::keySymForKeyCode(122), quint32(XK_F1));
    EXPECT_EQ(X11HotKeyGrabber::keySymForKeyCode(10), 0u); // no key of its own
    EXPECT_EQ(X11HotKeyGrabber::keySymForKeyCode(4294967295u), 0u);
}

TEST_F(X11HotKeyTest, KeyWithoutKeySymbolIsRefused)
{
    auto grabber = X11HotKeyGrabber::open();
    ASSERT_TRUE(grabber);
    EXPECT_EQ(grabber->grab(GlobalShortcut{10, "?", true, false, false, false}), HotKeyGrabResult::unsupportedKey);
}

} // namespace
