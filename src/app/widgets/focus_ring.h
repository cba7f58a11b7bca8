#pragma once

class QWidget;

namespace tt {

// Draws a ring around `widget` while it has the keyboard focus. Flat buttons
// (the library's tabs, its footer's Sync, the capture panel's Paste) show
// nothing of the focus in the desktop's style, so a keyboard user cannot
// see where the next Space goes. The ring lies over the widget's own
// drawing and takes no clicks.
void showFocusRing(QWidget* widget);

// Draws the same ring around whichever control inside `area` has the
// keyboard focus. For areas whose controls come and go in numbers (a
// table's rows): one ring moves to the focused control instead of each
// control carrying its own.
void showFocusRingWithin(QWidget* area);

} // namespace tt
