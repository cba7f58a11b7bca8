#pragma once

#include "core/models/global_shortcut.h"

#include <functional>
#include <optional>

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

    // Opens the desktop's own editor for the shortcut, where the desktop
    // binds it and has one; false otherwise.
    virtual bool configure() { return false; }
    // The desktop's activation token of the press being handled, for the
    // window the press brings up; empty when it gave none.
    virtual QString takeActivationToken() { return {}; }
    // Where the desktop binds the shortcut itself: the keys it binds now,
    // which it or its user may have chosen over the ones asked for; none
    // while it binds nothing or keys the program cannot name.
    virtual std::optional<GlobalShortcut> desktopShortcut() const { return std::nullopt; }

    void setPressHandler(std::function<void()> handler) { pressHandler_ = std::move(handler); }
    // Where the desktop binds the shortcut itself it answers later: bound
    // or not, with a sentence for the user.
    void setBindingHandler(std::function<void(bool bound, const QString& description)> handler)
    {
        bindingHandler_ = std::move(handler);
    }

protected:
    HotKeyGrabber() = default;
    void reportPress()
    {
        if (pressHandler_)
            pressHandler_();
    }
    void reportBinding(bool bound, const QString& description)
    {
        if (bindingHandler_)
            bindingHandler_(bound, description);
    }

private:
    std::function<void()> pressHandler_;
    std::function<void(bool, const QString&)> bindingHandler_;
};

// What a session without global grabs has (Wayland without XWayland, an X
// display that cannot be opened): every grab is refused as unavailable, so
// the settings window can say why.
class UnavailableHotKeyGrabber final : public HotKeyGrabber {
public:
    HotKeyGrabResult grab(const GlobalShortcut&) override { return HotKeyGrabResult::unavailable; }
    void release(const GlobalShortcut&) override {}
};

} // namespace tt
