/*
 * Turns a session into its platform object, owned by the caller; any kind other than Wayland gets
 * the X11 implementation.
 */
#include "platform/factory/desktop_platform_factory.h"

#include "platform/wayland/wayland_desktop_platform.h"
#include "platform/x11/x11_desktop_platform.h"

namespace tt::platform {

std::unique_ptr<DesktopPlatform> makeDesktopPlatform(const DesktopSession& session)
{
    if (session.kind == SessionKind::wayland)
        return std::make_unique<WaylandDesktopPlatform>(session);
    return std::make_unique<X11DesktopPlatform>(session);
}

} // namespace tt::platform
