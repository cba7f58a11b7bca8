#include "app/brand/brand_symbols.h"

#include "ui/symbols.h"

#include <QPainter>
#include <QtMath>

namespace tt {

<<<<<<< HEAD
=======
namespace {

const QStringList kDrawnSymbols{
    QStringLiteral("paperclip"),
    QStringLiteral("info.circle.fill"),
    QStringLiteral("exclamationmark.circle.fill"),
    QStringLiteral("checkmark.circle.fill"),
    QStringLiteral("circle"),
    QStringLiteral("pawprint.fill"),
    // The account windows.
    QStringLiteral("person.crop.circle"),
    QStringLiteral("checkmark.shield.fill"),
    QStringLiteral("envelope.badge"),
    QStringLiteral("globe"),
    QStringLiteral("square.and.arrow.down"),
};

// Draws into a unit square scaled to `side`; `p` paints on a transparent image.
void drawSymbol(QPainter& p, const QString& name, const QColor& color, qreal side)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(side, side);
    const QRectF disc(0.04, 0.04, 0.92, 0.92);

    auto cutOut = [&p] {
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setBrush(Qt::black);
        p.setPen(Qt::NoPen);
    };

    if (name == QLatin1String("circle")) {
        p.setPen(QPen(color, 0.08));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(disc.adjusted(0.04, 0.04, -0.04, -0.04));
    } else if (name == QLatin1String("checkmark.circle.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(disc);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        QPen pen(Qt::black, 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        QPainterPath check;
        check.moveTo(0.30, 0.52);
        check.lineTo(0.44, 0.66);
        check.lineTo(0.70, 0.36);
        p.drawPath(check);
    } else if (name == QLatin1String("info.circle.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(disc);
        cutOut();
        p.drawEllipse(QPointF(0.5, 0.29), 0.07, 0.07);
        p.drawRoundedRect(QRectF(0.44, 0.42, 0.12, 0.34), 0.05, 0.05);
    } else if (name == QLatin1String("exclamationmark.circle.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(disc);
        cutOut();
        p.drawRoundedRect(QRectF(0.44, 0.22, 0.12, 0.38), 0.05, 0.05);
        p.drawEllipse(QPointF(0.5, 0.72), 0.07, 0.07);
    } else if (name == QLatin1String("paperclip")) {
        // One wire bent into two nested loops, slanted like a clip on paper.
        p.translate(0.5, 0.5);
        p.rotate(40);
        p.translate(-0.5, -0.5);
        QPainterPath wire;
        wire.moveTo(0.58, 0.30);
        wire.lineTo(0.58, 0.72);
        wire.arcTo(QRectF(0.42, 0.64, 0.16, 0.16), 0, -180);
        wire.lineTo(0.42, 0.18);
        wire.arcTo(QRectF(0.42, 0.06, 0.24, 0.24), 180, -180);
        wire.lineTo(0.66, 0.78);
        wire.arcTo(QRectF(0.34, 0.62, 0.32, 0.32), 0, -180);
        wire.lineTo(0.34, 0.30);
        p.setPen(QPen(color, 0.07, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(wire);
    } else if (name == QLatin1String("pawprint.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(0.26, 0.50, 0.48, 0.42));
        p.drawEllipse(QRectF(0.05, 0.36, 0.18, 0.24));
        p.drawEllipse(QRectF(0.25, 0.10, 0.19, 0.27));
        p.drawEllipse(QRectF(0.56, 0.10, 0.19, 0.27));
        p.drawEllipse(QRectF(0.77, 0.36, 0.18, 0.24));
    } else if (name == QLatin1String("person.crop.circle")) {
        // Head and shoulders cut to the ring that frames them.
        p.setPen(QPen(color, 0.07));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(disc.adjusted(0.035, 0.035, -0.035, -0.035));
        QPainterPath ring;
        ring.addEllipse(disc.adjusted(0.07, 0.07, -0.07, -0.07));
        p.setClipPath(ring);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(0.5, 0.40), 0.15, 0.15);
        p.drawEllipse(QRectF(0.22, 0.63, 0.56, 0.44));
    } else if (name == QLatin1String("checkmark.shield.fill")) {
        QPainterPath shield;
        shield.moveTo(0.5, 0.05);
        shield.lineTo(0.86, 0.18);
        shield.cubicTo(0.86, 0.55, 0.74, 0.80, 0.5, 0.95);
        shield.cubicTo(0.26, 0.80, 0.14, 0.55, 0.14, 0.18);
        shield.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(shield);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(QPen(Qt::black, 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath check;
        check.moveTo(0.33, 0.50);
        check.lineTo(0.46, 0.63);
        check.lineTo(0.68, 0.37);
        p.drawPath(check);
    } else if (name == QLatin1String("envelope.badge")) {
        p.setPen(QPen(color, 0.06, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        const QRectF envelope(0.06, 0.26, 0.76, 0.56);
        p.drawRoundedRect(envelope, 0.07, 0.07);
        QPainterPath flap;
        flap.moveTo(envelope.left() + 0.03, envelope.top() + 0.04);
        flap.lineTo(envelope.center().x(), envelope.top() + 0.32);
        flap.lineTo(envelope.right() - 0.03, envelope.top() + 0.04);
        p.drawPath(flap);
        // The badge sits on the corner with a gap cut around it.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawEllipse(QPointF(0.80, 0.26), 0.19, 0.19);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setBrush(color);
        p.drawEllipse(QPointF(0.80, 0.26), 0.14, 0.14);
    } else if (name == QLatin1String("globe")) {
        p.setPen(QPen(color, 0.06));
        p.setBrush(Qt::NoBrush);
        const QRectF sphere = disc.adjusted(0.04, 0.04, -0.04, -0.04);
        p.drawEllipse(sphere);
        p.drawEllipse(QRectF(0.32, sphere.top(), 0.36, sphere.height()));
        p.drawLine(QPointF(0.5, sphere.top()), QPointF(0.5, sphere.bottom()));
        p.drawLine(QPointF(sphere.left(), 0.5), QPointF(sphere.right(), 0.5));
        p.drawLine(QPointF(0.17, 0.30), QPointF(0.83, 0.30));
        p.drawLine(QPointF(0.17, 0.70), QPointF(0.83, 0.70));
    } else if (name == QLatin1String("square.and.arrow.down")) {
        QPen pen(color, 0.07, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        QPainterPath tray;
        tray.moveTo(0.34, 0.40);
        tray.lineTo(0.18, 0.40);
        tray.lineTo(0.18, 0.92);
        tray.lineTo(0.82, 0.92);
        tray.lineTo(0.82, 0.40);
        tray.lineTo(0.66, 0.40);
        p.drawPath(tray);
        p.drawLine(QPointF(0.5, 0.06), QPointF(0.5, 0.68));
        QPainterPath head;
        head.moveTo(0.35, 0.53);
        head.lineTo(0.5, 0.68);
        head.lineTo(0.65, 0.53);
        p.drawPath(head);
    }
}

} // namespace

>>>>>>> main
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
    const int side = qCeil(side_);
    return {side, side};
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintSymbol(p, QRectF(rect()), name_, color_);
}

} // namespace tt
