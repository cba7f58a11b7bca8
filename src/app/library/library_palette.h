#pragma once

#include "app/brand/orlin_brand.h"

#include <QColor>

namespace tt::library_palette {

// The brand colours the library window draws with.
inline QColor accent() { return OrlinBrand::accent(); }
inline QColor highlight() { return OrlinBrand::highlight(); }
inline QColor amber() { return OrlinBrand::amber(); }

// System colours of the desktop's light appearance.
inline QColor red() { return QColor(255, 59, 48); }
inline QColor green() { return QColor(52, 199, 89); }
inline QColor blue() { return QColor(0, 122, 255); }
inline QColor orange() { return QColor(255, 149, 0); }
inline QColor secondary() { return QColor(128, 128, 133); }
inline QColor tertiary() { return QColor(186, 186, 190); }

// `color` at the given opacity.
inline QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}

} // namespace tt::library_palette
