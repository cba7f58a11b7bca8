#pragma once

#include "core/models/global_shortcut.h"

#include <QDBusConnection>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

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

// What the portal of Plasma 5.27 says it bound is only the key it asked
// KDE's global shortcuts for: where another component holds that key, the
// service gives the session's shortcut none, and the portal still names
// it. These ask the service itself, where it runs (in KWin, on Plasma);
// they never start it.

// The keys KDE's global shortcuts hold for `component`'s shortcut now, as
// KDE writes them ("Ctrl+Alt+C", "Meta+Ctrl+K"; of several, the first);
// empty when it holds none; none where the service does not answer.
std::optional<QString> kdeShortcutKeys(const QDBusConnection& bus, const QString& component, const QString& shortcutId,
                                       const QString& description);

// Who holds `shortcut`'s keys in KDE's global shortcuts, as its settings
// name them ("Notes (Take Note)"); empty when nobody does, the key cannot
// be named, or the service does not answer.
QString kdeShortcutHolder(const QDBusConnection& bus, const GlobalShortcut& shortcut);

// Removes the groups of KDE's global shortcuts whose name matches `names`
// and that no running program has registered: what is left of them holds
// keys no press reaches. Their names, of those removed.
QStringList removeUnusedKdeComponents(const QDBusConnection& bus, const QRegularExpression& names);

} // namespace tt::platform
