#include "app/brand/orlin_logo_view.h"

#include "app/brand/brand_symbols.h"
#include "app/brand/orlin_brand.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace tt {

// The artwork is drawn at the size shown rather than kept large for every
// view: one image per window, a few kilobytes each.
OrlinLogoView::OrlinLogoView(qreal size, QWidget* parent) : OrlinLogoView(size, std::nullopt, parent)
{
    installed_ = true;
    logo_ = OrlinBrand::logo(artworkSide());
}

int OrlinLogoView::artworkSide() const
{
    return qCeil(size_ * devicePixelRatioF());
}

OrlinLogoView::OrlinLogoView(qreal size, std::optional<QImage> logo, QWidget* parent)
    : QWidget(parent), size_(size), logo_(std::move(logo))
{
    setFixedSize(qCeil(size_), qCeil(size_));
    setAttribute(Qt::WA_TranslucentBackground);
    // Decoration only: the window's title already names the application.
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QString());
}

void OrlinLogoView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame((width() - size_) / 2, (height() - size_) / 2, size_, size_);
    QPainterPath clip;
    clip.addRoundedRect(frame, 0.22 * size_, 0.22 * size_);
    p.setClipPath(clip);
    // A screen of another scale than the one the artwork was drawn for.
    if (installed_ && logo_ && logo_->width() != artworkSide())
        logo_ = OrlinBrand::logo(artworkSide());
    if (logo_) {
        p.drawImage(frame, *logo_);
    } else {
        const qreal inset = 0.2 * size_;
        paintSymbol(p, frame.adjusted(inset, inset, -inset, -inset), QStringLiteral("paperclip"),
                    palette().color(QPalette::Highlight));
    }
}

} // namespace tt
