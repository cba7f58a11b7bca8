#include "platform/desktop_platform.h"

#include "platform/wayland/wayland_desktop_platform.h"
#include "platform/x11/x11_desktop_platform.h"

namespace tt::platform {

DesktopSession DesktopSession::detect(const QProcessEnvironment& environment)
{
    DesktopSession session;
    session.desktop = environment.value(QStringLiteral("XDG_CURRENT_DESKTOP"));
    const QString type = environment.value(QStringLiteral("XDG_SESSION_TYPE"));
    const bool wayland = type.isEmpty() ? !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty()
                                        : type == QLatin1String("wayland");
    session.kind = wayland ? SessionKind::wayland : SessionKind::x11;
    return session;
}

std::unique_ptr<DesktopPlatform> makeDesktopPlatform(const DesktopSession& session)
{
    if (session.kind == SessionKind::wayland)
        return std::make_unique<WaylandDesktopPlatform>(session);
    return std::make_unique<X11DesktopPlatform>(session);
}

} // namespace tt::platform
