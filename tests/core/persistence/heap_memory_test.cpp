#include "core/persistence/heap_memory.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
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

// The flags of the mapping that holds `address`, as /proc/self/smaps
// spells them ("rd wr mr mw me ac hg"), or "" when none holds it.
std::string mappingFlags(const void* address)
{
    std::ifstream smaps("/proc/self/smaps");
    const auto at = std::uintptr_t(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream fields(line);
        if (fields >> std::hex >> from >> dash >> to && dash == '-') {
            inside = from <= at && at < to;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line.substr(8) + ' ';
        }
    }
    return {};
}

// What a decode of nine tenths of a prefaulted heap of `bytes` met, on a
// thread of its own, so that its heap holds nothing resident yet; it finds
// its pages faulted in already.
struct Decode {
    std::size_t prefaulted = 0;
    long faults = -1;
    // The flags of the mapping amid the blocks it filled.
    std::string flags;
};

Decode decodeOnAFreshThread(std::size_t bytes)
{
    const long pages = long(bytes / 4096);
    Decode decode;
    std::thread([&] {
        const PrefaultedHeap heap(bytes);
        decode.prefaulted = heap.bytes();
        const long before = threadFaults();
        const std::vector<void*> blocks = fillBlocks(bytes * 9 / 10);
        decode.faults = threadFaults() - before;
        decode.flags = mappingFlags(blocks[blocks.size() / 2]);
        freeBlocks(blocks);
    }).join();
    EXPECT_GE(decode.prefaulted, bytes);
    EXPECT_LT(decode.faults, pages / 8) << "of " << pages << " pages written";
    return decode;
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
    decodeOnAFreshThread(kBytes);

    // A large list's block, allocated apart from the heap, the same way.
    long faults = -1;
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

// A large store's decode outgrows the 64 MB a thread's heap can hold: its
// memory is faulted in ahead all the same, none of it handed back before the
// decode has it, and in huge pages where the system has them.
TEST(PrefaultedHeapTest, ALargerDecodeThanOneHeapHoldsIsFaultedInAhead)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator stands in for the C library's heaps";
#endif
    const Decode decode = decodeOnAFreshThread(96 << 20);
    if (std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) {
        EXPECT_NE(decode.flags.find(" hg "), std::string::npos) << "the heap's flags:" << decode.flags;
    }
}
