#pragma once

#include "platform/hot_key_grabber.h"

#include <QtGlobal>
#include <memory>

namespace tt {

// XGrabKey on the root window over a connection of its own, read through a
// socket notifier, so it works whichever Qt platform plugin runs. Each grab
// also covers the NumLock and CapsLock variants, so a lit lock key does not
// disable the shortcut. Several combinations may be held at once (briefly,
// while the shortcut changes); a press of any of them is reported.
class X11HotKeyGrabber final : public HotKeyGrabber {
public:
    // Null when no X display can be opened.
    static std::unique_ptr<X11HotKeyGrabber> open();
    ~X11HotKeyGrabber() override;

    HotKeyGrabResult grab(const GlobalShortcut& shortcut) override;
    void release(const GlobalShortcut& shortcut) override;

    // The X key symbol for an Apple virtual key code; 0 when it has none.
    static quint32 keySymForKeyCode(quint32 keyCode);

private:
    struct Private;
    explicit X11HotKeyGrabber(std::unique_ptr<Private> d);
    void readEvents();

    std::unique_ptr<Private> d_;
};

} // namespace tt
