#pragma once

#include <QtGlobal>

namespace tt::platform {

// Asks the window manager (_NET_ACTIVE_WINDOW) to activate the top-most
// managed window whose _NET_WM_PID is the process. False when there is no X
// display or the process has no such window (it is not running any more).
bool activateX11WindowOfProcess(qint32 processIdentifier);

} // namespace tt::platform
