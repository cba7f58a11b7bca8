/*
 * Describes the session from the environment passed in, reducing its type to Wayland or X11.
 */
#include "platform/desktop_platform.h"

namespace tt::platform {

DesktopSession DesktopSession::detect(const QProcessEnvironment& environment)
{
    DesktopSession session;
    session.desktop = environment.value(QStringLiteral("XDG_CURRENT_DESKTOP"));
    const QString type = environment.value(QStringLiteral("XDG_SESSION_TYPE"));
    // With the type "tty" the session counts as X11, even when WAYLAND_DISPLAY is set.
    const bool wayland = type.isEmpty() ? !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty()
                                        : type == QLatin1String("wayland");
    session.kind = wayland ? SessionKind::wayland : SessionKind::x11;
    return session;
}

} // namespace tt::platform
