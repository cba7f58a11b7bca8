/*
 * Forwards to the shared symbol code, either painting straight into the caller's painter or
 * rendering an image and converting it to a pixmap.
 */
#include "onboarding/onboarding_symbols.h"

#include "ui/symbols.h"

#include <QPainter>

namespace tt {

void drawOnboardingSymbol(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color)
{
    symbols::paint(painter, rect, name, color);
}

QPixmap onboardingSymbolPixmap(const QString& name, int side, const QColor& color)
{
    return QPixmap::fromImage(symbols::render(name, color, QSize(side, side)));
}

} // namespace tt
