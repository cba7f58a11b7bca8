#pragma once

#include <cstddef>

namespace tt {

// Fixes the C library's thresholds for mapping large blocks apart and for
// handing free memory back, before any thread allocates. Left to itself it
// raises both after a large block is freed (a store's list of records, say),
// and from then on the heaps of the worker threads keep megabytes of freed
// memory that no trim reaches. Limits the heaps to two, the main thread's
// and one for the rest. For the program's start, and the only place the
// program tunes the C library's allocator; tests need not.
void keepFreedMemoryReturnable();

// Faults in the pages of a block already allocated (a large list's
// storage, say) in one call, in huge pages where the system has them and
// none of the block is resident yet; a block under 64 KB is left to fault
// as it is written.
void prefaultBlock(void* data, std::size_t bytes);

} // namespace tt
