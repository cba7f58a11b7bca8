#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace tt::symbols {

// The one map of the symbols the windows show, each named as the interface
// texts name it ("trash", "checkmark.circle.fill", …) and drawn here, so
// that nothing depends on which icon theme a desktop has. A "fill" symbol
// has its inner mark cut out so that the background shows through.

// Every name the map draws.
const QStringList& names();
bool isKnown(const QString& name);

// The symbol in `color`, in a transparent image of `pixelSize`, fitted
// into its square middle. An unknown name draws a visible placeholder (a
// boxed question mark) and is reported once on the log, never a blank.
QImage render(const QString& name, const QColor& color, QSize pixelSize);

// The symbol fitted into `rect`, sharp at the painter's device pixel ratio.
void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color);

// An icon that draws the symbol at whatever size it is asked for; disabled
// buttons get it in a faded colour. No name, no icon (a button without a
// symbol).
QIcon icon(const QString& name, const QColor& color);

} // namespace tt::symbols
