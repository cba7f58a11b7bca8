#include "core/persistence/store_queue.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <malloc.h>

#include <atomic>

namespace tt {

namespace {

std::atomic<int> stepsUnderWay{0};

} // namespace

StoreQueue::StepUnderWay::StepUnderWay() { stepsUnderWay.fetch_add(1, std::memory_order_relaxed); }

StoreQueue::StepUnderWay::~StepUnderWay() { stepsUnderWay.fetch_sub(1, std::memory_order_relaxed); }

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

void StoreQueue::releaseFreedMemorySoon()
{
    // Reading and writing a large document frees a great deal of memory on
    // several threads; the C library keeps it for reuse, so a large account
    // would stay at its peak while idle. Handed back once the writes have
    // settled, off the main thread.
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread()) {
        return;
    }
    // Made again for a later application object, should one follow.
    static QPointer<QTimer> timer;
    if (!timer) {
        timer = new QTimer(application);
        timer->setSingleShot(true);
        timer->setInterval(1000);
        QObject::connect(timer, &QTimer::timeout, [] {
            // A long load or save still under way: wait for it to settle.
            if (stepsUnderWay.load(std::memory_order_relaxed) > 0) {
                timer->start();
                return;
            }
            (void)QtConcurrent::run(&storeThreadPool(), [] { malloc_trim(0); });
        });
    }
    timer->start();
}

} // namespace tt
