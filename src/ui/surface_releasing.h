#pragma once

#include <QHideEvent>
#include <QTimer>

namespace tt {

// Gives the memory freed by a window put away back to the system on a later
// turn of the event loop (the allocator keeps it otherwise).
void releaseFreedMemory();

// A top-level window that hands its native window back to the window system
// once the program or the user put it away (closed or hidden; minimised is
// still the user's): its backing store alone is the window's size in shared
// memory, kept for a window nobody sees. Showing it again makes a new one.
// What the window let go of goes back to the system.
template <typename Window>
class SurfaceReleasing : public Window {
public:
    using Window::Window;
    // Put away while the window is still whole: the views it holds hear of
    // the hide and may make or drop widgets then. Qt's own teardown would
    // hide them only once the window is half gone.
    ~SurfaceReleasing() override { this->hide(); }

protected:
    void hideEvent(QHideEvent* event) override
    {
        Window::hideEvent(event);
        if (event->spontaneous())
            return;
        // After the hide has run its course, and only if nothing showed the
        // window again meanwhile.
        QTimer::singleShot(0, this, [this] {
            if (this->isVisible())
                return;
            surfaceReleased();
            this->destroy();
            releaseFreedMemory();
        });
    }

    // What the window lets go of with its surface.
    virtual void surfaceReleased() {}
};

} // namespace tt
