#pragma once

#include "core/models/global_shortcut.h"
#include "platform/desktop_platform.h"

#include <QString>

#include <optional>

namespace tt::platform {

// GNOME's name for a key combination in its settings: "<Control><Alt>c".
QString gnomeBinding(const GlobalShortcut& shortcut);

// The custom keyboard shortcuts of GNOME's settings daemon, read and
// written through the desktop's settings store: where GNOME has no
// shortcut portal (before 48), a shortcut the user keeps in the desktop's
// own settings is how a key reaches the program over native windows.
class GnomeCustomShortcuts final : public DesktopShortcutSettings {
public:
    // True when the desktop's settings know GNOME's custom shortcuts.
    static bool isAvailable();

    QString desktopName() const override { return QStringLiteral("GNOME"); }
    QString binding(const GlobalShortcut& shortcut) const override { return gnomeBinding(shortcut); }
    std::optional<CustomShortcut> find(const QString& command) const override;
    std::optional<CustomShortcut> save(const CustomShortcut& shortcut) override;
};

} // namespace tt::platform
