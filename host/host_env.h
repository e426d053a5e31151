// Test seams of the host layer: fault injection and a reset of its state.
#pragma once
#include <cstdint>

// The host layer is the platform's interface: visible to programs that embed the library.
#pragma GCC visibility push(default)

namespace host {
enum class Fault : uint8_t { MemAlloc, MemObjAlloc, ItemAppend, NoteUpdate, ObjectWrite, CharsetLoad, Count };
// The n-th call (1 = the next one) of that operation from now on fails.
void failNth(Fault fault, uint32_t n);
void clearFaults();
// True when the current call of that operation is to fail (called by the host itself).
bool shouldFail(Fault fault);
}  // namespace host

#pragma GCC visibility pop
