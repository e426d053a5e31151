#pragma once
// Before work on an input of workBytes: when the input is large, frees the
// blocks the calling thread kept, and when the heap then holds many free
// pages, gives those pages back to the system. What earlier work freed
// would otherwise stay the process's memory beside the large work's own.
// Small inputs never pay for the look at the heap.
#include <cstddef>

namespace keptblocks {

constexpr size_t kLargeWorkBytes = 4u << 20;
constexpr size_t kFreeHeapKept = 16u << 20;
void GiveBackFreeHeap(size_t workBytes);

}  // namespace keptblocks
