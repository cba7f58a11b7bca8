/*
 * Types keys, moves the pointer and clicks through the XTest extension, which feeds events to the
 * server as if they came from real devices. Before a key goes out, judgeKeyTarget works out from
 * the input focus who would receive it, and postKey types only on KeyTarget::allowed;
 * copyKeyCopiesIn asks the same question without typing. The pointer calls make no such check.
 * They all share one connection, which is null when the display or XTest is missing, and then
 * return false or no value.
 */
#include "platform/x11/xtest_synthetic_input.h"

#include "platform/x11/x11_windows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace tt::platform {

namespace {

KeySym keysym(selection::SyntheticKey key)
{
    switch (key) {
    case selection::SyntheticKey::c:
        return XK_c;
    case selection::SyntheticKey::l:
        return XK_l;
    case selection::SyntheticKey::escape:
        return XK_Escape;
    }
    return NoSymbol;
}

} // namespace

bool isTerminalWindowClass(const QString& windowClass)
{
    // Entries must be lower case, because the argument is lowered before the look-up: "XTerm" is
    // found as "xterm". Whole names are compared, so a longer name that merely contains an entry
    // does not match.
    static const QStringList terminals{
        QStringLiteral("xterm"),          QStringLiteral("uxterm"),        QStringLiteral("gnome-terminal"),
        QStringLiteral("gnome-terminal-server"), QStringLiteral("konsole"), QStringLiteral("xfce4-terminal"),
        QStringLiteral("tilix"),          QStringLiteral("terminator"),    QStringLiteral("kitty"),
        QStringLiteral("alacritty"),      QStringLiteral("urxvt"),         QStringLiteral("rxvt"),
        QStringLiteral("st-256color"),    QStringLiteral("wezterm"),       QStringLiteral("org.wezfurlong.wezterm"),
        QStringLiteral("foot"),           QStringLiteral("lxterminal"),    QStringLiteral("mate-terminal"),
        QStringLiteral("qterminal"),      QStringLiteral("terminology"),   QStringLiteral("sakura"),
        QStringLiteral("guake"),          QStringLiteral("yakuake"),       QStringLiteral("tilda"),
        QStringLiteral("kgx"),            QStringLiteral("ptyxis"),
    };
    return terminals.contains(windowClass.toLower());
}

bool isControlCCommandWindowClass(const QString& windowClass)
{
    static const QStringList editors{
        QStringLiteral("emacs"), QStringLiteral("xemacs"), QStringLiteral("gvim"), QStringLiteral("vim"),
    };
    return editors.contains(windowClass.toLower());
}

// The first check that fails gives the verdict, so the order matters. The focus must first prove
// to be a real window of the addressed process; only then do the window's class names and the
// process itself decide whether Control-C would copy there.
KeyTarget judgeKeyTarget(Display* display, qint32 processIdentifier, const TerminalProcessCheck& processes)
{
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // PointerRoot sends keys to whatever lies under the pointer.
    if (focus == None || focus == PointerRoot || focus == DefaultRootWindow(display)
        || !x11::topLevelWindow(display, focus)) {
        return KeyTarget::noFocusWindow;
    }
    const auto owner = x11::windowProcess(display, focus);
    // An owner that cannot be found counts as a mismatch, so doubt leads to no typing.
    if (processIdentifier <= 0 || !owner || *owner != processIdentifier) {
        return KeyTarget::anotherApplication;
    }
    // Instance and class are both tested, since a user can rename the instance while the class
    // stays. A window without a class skips both name tests and is judged by the process checks
    // alone.
    if (const auto names = x11::windowClass(display, focus)) {
        if (std::any_of(names->begin(), names->end(), isTerminalWindowClass)) {
            return KeyTarget::terminalWindowClass;
        }
    }
    if (const auto names = x11::windowClass(display, focus)) {
        if (std::any_of(names->begin(), names->end(), isControlCCommandWindowClass)) {
            return KeyTarget::controlCIsCommand;
        }
    }
    if (processes.controlCIsCommand(processIdentifier)) {
        return KeyTarget::controlCIsCommand;
    }
    if (processes.mayBeTerminal(processIdentifier)) {
        return KeyTarget::terminalProcess;
    }
    return KeyTarget::allowed;
}

QString describeKeyTarget(KeyTarget verdict)
{
    switch (verdict) {
    case KeyTarget::allowed:
        return QStringLiteral("the focused window belongs to the application, which is not a terminal");
    case KeyTarget::noFocusWindow:
        return QStringLiteral("no window has the keyboard focus");
    case KeyTarget::anotherApplication:
        return QStringLiteral("the keyboard focus is in another application's window");
    case KeyTarget::terminalWindowClass:
        return QStringLiteral("the focused window is a terminal");
    case KeyTarget::terminalProcess:
        return QStringLiteral("the application is or hosts a terminal, or cannot be looked at");
    case KeyTarget::controlCIsCommand:
        return QStringLiteral("the application is an editor whose Control-C is a command, not copy");
    }
    return {};
}

XTestSyntheticInput::XTestSyntheticInput()
{
    // Has to be in place before the first request: a window may vanish between two look-ups, and
    // Xlib's default handler would then end the process.
    x11::ignoreXErrors();
    display_ = XOpenDisplay(nullptr);
    if (display_) {
        int eventBase = 0;
        int errorBase = 0;
        int major = 0;
        int minor = 0;
        // Without XTest the connection is closed and display_ goes back to null, which the other
        // methods and isAvailable read as unavailable.
        if (!XTestQueryExtension(display_, &eventBase, &errorBase, &major, &minor)) {
            XCloseDisplay(display_);
            display_ = nullptr;
        }
    }
}

XTestSyntheticInput::~XTestSyntheticInput()
{
    if (display_) {
        XCloseDisplay(display_);
    }
}

bool XTestSyntheticInput::postKey(qint32 processIdentifier, selection::SyntheticKey key, bool withCommandModifier)
{
    if (!display_) {
        return false;
    }
    const KeyCode code = XKeysymToKeycode(display_, keysym(key));
    const KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
    // Key codes depend on the keyboard mapping; 0 means that no key produces the symbol. Control
    // matters only when it is to be held.
    if (code == 0 || (withCommandModifier && control == 0)) {
        return false;
    }
    // Judged just before typing, because the keys go to whichever window has the focus when they
    // arrive.
    if (judgeKeyTarget(display_, processIdentifier, processes_) != KeyTarget::allowed) {
        return false;
    }
    // For c with the modifier the server sees Control down, c down, c up, Control up. Each press
    // needs its release, or the server goes on treating the key as held.
    if (withCommandModifier) {
        XTestFakeKeyEvent(display_, control, True, CurrentTime);
    }
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    if (withCommandModifier) {
        XTestFakeKeyEvent(display_, control, False, CurrentTime);
    }
    XFlush(display_);
    // Says that the events were handed over, not that the application acted on them.
    return true;
}

// The answer holds only for the moment, as the focus can move; postKey therefore judges again for
// itself.
bool XTestSyntheticInput::copyKeyCopiesIn(qint32 processIdentifier) const
{
    return display_ && judgeKeyTarget(display_, processIdentifier, processes_) == KeyTarget::allowed;
}

// Compares two tables from the server: which keys are down now, and which key codes act as each of
// the eight modifiers. Without a display or a modifier map the answer is false, the same as when
// nothing is held.
bool XTestSyntheticInput::modifiersHeld() const
{
    if (!display_) {
        return false;
    }
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    XModifierKeymap* map = XGetModifierMapping(display_);
    if (!map) {
        return false;
    }
    // The modifier row that holds Num Lock differs between keyboards, so it is left out by its key
    // code, while Caps Lock is left out by its fixed row.
    const KeyCode numLock = XKeysymToKeycode(display_, XK_Num_Lock);
    bool held = false;
    for (int modifier = 0; modifier < 8 && !held; ++modifier) {
        if (modifier == LockMapIndex) {
            continue;
        }
        for (int i = 0; i < map->max_keypermod; ++i) {
            // The map has eight rows of max_keypermod codes, with 0 in unused places. With 4 codes
            // to a row, Control, which is row 2, starts at index 8.
            const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
            if (code == 0 || code == numLock) {
                continue;
            }
            // One bit for each key code: code 37 is bit 5 of byte 4.
            if (keys[code / 8] & (1 << (code % 8))) {
                held = true;
                break;
            }
        }
    }
    XFreeModifiermap(map);
    return held;
}

std::optional<QPointF> XTestSyntheticInput::pointerLocation() const
{
    return x11::pointerLocation(display_);
}

bool XTestSyntheticInput::movePointer(QPointF point)
{
    if (!display_) {
        return false;
    }
    // Screen -1 means the one the pointer is on. X takes whole pixels, so 10.6 becomes 11.
    XTestFakeMotionEvent(display_, -1, static_cast<int>(std::lround(point.x())), static_cast<int>(std::lround(point.y())),
                         CurrentTime);
    XFlush(display_);
    return true;
}

bool XTestSyntheticInput::rightClick(QPointF point)
{
    // A button event happens where the pointer is, so the move must go first; one connection keeps
    // the events in order.
    if (!movePointer(point)) {
        return false;
    }
    XTestFakeButtonEvent(display_, Button3, True, CurrentTime);
    XTestFakeButtonEvent(display_, Button3, False, CurrentTime);
    XFlush(display_);
    return true;
}

} // namespace tt::platform
