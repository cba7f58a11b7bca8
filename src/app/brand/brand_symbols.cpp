#include "app/brand/brand_symbols.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace tt {

namespace {

const QStringList kDrawnSymbols{
    QStringLiteral("paperclip"),
    QStringLiteral("info.circle.fill"),
    QStringLiteral("exclamationmark.circle.fill"),
    QStringLiteral("checkmark.circle.fill"),
    QStringLiteral("circle"),
    QStringLiteral("pawprint.fill"),
    // The settings window's.
    QStringLiteral("hand.raised"),
    QStringLiteral("keyboard"),
    QStringLiteral("sparkles"),
    QStringLiteral("cloud"),
    QStringLiteral("checkmark.cloud.fill"),
    QStringLiteral("cloud.slash"),
    QStringLiteral("square.grid.2x2"),
    QStringLiteral("terminal"),
    QStringLiteral("info.circle"),
    QStringLiteral("lock.circle"),
    QStringLiteral("key.fill"),
    QStringLiteral("clock"),
    QStringLiteral("xmark.circle"),
    QStringLiteral("exclamationmark.circle"),
    QStringLiteral("questionmark.circle"),
    QStringLiteral("stop.circle"),
    QStringLiteral("folder"),
    QStringLiteral("doc.on.doc"),
    QStringLiteral("arrow.triangle.2.circlepath"),
    QStringLiteral("link"),
    // The account windows.
    QStringLiteral("person.crop.circle"),
    QStringLiteral("checkmark.shield.fill"),
    QStringLiteral("envelope.badge"),
    QStringLiteral("globe"),
    QStringLiteral("square.and.arrow.down"),
};

// A cloud outline in the unit square.
QPainterPath cloudPath()
{
    QPainterPath cloud;
    cloud.addEllipse(QRectF(0.08, 0.42, 0.32, 0.32));
    cloud.addEllipse(QRectF(0.24, 0.22, 0.42, 0.42));
    cloud.addEllipse(QRectF(0.54, 0.38, 0.36, 0.36));
    cloud.addRoundedRect(QRectF(0.24, 0.5, 0.5, 0.24), 0.05, 0.05);
    return cloud.simplified();
}

// The outlined symbols of the settings window; false for other names.
bool drawOutlinedSymbol(QPainter& p, const QString& name, const QColor& color)
{
    const QPen line(color, 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    const QRectF ring(0.1, 0.1, 0.8, 0.8);
    auto stroke = [&p, &line] {
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
    };
    auto fill = [&p, &color] {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
    };
    auto cutOut = [&p] {
        p.setCompositionMode(QPainter::CompositionMode_Clear);
    };

    if (name == QLatin1String("hand.raised")) {
        stroke();
        QPainterPath hand;
        hand.addRoundedRect(QRectF(0.28, 0.44, 0.44, 0.46), 0.16, 0.16);
        for (int finger = 0; finger < 4; ++finger)
            hand.addRoundedRect(QRectF(0.28 + finger * 0.11, 0.1 + (finger == 0 || finger == 3 ? 0.08 : 0), 0.11, 0.5),
                                0.055, 0.055);
        p.drawPath(hand.simplified());
        p.drawLine(QPointF(0.28, 0.66), QPointF(0.14, 0.52));
    } else if (name == QLatin1String("keyboard")) {
        stroke();
        p.drawRoundedRect(QRectF(0.06, 0.24, 0.88, 0.54), 0.1, 0.1);
        fill();
        for (int row = 0; row < 2; ++row) {
            for (int key = 0; key < 5; ++key)
                p.drawRect(QRectF(0.18 + key * 0.14, 0.34 + row * 0.12, 0.07, 0.07));
        }
        p.drawRoundedRect(QRectF(0.3, 0.6, 0.4, 0.07), 0.03, 0.03);
    } else if (name == QLatin1String("sparkles")) {
        fill();
        auto sparkle = [&p](QPointF centre, qreal radius) {
            QPainterPath star;
            for (int i = 0; i < 8; ++i) {
                const qreal angle = M_PI / 4 * i - M_PI / 2;
                const qreal r = i % 2 == 0 ? radius : radius * 0.3;
                const QPointF point(centre.x() + r * qCos(angle), centre.y() + r * qSin(angle));
                if (i == 0)
                    star.moveTo(point);
                else
                    star.lineTo(point);
            }
            star.closeSubpath();
            p.drawPath(star);
        };
        sparkle(QPointF(0.4, 0.58), 0.36);
        sparkle(QPointF(0.78, 0.22), 0.18);
        sparkle(QPointF(0.8, 0.8), 0.12);
    } else if (name == QLatin1String("cloud")) {
        stroke();
        p.drawPath(cloudPath());
    } else if (name == QLatin1String("checkmark.cloud.fill")) {
        fill();
        p.drawPath(cloudPath());
        cutOut();
        QPen check(Qt::black, 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(check);
        p.setBrush(Qt::NoBrush);
        QPainterPath mark;
        mark.moveTo(0.36, 0.55);
        mark.lineTo(0.47, 0.65);
        mark.lineTo(0.66, 0.44);
        p.drawPath(mark);
    } else if (name == QLatin1String("cloud.slash")) {
        stroke();
        p.drawPath(cloudPath());
        p.drawLine(QPointF(0.12, 0.12), QPointF(0.88, 0.88));
    } else if (name == QLatin1String("square.grid.2x2")) {
        stroke();
        for (int row = 0; row < 2; ++row) {
            for (int column = 0; column < 2; ++column)
                p.drawRoundedRect(QRectF(0.1 + column * 0.44, 0.1 + row * 0.44, 0.36, 0.36), 0.08, 0.08);
        }
    } else if (name == QLatin1String("terminal")) {
        stroke();
        p.drawRoundedRect(QRectF(0.06, 0.14, 0.88, 0.72), 0.12, 0.12);
        QPainterPath prompt;
        prompt.moveTo(0.24, 0.36);
        prompt.lineTo(0.38, 0.5);
        prompt.lineTo(0.24, 0.64);
        p.drawPath(prompt);
        p.drawLine(QPointF(0.46, 0.64), QPointF(0.7, 0.64));
    } else if (name == QLatin1String("info.circle")) {
        stroke();
        p.drawEllipse(ring);
        fill();
        p.drawEllipse(QPointF(0.5, 0.32), 0.06, 0.06);
        p.drawRoundedRect(QRectF(0.45, 0.43, 0.1, 0.3), 0.04, 0.04);
    } else if (name == QLatin1String("exclamationmark.circle")) {
        stroke();
        p.drawEllipse(ring);
        fill();
        p.drawRoundedRect(QRectF(0.45, 0.26, 0.1, 0.32), 0.04, 0.04);
        p.drawEllipse(QPointF(0.5, 0.7), 0.06, 0.06);
    } else if (name == QLatin1String("questionmark.circle")) {
        stroke();
        p.drawEllipse(ring);
        QPainterPath hook;
        hook.moveTo(0.37, 0.4);
        hook.arcTo(QRectF(0.37, 0.26, 0.26, 0.24), 180, -250);
        hook.lineTo(0.5, 0.58);
        p.drawPath(hook);
        fill();
        p.drawEllipse(QPointF(0.5, 0.72), 0.055, 0.055);
    } else if (name == QLatin1String("xmark.circle")) {
        stroke();
        p.drawEllipse(ring);
        p.drawLine(QPointF(0.36, 0.36), QPointF(0.64, 0.64));
        p.drawLine(QPointF(0.64, 0.36), QPointF(0.36, 0.64));
    } else if (name == QLatin1String("stop.circle")) {
        stroke();
        p.drawEllipse(ring);
        fill();
        p.drawRoundedRect(QRectF(0.37, 0.37, 0.26, 0.26), 0.04, 0.04);
    } else if (name == QLatin1String("clock")) {
        stroke();
        p.drawEllipse(ring);
        p.drawLine(QPointF(0.5, 0.5), QPointF(0.5, 0.28));
        p.drawLine(QPointF(0.5, 0.5), QPointF(0.66, 0.6));
    } else if (name == QLatin1String("lock.circle")) {
        stroke();
        p.drawEllipse(ring);
        p.setPen(QPen(color, 0.06));
        p.drawArc(QRectF(0.4, 0.28, 0.2, 0.24), 0, 180 * 16);
        p.drawLine(QPointF(0.4, 0.4), QPointF(0.4, 0.46));
        p.drawLine(QPointF(0.6, 0.4), QPointF(0.6, 0.46));
        fill();
        p.drawRoundedRect(QRectF(0.34, 0.45, 0.32, 0.25), 0.04, 0.04);
    } else if (name == QLatin1String("key.fill")) {
        fill();
        p.drawEllipse(QRectF(0.08, 0.3, 0.4, 0.4));
        p.drawRect(QRectF(0.4, 0.45, 0.5, 0.1));
        p.drawRect(QRectF(0.7, 0.55, 0.08, 0.12));
        p.drawRect(QRectF(0.82, 0.55, 0.08, 0.16));
        cutOut();
        p.drawEllipse(QPointF(0.22, 0.5), 0.06, 0.06);
    } else if (name == QLatin1String("folder")) {
        stroke();
        QPainterPath folder;
        folder.moveTo(0.08, 0.8);
        folder.lineTo(0.08, 0.22);
        folder.lineTo(0.38, 0.22);
        folder.lineTo(0.46, 0.32);
        folder.lineTo(0.92, 0.32);
        folder.lineTo(0.92, 0.8);
        folder.closeSubpath();
        p.drawPath(folder);
    } else if (name == QLatin1String("doc.on.doc")) {
        stroke();
        p.drawRoundedRect(QRectF(0.34, 0.08, 0.5, 0.62), 0.08, 0.08);
        QPainterPath back;
        back.moveTo(0.24, 0.3);
        back.lineTo(0.16, 0.3);
        back.lineTo(0.16, 0.92);
        back.lineTo(0.66, 0.92);
        back.lineTo(0.66, 0.78);
        p.drawPath(back);
    } else if (name == QLatin1String("arrow.triangle.2.circlepath")) {
        stroke();
        p.drawArc(QRectF(0.16, 0.16, 0.68, 0.68), 30 * 16, 150 * 16);
        p.drawArc(QRectF(0.16, 0.16, 0.68, 0.68), 210 * 16, 150 * 16);
        fill();
        QPolygonF head1{QPointF(0.72, 0.22), QPointF(0.92, 0.4), QPointF(0.66, 0.44)};
        QPolygonF head2{QPointF(0.28, 0.78), QPointF(0.08, 0.6), QPointF(0.34, 0.56)};
        p.drawPolygon(head1);
        p.drawPolygon(head2);
    } else if (name == QLatin1String("link")) {
        stroke();
        p.translate(0.5, 0.5);
        p.rotate(-45);
        p.translate(-0.5, -0.5);
        p.drawRoundedRect(QRectF(0.06, 0.36, 0.46, 0.28), 0.14, 0.14);
        p.drawRoundedRect(QRectF(0.48, 0.36, 0.46, 0.28), 0.14, 0.14);
    } else {
        return false;
    }
    return true;
}

// Draws into a unit square scaled to `side`; `p` paints on a transparent image.
void drawSymbol(QPainter& p, const QString& name, const QColor& color, qreal side)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(side, side);
    if (drawOutlinedSymbol(p, name, color))
        return;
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

bool isDrawnSymbol(const QString& name)
{
    return kDrawnSymbols.contains(name);
}

QImage renderSymbol(const QString& name, const QColor& color, QSize pixelSize)
{
    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (pixelSize.isEmpty())
        return image;
    if (isDrawnSymbol(name)) {
        const int side = qMin(pixelSize.width(), pixelSize.height());
        QPainter p(&image);
        p.translate((pixelSize.width() - side) / 2.0, (pixelSize.height() - side) / 2.0);
        drawSymbol(p, name, color, side);
    } else {
        const QIcon themed = QIcon::fromTheme(name);
        if (!themed.isNull()) {
            QPainter p(&image);
            themed.paint(&p, QRect(QPoint(0, 0), pixelSize));
        }
    }
    return image;
}

void paintSymbol(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color)
{
    const qreal side = qMin(rect.width(), rect.height());
    if (side <= 0)
        return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const int pixels = qCeil(side * ratio);
    QImage image = renderSymbol(name, color, QSize(pixels, pixels));
    image.setDevicePixelRatio(ratio);
    const QRectF target(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
    painter.restore();
}

SymbolView::SymbolView(QString name, QColor color, qreal pointSide, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), color_(std::move(color))
{
    side_ = qMax<qreal>(1, pointSide * logicalDpiY() / 72.0);
    setFixedSize(sizeHint());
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
