/*
 * Chooses the command that opens the desktop's accessibility settings. A table ties desktop names
 * to programs, commandFor() turns a row into a command if its program is installed, and the search
 * tries the running desktop's rows before the whole table. The result is meant for
 * startDetached().
 */
#include "platform/accessibility/desktop_accessibility_settings.h"

#include <QProcess>
#include <QStandardPaths>

#include <array>

namespace tt::platform {

namespace {

struct KnownSettings {
    const char* desktop; // as XDG_CURRENT_DESKTOP names it
    const char* program;
    std::array<const char*, 1> argument; // the accessibility page, or empty
};

// Each desktop's own settings program and its accessibility page.
constexpr std::array<KnownSettings, 6> kKnownSettings{{
    {"GNOME", "gnome-control-center", {"universal-access"}},
    {"KDE", "systemsettings", {"kcm_access"}},
    {"XFCE", "xfce4-accessibility-settings", {""}},
    {"MATE", "mate-at-properties", {""}},
    {"X-Cinnamon", "cinnamon-settings", {"universal-access"}},
    {"Unity", "unity-control-center", {"universal-access"}},
}};

std::optional<DesktopCommand> commandFor(const KnownSettings& known, const QStringList& searchPaths)
{
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(known.program), searchPaths);
    if (path.isEmpty())
        return std::nullopt;
    DesktopCommand command{path, {}};
    // An empty string must not be appended, as the program would receive it as a real, empty
    // argument.
    if (*known.argument[0] != '\0')
        command.arguments << QString::fromLatin1(known.argument[0]);
    return command;
}

} // namespace

std::optional<DesktopCommand> findAccessibilitySettings(const QStringList& currentDesktops,
                                                        const QStringList& searchPaths)
{
    // The variable can hold several names: of "ubuntu:GNOME", "ubuntu" matches no row and "GNOME"
    // selects the first.
    for (const QString& desktop : currentDesktops) {
        for (const auto& known : kKnownSettings) {
            if (desktop.compare(QLatin1String(known.desktop), Qt::CaseInsensitive) == 0) {
                if (auto command = commandFor(known, searchPaths))
                    return command;
            }
        }
    }
    // Reached for an unknown desktop or one whose program is missing; table order then decides.
    for (const auto& known : kKnownSettings) {
        if (auto command = commandFor(known, searchPaths))
            return command;
    }
    return std::nullopt;
}

std::optional<DesktopCommand> findAccessibilitySettings()
{
    const QStringList desktops =
        qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // Leaves searchPaths empty, which makes findExecutable() search PATH.
    return findAccessibilitySettings(desktops);
}

bool startDetached(const DesktopCommand& command)
{
    return QProcess::startDetached(command.program, command.arguments);
}

} // namespace tt::platform
