/*
 * Starts the accessibility settings as a detached process, on Wayland sessions only, and makes a
 * URL opener on any session.
 */
#include "platform/accessibility/desktop_accessibility_settings.h"
#include "platform/desktop_platform.h"

void openSettings(const QProcessEnvironment& environment)
{
    if (platform::DesktopSession::detect(environment).kind == platform::SessionKind::wayland)
        platform::startDetached(platform::findAccessibilitySettings().value());
    auto opener = std::make_shared<DesktopUrlOpener>();
}
