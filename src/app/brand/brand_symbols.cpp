/*
 * Hands symbol lookup, rendering and painting on to the shared symbol functions, and wraps one
 * symbol in a widget of fixed size. The widget works out its pixel side once, when built;
 * setSymbol later swaps only name and colour, so the layout around it does not move.
 */
#include "app/brand/brand_symbols.h"

#include "ui/symbols.h"

#include <QPainter>
#include <QtMath>

namespace tt {

bool isDrawnSymbol(const QString& name)
{
    return symbols::isKnown(name);
}

QImage renderSymbol(const QString& name, const QColor& color, QSize pixelSize)
{
    return symbols::render(name, color, pixelSize);
}

void paintSymbol(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color)
{
    symbols::paint(painter, rect, name, color);
}

SymbolView::SymbolView(QString name, QColor color, qreal pointSide, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), color_(std::move(color))
{
    // A point is 1/72 inch, so 18 points at 96 dpi give 24 pixels; the floor of 1 keeps a zero or
    // negative size from making an empty widget.
    side_ = qMax<qreal>(1, pointSide * logicalDpiY() / 72.0);
    setFixedSize(sizeHint());
}

void SymbolView::setSymbol(const QString& name, const QColor& color)
{
    if (name == name_ && color == color_)
        return;
    name_ = name;
    color_ = color;
    update();
}

QSize SymbolView::sizeHint() const
{
    // Rounded up so that a fractional side, such as 17.3, gets 18 whole pixels and is not clipped.
    const int side = qCeil(side_);
    return {side, side};
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintSymbol(p, QRectF(rect()), name_, color_);
}

} // namespace tt
