#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace tt {

// How the capture shortcut reaches the program on this desktop.
enum class ShortcutMechanism {
    // An X11 session: the program grabs the key on the root window itself.
    keyGrab,
    // A Wayland session: no program may watch the keyboard of other
    // applications' windows (the key grab reaches only X11 windows under
    // XWayland), so a key bound in the desktop's own settings runs the
    // capture command.
    desktopBinding,
};

// Decided from the session the program was started in.
ShortcutMechanism shortcutMechanismFor(const QProcessEnvironment& environment);

// The command a desktop's key binding runs: the program with "--capture",
// its path quoted when it holds a space.
QString captureCommand(const QString& programPath);

} // namespace tt
