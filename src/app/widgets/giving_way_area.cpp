#include "app/widgets/giving_way_area.h"

#include <QEvent>
#include <QLayout>
#include <QResizeEvent>

#include <algorithm>

namespace tt {

GivingWayArea::GivingWayArea(QWidget* content, int leastHeight, QWidget* parent)
    : QScrollArea(parent), leastHeight_(leastHeight)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // What is drawn behind (a backdrop) shows through.
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    viewport()->setAutoFillBackground(false);
    setWidget(content);
    // Set after: taking the widget fills its background.
    content->setAutoFillBackground(false);
    content->installEventFilter(this);
}

void GivingWayArea::setLeastHeight(int height)
{
    if (height == leastHeight_)
        return;
    leastHeight_ = height;
    updateGeometry();
}

int GivingWayArea::contentHeight() const
{
    const QWidget* content = widget();
    if (!content)
        return 0;
    const int width = viewport()->width();
    if (content->hasHeightForWidth() && width > 0)
        return std::max(content->heightForWidth(width), content->minimumSizeHint().height());
    return content->sizeHint().height();
}

QSize GivingWayArea::sizeHint() const
{
    const QWidget* content = widget();
    return {content ? content->sizeHint().width() : 0, contentHeight() + 2 * frameWidth()};
}

int GivingWayArea::tallestControlHeight() const
{
    const QWidget* content = widget();
    if (!content)
        return 0;
    int tallest = 0;
    for (const QWidget* child : content->findChildren<QWidget*>()) {
        if (child->focusPolicy() != Qt::NoFocus && child->isVisibleTo(content))
            tallest = std::max(tallest, child->sizeHint().height());
    }
    return tallest;
}

QSize GivingWayArea::minimumSizeHint() const
{
    // Never so short that a control scrolled into view still shows only in
    // part: whatever the least height asked, the tallest control fits.
    const QWidget* content = widget();
    return {content ? content->minimumSizeHint().width() : 0,
            std::min(std::max(leastHeight_, tallestControlHeight()), contentHeight()) + 2 * frameWidth()};
}

bool GivingWayArea::eventFilter(QObject* watched, QEvent* event)
{
    // The content grew or shrank (a row wrapped, a part showed).
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}

void GivingWayArea::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    // Rows that wrap are taller in a narrower window.
    if (viewport()->width() != laidOutWidth_) {
        laidOutWidth_ = viewport()->width();
        updateGeometry();
    }
}

} // namespace tt
