#pragma once

#include <QColor>
#include <vector>

namespace tt::TextColor {

// Colours for text drawn on the brand backdrop. The system colours of the
// Mac (and the brand's own accent and amber) are too light to read on the
// warm canvas, so each is darkened until it reaches a contrast of at least
// 4.5:1 on the backdrop's darkest point and on its own 12 % tint laid over it.
QColor accent();
QColor highlight();
// The "due soon" colour.
QColor amber();
QColor red();
QColor green();
QColor blue();
QColor orange();
// Dimmed text: captions, placeholders, the "—" of an empty cell.
QColor secondary();
QColor tertiary();

// Every colour above, for checks.
std::vector<QColor> all();

// The darkest point of the brand backdrop: the canvas under the accent
// gradient's strongest corner and the glow.
QColor darkestBackdrop();
// `color` at `opacity` laid over `ground`.
QColor over(const QColor& ground, const QColor& color, double opacity);

} // namespace tt::TextColor
