/*
 * Measures the contrast of two sRGB colours and darkens a background until text on it can be read.
 * contrastRatio compares the relative luminance of both colours, and darkenedFor measures again
 * after each small step down in HSL lightness.
 */
#include "ui/contrast.h"

#include <algorithm>
#include <cmath>

namespace tt::ui {

namespace {

double channel(double value)
{
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& color)
{
    const QColor rgb = color.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

} // namespace

double contrastRatio(const QColor& a, const QColor& b)
{
    const double first = luminance(a);
    const double second = luminance(b);
    // The lighter colour goes on top, so the argument order does not matter; white and black give
    // 1.05 / 0.05 = 21.
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor darkenedFor(const QColor& background, const QColor& text, double ratio)
{
    QColor result = background.toRgb();
    // Lightness steps of 1 in 255 reach black long before this ends.
    for (int step = 0; step < 256 && contrastRatio(result, text) < ratio; ++step) {
        const QColor hsl = result.toHsl();
        // Black cannot get darker, so with dark text the result may stay below the ratio.
        if (hsl.lightness() == 0)
            break;
        result = QColor::fromHsl(hsl.hslHue(), hsl.hslSaturation(), std::max(0, hsl.lightness() - 2), hsl.alpha()).toRgb();
    }
    return result;
}

} // namespace tt::ui
