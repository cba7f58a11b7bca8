#pragma once

class QWidget;

namespace tt {

// Draws a ring around `widget` while it has the keyboard focus. Flat buttons
// (the library's tabs, its footer's Sync, the capture panel's Paste) show
// nothing of the focus in the desktop's style, so a keyboard user cannot
// see where the next Space goes. The ring lies over the widget's own
// drawing and takes no clicks.
void showFocusRing(QWidget* widget);

} // namespace tt
