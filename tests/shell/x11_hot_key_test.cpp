/*
 * Runs the hot key grabber and the manager above it against a real X server: a typist sends key
 * chords and the tests count how often the manager's handler fires. Separate grabbers opened side
 * by side play the part of other programs competing for a combination. Tests that need the server
 * are skipped when DISPLAY is not set, while the key code table is checked without one. Presses
 * arrive asynchronously, so a count is waited for before it is compared.
 */
#include "app/hotkey/global_hot_key_manager.h"
#include "app/hotkey/x11_hot_key_grabber.h"
#include "core/persistence/settings_user_defaults.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

// Last: the X headers define names such as "Unsorted" that Qt's headers use.
#include "support/x11_typist.h"
#include <X11/keysym.h>

#include <functional>
#include <vector>

using namespace tt;

namespace {

// Has to be a macro: GTEST_SKIP() returns from the function it stands in, so inside a helper
// function it would leave only the helper and SetUp() would carry on.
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
        // A null manager means that the display could not be opened. Each test asserts on it
        // before use.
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
    // X matches a key grab against the exact modifier state, lock keys included, so a grab for
    // Ctrl+Alt+C alone would miss this press.
    typist.chord({XK_Control_L, XK_Alt_L, XK_c});
    // The result is kept and asserted only after Caps Lock has been toggled back. An assertion
    // here would leave the test early, with the lock still lit on the server for whatever runs
    // next.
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

// The server grants a key combination to one client at a time. Two grabbers compete directly
// first, then the manager, with a third grabber of its own, meets the same refusal.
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
    // apply() reports why a registration failed, where registerShortcut() gives only true or
    // false.
    const ShortcutRegistration outcome = manager->apply(combination);
    EXPECT_EQ(outcome, ShortcutRegistration::inUse);
    EXPECT_FALSE(defaults_->value("OrlinGlobalShortcut").isValid());
    EXPECT_EQ(combination.applyMessage(outcome), "That shortcut is already in use. Choose another.");

    // Once the holder lets go the combination is free again.
    first->release(combination);
    // This also shows that the refused second grabber kept nothing: any part of the combination
    // still held by it would block the manager now.
    EXPECT_TRUE(manager->registerShortcut(combination));
    EXPECT_EQ(manager->savedShortcut(), combination);
}

// Real key presses are used because what has to move is the grab on the server, not just the
// shortcut that the manager has on record.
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

    // Command + Option + L is Ctrl+Alt+L here, so it shares its modifiers with the default and
    // differs only in the key.
    const GlobalShortcut controlAltL{37, "L", true, false, true, false};
    ASSERT_EQ(otherProgram->grab(controlAltL), HotKeyGrabResult::grabbed);
    const ShortcutRegistration outcome = manager->apply(controlAltL);
    EXPECT_EQ(outcome, ShortcutRegistration::inUse);
    EXPECT_EQ(controlAltL.applyMessage(outcome), "That shortcut is already in use. Choose another.");
    // A refused change must leave the settings alone too, or the next launch would ask for a
    // combination the user never had working.
    EXPECT_EQ(manager->savedShortcut(), GlobalShortcut::defaultShortcut());

    // Ctrl+Alt+C was never let go: it still fires.
    typist.chord({XK_Control_L, XK_Alt_L, XK_c});
    ASSERT_TRUE(waitFor([&] { return presses >= 1; }));
    EXPECT_EQ(presses, 1);
}

// Needs no display, hence a plain TEST without the fixture. The codes follow no alphabetical order
// (0 is A, 8 is C, 29 is the digit 0), so each has to be looked up. A result of 0 means that there
// is no key symbol, while 0 as input is the valid code of A. The largest quint32 checks that the
// lookup copes with a code far outside the table.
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
    // Code 10 has no key symbol, as the table test shows. The grab reports that as a result of its
    // own instead of inUse, since trying again later would not help.
    EXPECT_EQ(grabber->grab(GlobalShortcut{10, "?", true, false, false, false}), HotKeyGrabResult::unsupportedKey);
}

} // namespace
