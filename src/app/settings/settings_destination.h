#pragma once

namespace tt {

// The part of the settings window to bring into view when it opens; none
// (an empty optional) opens it at the top.
enum class SettingsDestination { aiAssistance };

} // namespace tt
