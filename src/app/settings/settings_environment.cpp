/*
 * Gives the settings window an environment whose functions can be called without a test, since
 * calling an empty std::function throws. It fills a copy, so the original keeps its empty members.
 */
#include "app/settings/settings_environment.h"

namespace tt {

SettingsEnvironment SettingsEnvironment::completed() const
{
    SettingsEnvironment result = *this;
    if (!result.openURL)
        result.openURL = [](const QUrl&) {};
    if (!result.chooseFolder)
        result.chooseFolder = [](const QString&, const QString&) -> std::optional<QString> { return std::nullopt; };
    if (!result.findAccessibilitySettings)
        result.findAccessibilitySettings = []() -> std::optional<platform::DesktopCommand> { return std::nullopt; };
    if (!result.startProgram)
        result.startProgram = [](const platform::DesktopCommand&) {};
    if (!result.licencesFile)
        result.licencesFile = [] { return QString(); };
    if (!result.buildVersion)
        result.buildVersion = BuildVersion::current();
    if (!result.shortcutMechanism)
        result.shortcutMechanism = [] { return ShortcutMechanism::keyGrab; };
    if (!result.desktop)
        result.desktop = [] { return QString(); };
    if (!result.captureCommand)
        result.captureCommand = [] { return QString(); };
    // desktopShortcuts is handed on as it came and may still be null, so its users have to test
    // it.
    return result;
}

} // namespace tt
