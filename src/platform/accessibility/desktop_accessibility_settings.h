#pragma once

#include "platform/desktop_command.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tt::platform {

// The desktop's accessibility settings: the first installed of the known
// settings programs, those of the running desktop (XDG_CURRENT_DESKTOP)
// first. None when no such program is installed. `searchPaths` replaces PATH
// when given.
std::optional<DesktopCommand> findAccessibilitySettings(const QStringList& currentDesktops,
                                                        const QStringList& searchPaths = {});
// The same for this session.
std::optional<DesktopCommand> findAccessibilitySettings();

// Starts the program on its own; false when it could not be started.
bool startDetached(const DesktopCommand& command);

} // namespace tt::platform
