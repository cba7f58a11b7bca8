#include "onboarding/onboarding_symbols.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tt {

namespace {

void drawCheckmarkCircle(QPainter& p, const QRectF& r, const QColor& color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(r);
    QPainterPath tick;
    tick.moveTo(r.left() + r.width() * 0.28, r.top() + r.height() * 0.52);
    tick.lineTo(r.left() + r.width() * 0.44, r.top() + r.height() * 0.68);
    tick.lineTo(r.left() + r.width() * 0.73, r.top() + r.height() * 0.35);
    p.setPen(QPen(Qt::white, std::max(1.0, r.width() * 0.1), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
}

void drawShippingBox(QPainter& p, const QRectF& r, const QColor& color)
{
    const QRectF box = r.adjusted(r.width() * 0.1, r.height() * 0.22, -r.width() * 0.1, -r.height() * 0.1);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(box, r.width() * 0.06, r.width() * 0.06);
    QPolygonF lid{QPointF(box.left(), box.top()), QPointF(box.left() + box.width() * 0.12, r.top() + r.height() * 0.08),
                  QPointF(box.right() - box.width() * 0.12, r.top() + r.height() * 0.08), QPointF(box.right(), box.top())};
    p.drawPolygon(lid);
    p.setBrush(QColor(255, 255, 255, 150));
    p.drawRect(QRectF(box.center().x() - box.width() * 0.08, box.top(), box.width() * 0.16, box.height() * 0.35));
}

void drawFace(QPainter& p, const QRectF& r, const QColor& color)
{
    const qreal w = std::max(1.0, r.width() * 0.07);
    const QRectF face = r.adjusted(w, w, -w, -w);
    p.setPen(QPen(color, w));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(face);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const qreal eye = r.width() * 0.08;
    p.drawEllipse(QPointF(face.left() + face.width() * 0.35, face.top() + face.height() * 0.38), eye / 2, eye);
    p.drawEllipse(QPointF(face.left() + face.width() * 0.65, face.top() + face.height() * 0.38), eye / 2, eye);
    p.setPen(QPen(color, w, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const QRectF mouth(face.left() + face.width() * 0.28, face.top() + face.height() * 0.35, face.width() * 0.44,
                       face.height() * 0.38);
    p.drawArc(mouth, 200 * 16, 140 * 16);
}

void drawEnvelope(QPainter& p, const QRectF& r, const QColor& color)
{
    const QRectF body = r.adjusted(0, r.height() * 0.18, 0, -r.height() * 0.18);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(body, r.width() * 0.08, r.width() * 0.08);
    p.setPen(QPen(Qt::white, std::max(1.0, r.width() * 0.08)));
    p.drawLine(body.topLeft(), QPointF(body.center().x(), body.center().y()));
    p.drawLine(body.topRight(), QPointF(body.center().x(), body.center().y()));
}

void drawArrowRight(QPainter& p, const QRectF& r, const QColor& color)
{
    const qreal w = std::max(1.5, r.width() * 0.1);
    p.setPen(QPen(color, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const qreal y = r.center().y();
    p.drawLine(QPointF(r.left() + w, y), QPointF(r.right() - w, y));
    p.drawLine(QPointF(r.right() - w, y), QPointF(r.right() - r.width() * 0.4, r.top() + r.height() * 0.22));
    p.drawLine(QPointF(r.right() - w, y), QPointF(r.right() - r.width() * 0.4, r.bottom() - r.height() * 0.22));
}

void drawChecklist(QPainter& p, const QRectF& r, const QColor& color)
{
    const qreal w = std::max(1.0, r.width() * 0.09);
    p.setPen(QPen(color, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    for (int row = 0; row < 3; ++row) {
        const qreal y = r.top() + r.height() * (0.22 + 0.28 * row);
        p.drawLine(QPointF(r.left() + r.width() * 0.06, y), QPointF(r.left() + r.width() * 0.14, y + r.height() * 0.07));
        p.drawLine(QPointF(r.left() + r.width() * 0.14, y + r.height() * 0.07), QPointF(r.left() + r.width() * 0.28, y - r.height() * 0.08));
        p.drawLine(QPointF(r.left() + r.width() * 0.4, y), QPointF(r.right() - r.width() * 0.04, y));
    }
}

void drawSparkle(QPainter& p, const QPointF& c, qreal radius)
{
    QPainterPath star;
    star.moveTo(c.x(), c.y() - radius);
    star.quadTo(c, QPointF(c.x() + radius, c.y()));
    star.quadTo(c, QPointF(c.x(), c.y() + radius));
    star.quadTo(c, QPointF(c.x() - radius, c.y()));
    star.quadTo(c, QPointF(c.x(), c.y() - radius));
    p.drawPath(star);
}

void drawSparkles(QPainter& p, const QRectF& r, const QColor& color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    drawSparkle(p, QPointF(r.left() + r.width() * 0.42, r.top() + r.height() * 0.58), r.width() * 0.38);
    drawSparkle(p, QPointF(r.left() + r.width() * 0.8, r.top() + r.height() * 0.2), r.width() * 0.18);
    drawSparkle(p, QPointF(r.left() + r.width() * 0.82, r.top() + r.height() * 0.82), r.width() * 0.12);
}

void drawFolder(QPainter& p, const QRectF& r, const QColor& color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const QRectF body = r.adjusted(0, r.height() * 0.25, 0, -r.height() * 0.12);
    p.drawRoundedRect(body, r.width() * 0.08, r.width() * 0.08);
    p.drawRoundedRect(QRectF(r.left(), r.top() + r.height() * 0.15, r.width() * 0.45, r.height() * 0.2), r.width() * 0.05,
                      r.width() * 0.05);
}

} // namespace

void drawOnboardingSymbol(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (name == QLatin1String("checkmark.circle.fill"))
        drawCheckmarkCircle(painter, rect, color);
    else if (name == QLatin1String("shippingbox.fill"))
        drawShippingBox(painter, rect, color);
    else if (name == QLatin1String("face.smiling"))
        drawFace(painter, rect, color);
    else if (name == QLatin1String("envelope.fill"))
        drawEnvelope(painter, rect, color);
    else if (name == QLatin1String("arrow.right"))
        drawArrowRight(painter, rect, color);
    else if (name == QLatin1String("checklist"))
        drawChecklist(painter, rect, color);
    else if (name == QLatin1String("sparkles"))
        drawSparkles(painter, rect, color);
    else if (name == QLatin1String("folder.fill"))
        drawFolder(painter, rect, color);
    else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(rect.adjusted(rect.width() * 0.1, rect.height() * 0.1, -rect.width() * 0.1, -rect.height() * 0.1));
    }
    painter.restore();
}

QPixmap onboardingSymbolPixmap(const QString& name, int side, const QColor& color)
{
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    drawOnboardingSymbol(painter, name, QRectF(0, 0, side, side), color);
    return pixmap;
}

} // namespace tt
