#pragma once

#include "platform/desktop_platform.h"

#include <memory>

namespace tt::platform {

// The platform for the session. X11 sessions and Wayland sessions (through
// XWayland, where the program runs on Qt's xcb plugin) get the X11 one.
// This is the only place that knows every desktop's folder: the folders
// themselves build on the interfaces above them and never on each other's
// choice.
std::unique_ptr<DesktopPlatform> makeDesktopPlatform(const DesktopSession& session);

} // namespace tt::platform
