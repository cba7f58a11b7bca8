#include "ui/surface_releasing.h"

#include <QCoreApplication>
#include <QPixmapCache>

#include <malloc.h>

namespace tt {

void releaseFreedMemory()
{
    // Widgets deleted later go a turn or so after the window went away;
    // trim after that. The style's cached pictures of buttons and frames
    // are drawn again when a window shows them next.
    QTimer::singleShot(500, qApp, [] {
        QPixmapCache::clear();
        malloc_trim(0);
    });
}

} // namespace tt
