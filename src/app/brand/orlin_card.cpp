#include "app/brand/orlin_card.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tt {

namespace {

class OrlinCardModifier final : public QWidget {
public:
    OrlinCardModifier(QWidget* content, qreal padding)
    {
        setObjectName(QStringLiteral("OrlinCard"));
        setAttribute(Qt::WA_TranslucentBackground);
        auto* layout = new QVBoxLayout(this);
        const int margin = qRound(padding);
        layout->setContentsMargins(margin, margin, margin, margin);
        layout->setSpacing(0);
        layout->addWidget(content);

        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setColor(QColor(0, 0, 0, qRound(0.055 * 255)));
        shadow->setBlurRadius(18);
        shadow->setOffset(0, 8);
        setGraphicsEffect(shadow);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(area, 18, 18);

        // The translucent "material": the window colour, mostly opaque, so
        // the backdrop's warmth shows through.
        QColor material = palette().color(QPalette::Window);
        material.setAlphaF(0.78f);
        p.fillPath(shape, material);

        QColor outline = palette().color(QPalette::WindowText);
        outline.setAlphaF(0.075f);
        QPen pen(outline, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        p.strokePath(shape, pen);
    }
};

} // namespace

QWidget* orlinCard(QWidget* content, qreal padding)
{
    return new OrlinCardModifier(content, padding);
}

} // namespace tt
