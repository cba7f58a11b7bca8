#pragma once

#include <chrono>
#include <cstdlib>
#include <thread>

namespace tt::test {

// The tests share one X server with the applications they start; under load
// it can turn a new client away for a moment, and the xcb platform aborts
// on the first refusal. Waits, up to a minute, until the display accepts a
// client; false when it never does.
inline bool waitForDisplay()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        if (std::system("xdpyinfo >/dev/null 2>&1") == 0) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

} // namespace tt::test
