#pragma once

#include "platform/hot_key_grabber.h"
#include "platform/wayland/deferred_hot_key_grabber.h"

#include <functional>
#include <memory>

namespace tt::platform {

// The capture shortcut of a Wayland session, reached two ways at once: the
// X11 key grab, which catches the key over XWayland windows (TackTrove's
// own among them) whatever the desktop offers, and the desktop's shortcut
// portal, which catches it everywhere once the desktop has bound it. The
// portal part waits for the session to say whether it has the portal; a
// grab is answered by the key grab until the portal has bound the shortcut.
class WaylandHotKeyGrabber final : public HotKeyGrabber {
public:
    // `portalBinding` hears every answer of the portal: bound or not.
    WaylandHotKeyGrabber(std::unique_ptr<HotKeyGrabber> keyGrab, std::function<void(bool bound)> portalBinding);
    ~WaylandHotKeyGrabber() override;

    // Where the portal's grabber goes once the session knows it has one;
    // without a portal it is never decided and binds nothing.
    DeferredHotKeyGrabber& portal() { return portal_; }
    std::weak_ptr<DeferredHotKeyGrabber* const> portalHandle() const { return portal_.handle(); }

    HotKeyGrabResult grab(const GlobalShortcut& shortcut) override;
    void release(const GlobalShortcut& shortcut) override;
    bool configure() override;
    QString takeActivationToken() override;
    std::optional<GlobalShortcut> desktopShortcut() const override;

private:
    std::unique_ptr<HotKeyGrabber> keyGrab_;
    DeferredHotKeyGrabber portal_;
    std::function<void(bool)> portalBinding_;
    bool portalBound_ = false;
};

} // namespace tt::platform
