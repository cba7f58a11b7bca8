// Apart from the test: Xlib's macros (None, Bool, Status) would clash with
// GoogleTest's names.
#include <X11/Xlib.h>

namespace {

bool refused = false;

int noteRefusal(Display*, XErrorEvent* error)
{
    refused = error->error_code == BadAccess;
    return 0;
}

} // namespace

bool keyFreeOnTheDisplay(const char* keySymbol, bool control, bool alt, bool shift)
{
    Display* display = XOpenDisplay(nullptr);
    // With no display to ask, the key counts as free.
    if (!display)
        return true;
    refused = false;
    XSync(display, False);
    const auto previous = XSetErrorHandler(noteRefusal);
    const KeyCode key = XKeysymToKeycode(display, XStringToKeysym(keySymbol));
    const unsigned modifiers = (control ? ControlMask : 0) | (alt ? Mod1Mask : 0) | (shift ? ShiftMask : 0);
    // The server answers a combination that another client has grabbed with BadAccess, and the
    // error arrives later; the XSync that follows brings it to noteRefusal before refused is read.
    XGrabKey(display, key, modifiers, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    XUngrabKey(display, key, modifiers, DefaultRootWindow(display));
    XSync(display, False);
    // Xlib keeps one error handler for the whole process, so the former one is put back.
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return !refused;
}
