#pragma once

#include "app/hotkey/global_shortcut.h"

#include <functional>
#include <memory>

namespace tt {

enum class HotKeyGrabResult {
    grabbed,
    inUse,          // another client holds the combination
    unsupportedKey, // the key does not exist on this keyboard or server
    unavailable,    // no display server that supports global grabs
};

// The system's global key grab: holds the combinations it is given and
// reports each press of any of them. A new combination is grabbed while the
// old one is still held, so that a refused change never leaves the user
// without a working shortcut. Main thread only.
class HotKeyGrabber {
public:
    virtual ~HotKeyGrabber() = default;

    // Grabs `shortcut` in addition to what is held; grabbing a held
    // combination again changes nothing.
    virtual HotKeyGrabResult grab(const GlobalShortcut& shortcut) = 0;
    // Gives the combination back; nothing happens when it is not held.
    virtual void release(const GlobalShortcut& shortcut) = 0;

    void setPressHandler(std::function<void()> handler) { pressHandler_ = std::move(handler); }

protected:
    HotKeyGrabber() = default;
    void reportPress()
    {
        if (pressHandler_)
            pressHandler_();
    }

private:
    std::function<void()> pressHandler_;
};

// The X11 grabber when an X display can be opened, otherwise one that
// refuses every grab (a Wayland session without X has no global grabs).
std::unique_ptr<HotKeyGrabber> makeHotKeyGrabber();

} // namespace tt
