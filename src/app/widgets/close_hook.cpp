/*
 * Turns a window's hide and show events into alternating release and restore calls, with released_
 * keeping them in pairs; the first show therefore restores nothing.
 */
#include "app/widgets/close_hook.h"

#include <QEvent>
#include <QWidget>

namespace tt {

CloseHook::CloseHook(QWidget& window, std::function<void()> release, std::function<void()> restore)
    : QObject(&window), release_(std::move(release)), restore_(std::move(restore))
{
    window.installEventFilter(this);
}

bool CloseHook::eventFilter(QObject* watched, QEvent* event)
{
    if (event->spontaneous())
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::Hide && !released_) {
        // Changed before the callback runs, so a further hide event during it does not release
        // twice.
        released_ = true;
        if (release_)
            release_();
    } else if (event->type() == QEvent::Show && released_) {
        released_ = false;
        if (restore_)
            restore_();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tt
