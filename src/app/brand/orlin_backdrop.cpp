/*
 * Paints the window background in three layers, back to front: a plain canvas fill, a diagonal
 * wash from the top left corner, and a round glow up and to the right of the centre.
 */
#include "app/brand/orlin_backdrop.h"

#include "app/brand/orlin_brand.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

namespace tt {

namespace {

QColor withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}

} // namespace

OrlinBackdrop::OrlinBackdrop(QWidget* parent) : QWidget(parent)
{
    // Tells Qt not to erase the widget before painting, so paintEvent must cover the whole
    // rectangle itself; its first fill, in the opaque canvas colour, does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void OrlinBackdrop::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area(rect());
    p.fillRect(area, OrlinBrand::canvas());

    // The gradient ends at the centre, and past its last stop the colour stays transparent, so the
    // far half shows plain canvas.
    QLinearGradient wash(area.topLeft(), area.center());
    wash.setColorAt(0.0, withOpacity(OrlinBrand::accent(), 0.14));
    wash.setColorAt(0.5, withOpacity(OrlinBrand::accentSoft(), 0.055));
    wash.setColorAt(1.0, Qt::transparent);
    p.fillRect(area, wash);

    // A 420-point glow blurred by 80 points: a radial fade that holds its
    // colour inside the circle less the blur and vanishes at its outer reach.
    const QPointF centre = area.center() + QPointF(360, -240);
    const qreal radius = 210, blur = 80;
    QRadialGradient glow(centre, radius + blur);
    const QColor glowColor = withOpacity(OrlinBrand::accentSoft(), 0.07);
    glow.setColorAt(0.0, glowColor);
    // With radius 210 and blur 80 the fade reaches 290: full colour holds to 130/290, about 0.45,
    // and halves to 0.035 at 210/290, about 0.72.
    glow.setColorAt((radius - blur) / (radius + blur), glowColor);
    glow.setColorAt(radius / (radius + blur), withOpacity(OrlinBrand::accentSoft(), 0.035));
    glow.setColorAt(1.0, Qt::transparent);
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(centre, radius + blur, radius + blur);
}

} // namespace tt
