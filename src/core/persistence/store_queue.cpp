#include "core/persistence/store_queue.h"

#include <QCoreApplication>

namespace tt {

QThreadPool& storeThreadPool()
{
    // Two threads: the capture store and the account store of the signed-in
    // account may both be working; a store that was dropped may still be
    // finishing its last save.
    static QThreadPool* const pool = [] {
        auto* created = new QThreadPool;
        created->setObjectName(QStringLiteral("com.orlin.app.stores"));
        created->setMaxThreadCount(2);
        // A write under way when the application quits is finished first:
        // it would be safe to cut short, but the user may count on it.
        qAddPostRoutine([] { storeThreadPool().waitForDone(); });
        return created;
    }();
    return *pool;
}

} // namespace tt
