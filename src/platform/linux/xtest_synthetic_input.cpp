/*
 * Types keys, moves the pointer and clicks through the XTest extension, and reads the pointer
 * position. The constructor opens one X connection that the methods share, and a null connection
 * is the single sign that input is unavailable. Before the copy key is sent, the class of the
 * focused window is looked up and checked against a list of terminals. Requests are queued on the
 * connection, so each method that sends input flushes it before returning.
 */
#include "platform/linux/xtest_synthetic_input.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace tt::platform {

namespace {

// Covers just the keys the selection code can ask for; postKey() turns the result into a key code
// of the current keyboard layout.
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

// The class of the window with the input focus, or of its nearest ancestor
// that has one.
std::optional<QStringList> focusedWindowClass(Display* display)
{
    Window window = 0;
    int revert = 0;
    XGetInputFocus(display, &window, &revert);
    // The focus is often on an inner window that carries no class, so the walk goes up through the
    // parents. It ends at the child of the root or after 32 levels, and does not start when the
    // focus is None or PointerRoot, which are not real windows.
    for (int depth = 0; window != None && window != PointerRoot && depth < 32; ++depth) {
        XClassHint hint{nullptr, nullptr};
        if (XGetClassHint(display, window, &hint)) {
            // Instance name first, then class; a missing one becomes an empty string, so the list
            // has two entries.
            QStringList names{QString::fromLocal8Bit(hint.res_name ? hint.res_name : ""),
                              QString::fromLocal8Bit(hint.res_class ? hint.res_class : "")};
            XFree(hint.res_name);
            XFree(hint.res_class);
            return names;
        }
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count)) {
            break;
        }
        // Xlib allocates the list of children even though only the parent is wanted here.
        if (children) {
            XFree(children);
        }
        if (parent == root) {
            break;
        }
        window = parent;
    }
    return std::nullopt;
}

} // namespace

bool isTerminalWindowClass(const QString& windowClass)
{
    // Entries must be in lower case and are compared whole: "XTerm" matches "xterm", but a class
    // that merely contains a listed name does not match.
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

XTestSyntheticInput::XTestSyntheticInput()
{
    display_ = XOpenDisplay(nullptr);
    if (display_) {
        int eventBase = 0;
        int errorBase = 0;
        int major = 0;
        int minor = 0;
        // A server without XTest is treated like no server at all: the connection is closed and
        // set to null, so the methods need only their one null check.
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

bool XTestSyntheticInput::postKey(qint32 /*processIdentifier*/, selection::SyntheticKey key, bool withCommandModifier)
{
    if (!display_) {
        return false;
    }
    const KeyCode code = XKeysymToKeycode(display_, keysym(key));
    const KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
    // Key code 0 means the current layout has no key for the symbol. This is checked before
    // anything is sent, so a failure never leaves Control pressed.
    if (code == 0 || (withCommandModifier && control == 0)) {
        return false;
    }
    // Only Control with c is held back; the other keys go to terminals too. Either the instance
    // name or the class is enough to recognise one. When no class can be found, the key is sent.
    if (withCommandModifier && key == selection::SyntheticKey::c) {
        if (const auto names = focusedWindowClass(display_)) {
            if (std::any_of(names->begin(), names->end(), isTerminalWindowClass)) {
                return false;
            }
        }
    }
    // The order makes the chord: Control down, key down, key up, Control up. Without the last
    // release Control would stay held for whatever the user types next.
    if (withCommandModifier) {
        XTestFakeKeyEvent(display_, control, True, CurrentTime);
    }
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    if (withCommandModifier) {
        XTestFakeKeyEvent(display_, control, False, CurrentTime);
    }
    XFlush(display_);
    return true;
}

std::optional<QPointF> XTestSyntheticInput::pointerLocation() const
{
    if (!display_) {
        return std::nullopt;
    }
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int winX = 0;
    int winY = 0;
    unsigned int mask = 0;
    // The call reports failure when the pointer is on another screen than the root window asked
    // about, and then there is no position to give.
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &winX, &winY, &mask)) {
        return std::nullopt;
    }
    return QPointF(rootX, rootY);
}

bool XTestSyntheticInput::movePointer(QPointF point)
{
    if (!display_) {
        return false;
    }
    // Screen -1 means the screen the pointer is on now. Coordinates are rounded to the nearest
    // pixel, so 99.6 becomes 100, where a plain cast would give 99.
    XTestFakeMotionEvent(display_, -1, static_cast<int>(std::lround(point.x())), static_cast<int>(std::lround(point.y())),
                         CurrentTime);
    XFlush(display_);
    return true;
}

bool XTestSyntheticInput::rightClick(QPointF point)
{
    // The move and the click travel on the same connection and are handled in order, so the button
    // goes down at the new position. The pointer is left there.
    if (!movePointer(point)) {
        return false;
    }
    XTestFakeButtonEvent(display_, Button3, True, CurrentTime);
    XTestFakeButtonEvent(display_, Button3, False, CurrentTime);
    XFlush(display_);
    return true;
}

} // namespace tt::platform
