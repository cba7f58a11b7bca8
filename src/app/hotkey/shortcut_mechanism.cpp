#include "app/hotkey/shortcut_mechanism.h"

#include "platform/desktop_platform.h"

namespace tt {

ShortcutMechanism shortcutMechanismFor(const QProcessEnvironment& environment)
{
    return platform::DesktopSession::detect(environment).kind == platform::SessionKind::wayland
               ? ShortcutMechanism::desktopBinding
               : ShortcutMechanism::keyGrab;
}

QString captureCommand(const QString& programPath)
{
    const QString program = programPath.contains(QLatin1Char(' ')) ? QLatin1Char('"') + programPath + QLatin1Char('"')
                                                                    : programPath;
    return program + QStringLiteral(" --capture");
}

} // namespace tt
