/*
 * Finds a desktop accessibility panel that is installed here and starts it as a process that
 * outlives this one. Both functions search anew at each call, so a panel installed while the
 * program runs is found the next time.
 */
#include "app/shell/accessibility_settings.h"

#include <QProcess>
#include <QStandardPaths>

namespace tt::shell {

std::optional<SettingsPanelCommand> findAccessibilitySettings()
{
    static const SettingsPanelCommand candidates[] = {
        {QStringLiteral("gnome-control-center"), {QStringLiteral("universal-access")}},
        {QStringLiteral("systemsettings"), {QStringLiteral("kcm_access")}},
        {QStringLiteral("xfce4-accessibility-settings"), {}},
        {QStringLiteral("mate-at-properties"), {}},
        {QStringLiteral("cinnamon-settings"), {QStringLiteral("universal-access")}},
    };
    // The order decides when several panels are installed: with both gnome-control-center and
    // systemsettings on PATH, the first is returned, whichever desktop is running.
    for (const SettingsPanelCommand& candidate : candidates) {
        const QString path = QStandardPaths::findExecutable(candidate.program);
        if (!path.isEmpty())
            return SettingsPanelCommand{path, candidate.arguments};
    }
    return std::nullopt;
}

bool openAccessibilitySettings()
{
    const auto command = findAccessibilitySettings();
    return command && QProcess::startDetached(command->program, command->arguments);
}

} // namespace tt::shell
