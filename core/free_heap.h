#pragma once
// Before work on an input of workBytes (or between its stages, and after
// it, so the next stage runs without them): when the input is large, frees the
// blocks the calling thread kept, and when the heap then holds many free
// pages, gives those pages back to the system. What earlier work freed
// would otherwise stay the process's memory beside the large work's own.
// Small inputs never pay for the look at the heap.
#include <cstddef>

namespace keptblocks {

constexpr size_t kLargeWorkBytes = 4u << 20;
// A large part's copies (its body read, decoded, parsed) are freed in the
// heap's middle, where only a trim returns their pages: beside work of
// kLargeWorkBytes, a megabyte of them is worth the look.
constexpr size_t kFreeHeapKept = 1u << 20;
void GiveBackFreeHeap(size_t workBytes);

}  // namespace keptblocks
