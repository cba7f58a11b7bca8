#include "core/persistence/heap_memory.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace tt;

namespace {

// Page faults this thread has taken so far.
long threadFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// Allocates `bytes` in blocks of a record's text, writing each, and returns
// them; freed in the order they were made, so that they all rejoin the free
// end of the heap.
std::vector<void*> fillBlocks(std::size_t bytes)
{
    std::vector<void*> blocks;
    blocks.reserve(bytes / 1000);
    for (std::size_t made = 0; made < bytes; made += 1000) {
        blocks.push_back(std::malloc(1000));
        std::memset(blocks.back(), 'x', 1000);
    }
    return blocks;
}

void freeBlocks(const std::vector<void*>& blocks)
{
    for (void* block : blocks)
        std::free(block);
}

} // namespace

// The allocations of a decode find their pages faulted in already; the
// memory is kept for them while a prefaulted heap stands (two may overlap,
// a load of each store) and handed back once the last has gone.
TEST(PrefaultedHeapTest, ADecodeFindsItsPagesInPlaceAndTheRestGoesBack)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator stands in for the C library's heaps";
#endif
    constexpr std::size_t kBytes = 8 << 20;
    constexpr long kPages = long(kBytes / 4096);
    // On a thread of its own, so that its heap holds nothing resident yet.
    long faults = -1;
    std::size_t prefaulted = 0;
    std::thread([&] {
        const PrefaultedHeap heap(kBytes);
        prefaulted = heap.bytes();
        const long before = threadFaults();
        const std::vector<void*> blocks = fillBlocks(kBytes * 9 / 10);
        faults = threadFaults() - before;
        freeBlocks(blocks);
    }).join();
    EXPECT_GE(prefaulted, kBytes);
    EXPECT_LT(faults, kPages / 8) << "of " << kPages << " pages written";

    // A large list's block, allocated apart from the heap, the same way.
    std::thread([&] {
        const std::unique_ptr<char[]> block(new char[kBytes]);
        prefaultBlock(block.get(), kBytes);
        const long before = threadFaults();
        std::memset(block.get(), 'x', kBytes);
        faults = threadFaults() - before;
    }).join();
    EXPECT_LT(faults, kPages / 8) << "of " << kPages << " pages written";

    // The main thread's heap: what is freed at its end is kept while either
    // of two overlapping heaps stands, then handed back. Twice as much is
    // filled as is looked for: what earlier tests freed takes some of it.
    const auto keptAtTheEnd = [] {
        freeBlocks(fillBlocks(2 * kBytes));
        return mallinfo2().keepcost;
    };
    auto first = std::make_unique<PrefaultedHeap>(kBytes);
    auto second = std::make_unique<PrefaultedHeap>(kBytes);
    EXPECT_GE(keptAtTheEnd(), kBytes);
    first.reset();
    EXPECT_GE(keptAtTheEnd(), kBytes);
    second.reset();
    EXPECT_LT(keptAtTheEnd(), std::size_t(1 << 20));
}
