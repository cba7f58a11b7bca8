#pragma once

#include "core/models/global_shortcut.h"
#include "platform/desktop_platform.h"

#include <QProcessEnvironment>
#include <QString>

namespace tt {

using platform::ShortcutMechanism;

// What the session alone says, before asking the desktop whether it has
// the shortcut portal: a key grab on X11, a desktop binding on Wayland.
ShortcutMechanism shortcutMechanismFor(const QProcessEnvironment& environment);

// The command a desktop's key binding runs: the program with "--capture",
// its path quoted when it holds a space.
QString captureCommand(const QString& programPath);

// How a user of `desktop` (XDG_CURRENT_DESKTOP) binds `shortcut` to
// `command` in the desktop's own settings, in that desktop's words.
QString desktopBindingSteps(const QString& desktop, const GlobalShortcut& shortcut, const QString& command);

} // namespace tt
