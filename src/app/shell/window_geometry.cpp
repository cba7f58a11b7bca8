#include "app/shell/window_geometry.h"

#include "platform/linux/x11_window_raising.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

#include <malloc.h>

#include <algorithm>

namespace tt::shell {

WindowGeometry mainWindowGeometry(const QRect& visible, OrlinPresentationMode mode, bool signedIn)
{
    if (mode == OrlinPresentationMode::maximum) {
        return {visible.adjusted(16, 16, -16, -16),
                QSize(std::min(visible.width() - 32, 900), std::min(visible.height() - 32, 600))};
    }
    const QSize target = signedIn ? QSize(500, 765) : QSize(460, 720);
    const int width = std::min(visible.width() - 32, target.width());
    const int height = std::min(visible.height() - 32, target.height());
    const QSize minimum = signedIn ? QSize(std::min(width, 480), std::min(height, 650)) : QSize(420, 520);
    const QRect frame(visible.x() + visible.width() - width - 16, visible.y() + (visible.height() - height) / 2, width,
                      height);
    return {frame, minimum};
}

void centreOnScreen(QWidget& window)
{
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // A window taller or wider than the free area (less room for the window
    // manager's frame) is made to fit, as far as its minimum size allows.
    const QRect available = screen->availableGeometry();
    const QSize room = available.size() - QSize(32, 64);
    if (window.width() > room.width() || window.height() > room.height())
        window.resize(window.size().boundedTo(room).expandedTo(window.minimumSize()));
    QRect frame = window.frameGeometry();
    frame.moveCenter(available.center());
    window.move(QPoint(std::max(frame.left(), available.left()), std::max(frame.top(), available.top())));
}

void bringToFront(QWidget& window)
{
    if (window.isMinimized())
        window.showNormal();
    window.show();
    window.raise();
    window.activateWindow();
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        platform::requestX11WindowActivation(window.winId());
}

void releaseFreedMemory()
{
    // Widgets deleted later go a turn or so after the close; trim after that.
    QTimer::singleShot(500, qApp, [] { malloc_trim(0); });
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
