#pragma once

#include "app/shell/instance_forwarding.h"

#include <QString>
#include <QStringList>
#include <optional>

class QApplication;

namespace tt::shell {

// What the program was started with, read before any Qt object exists.
struct LaunchArguments {
    // Arguments that look like URLs ("scheme:…"), in order. The desktop
    // entry passes a callback URL this way; nothing is read as a file.
    QStringList urls;
    // The launcher's activation token (Wayland) or startup-notification
    // id (X11), if any.
    QString startupToken;
    // "--capture": capture the selection in front, as the global shortcut
    // does. A desktop without global shortcuts binds a key to this command.
    bool capture = false;

    static LaunchArguments parse(int argc, const char* const* argv);
    ForwardRequest forwardRequest() const
    {
        return {urls, startupToken, capture ? QStringLiteral("capture") : QString()};
    }
};

// The one line to print when there is no X display to run on; none when
// there is one (or when Qt is told to use another platform, as tests do).
std::optional<QString> missingDisplay();

// Under Wayland with XWayland the program runs on the X11 platform: the key
// grab, the active-window tracking and synthetic input are X11 facilities.
void preferX11Platform();

// Names, desktop entry, a light look whatever the desktop theme, and
// closing the last window never quits.
void configureApplication(QApplication& application);

// SIGTERM and SIGINT (a session ending, a service manager, Ctrl+C in a
// terminal) quit the application through its event loop, so that it shuts
// down as from the tray's Quit: the local backend stopped, the lock let go.
void quitOnTerminationSignals(QApplication& application);

} // namespace tt::shell
