#pragma once

#include "app/brand/text_colors.h"

#include <QApplication>
#include <QFont>
#include <QPalette>

namespace tt::TextStyle {

// The text styles the windows share, derived from the desktop's font so
// they follow the user's size setting.
inline QFont headline()
{
    QFont font = QApplication::font();
    font.setWeight(QFont::DemiBold);
    return font;
}

// The two smaller title sizes, scaled from the body text as the desktop's
// sizes are.
inline QFont title2()
{
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * 17.0 / 13.0);
    return font;
}

inline QFont title3()
{
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * 15.0 / 13.0);
    return font;
}

inline QFont subheadline()
{
    QFont font = QApplication::font();
    font.setPointSizeF(qMax(7.0, font.pointSizeF() - 1.5));
    return font;
}

inline QFont callout()
{
    QFont font = QApplication::font();
    font.setPointSizeF(qMax(7.0, font.pointSizeF() - 1));
    return font;
}

inline QFont caption()
{
    QFont font = QApplication::font();
    font.setPointSizeF(qMax(7.0, font.pointSizeF() - 2));
    return font;
}

// Dimmed body text, dark enough to read on the brand backdrop whatever the
// desktop's palette says.
inline QColor secondary(const QPalette& palette)
{
    Q_UNUSED(palette);
    return TextColor::secondary();
}

} // namespace tt::TextStyle
