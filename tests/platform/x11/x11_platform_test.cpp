/*
 * Runs the Qt clipboard, the XTest input and the frontmost application reader against a live X
 * server, then a whole copy that uses the clipboard and the input together. The tests drive Qt on
 * one side and an Xlib connection of their own on the other, which plays another client or the
 * window manager. Focus, clipboard, pointer and key state belong to the server and outlast a test,
 * so what one leaves behind the next one meets. Changes made over the extra connection are synced
 * before their effect is checked.
 */
#include "core/selection/selected_text.h"
#include "platform/common/qt_clipboard_pasteboard.h"
#include "platform/x11/x11_frontmost_application.h"
#include "platform/x11/xtest_synthetic_input.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

namespace tt::platform {
namespace {

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave only the helper, and the test would go on. qApp is null when no QApplication was created.
#define REQUIRE_X_SERVER()                                                                                             \
    if (!qApp) {                                                                                                       \
        GTEST_SKIP() << "DISPLAY is not set: no X server to test against";                                             \
    }

using test::eventually;

TEST(X11ClipboardTest, CustomTypesRoundTripAndRestore)
{
    REQUIRE_X_SERVER();
    QtClipboardPasteboard pasteboard;
    // One item with two types, so that the restore has to bring back the HTML beside the plain
    // text.
    const selection::PasteboardSnapshot original{{{QStringLiteral("text/plain"), QByteArray("user text")},
                                                  {QStringLiteral("text/html"), QByteArray("<b>user</b>")}}};
    pasteboard.clearContents();
    pasteboard.writeItems(original);

    const QString marker = QString::fromUtf16(selection::kCaptureMarkerType);
    // Must come before the clear, which drops the content the snapshot is to keep.
    const auto snapshot = selection::snapshotPasteboard(pasteboard);
    pasteboard.clearContents();
    pasteboard.setString(QStringLiteral("ABC-123"), marker);
    EXPECT_EQ(pasteboard.string(marker), QStringLiteral("ABC-123"));
    EXPECT_TRUE(pasteboard.itemTypes().at(0).contains(QStringLiteral("application/x-com.orlin.capture-marker")));
    // The clear took the user's text away, and text stored under the marker's type does not pass
    // for plain text.
    EXPECT_FALSE(pasteboard.string(QStringLiteral("text/plain")));
    // The clipboard selection is owned on the server, for other clients to read.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    // None would mean that no client owns CLIPBOARD, so that the content could be read in this
    // process alone.
    EXPECT_NE(XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False)), static_cast<Window>(None));
    XCloseDisplay(display);

    // No clear comes before this call: it adds a type to what is there, and the marker set earlier
    // has to stay readable.
    pasteboard.setString(QStringLiteral("copied"), QStringLiteral("text/plain"));
    EXPECT_EQ(pasteboard.string(QStringLiteral("text/plain")), QStringLiteral("copied"));
    EXPECT_EQ(pasteboard.string(marker), QStringLiteral("ABC-123"));

    selection::restorePasteboard(pasteboard, snapshot);
    EXPECT_EQ(pasteboard.string(QStringLiteral("text/plain")), QStringLiteral("user text"));
    EXPECT_EQ(pasteboard.data(0, QStringLiteral("text/html")), QByteArray("<b>user</b>"));
    EXPECT_FALSE(pasteboard.string(marker));

    pasteboard.clearContents();
    EXPECT_TRUE(selection::snapshotPasteboard(pasteboard).empty());
}

// Keeps the presses in order of arrival. A faked Control press can be an entry of its own, so the
// test searches for the key it wants instead of taking the first entry.
class KeyRecorder : public QWidget {
public:
    QList<std::pair<int, Qt::KeyboardModifiers>> presses;

protected:
    void keyPressEvent(QKeyEvent* event) override { presses.append({event->key(), event->modifiers()}); }
};

TEST(X11SyntheticInputTest, KeysReachTheFocusedWindowWithControl)
{
    REQUIRE_X_SERVER();
    XTestSyntheticInput input;
    ASSERT_TRUE(input.isAvailable());
    KeyRecorder window;
    window.setGeometry(100, 100, 200, 120);
    window.show();
    window.activateWindow();
    // The focus can go only to a viewable window. On one not yet mapped XSetInputFocus raises
    // BadMatch, and Xlib's default error handler ends the process.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    // No window manager on the test server: give the window the focus ourselves.
    XSetInputFocus(display, static_cast<Window>(window.winId()), RevertToParent, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    // Qt learns of the focus from an event on its own connection, which may come after the sync
    // above has returned.
    ASSERT_TRUE(eventually([&] { return window.isActiveWindow(); }));

    const qint32 self = static_cast<qint32>(getpid());
    // Keys go only to a focused window of the addressed process.
    EXPECT_FALSE(input.postKey(self + 1, selection::SyntheticKey::c, true));
    EXPECT_FALSE(input.postKey(0, selection::SyntheticKey::c, true));
    ASSERT_TRUE(input.postKey(self, selection::SyntheticKey::c, true));
    ASSERT_TRUE(eventually([&] {
        return std::any_of(window.presses.begin(), window.presses.end(),
                           [](const auto& press) { return press.first == Qt::Key_C; });
    }));
    // The assertion above has found such a press, so find_if cannot return end() here.
    const auto press = *std::find_if(window.presses.begin(), window.presses.end(),
                                     [](const auto& p) { return p.first == Qt::Key_C; });
    EXPECT_TRUE(press.second.testFlag(Qt::ControlModifier));

    ASSERT_TRUE(input.postKey(self, selection::SyntheticKey::escape, false));
    ASSERT_TRUE(eventually([&] {
        return std::any_of(window.presses.begin(), window.presses.end(),
                           [](const auto& p) { return p.first == Qt::Key_Escape; });
    }));
    const auto escape = *std::find_if(window.presses.begin(), window.presses.end(),
                                      [](const auto& p) { return p.first == Qt::Key_Escape; });
    // Sent after the Control press on purpose: a Control key left down by the first postKey would
    // show up in this press too.
    EXPECT_FALSE(escape.second.testFlag(Qt::ControlModifier));
}

// Control-C would interrupt the program running in a terminal: no key is sent
// to a window of a terminal class (the real terminals are in
// selection_applications_test).
TEST(X11SyntheticInputTest, NoKeyIsSentToATerminalClass)
{
    REQUIRE_X_SERVER();
    XTestSyntheticInput input;
    ASSERT_TRUE(input.isAvailable());
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    // The window is made by this process, so the process addressed below does own the focused
    // window and the class is what is left to refuse it.
    const Window terminal = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 50, 50, 0, 0, 0);
    // XClassHint has non-const fields although XSetClassHint only reads them, hence the casts.
    XClassHint hint{const_cast<char*>("gnome-terminal-server"), const_cast<char*>("Gnome-terminal")};
    XSetClassHint(display, terminal, &hint);
    XMapWindow(display, terminal);
    XSync(display, False);
    // Focus can only go to a viewable window; wait for the map to take effect.
    ASSERT_TRUE(eventually([&] {
        XWindowAttributes attributes;
        XGetWindowAttributes(display, terminal, &attributes);
        return attributes.map_state == IsViewable;
    }));
    XSetInputFocus(display, terminal, RevertToParent, CurrentTime);
    XSync(display, False);
    const qint32 self = static_cast<qint32>(getpid());
    // postKey says no more than false; judgeKeyTarget gives the ground, so a refusal for some
    // other reason does not pass for this one.
    EXPECT_EQ(judgeKeyTarget(display, self, TerminalProcessCheck()), KeyTarget::terminalWindowClass);
    EXPECT_FALSE(input.postKey(self, selection::SyntheticKey::c, true));
    // Escape without Control is refused as well: the target decides, not the key.
    EXPECT_FALSE(input.postKey(self, selection::SyntheticKey::escape, false));
    // The server's default focus types into whatever lies under the pointer.
    XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    // PointerRoot is a special focus value and not the identifier of a window, so there is no
    // class or process to look up.
    EXPECT_EQ(judgeKeyTarget(display, self, TerminalProcessCheck()), KeyTarget::noFocusWindow);
    EXPECT_FALSE(input.postKey(self, selection::SyntheticKey::c, true));
    XDestroyWindow(display, terminal);
    XSync(display, False);
    XCloseDisplay(display);
}

// The copy key waits while the user holds a modifier: what the keyboard
// holds is read from the server, and the locks (Caps Lock on without a hand)
// do not count.
TEST(X11SyntheticInputTest, ModifiersHeldFollowsTheKeyboard)
{
    REQUIRE_X_SERVER();
    XTestSyntheticInput input;
    ASSERT_TRUE(input.isAvailable());
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    // The sync returns once the server has handled the faked key, so the next question about the
    // keyboard already sees it.
    const auto key = [display](KeySym symbol, bool down) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, symbol), down ? True : False, CurrentTime);
        XSync(display, False);
    };
    // A modifier left down by an earlier test would show here and not be blamed on a key of the
    // loop.
    EXPECT_FALSE(input.modifiersHeld());
    for (const KeySym modifier : {XK_Control_L, XK_Alt_L, XK_Shift_L, XK_Super_L, XK_Control_R}) {
        key(modifier, true);
        EXPECT_TRUE(input.modifiersHeld()) << XKeysymToString(modifier);
        // Let go before the next key goes down, so that each true answer comes from one key alone.
        key(modifier, false);
        EXPECT_FALSE(input.modifiersHeld()) << XKeysymToString(modifier);
    }
    // Caps Lock switched on and its key let go: nothing is held.
    key(XK_Caps_Lock, true);
    key(XK_Caps_Lock, false);
    EXPECT_FALSE(input.modifiersHeld());
    // A second press switches the lock off again; left on, it would change the letters typed in
    // later tests.
    key(XK_Caps_Lock, true);
    key(XK_Caps_Lock, false);
    XCloseDisplay(display);
}

TEST(X11SyntheticInputTest, PointerMovesAndReadsBack)
{
    REQUIRE_X_SERVER();
    XTestSyntheticInput input;
    ASSERT_TRUE(input.isAvailable());
    ASSERT_TRUE(input.movePointer(QPointF(321, 234)));
    EXPECT_EQ(input.pointerLocation(), QPointF(321, 234));
    // Fractions go to the nearest pixel: 10.4 becomes 10 and 20.6 becomes 21, where cutting them
    // off would give 20.
    ASSERT_TRUE(input.movePointer(QPointF(10.4, 20.6)));
    EXPECT_EQ(input.pointerLocation(), QPointF(10, 21));
}

// Plays the window manager: names a window of ours as the active one.
struct ActiveWindow {
    // Open before the constructor's body runs and closed last, since a client's windows go when
    // its connection closes.
    Display* display = XOpenDisplay(nullptr);
    Window window = 0;
    Atom activeAtom = 0;

    // The window is never mapped: the property on the root window is what makes it the active one,
    // not being on screen or having the focus.
    ActiveWindow(const char* instance, const char* windowClass, bool withPid)
    {
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
        XClassHint hint{const_cast<char*>(instance), const_cast<char*>(windowClass)};
        XSetClassHint(display, window, &hint);
        if (withPid) {
            // Xlib reads format 32 data as an array of long, 64 bits wide on 64-bit Linux. Passing
            // the address of a 4-byte pid_t would make it read past the variable; the window
            // identifier below is handed over the same way.
            const unsigned long pid = static_cast<unsigned long>(getpid());
            XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        }
        activeAtom = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        const unsigned long id = window;
        XChangeProperty(display, DefaultRootWindow(display), activeAtom, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&id), 1);
        // The properties must be on the server before a reader on another connection asks for
        // them.
        XSync(display, False);
    }

    ~ActiveWindow()
    {
        // Deleted before the window is destroyed, so that the root window never names one that no
        // longer exists.
        XDeleteProperty(display, DefaultRootWindow(display), activeAtom);
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
};

TEST(X11FrontmostApplicationTest, ActiveWindowClassAndProcess)
{
    REQUIRE_X_SERVER();
    // One reader serves all the states below, so an answer kept from the state before would show.
    X11FrontmostApplication frontmost;
    {
        ActiveWindow active("slack", "Slack", true);
        const auto application = frontmost.frontmostApplication();
        ASSERT_TRUE(application);
        EXPECT_EQ(application->processIdentifier, getpid());
        // This class is translated to a bundle identifier; the class in the next block comes back
        // unchanged.
        EXPECT_EQ(application->bundleIdentifier, QStringLiteral("com.tinyspeck.slackmacgap"));
        EXPECT_EQ(application->localizedName, QStringLiteral("Slack"));
    }
    {
        // Without _NET_WM_PID the X server still knows the window's client.
        ActiveWindow active("notes", "Notes-app", false);
        const auto application = frontmost.frontmostApplication();
        ASSERT_TRUE(application);
        EXPECT_EQ(application->processIdentifier, getpid());
        EXPECT_EQ(application->windowIdentifier, active.window);
        EXPECT_EQ(application->bundleIdentifier, QStringLiteral("Notes-app"));
        EXPECT_EQ(application->localizedName, QStringLiteral("Notes-app"));
    }
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    // Both ActiveWindow objects are gone and their property with them. Moving the focus off every
    // window as well leaves nothing that names an application.
    XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    EXPECT_FALSE(frontmost.frontmostApplication());
}

} // namespace
} // namespace tt::platform

namespace tt::platform {
namespace {

// Waits (in place of the fixed pause) until the clipboard no longer holds the
// marker, so that a slow machine cannot fail the test.
class WaitForCopy final : public MonotonicClock {
public:
    explicit WaitForCopy(QtClipboardPasteboard& pasteboard) : pasteboard_(pasteboard) {}
    // Time stands still: a duration measured with this clock is always zero, however long sleep
    // really waits.
    std::chrono::milliseconds now() const override { return std::chrono::milliseconds::zero(); }
    // The requested duration is ignored. When the marker never goes away, the result of eventually
    // is dropped and the coroutine still finishes, so the missing copy shows in the test's own
    // expectations.
    QCoro::Task<void> sleep(std::chrono::milliseconds) override
    {
        const QString marker = QString::fromUtf16(selection::kCaptureMarkerType);
        eventually([&] { return !pasteboard_.string(marker); });
        co_return;
    }

private:
    // Not owned: the pasteboard has to outlive this clock.
    QtClipboardPasteboard& pasteboard_;
};

TEST(X11CopyCommandTest, CopiesFromAFocusedFieldAndRestoresTheClipboard)
{
    REQUIRE_X_SERVER();
    QtClipboardPasteboard pasteboard;
    XTestSyntheticInput input;
    ASSERT_TRUE(input.isAvailable());
    WaitForCopy sleeper(pasteboard);
    test::SequentialUUIDs uuids;
    pasteboard.clearContents();
    pasteboard.writeItems({{{QStringLiteral("text/plain"), QByteArray("user text")}}});

    QLineEdit field;
    field.setText(QStringLiteral("  hello  "));
    field.setGeometry(100, 300, 200, 30);
    field.show();
    field.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    XSetInputFocus(display, static_cast<Window>(field.winId()), RevertToParent, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    ASSERT_TRUE(eventually([&] { return field.hasFocus(); }));
    // Control-C in a QLineEdit with nothing selected leaves the clipboard alone, and the wait for
    // the copy would be in vain.
    field.selectAll();

    // The field that answers the copy key lives in this same thread, so it can copy only if Qt's
    // events are handled during the sleep.
    const auto copied = test::runTask(
        selection::copySelectedText(static_cast<qint32>(getpid()), {&pasteboard, &input, &sleeper, &uuids}));
    // The field holds two spaces on either side of the word; the copied text comes back without
    // them.
    EXPECT_EQ(copied, QStringLiteral("hello"));
    // The copy put the field's text on the clipboard, so finding the user's text here shows that
    // the restore came after it.
    EXPECT_EQ(pasteboard.string(QStringLiteral("text/plain")), QStringLiteral("user text"));
    EXPECT_FALSE(pasteboard.string(QString::fromUtf16(selection::kCaptureMarkerType)));
}

}  // namespace
}  // namespace tt::platform
