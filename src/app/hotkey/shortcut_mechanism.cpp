#include "app/hotkey/shortcut_mechanism.h"

namespace tt {

ShortcutMechanism shortcutMechanismFor(const QProcessEnvironment& environment)
{
    const QString session = environment.value(QStringLiteral("XDG_SESSION_TYPE"));
    if (session == QLatin1String("wayland"))
        return ShortcutMechanism::desktopBinding;
    if (session.isEmpty() && !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty())
        return ShortcutMechanism::desktopBinding;
    return ShortcutMechanism::keyGrab;
}

QString captureCommand(const QString& programPath)
{
    const QString program = programPath.contains(QLatin1Char(' ')) ? QLatin1Char('"') + programPath + QLatin1Char('"')
                                                                    : programPath;
    return program + QStringLiteral(" --capture");
}

} // namespace tt
