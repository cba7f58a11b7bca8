/*
 * Draws a small icon from three straight lines. The strokes are worked out as fractions of a
 * canvas, apart from the widget, and painting then takes them in array order. The widget itself
 * has a fixed size, the drawing's frame rounded up to whole pixels.
 */
#include "app/brand/tack_icon_view.h"

#include <QPainter>
#include <QtMath>

namespace tt {

TackIconView::TackIconView(qreal size, QWidget* parent) : QWidget(parent), size_(size)
{
    // Size 18 gives a frame 18 by 12.96, so the widget is 18 by 13 and painting shifts the drawing
    // down by 0.02.
    setFixedSize(qCeil(frameSize().width()), qCeil(frameSize().height()));
    setAttribute(Qt::WA_TranslucentBackground);
}

std::array<TackIconView::Stroke, 3> TackIconView::strokes(const QSizeF& canvas, qreal size)
{
    const qreal w = canvas.width(), h = canvas.height();
    const QColor darkBrown = QColor::fromRgbF(0.38f, 0.19f, 0.07f, 1.0f);
    const QColor lightBrown = QColor::fromRgbF(0.75f, 0.46f, 0.22f, 1.0f);
    // The light stroke comes last so that it lies on top of the dark ones. Widths stop shrinking
    // at their minimum: the second stroke is 4.4 wide at size 20, but at size 10 it is held at 4
    // instead of 2.2.
    return {{
        {{0.59 * w, 0.52 * h}, {0.72 * w, 0.08 * h}, darkBrown, qMax(0.17 * size, 3.0), Qt::RoundCap, Qt::RoundJoin},
        {{0.08 * w, 0.72 * h}, {0.91 * w, 0.40 * h}, darkBrown, qMax(0.22 * size, 4.0), Qt::RoundCap, Qt::RoundJoin},
        {{0.31 * w, 0.61 * h}, {0.45 * w, 0.56 * h}, lightBrown, qMax(0.055 * size, 1.0), Qt::RoundCap, Qt::MiterJoin},
    }};
}

void TackIconView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QSizeF frame = frameSize();
    // The frame is centred in the widget's whole pixels.
    p.translate((width() - frame.width()) / 2, (height() - frame.height()) / 2);
    for (const Stroke& stroke : strokes(frame, size_)) {
        QPen pen(stroke.color, stroke.width, Qt::SolidLine, stroke.cap, stroke.join);
        pen.setMiterLimit(10);
        p.setPen(pen);
        p.drawLine(stroke.from, stroke.to);
    }
}

} // namespace tt
