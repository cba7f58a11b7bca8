#include "app/brand/text_colors.h"

#include "app/brand/orlin_brand.h"

namespace tt::TextColor {

// Worked out once from the colours they stand for, keeping the hue and
// saturation and lowering the lightness (text_colors_test holds them to it).
QColor accent() { return {133, 75, 32}; }
QColor highlight() { return {152, 57, 45}; }
QColor amber() { return {127, 79, 26}; }
QColor red() { return {175, 9, 0}; }
QColor green() { return {27, 102, 46}; }
QColor blue() { return {0, 85, 178}; }
QColor orange() { return {127, 74, 0}; }
QColor secondary() { return {88, 88, 92}; }
QColor tertiary() { return {88, 88, 94}; }

std::vector<QColor> all()
{
    return {accent(), highlight(), amber(), red(), green(), blue(), orange(), secondary(), tertiary()};
}

QColor over(const QColor& ground, const QColor& color, double opacity)
{
    auto mix = [opacity](double g, double c) { return g * (1 - opacity) + c * opacity; };
    return QColor::fromRgbF(float(mix(ground.redF(), color.redF())), float(mix(ground.greenF(), color.greenF())),
                            float(mix(ground.blueF(), color.blueF())));
}

QColor darkestBackdrop()
{
    return over(over(OrlinBrand::canvas(), OrlinBrand::accent(), 0.14), OrlinBrand::accentSoft(), 0.07);
}

} // namespace tt::TextColor
