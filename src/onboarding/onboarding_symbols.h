#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

namespace tt {

// The tour's symbols, drawn by the one symbol map the windows share.
void drawOnboardingSymbol(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color);

// The symbol rendered into a square pixmap of the given side (device
// independent pixels).
QPixmap onboardingSymbolPixmap(const QString& name, int side, const QColor& color);

} // namespace tt
