#pragma once

#include <QString>

namespace tt {

// The user's data folder ($XDG_DATA_HOME, usually ~/.local/share), or the
// temporary folder when the system names none. The stores put their own
// folders inside it.
QString applicationSupportFolder();

} // namespace tt
