/*
 * Builds the texts that let a user bind the capture shortcut in the desktop's own settings.
 * captureCommand() makes the command line, and desktopBindingSteps() takes it, with the shortcut
 * and the desktop's name, and words the steps for that desktop. Nothing is stored, and no setting
 * is changed here.
 */
#include "app/hotkey/shortcut_mechanism.h"

namespace tt {

QString captureCommand(const QString& programPath)
{
    // "/opt/app/tool" gives "/opt/app/tool --capture"; "/opt/my app/tool" is quoted first, so that
    // the space does not split the path into two arguments.
    const QString program = programPath.contains(QLatin1Char(' ')) ? QLatin1Char('"') + programPath + QLatin1Char('"')
                                                                    : programPath;
    return program + QStringLiteral(" --capture");
}

} // namespace tt

namespace tt {

namespace {

bool isDesktop(const QString& desktops, const char* name)
{
    // Whole entries are compared, so "ubuntu:GNOME" matches "gnome" but "GNOME-Classic" does not.
    return desktops.split(QLatin1Char(':')).contains(QLatin1String(name), Qt::CaseInsensitive);
}

// The key as compositors' configurations name it: "c", "space".
QString keyName(const GlobalShortcut& shortcut)
{
    return shortcut.keyLabel.toLower();
}

} // namespace

QString desktopBindingSteps(const QString& desktop, const GlobalShortcut& shortcut, const QString& command)
{
    // The tests below run in order and the first match wins when several desktops are listed.
    const QString keys = shortcut.displayName();
    if (isDesktop(desktop, "KDE"))
        return QStringLiteral("In Plasma's settings, open Shortcuts and add a new custom command; paste the command above, "
                              "then give it %1.")
            .arg(keys);
    if (isDesktop(desktop, "GNOME") || isDesktop(desktop, "Unity"))
        return QStringLiteral("In Settings, open Keyboard, then View and Customise Shortcuts, then Custom Shortcuts; "
                              "press +, name it Trove It, paste the command above and set %1.")
            .arg(keys);
    // Ctrl with Shift and the key C gives "bindsym Ctrl+Shift+c exec ...".
    if (isDesktop(desktop, "sway")) {
        QStringList parts;
        if (shortcut.command)
            parts << QStringLiteral("Ctrl");
        if (shortcut.option)
            parts << QStringLiteral("Mod1");
        if (shortcut.shift)
            parts << QStringLiteral("Shift");
        if (shortcut.control)
            parts << QStringLiteral("Mod4");
        parts << keyName(shortcut);
        return QStringLiteral("Add this line to sway's configuration (~/.config/sway/config), then reload sway:\n"
                              "bindsym %1 exec %2")
            .arg(parts.join(QLatin1Char('+')), command);
    }
    // Modifiers are joined by spaces inside one comma-separated field, as in "bind = CTRL SHIFT,
    // C, exec, ...".
    if (isDesktop(desktop, "Hyprland")) {
        QStringList modifiers;
        if (shortcut.command)
            modifiers << QStringLiteral("CTRL");
        if (shortcut.option)
            modifiers << QStringLiteral("ALT");
        if (shortcut.shift)
            modifiers << QStringLiteral("SHIFT");
        if (shortcut.control)
            modifiers << QStringLiteral("SUPER");
        return QStringLiteral("Add this line to Hyprland's configuration (~/.config/hypr/hyprland.conf):\n"
                              "bind = %1, %2, exec, %3")
            .arg(modifiers.join(QLatin1Char(' ')), shortcut.keyLabel.toUpper(), command);
    }
    // An empty or unlisted desktop name ends here.
    return QStringLiteral("In your desktop's keyboard settings, add a shortcut that runs the command above and give "
                          "it %1.")
        .arg(keys);
}

} // namespace tt
