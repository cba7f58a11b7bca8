#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace tt::platform {

// Asks the window manager to activate one of our own top-level windows
// (_NET_ACTIVE_WINDOW, sent on the user's behalf so that focus-stealing
// prevention lets it through). False without an X display.
// With `startupId`, the window is first tied to the launch that token names.
bool requestX11WindowActivation(quint64 window, const QByteArray& startupId = {});

} // namespace tt::platform
