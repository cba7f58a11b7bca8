#pragma once

// A second X client that types like a user, through XTest, for the tests
// that need a real X server (they link x11 and xtst themselves).

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <functional>
#include <vector>

namespace tt::test {

class X11Typist {
public:
    X11Typist() : display_(XOpenDisplay(nullptr)) {}
    ~X11Typist()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    X11Typist(const X11Typist&) = delete;
    X11Typist& operator=(const X11Typist&) = delete;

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
inline bool waitForX11(const std::function<bool()>& done, int milliseconds = 20000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

} // namespace tt::test
