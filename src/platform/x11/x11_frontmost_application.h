#pragma once

#include "core/selection/platform_services.h"

struct _XDisplay;

namespace tt::platform {

struct KnownApplication {
    QString name;
    QString bundleIdentifier;
};

// The application identifiers the capture logic knows, by X window class
// (compared without case); nothing for other classes.
std::optional<KnownApplication> knownApplication(const QString& windowClass);
// The application a window belongs to: by the first of its class names (X
// class and instance, or a Wayland application id and command name) that
// the table knows, else the desktop mail client that its names or its
// process's executable tell.
std::optional<KnownApplication> recognisedApplication(const QStringList& windowNames, qint32 processIdentifier);

// The application of a top-level window: its _NET_WM_PID (else the X
// server's record of its client) and WM_CLASS. Windows of unknown classes
// keep their class as identifier; the name is the desktop entry's, else the
// known name or the class.
selection::RunningApplication applicationOfWindow(_XDisplay* display, unsigned long window);

// The application of the active window (_NET_ACTIVE_WINDOW, else the window
// with the keyboard focus).
class X11FrontmostApplication final : public selection::FrontmostApplication {
public:
    std::optional<selection::RunningApplication> frontmostApplication() const override;
};

} // namespace tt::platform
