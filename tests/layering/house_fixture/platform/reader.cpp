// The platform reaches the desktop, but the program's clock is the root's.
#include "platform/x11/x11_windows.h"

struct Reader {
    SystemMonotonicClock clock;
    std::unique_ptr<DesktopEntries> entries{new DesktopEntries(folders)};
    bool found = platform::startDetached(command);
};
