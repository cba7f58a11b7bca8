#include "core/persistence/store_queue.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace tt {

namespace {

std::atomic<int> stepsUnderWay{0};

// Free memory above this at a heap's end is handed back to the system.
constexpr int kTrimThreshold = 128 * 1024;
// Below the threshold for mapping blocks apart, so that runs come from the
// heap the decode allocates from.
constexpr std::size_t kPrefaultRun = 64 * 1024;

std::mutex prefaultsMutex;
int prefaultsStanding = 0;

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

void keepFreedMemoryReturnable()
{
    // Setting either also stops the library from moving them later.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    // Each thread that allocates would otherwise get a heap of its own, and
    // every heap keeps pages its thread touched once, long after that thread
    // ended (the thread pools' threads come and go). The main thread keeps
    // its heap; the few background threads share one, which they seldom
    // use at the same moment.
    mallopt(M_ARENA_MAX, 2);
}

void prefaultBlock(void* data, std::size_t bytes)
{
#if defined(MADV_POPULATE_WRITE)
    if (bytes < kPrefaultRun)
        return;
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = (std::uintptr_t(data) + page - 1) & ~(page - 1);
    const std::uintptr_t to = (std::uintptr_t(data) + bytes) & ~(page - 1);
    // A failure leaves the pages to fault one by one, as without the call.
    if (to > from)
        (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

PrefaultedHeap::PrefaultedHeap(std::size_t bytes)
{
#if defined(__GLIBC__) && defined(MADV_POPULATE_WRITE)
    if (bytes < kPrefaultRun)
        return;
    {
        const std::lock_guard lock(prefaultsMutex);
        if (prefaultsStanding++ == 0)
            mallopt(M_TRIM_THRESHOLD, INT_MAX);
    }
    standing_ = true;
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    std::vector<void*> runs;
    runs.reserve(bytes / kPrefaultRun + 1);
    while (bytes_ < bytes) {
        void* run = std::malloc(kPrefaultRun);
        if (!run)
            break;
        runs.push_back(run);
        const std::uintptr_t from = (std::uintptr_t(run) + page - 1) & ~(page - 1);
        const std::uintptr_t to = (std::uintptr_t(run) + kPrefaultRun) & ~(page - 1);
        if (madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0)
            break;
        bytes_ += kPrefaultRun;
    }
    // Freed last one first, each joins the free end of the heap, which the
    // decode's allocations are then carved from.
    for (auto run = runs.rbegin(); run != runs.rend(); ++run)
        std::free(*run);
#else
    (void)bytes;
#endif
}

PrefaultedHeap::~PrefaultedHeap()
{
    if (!standing_)
        return;
    const std::lock_guard lock(prefaultsMutex);
    if (--prefaultsStanding == 0)
        mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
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
