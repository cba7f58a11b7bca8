#pragma once

#include "core/models/global_shortcut.h"

#include <QDBusConnection>
#include <QString>

#include <optional>

namespace tt::platform {

// Whether a portal's trigger description ("Ctrl+Alt+C", "Meta+Ctrl+K")
// names the keys of `shortcut`, whatever order and case the desktop writes
// the modifiers in.
bool describesShortcut(const QString& triggerDescription, const GlobalShortcut& shortcut);

// The shortcut a portal's trigger description names ("Meta+Ctrl+K",
// "Ctrl+Alt+Space"; of several keys, the first), where its key is one a
// shortcut can be given and it has no modifier a shortcut cannot have;
// none otherwise.
std::optional<GlobalShortcut> shortcutDescribed(const QString& triggerDescription);

// Plasma 5.27's portal files a session's shortcuts in KDE's global
// shortcuts under a component named after the session and, for a session
// opened again, keeps the key stored there over the one asked for: a
// change made in the program would never reach the desktop. KDE's global
// shortcuts service takes the new key for that stored shortcut directly.
// True once the service holds exactly `shortcut` for it; false where there
// is no such service or shortcut, or it refused.
bool setKdeShortcutKeys(const QDBusConnection& bus, const QString& component, const QString& shortcutId,
                        const QString& description, const GlobalShortcut& shortcut);

} // namespace tt::platform
