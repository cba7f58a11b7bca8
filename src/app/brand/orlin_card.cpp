#include "app/brand/orlin_card.h"

#include <QGraphicsDropShadowEffect>
#include <QtMath>

#include <algorithm>
#include <vector>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tt {

namespace {

constexpr qreal kCornerRadius = 18;

// Blurs a coverage mask in place: three box blurs in each direction, close
// to a Gaussian of the given radius.
void blurMask(std::vector<int>& mask, int width, int height, int radius)
{
    const int half = std::max(1, radius / 3);
    const int window = 2 * half + 1;
    std::vector<int> line(std::size_t(std::max(width, height)));
    auto pass = [&](bool horizontal) {
        const int length = horizontal ? width : height;
        const int count = horizontal ? height : width;
        const int step = horizontal ? 1 : width;
        for (int n = 0; n < count; ++n) {
            int* start = mask.data() + (horizontal ? n * width : n);
            for (int i = 0; i < length; ++i)
                line[std::size_t(i)] = start[i * step];
            int sum = 0;
            for (int i = 0; i <= half && i < length; ++i)
                sum += line[std::size_t(i)];
            for (int i = 0; i < length; ++i) {
                start[i * step] = sum / window;
                const int leaving = i - half;
                const int entering = i + half + 1;
                sum -= leaving >= 0 ? line[std::size_t(leaving)] : 0;
                sum += entering < length ? line[std::size_t(entering)] : 0;
            }
        }
    };
    for (int round = 0; round < 3; ++round) {
        pass(true);
        pass(false);
    }
}

// The blurred shadow of a rounded card of this size, made once per size
// and colour for the whole process (every capture form has the same cards).
QImage cardShadow(QSize size, QColor color, qreal blurRadius, qreal scale)
{
    struct Key {
        QSize size;
        QRgb color;
        qreal blur;
        qreal scale;
        bool operator==(const Key&) const = default;
    };
    static std::vector<std::pair<Key, QImage>> cache;
    const Key key{size, color.rgba(), blurRadius, scale};
    for (const auto& [cached, image] : cache)
        if (cached == key)
            return image;

    const int pad = qCeil(blurRadius);
    const QSize pixels = (size + QSize(2 * pad, 2 * pad)) * scale;
    QImage coverage(pixels, QImage::Format_Alpha8);
    coverage.fill(0);
    QPainter shape(&coverage);
    shape.setRenderHint(QPainter::Antialiasing);
    shape.setPen(Qt::NoPen);
    shape.setBrush(Qt::black);
    shape.scale(scale, scale);
    shape.drawRoundedRect(QRectF(QPointF(pad, pad), QSizeF(size)), kCornerRadius, kCornerRadius);
    shape.end();

    const int width = pixels.width();
    const int height = pixels.height();
    std::vector<int> mask(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        const uchar* row = coverage.constScanLine(y);
        std::copy(row, row + width, mask.begin() + std::ptrdiff_t(y) * width);
    }
    blurMask(mask, width, height, qRound(blurRadius * scale / 2));

    QImage shadow(pixels, QImage::Format_ARGB32_Premultiplied);
    shadow.setDevicePixelRatio(scale);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int alpha = mask[std::size_t(y) * std::size_t(width) + std::size_t(x)] * color.alpha() / 255;
            row[x] = qRgba(color.red() * alpha / 255, color.green() * alpha / 255, color.blue() * alpha / 255, alpha);
        }
    }
    if (cache.size() >= 32)
        cache.erase(cache.begin());
    cache.emplace_back(key, shadow);
    return shadow;
}

// The card's drop shadow. A drop-shadow effect renders the whole card, its
// fields included, into an image and blurs it again on every repaint (each
// key typed in a field); a card's shadow is that of its rounded shape, so
// it is blurred once and the card itself is painted directly.
//
// The blur reaches no further than the pad, so beyond the rounded corners
// the shadow is the same all along each edge: the shadow of the smallest
// card with whole corners is blurred once and stretched over any larger card
// in nine pieces, instead of keeping a window-sized image for every size.
class CardShadowEffect final : public QGraphicsDropShadowEffect {
public:
    using QGraphicsDropShadowEffect::QGraphicsDropShadowEffect;

protected:
    void draw(QPainter* painter) override
    {
        const QRectF source = sourceBoundingRect(Qt::LogicalCoordinates);
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const int pad = qCeil(blurRadius());
        const QSize size = source.size().toSize();
        const QPointF origin = source.topLeft() + offset() - QPointF(pad, pad);
        // The corner pieces: the rounded corner and the blur around it.
        const int corner = qCeil(kCornerRadius) + 2 * pad;
        const QSize smallest(2 * (corner - pad) + 1, 2 * (corner - pad) + 1);
        if (size.width() <= smallest.width() || size.height() <= smallest.height()) {
            painter->drawImage(origin, cardShadow(size, color(), blurRadius(), scale));
        } else {
            const QImage image = cardShadow(smallest, color(), blurRadius(), scale);
            const qreal whole = smallest.width() + 2 * pad;
            const qreal width = size.width() + 2 * pad;
            const qreal height = size.height() + 2 * pad;
            const qreal xs[4] = {0, qreal(corner), width - corner, width};
            const qreal ys[4] = {0, qreal(corner), height - corner, height};
            const qreal from[4] = {0, qreal(corner), whole - corner, whole};
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    const QRectF target(origin + QPointF(xs[i], ys[j]), QSizeF(xs[i + 1] - xs[i], ys[j + 1] - ys[j]));
                    const QRectF piece(from[i] * scale, from[j] * scale, (from[i + 1] - from[i]) * scale,
                                       (from[j + 1] - from[j]) * scale);
                    painter->drawImage(target, image, piece);
                }
            }
        }
        drawSource(painter);
    }
};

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

        auto* shadow = new CardShadowEffect(this);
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
        shape.addRoundedRect(area, kCornerRadius, kCornerRadius);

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
