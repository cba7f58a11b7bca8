#pragma once

namespace tt {

// A text editor's inner page (its viewport) carries the editor's name for
// assistive technology: left unnamed, a screen reader meets a nameless
// "filler" inside every notes field. Installed once, for every editor the
// program makes.
void installNamedTextViewports();

} // namespace tt
