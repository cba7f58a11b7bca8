#pragma once

#include "core/selection/accessibility.h"

namespace tt::platform {

// The accessible trees of running applications over AT-SPI 2. The attribute
// names of the selection logic are mapped onto AT-SPI: roles (a web document
// is "AXWebArea", an entry "AXTextField"), name and description, the text
// and its selection, component extents, document and link addresses. Calls
// block; make them off the main thread, one at a time.
class AtspiAccessibility final : public ax::Accessibility {
public:
    AtspiAccessibility();

    // Call in main() before the QGuiApplication is made. AT-SPI attaches its
    // connections to applications to GLib's default main context; Qt's main
    // thread, when it runs that context, takes the replies meant for the
    // thread that reads, and every read then waits out its whole time-out
    // (seconds instead of milliseconds). Qt then runs its own event loop.
    static void prepareProcess();

    // True when the accessibility bus answers: AT-SPI has no per-process
    // permission, only a bus that is running or not.
    bool isProcessTrusted() const override;
    ax::ElementRef applicationElement(qint32 processIdentifier) const override;

private:
    bool initialized_ = false;
};

} // namespace tt::platform
