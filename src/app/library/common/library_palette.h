#pragma once

#include "app/brand/orlin_brand.h"
#include "app/brand/text_colors.h"
#include "core/models/capture.h"

#include <QColor>
#include <optional>

namespace tt::library_palette {

// The colours the library window draws text and tints with: the brand and
// system colours, darkened where text in them would be hard to read on the
// brand backdrop (brand/text_colors.h).
inline QColor accent() { return TextColor::accent(); }
inline QColor highlight() { return TextColor::highlight(); }
inline QColor amber() { return TextColor::amber(); }
inline QColor red() { return TextColor::red(); }
inline QColor green() { return TextColor::green(); }
inline QColor blue() { return TextColor::blue(); }
inline QColor orange() { return TextColor::orange(); }
inline QColor secondary() { return TextColor::secondary(); }
inline QColor tertiary() { return TextColor::tertiary(); }

// The colour a priority is shown in: low blue, medium orange, high red,
// none secondary.
inline QColor priorityColor(const std::optional<TaskPriority>& priority)
{
    if (!priority) {
        return secondary();
    }
    switch (*priority) {
    case TaskPriority::low:
        return blue();
    case TaskPriority::medium:
        return orange();
    case TaskPriority::high:
        return red();
    }
    return secondary();
}

// `color` at the given opacity.
inline QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}

} // namespace tt::library_palette
