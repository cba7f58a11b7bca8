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

// The smallest text the windows write: the desktops' own small print
// ("small font", captions) stays at 8 points, about 11 pixels, below
// which text stops being legible on a common screen. Only a body text
// set smaller still takes it below that.
constexpr double kSmallestPointSize = 8.0;

// The desktop's font `by` points smaller, but never below `floor` (nor
// above the body text to reach it).
inline QFont smallerThanBody(double by, double floor = kSmallestPointSize)
{
    QFont font = QApplication::font();
    const double body = font.pointSizeF();
    if (body > 0) {
        font.setPointSizeF(qMax(qMin(floor, body), body - by));
    }
    return font;
}

// Scaled down from the body text as the desktop's sizes are; the callout
// stays a step above the captions.
inline QFont subheadline()
{
    return smallerThanBody(1.5);
}

inline QFont callout()
{
    return smallerThanBody(1, kSmallestPointSize + 0.5);
}

inline QFont caption()
{
    return smallerThanBody(2);
}

// `base` scaled by `factor`, for text a little smaller or larger than its
// neighbours; a smaller one stays at the smallest size.
inline QFont scaled(QFont base, double factor)
{
    const double size = base.pointSizeF();
    if (size > 0) {
        base.setPointSizeF(factor < 1 ? qMax(qMin(kSmallestPointSize, size), size * factor) : size * factor);
    }
    return base;
}

// Dimmed body text, dark enough to read on the brand backdrop whatever the
// desktop's palette says.
inline QColor secondary(const QPalette& palette)
{
    Q_UNUSED(palette);
    return TextColor::secondary();
}

} // namespace tt::TextStyle
