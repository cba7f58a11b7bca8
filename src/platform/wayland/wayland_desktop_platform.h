#pragma once

#include "platform/x11/x11_desktop_platform.h"

#include <memory>
#include <optional>

namespace tt::platform {

class WaylandActiveApplication;

// A Wayland session. The program itself runs through XWayland (see
// docs/architecture.md), so everything X11 windows need stays X11's; what
// native windows need comes from the desktop's services instead: the
// shortcut from the shortcut portal (or a key the user binds in the
// desktop's settings), the application in front from the accessibility
// bus, and on GNOME the desktop's own custom shortcuts.
class WaylandDesktopPlatform final : public X11DesktopPlatform {
public:
    explicit WaylandDesktopPlatform(DesktopSession session);
    ~WaylandDesktopPlatform() override;

    ShortcutMechanism shortcutMechanism() const override;
    std::unique_ptr<HotKeyGrabber> makeHotKeyGrabber() override;
    std::unique_ptr<selection::FrontmostApplication> makeFrontmostApplication() override;
    std::unique_ptr<ActiveApplicationWatcher> makeActiveApplicationWatcher() override;
    std::unique_ptr<DesktopShortcutSettings> makeDesktopShortcutSettings() override;

private:
    std::shared_ptr<WaylandActiveApplication> activeApplication();

    // Asked once: whether the session bus has the shortcut portal.
    mutable std::optional<bool> hasPortal_;
    std::shared_ptr<WaylandActiveApplication> active_;
};

} // namespace tt::platform
