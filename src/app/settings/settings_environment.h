#pragma once

#include "app/hotkey/shortcut_mechanism.h"
#include "app/settings/build_version.h"
#include "platform/desktop_command.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace tt {

// What the settings window needs of the desktop besides the application
// model; the composition root gives the program's own
// (shell::programSettingsEnvironment). An empty member does nothing on this
// computer: no link opens, no folder is chosen, no settings program is found
// or started, no licences file is there, the shortcut reads as a key grab;
// the version is the build's.
struct SettingsEnvironment {
    std::function<void(const QUrl&)> openURL;
    // The chosen folder's path, or none when the user cancelled.
    std::function<std::optional<QString>(const QString& title, const QString& startFolder)> chooseFolder;
    std::function<std::optional<platform::DesktopCommand>()> findAccessibilitySettings;
    std::function<void(const platform::DesktopCommand&)> startProgram;
    // The path of "THIRD_PARTY_NOTICES.txt"; empty when it is not installed.
    std::function<QString()> licencesFile;
    std::optional<BuildVersion> buildVersion;
    // How the shortcut reaches the program here, and the command a desktop
    // binding runs.
    std::function<ShortcutMechanism()> shortcutMechanism;
    std::function<QString()> captureCommand;
    // XDG_CURRENT_DESKTOP of the session ("KDE", "ubuntu:GNOME", "sway"):
    // whose steps to bind the command the window gives.
    std::function<QString()> desktop;
    // The desktop's own custom shortcuts, where the settings window may add
    // the capture command for the user (GNOME without a shortcut portal);
    // none by default.
    std::shared_ptr<platform::DesktopShortcutSettings> desktopShortcuts;

    // The same with every empty member filled in as above.
    SettingsEnvironment completed() const;
};

} // namespace tt
