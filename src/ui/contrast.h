#pragma once

#include <QColor>

namespace tt::ui {

// The contrast ratio of two opaque colours as the web's accessibility
// guidelines define it: 1 (none) to 21 (black on white).
double contrastRatio(const QColor& a, const QColor& b);

// `background` made darker, keeping its hue, until `text` on it reaches
// `ratio` (4.5, what normal-sized text needs); unchanged when it already does.
QColor darkenedFor(const QColor& background, const QColor& text, double ratio = 4.5);

} // namespace tt::ui
