#pragma once

#include "core/models/global_shortcut.h"
#include "platform/desktop_platform.h"

#include <QString>

namespace tt {

using platform::ShortcutMechanism;

// The command a desktop's key binding runs: the program with "--capture",
// its path quoted when it holds a space.
QString captureCommand(const QString& programPath);

// How a user of `desktop` (XDG_CURRENT_DESKTOP) binds `shortcut` to
// `command` in the desktop's own settings, in that desktop's words.
QString desktopBindingSteps(const QString& desktop, const GlobalShortcut& shortcut, const QString& command);

} // namespace tt
