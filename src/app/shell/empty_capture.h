#pragma once

#include "core/models/capture_preparation.h"
#include "core/selection/platform_services.h"

#include <optional>

namespace tt::shell {

// What is known of the application a capture came up empty from.
struct EmptyCaptureFacts {
    std::optional<selection::RunningApplication> source;
    // Whether this program may read other applications' text.
    bool accessGranted = false;
    // Whether the application is on the accessibility bus; none when not asked.
    std::optional<bool> offersAccessibility;
    // What a Wayland desktop tells of native windows off that bus; none on X11.
    std::optional<selection::NativeWindowAccess> nativeWindows;
};

// The name a user knows an application by, from its Wayland application id
// or name: "foot" reads "Foot", "org.gnome.TextEditor" reads "TextEditor".
QString readableApplicationName(const QString& name);

// Whether the empty capture is one the application in front can explain:
// a program known to offer its text to no other program, a native window
// missing from the accessibility bus although access is granted (a program
// started before it was, which looks for the bus only at start), or, on a
// desktop that does not say which window has the keyboard, no application
// known in front at all.
bool needsExplaining(const PreparedCapture& prepared);
// Puts the reason in `prepared` where the facts tell one.
void explainEmptyCapture(PreparedCapture& prepared, const EmptyCaptureFacts& facts);

} // namespace tt::shell
