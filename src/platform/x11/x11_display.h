#pragma once

#include <QByteArray>

namespace tt::platform {

// Whether a connection to the named X display (DISPLAY's form, ":0") can be
// made now; the connection is closed again at once. For the check at start,
// before any toolkit object exists, that tells a missing XWayland apart from
// a display that refuses us.
bool canOpenX11Display(const QByteArray& displayName);

} // namespace tt::platform
