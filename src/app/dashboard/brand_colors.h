#pragma once

#include <QColor>

namespace tt::brand {

// The brand's two colours, in sRGB, as the dashboard and the timer tint with
// them until the shell's shared brand components land.
inline QColor accent()
{
    return QColor::fromRgbF(0.75F, 0.42F, 0.18F, 1.0F);
}

inline QColor premium()
{
    return QColor::fromRgbF(0.78F, 0.31F, 0.25F, 1.0F);
}

} // namespace tt::brand
