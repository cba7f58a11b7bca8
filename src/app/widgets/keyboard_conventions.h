#pragma once

class QApplication;

namespace tt {

// The keys every window of the program follows, whoever made the widget:
// Return (and Enter) presses the focused button, as Space does, except in a
// window that names a default button, where Return presses that one; an open
// drop-down list takes its own Escape, so that the window or form under it
// is never closed by the key meant for the list, even when the key arrives
// after the list has closed; F4 and Alt+Down open a date
// field's calendar, as they open a list. Installed once on the application.
void installKeyboardConventions(QApplication& application);

} // namespace tt
