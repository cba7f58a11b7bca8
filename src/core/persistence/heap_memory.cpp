#include "core/persistence/heap_memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace tt {

namespace {

// Blocks this large or larger are mapped apart from the heaps.
constexpr int kMapApartThreshold = 128 * 1024;
// Free memory above this at a heap's end is handed back to the system.
constexpr int kTrimThreshold = 128 * 1024;
// Below kMapApartThreshold, so that runs come from the heap the decode
// allocates from.
constexpr std::size_t kPrefaultRun = 64 * 1024;

std::mutex prefaultsMutex;
int prefaultsStanding = 0;

// Faults in the whole pages of `bytes` at `data` in one call; false where
// the system cannot (before Linux 5.14) or would not.
bool faultIn(void* data, std::size_t bytes)
{
#if defined(MADV_POPULATE_WRITE)
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = (std::uintptr_t(data) + page - 1) & ~(page - 1);
    const std::uintptr_t to = (std::uintptr_t(data) + bytes) & ~(page - 1);
    return to <= from || madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) == 0;
#else
    (void)data;
    (void)bytes;
    return false;
#endif
}

} // namespace

void keepFreedMemoryReturnable()
{
    // Setting either also stops the library from moving them later.
    mallopt(M_MMAP_THRESHOLD, kMapApartThreshold);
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
    // A failure leaves the pages to fault one by one, as without the call.
    if (bytes >= kPrefaultRun)
        (void)faultIn(data, bytes);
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
    std::vector<void*> runs;
    runs.reserve(bytes / kPrefaultRun + 1);
    while (bytes_ < bytes) {
        void* run = std::malloc(kPrefaultRun);
        if (!run)
            break;
        runs.push_back(run);
        if (!faultIn(run, kPrefaultRun))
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

} // namespace tt
