#include "platform/linux/xtest_synthetic_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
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

XTestSyntheticInput::XTestSyntheticInput()
{
    display_ = XOpenDisplay(nullptr);
    if (display_) {
        int eventBase = 0;
        int errorBase = 0;
        int major = 0;
        int minor = 0;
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
    if (code == 0 || (withCommandModifier && control == 0)) {
        return false;
    }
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
    XTestFakeMotionEvent(display_, -1, static_cast<int>(std::lround(point.x())), static_cast<int>(std::lround(point.y())),
                         CurrentTime);
    XFlush(display_);
    return true;
}

bool XTestSyntheticInput::rightClick(QPointF point)
{
    if (!movePointer(point)) {
        return false;
    }
    XTestFakeButtonEvent(display_, Button3, True, CurrentTime);
    XTestFakeButtonEvent(display_, Button3, False, CurrentTime);
    XFlush(display_);
    return true;
}

} // namespace tt::platform
