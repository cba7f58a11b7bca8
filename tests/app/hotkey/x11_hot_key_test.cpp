#include "app/hotkey/global_hot_key_manager.h"
#include "core/persistence/settings_user_defaults.h"
#include "platform/x11/x11_hot_key_grabber.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Last: the X headers define names such as "Unsorted" that Qt's headers use.
#include "support/x11_typist.h"
#include <X11/keysym.h>

#include <X11/extensions/XTest.h>

#include <algorithm>
#include <functional>
#include <vector>

using namespace tt;

namespace {

#define SKIP_WITHOUT_DISPLAY()                                                                                 \
    if (qEnvironmentVariableIsEmpty("DISPLAY"))                                                               \
    GTEST_SKIP() << "DISPLAY is not set: global key grabs need an X server"

using Typist = tt::test::X11Typist;

bool waitFor(const std::function<bool()>& done)
{
    return tt::test::waitForX11(done);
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
    const ShortcutRegistration outcome = manager->apply(combination);
    EXPECT_EQ(outcome, ShortcutRegistration::inUse);
    EXPECT_FALSE(defaults_->value("OrlinGlobalShortcut").isValid());
    EXPECT_EQ(combination.applyMessage(outcome), "That shortcut is already in use. Choose another.");

    // Once the holder lets go the combination is free again.
    first->release(combination);
    EXPECT_TRUE(manager->registerShortcut(combination));
    EXPECT_EQ(manager->savedShortcut(), combination);
}

TEST_F(X11HotKeyTest, ChangingTheShortcutMovesThePressToTheNewCombination)
{
    auto manager = makeManager();
    ASSERT_TRUE(manager) << "cannot open the X display";
    Typist typist;
    ASSERT_TRUE(typist.ready()) << "the X server has no XTest extension";
    int presses = 0;
    manager->onPressed = [&presses] { ++presses; };
    ASSERT_TRUE(manager->registerShortcut(GlobalShortcut::defaultShortcut()));

    // Command + Shift + K is Ctrl+Shift+K here.
    const GlobalShortcut controlShiftK{40, "K", true, false, false, true};
    ASSERT_EQ(manager->apply(controlShiftK), ShortcutRegistration::registered);
    // The old chord reaches nobody here any more; the new one fires once.
    typist.chord({XK_Control_L, XK_Alt_L, XK_c});
    typist.chord({XK_Control_L, XK_Shift_L, XK_k});
    ASSERT_TRUE(waitFor([&] { return presses >= 1; }));
    EXPECT_EQ(presses, 1);
}

TEST_F(X11HotKeyTest, CombinationHeldByAnotherClientLeavesTheOldShortcutWorking)
{
    auto manager = makeManager();
    auto otherProgram = X11HotKeyGrabber::open();
    ASSERT_TRUE(manager && otherProgram) << "cannot open the X display";
    Typist typist;
    ASSERT_TRUE(typist.ready()) << "the X server has no XTest extension";
    int presses = 0;
    manager->onPressed = [&presses] { ++presses; };
    ASSERT_TRUE(manager->registerShortcut(GlobalShortcut::defaultShortcut()));

    const GlobalShortcut controlAltL{37, "L", true, false, true, false};
    ASSERT_EQ(otherProgram->grab(controlAltL), HotKeyGrabResult::grabbed);
    const ShortcutRegistration outcome = manager->apply(controlAltL);
    EXPECT_EQ(outcome, ShortcutRegistration::inUse);
    EXPECT_EQ(controlAltL.applyMessage(outcome), "That shortcut is already in use. Choose another.");
    EXPECT_EQ(manager->savedShortcut(), GlobalShortcut::defaultShortcut());

    // Ctrl+Alt+C was never let go: it still fires.
    typist.chord({XK_Control_L, XK_Alt_L, XK_c});
    ASSERT_TRUE(waitFor([&] { return presses >= 1; }));
    EXPECT_EQ(presses, 1);
}

// Another layout, a keyboard plugged in or a virtual keyboard moves the
// shortcut's key to another key code: the grab follows without a restart.
// A keyboard whose keymap lacks C for a while (a typing tool's, under
// XWayland) must not cost the shortcut: it comes back with the key, on
// whatever code the key then has.
TEST_F(X11HotKeyTest, AKeyboardMappingChangeMovesTheGrabToTheKeysNewCodeEvenAfterAMappingWithoutIt)
{
    auto manager = makeManager();
    ASSERT_TRUE(manager) << "cannot open the X display";
    int presses = 0;
    manager->onPressed = [&presses] { ++presses; };
    ASSERT_TRUE(manager->registerShortcut(GlobalShortcut::defaultShortcut()));

    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(display, KeyCode(minCode), maxCode - minCode + 1, &perCode);
    ASSERT_TRUE(map);
    const KeyCode oldCode = XKeysymToKeycode(display, XK_c);
    KeyCode spare = 0;
    for (int code = maxCode; code >= minCode && spare == 0; --code) {
        const KeySym* syms = map + (code - minCode) * perCode;
        if (std::all_of(syms, syms + perCode, [](KeySym s) { return s == NoSymbol; }))
            spare = KeyCode(code);
    }
    const std::vector<KeySym> oldSyms(map + (oldCode - minCode) * perCode, map + (oldCode - minCode + 1) * perCode);
    XFree(map);
    ASSERT_NE(oldCode, 0);
    ASSERT_NE(spare, 0) << "no free key code to move C to";

    // First no key types C; then C comes back on the spare code.
    std::vector<KeySym> cSyms(size_t(perCode), NoSymbol);
    cSyms[0] = XK_c;
    if (perCode > 1)
        cSyms[1] = XK_C;
    const std::vector<KeySym> nothing(size_t(perCode), NoSymbol);
    XChangeKeyboardMapping(display, oldCode, perCode, const_cast<KeySym*>(nothing.data()), 1);
    XSync(display, False);
    tt::test::waitForX11([] { return false; }, 500);
    XChangeKeyboardMapping(display, spare, perCode, const_cast<KeySym*>(cSyms.data()), 1);
    XSync(display, False);
    const auto restore = qScopeGuard([&] {
        XChangeKeyboardMapping(display, oldCode, perCode, const_cast<KeySym*>(oldSyms.data()), 1);
        XChangeKeyboardMapping(display, spare, perCode, const_cast<KeySym*>(nothing.data()), 1);
        XSync(display, False);
        XCloseDisplay(display);
    });

    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
    bool fired = false;
    // The new mapping reaches the grabber through its event queue: press
    // until it has taken the change in.
    for (int attempt = 0; attempt < 40 && !fired; ++attempt) {
        for (KeyCode key : {control, alt, spare})
            XTestFakeKeyEvent(display, key, True, CurrentTime);
        for (KeyCode key : {spare, alt, control})
            XTestFakeKeyEvent(display, key, False, CurrentTime);
        XSync(display, False);
        fired = tt::test::waitForX11([&] { return presses >= 1; }, 250);
    }
    EXPECT_TRUE(fired) << "Ctrl+Alt+C on C's new key code";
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
