#pragma once

#include <cstddef>

namespace tt {

// Fixes the C library's thresholds for mapping large blocks apart and for
// handing free memory back, before any thread allocates. Left to itself it
// raises both after a large block is freed (a store's list of records, say),
// and from then on the heaps of the worker threads keep megabytes of freed
// memory that no trim reaches. Limits the heaps to two, the main thread's
// and one for the rest. For the program's start; tests need not.
void keepFreedMemoryReturnable();

// Heap memory that a decode is about to fill, faulted in ahead in blocks of
// up to 16 MB, one call each and in huge pages where the system has them,
// instead of one page fault per page as the decode first writes it; at tens
// of thousands of records the faults were a third of reading a store. While
// one stands, the C library keeps freed memory for the allocations that
// follow instead of handing it back; once the last one has gone, the
// thresholds keepFreedMemoryReturnable() set hold again, and what the decode
// left unused goes back with the next trim. Faults nothing in where the
// system cannot (before Linux 5.14), and the decode then faults its pages as
// before.
class PrefaultedHeap {
public:
    explicit PrefaultedHeap(std::size_t bytes);
    ~PrefaultedHeap();
    PrefaultedHeap(const PrefaultedHeap&) = delete;
    PrefaultedHeap& operator=(const PrefaultedHeap&) = delete;

    // How much was faulted in.
    std::size_t bytes() const { return bytes_; }

private:
    std::size_t bytes_ = 0;
    bool standing_ = false;
};

// Faults in the pages of a block already allocated (a large list's
// storage, say) in one call, in huge pages where the system has them and
// none of the block is resident yet; a block under 64 KB is left to fault
// as it is written.
void prefaultBlock(void* data, std::size_t bytes);

} // namespace tt
