#pragma once
// Working memory a thread's record lists and writers give back, taken again
// by the next ones on that thread. A message's lists and writers would
// otherwise take fresh blocks from the top of the heap and the allocator
// would hand them back to the system after every message: a trim, and page
// faults to fill them again, per message.
//
// Each thread keeps its own blocks (no lock between threads); they are freed
// when the thread ends, and every thread's when the library is unloaded. The
// per-thread slot is a key the library makes and deletes, not a thread-local
// object with a destructor, which would keep the library from unloading.
#include <cstddef>

namespace keptblocks {

// The largest block kept (a record list's largest arena block with its
// header, as the allocator rounds it): bigger ones go back to the allocator.
constexpr size_t kLargestKept = 264u << 10;
// What one thread keeps at most: as much as its recent rounds had out at
// once (a round ends when every block it took is back), up to kKeptBytes, so
// a thread converting 1 MB messages keeps the working set of one. It may
// always keep kKeptAlways; above that, what no round needed for kQuietRounds
// rounds goes back to the allocator.
constexpr size_t kSlots = 32;
constexpr size_t kKeptBytes = 4u << 20;
constexpr size_t kKeptAlways = 1u << 20;
constexpr size_t kQuietRounds = 64;

// A block of memory from std::malloc with at least bytes of room, one this
// thread kept or a new one; null when none can be had.
void* Take(size_t bytes);
// The same, except that a kept block with room for least but not for bytes
// serves before a new one is made: its room is malloc_usable_size's.
void* TakeAtLeast(size_t least, size_t bytes);
// Keeps a block from Take (or std::malloc) for this thread, or frees it.
void Give(void* block);

// A block of bytes (a multiple of the page size) aligned to its size and
// mapped straight from the system, laid on large pages where the system has
// them; null when none can be had. FreeMappedBlock unmaps it whole: the
// blocks of a large conversion leave no holes in the heap that keep their
// pages for the rest of the process. Without largePages it lies on small
// pages: a block of which little may be used holds only the pages touched.
void* MapAlignedBlock(size_t bytes, bool largePages = true);
void FreeMappedBlock(void* block, size_t bytes);

// Mapped blocks (from MapAlignedBlock) a thread keeps with their pages for
// its next work of the kind: the same memory message after message, still in
// its processor's cache, instead of one another thread let go. Unmapped when
// the thread ends. TakeThreadMapped: a block of bytes the thread keeps, or
// null. KeepThreadMapped: false when the thread keeps most blocks of the
// size already (or kMappedSlots of any).
constexpr size_t kMappedSlots = 4;
void* TakeThreadMapped(size_t bytes);
bool KeepThreadMapped(void* block, size_t bytes, size_t most = 1);
size_t ThreadMappedBlocks();

// What the calling thread keeps now, and the threads keeping any: for
// checking that blocks come back and go when their thread ends.
size_t ThreadKeptBytes();
size_t ThreadsKeeping();

}  // namespace keptblocks
