#include "app/widgets/focus_ring.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace tt {

namespace {

class FocusRing final : public QWidget {
public:
    explicit FocusRing(QWidget* owner) : QWidget(owner), owner_(owner)
    {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        owner->installEventFilter(this);
        follow();
    }

    // Moves the ring onto `owner`, which has the focus now.
    void moveTo(QWidget* owner)
    {
        if (owner == owner_)
            return;
        if (owner_)
            owner_->removeEventFilter(this);
        owner_ = owner;
        setParent(owner);
        owner->installEventFilter(this);
        follow();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == owner_) {
            switch (event->type()) {
            case QEvent::FocusIn:
            case QEvent::FocusOut:
            case QEvent::Resize:
            case QEvent::ChildAdded:
                follow();
                break;
            default:
                break;
            }
        }
        return false;
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The selection colour darkened until it stands out from the light
        // window around the control (3:1 at least).
        painter.setPen(QPen(palette().color(QPalette::Highlight).darker(130), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }

private:
    void follow()
    {
        if (!owner_)
            return;
        setGeometry(owner_->rect());
        setVisible(owner_->hasFocus());
        raise();
    }

    QPointer<QWidget> owner_;
};

} // namespace

void showFocusRing(QWidget* widget)
{
    if (widget && !widget->findChild<QWidget*>(QStringLiteral("focusRing"), Qt::FindDirectChildrenOnly))
        new FocusRing(widget);
}

void showFocusRingWithin(QWidget* area)
{
    if (!area)
        return;
    // The ring goes with the control it is on when that is deleted; the
    // next focused control gets a new one.
    auto ring = std::make_shared<QPointer<FocusRing>>();
    QObject::connect(qApp, &QApplication::focusChanged, area, [area, ring](QWidget*, QWidget* now) {
        if (!now || now == area || !area->isAncestorOf(now)) {
            if (*ring)
                (*ring)->hide();
            return;
        }
        if (*ring)
            (*ring)->moveTo(now);
        else
            *ring = new FocusRing(now);
    });
}

} // namespace tt
