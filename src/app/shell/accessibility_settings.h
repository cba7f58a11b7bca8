#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace tt::shell {

// A desktop's accessibility settings panel, as a program and its arguments.
struct SettingsPanelCommand {
    QString program;
    QStringList arguments;
};

// The first accessibility settings panel installed here (GNOME, KDE, Xfce,
// MATE, Cinnamon), looked up on PATH; none when the desktop has none.
std::optional<SettingsPanelCommand> findAccessibilitySettings();

// Starts it detached; false when there is none or it would not start.
bool openAccessibilitySettings();

} // namespace tt::shell
