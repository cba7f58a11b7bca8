#include "core/persistence/heap_memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace tt {

namespace {

// Blocks this large or larger are mapped apart from the heaps.
constexpr int kMapApartThreshold = 128 * 1024;
// Free memory above this at a heap's end is handed back to the system.
constexpr int kTrimThreshold = 128 * 1024;
// Less than this is left to fault page by page.
constexpr std::size_t kPrefaultRun = 64 * 1024;
constexpr std::uintptr_t kHugePage = 2 << 20;

// Gives `advice` to the whole units of `unit` bytes (a power of two) that lie
// within `bytes` at `data`; true when there are none.
bool adviseWholeUnits(void* data, std::size_t bytes, std::uintptr_t unit, int advice)
{
    const std::uintptr_t from = (std::uintptr_t(data) + unit - 1) & ~(unit - 1);
    const std::uintptr_t to = (std::uintptr_t(data) + bytes) & ~(unit - 1);
    return to <= from || madvise(reinterpret_cast<void*>(from), to - from, advice) == 0;
}

// Faults in the whole pages of `bytes` at `data` in one call; false where
// the system cannot (before Linux 5.14) or would not.
bool faultIn(void* data, std::size_t bytes)
{
#if defined(MADV_POPULATE_WRITE)
    return adviseWholeUnits(data, bytes, std::uintptr_t(sysconf(_SC_PAGESIZE)), MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
    return false;
#endif
}

// Asks for huge pages in the whole 2 MB stretches of a block none of whose
// pages is resident yet: a decode's tens of megabytes then take a fault and
// a page table entry per 2 MB instead of per 4 KB, which on a virtual
// machine is the larger part of filling them. Only a hint.
void preferHugePages(void* data, std::size_t bytes)
{
#if defined(MADV_HUGEPAGE)
    (void)adviseWholeUnits(data, bytes, kHugePage, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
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
    if (bytes >= kPrefaultRun) {
        preferHugePages(data, bytes);
        (void)faultIn(data, bytes);
    }
}

} // namespace tt
