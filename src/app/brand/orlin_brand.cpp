/*
 * Supplies the brand's colours, its pictures at a requested size, and the status item's icon. The
 * icon is drawn by one of two icon engines, chosen by whether the head picture could be loaded:
 * the head on a white disc, or a symbol used as a mask. Colours and the finished icon are kept in
 * function statics, while the logo and beaver pictures are fetched anew on every call.
 */
#include "app/brand/orlin_brand.h"

#include "app/brand/brand_symbols.h"
#include "ui/pictures.h"

#include <QIconEngine>
#include <QPainter>

namespace tt::OrlinBrand {

QColor accent()
{
    static const QColor color = QColor::fromRgbF(0.75f, 0.42f, 0.18f, 1.0f);
    return color;
}

QColor accentSoft()
{
    static const QColor color = QColor::fromRgbF(0.88f, 0.65f, 0.40f, 1.0f);
    return color;
}

QColor highlight()
{
    static const QColor color = QColor::fromRgbF(0.78f, 0.31f, 0.25f, 1.0f);
    return color;
}

QColor amber()
{
    static const QColor color = QColor::fromRgbF(0.88f, 0.65f, 0.40f, 1.0f);
    return color;
}

QColor canvas()
{
    static const QColor color = QColor::fromRgbF(0.98f, 0.98f, 0.97f, 1.0f);
    return color;
}

namespace {

// Bundle images are drawn for the size the place that shows them asks.
std::optional<QImage> bundleImage(const QString& name, int side)
{
    return pictures::image(name, QSize(side, side));
}

} // namespace

std::optional<QImage> logo(int side)
{
    return bundleImage(QStringLiteral("OrlinLogo"), side);
}

std::optional<QImage> meditatingBeaver(int side)
{
    return bundleImage(QStringLiteral("MeditatingBeaver"), side);
}

namespace {

// Draws the head on a white disc at whatever size the panel asks for.
class HeadIconEngine final : public QIconEngine {
public:
    explicit HeadIconEngine(QImage head) : head_(std::move(head)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override
    {
        // The painter belongs to the caller, so its pen, brush and hints are put back by the
        // restore at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->setPen(Qt::NoPen);
        painter->setBrush(Qt::white);
        // Drawn half a pixel inside the rectangle so that the smoothed edge of the disc is not cut
        // off at the border.
        painter->drawEllipse(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5));
        painter->drawImage(QRectF(rect), head_);
        painter->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap result(size);
        // A new pixmap's contents are undefined; without this fill the corners outside the disc
        // could show garbage.
        result.fill(Qt::transparent);
        QPainter painter(&result);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return result;
    }
    // Reports 18 by 18 whatever size is asked for, while paint and pixmap still fill the size they
    // are given.
    QSize actualSize(const QSize&, QIcon::Mode, QIcon::State) override { return {18, 18}; }
    // QIcon calls this when a shared icon has to be detached; the copy shares the image's pixels,
    // as QImage is copied on write.
    QIconEngine* clone() const override { return new HeadIconEngine(head_); }

private:
    QImage head_;
};

class SymbolIconEngine final : public QIconEngine {
public:
    explicit SymbolIconEngine(QString name) : name_(std::move(name)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override
    {
        // Black is only a placeholder here: makeMenuBarIcon marks this icon as a mask, where the
        // shape counts and the panel supplies the colour.
        paintSymbol(*painter, QRectF(rect), name_, Qt::black);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap result(size);
        result.fill(Qt::transparent);
        QPainter painter(&result);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return result;
    }
    QSize actualSize(const QSize&, QIcon::Mode, QIcon::State) override { return {18, 18}; }
    QIconEngine* clone() const override { return new SymbolIconEngine(name_); }

private:
    QString name_;
};

} // namespace

MenuBarIcon makeMenuBarIcon(const std::optional<QImage>& head)
{
    MenuBarIcon result;
    result.accessibleDescription = QStringLiteral("TackTrove");
    if (head) {
        // QIcon takes ownership of the engine, so nothing here deletes it.
        result.icon = QIcon(new HeadIconEngine(*head));
        result.isTemplate = false;
    } else {
        result.icon = QIcon(new SymbolIconEngine(QStringLiteral("pawprint.fill")));
        // The mask flag on the icon and isTemplate must agree, since either may be what the
        // panel's code consults.
        result.icon.setIsMask(true);
        result.isTemplate = true;
    }
    return result;
}

const MenuBarIcon& menuBarIcon()
{
    // The first call settles the choice for the whole run, fallback included. The head is
    // requested at 72 pixels, four times the reported 18, so that denser screens scale it down and
    // not up.
    static const MenuBarIcon icon =
        makeMenuBarIcon(bundleImage(QStringLiteral("TibboHead"), 72));
    return icon;
}

} // namespace tt::OrlinBrand
