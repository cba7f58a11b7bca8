#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

namespace tt {

// Simple drawn stand-ins for the named platform symbols the tour shows. An
// unknown name draws a plain filled circle so the layout never has a hole.
void drawOnboardingSymbol(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color);

// The symbol rendered into a square pixmap of the given side (device
// independent pixels).
QPixmap onboardingSymbolPixmap(const QString& name, int side, const QColor& color);

} // namespace tt
