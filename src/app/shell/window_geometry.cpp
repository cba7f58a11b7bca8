#include "app/shell/window_geometry.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

namespace tt::shell {

WindowGeometry mainWindowGeometry(const QRect& visible, OrlinPresentationMode mode, bool signedIn)
{
    if (mode == OrlinPresentationMode::maximum) {
        return {visible.adjusted(16, 16, -16, -16),
                QSize(std::min(visible.width() - 32, 900), std::min(visible.height() - 32, 600))};
    }
    // Signed in, wide enough for every column of the library's tables with
    // a scroll bar beside them; a 1280-wide screen has room for it within
    // 8 points of its edges.
    const QSize target = signedIn ? QSize(1264, 765) : QSize(460, 720);
    const int margin = signedIn && visible.width() - 32 < target.width() ? 8 : 16;
    const int width = std::min(visible.width() - 2 * margin, target.width());
    const int height = std::min(visible.height() - 32, target.height());
    const QSize minimum = signedIn ? QSize(std::min(width, 480), std::min(height, 650)) : QSize(420, 520);
    const QRect frame(visible.x() + visible.width() - width - margin, visible.y() + (visible.height() - height) / 2,
                      width, height);
    return {frame, minimum};
}

std::optional<QRect> restoredFrame(const QRect& saved, const QList<QRect>& available)
{
    if (!saved.isValid() || saved.width() < 50 || saved.height() < 50 || available.isEmpty())
        return std::nullopt;
    QRect screen = available.first();
    qint64 most = -1;
    for (const QRect& area : available) {
        const QRect shared = area & saved;
        const qint64 size = shared.isValid() ? qint64(shared.width()) * shared.height() : 0;
        if (size > most) {
            most = size;
            screen = area;
        }
    }
    if (screen.isEmpty())
        return std::nullopt;
    QRect frame(saved.topLeft(), saved.size().boundedTo(screen.size()));
    frame.moveLeft(std::clamp(frame.left(), screen.left(), screen.right() + 1 - frame.width()));
    frame.moveTop(std::clamp(frame.top(), screen.top(), screen.bottom() + 1 - frame.height()));
    return frame;
}

QPoint placementClearOf(QSize frame, const QRect& available, const QRect& keepClear)
{
    constexpr int gap = 16;
    QRect centred(QPoint(), frame);
    centred.moveCenter(available.center());
    const auto within = [&](QRect place) {
        return QPoint(std::max(place.left(), available.left()), std::max(place.top(), available.top()));
    };
    if (keepClear.isEmpty() || !centred.intersects(keepClear))
        return within(centred);
    const QRect leading(available.left(), available.top(), keepClear.left() - available.left(), available.height());
    const QRect trailing(keepClear.right() + 1, available.top(), available.right() - keepClear.right(),
                         available.height());
    const QRect wider = leading.width() >= trailing.width() ? leading : trailing;
    if (wider.width() < frame.width() + gap)
        return within(centred);
    QRect beside = centred;
    beside.moveLeft(wider.left() + (wider.width() - frame.width()) / 2);
    return within(beside);
}

namespace {

// Looks for the frame every 50 ms for five seconds; a child of the window,
// so it ends with it.
class FrameWatch final : public QObject {
public:
    FrameWatch(QWidget& window, std::function<void(QMargins)> framed)
        : QObject(&window), window_(window), framed_(std::move(framed))
    {
        timer_.setInterval(50);
        connect(&timer_, &QTimer::timeout, this, &FrameWatch::look);
        timer_.start();
    }

private:
    void look()
    {
        const QWindow* handle = window_.windowHandle();
        const QMargins frame = handle && window_.isVisible() ? handle->frameMargins() : QMargins();
        if (frame.isNull()) {
            if (++ticks_ >= 100)
                deleteLater();
            return;
        }
        timer_.stop();
        deleteLater();
        framed_(frame);
    }

    QWidget& window_;
    std::function<void(QMargins)> framed_;
    QTimer timer_;
    int ticks_ = 0;
};

// A window shown for the first time has no frame yet when it is placed, so
// its place was the client area's: once the window manager has framed it,
// the whole frame is placed again, so that its bottom edge stays on the free
// area. A window placed elsewhere meanwhile (the main window takes its own
// place) is left where it is.
void placeOnceFramed(QWidget& window, const QRect& keepClear)
{
    const QPoint placedAt = window.pos();
    whenFramed(window, [&window, keepClear, placedAt](QMargins frame) {
        const QSize decoration = window.frameGeometry().size() - window.size();
        const QPoint moved = window.pos() - placedAt;
        const bool stillPlaced = std::abs(moved.x()) <= std::max(decoration.width(), frame.left() + frame.right())
                                 && std::abs(moved.y()) <= std::max(decoration.height(), frame.top() + frame.bottom());
        const QScreen* screen = window.screen();
        if (!screen || !stillPlaced)
            return;
        const QPoint place = placementClearOf(window.size().grownBy(frame), screen->availableGeometry(), keepClear);
        window.setGeometry(QRect(place + QPoint(frame.left(), frame.top()), window.size()));
    });
}

} // namespace

void whenFramed(QWidget& window, std::function<void(QMargins frame)> framed)
{
    new FrameWatch(window, std::move(framed));
}

void centreOnScreen(QWidget& window, const QRect& keepClear)
{
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // A window taller or wider than the free area (less room for the window
    // manager's frame) is made to fit, as far as its minimum size allows.
    const QRect available = screen->availableGeometry();
    const QSize room = available.size() - QSize(32, 64);
    // Its smallest size too: a window is never taller than the screen (its
    // content scrolls instead).
    if (window.minimumWidth() > room.width() || window.minimumHeight() > room.height())
        window.setMinimumSize(window.minimumSize().boundedTo(room));
    if (window.width() > room.width() || window.height() > room.height())
        window.resize(window.size().boundedTo(room).expandedTo(window.minimumSize()));
    window.move(placementClearOf(window.frameGeometry().size(), available, keepClear));
    if (!window.isVisible() && window.frameGeometry().size() == window.size()
        && QGuiApplication::platformName() == QLatin1String("xcb"))
        placeOnceFramed(window, keepClear);
}

namespace {

std::function<bool(quint64)>& windowActivation()
{
    static std::function<bool(quint64)> request;
    return request;
}

bool requestActivation(QWidget& window)
{
    const auto& request = windowActivation();
    return request && request(window.winId());
}

// A window manager takes a request to raise or activate only for a window
// it manages already: for one shown just now, the requests go again once it
// is on screen.
class FrontOnceExposed final : public QObject {
public:
    explicit FrontOnceExposed(QWidget& window) : QObject(&window), window_(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && window_.windowHandle() && window_.windowHandle()->isExposed()) {
            watched->removeEventFilter(this);
            deleteLater();
            window_.raise();
            window_.activateWindow();
            requestActivation(window_);
        }
        return false;
    }

private:
    QWidget& window_;
};

} // namespace

void setWindowActivation(std::function<bool(quint64 window)> request)
{
    windowActivation() = std::move(request);
}

void bringToFront(QWidget& window)
{
    // Restored as it was: a window minimised while maximised comes back
    // maximised.
    if (window.isMinimized())
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    const bool appearing = !window.isVisible();
    window.show();
    window.raise();
    window.activateWindow();
    if (!requestActivation(window))
        return;
    if (appearing && window.windowHandle() && !window.windowHandle()->isExposed())
        window.windowHandle()->installEventFilter(new FrontOnceExposed(window));
}

void scrollWideContentToLeadingEdge(QWidget* root)
{
    if (!root)
        return;
    const auto areas = root->findChildren<QAbstractScrollArea*>();
    for (QAbstractScrollArea* area : areas) {
        QScrollBar* bar = area->horizontalScrollBar();
        if (bar && bar->maximum() > bar->minimum())
            bar->setValue(area->layoutDirection() == Qt::RightToLeft ? bar->maximum() : bar->minimum());
    }
}

} // namespace tt::shell
