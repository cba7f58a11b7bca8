#include "platform/wayland/wayland_hot_key_grabber.h"

namespace tt::platform {

WaylandHotKeyGrabber::WaylandHotKeyGrabber(std::unique_ptr<HotKeyGrabber> keyGrab,
                                           std::function<void(bool bound)> portalBinding)
    : keyGrab_(std::move(keyGrab)), portalBinding_(std::move(portalBinding))
{
    keyGrab_->setPressHandler([this] { reportPress(); });
    portal_.setPressHandler([this] { reportPress(); });
    portal_.setBindingHandler([this](bool bound, const QString& description) {
        portalBound_ = bound;
        if (portalBinding_)
            portalBinding_(bound);
        reportBinding(bound, description);
    });
}

WaylandHotKeyGrabber::~WaylandHotKeyGrabber()
{
    keyGrab_->setPressHandler({});
    portal_.setPressHandler({});
    portal_.setBindingHandler({});
}

HotKeyGrabResult WaylandHotKeyGrabber::grab(const GlobalShortcut& shortcut)
{
    // Both always: the key grab keeps serving X11 windows wherever the
    // portal binds, and is what is left when the portal refuses.
    const HotKeyGrabResult keyGrab = keyGrab_->grab(shortcut);
    portal_.grab(shortcut);
    // Without an X display only the portal can bind: its answer comes later.
    if (portalBound_ || keyGrab == HotKeyGrabResult::grabbed || keyGrab == HotKeyGrabResult::unavailable)
        return HotKeyGrabResult::grabbed;
    // Refused: the caller keeps the shortcut it had, so the portal must too.
    portal_.release(shortcut);
    return keyGrab;
}

void WaylandHotKeyGrabber::release(const GlobalShortcut& shortcut)
{
    keyGrab_->release(shortcut);
    portal_.release(shortcut);
}

bool WaylandHotKeyGrabber::configure()
{
    return portal_.configure();
}

std::optional<GlobalShortcut> WaylandHotKeyGrabber::desktopShortcut() const
{
    return portalBound_ ? portal_.desktopShortcut() : std::nullopt;
}

QString WaylandHotKeyGrabber::takeActivationToken()
{
    return portal_.takeActivationToken();
}

} // namespace tt::platform
