#include "app/brand/orlin_status_banner.h"

#include "app/brand/brand_symbols.h"
#include "app/brand/orlin_brand.h"
#include "app/brand/text_styles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>

namespace tt {

namespace {

QColor toneOf(bool isError)
{
    return isError ? QColor(Qt::red) : OrlinBrand::accent();
}

} // namespace

OrlinStatusBanner::OrlinStatusBanner(QString message, bool isError, QWidget* parent)
    : QWidget(parent), message_(std::move(message)), isError_(isError)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // As tall as its text needs, never stretched by the window.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 11, 14, 11);
    row->setSpacing(9);

    symbol_ = new SymbolView(isError_ ? QStringLiteral("exclamationmark.circle.fill") : QStringLiteral("info.circle.fill"),
                             toneOf(isError_), TextStyle::callout().pointSizeF(), this);
    row->addWidget(symbol_, 0, Qt::AlignVCenter);

    label_ = new QLabel(message_, this);
    label_->setTextFormat(Qt::PlainText); // shown exactly as written
    label_->setFont(TextStyle::callout());
    label_->setWordWrap(true);
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, TextStyle::secondary(palette));
    label_->setPalette(palette);
    row->addWidget(label_, 1, Qt::AlignVCenter);
    row->addStretch(0);

    setAccessibleName(QStringLiteral("Status: ") + message_);
}

QSize OrlinStatusBanner::sizeHint() const
{
    // As tall as the text wraps to in the width it has: the height it is
    // kept to is this hint's, and a window narrower than the hint's own
    // width (a larger font) wraps a long notice to more lines.
    QSize hint = QWidget::sizeHint();
    if (width() > 0 && hasHeightForWidth())
        hint.setHeight(std::max(hint.height(), heightForWidth(width())));
    return hint;
}

void OrlinStatusBanner::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (event->oldSize().width() != width())
        updateGeometry();
}

QColor OrlinStatusBanner::backgroundColor() const
{
    QColor tint = toneOf(isError_);
    tint.setAlphaF(0.075f);
    return tint;
}

void OrlinStatusBanner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(backgroundColor());
    p.drawRoundedRect(QRectF(rect()), 12, 12);
}

} // namespace tt
