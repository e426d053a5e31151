// Test seams of the host layer: fault injection and a reset of its state.
#pragma once
#include <cstdint>

// The host layer is the platform's interface: visible to programs that embed the library.
#pragma GCC visibility push(default)

namespace host {
enum class Fault : uint8_t { MemAlloc, MemObjAlloc, ItemAppend, NoteUpdate, ObjectWrite, CharsetLoad, Count };
// Once: only the n-th call fails. AndAfter: the n-th call and every later one
// fail until the faults are cleared.
enum class FaultRepeat : uint8_t { Once, AndAfter };
// The n-th call (1 = the next one) of that operation from now on fails.
void failNth(Fault fault, uint32_t n, FaultRepeat repeat = FaultRepeat::Once);
// As failNth, counting only the calls this thread makes, so that threads
// working at once can each carry a fault of their own.
void failNthOnThisThread(Fault fault, uint32_t n, FaultRepeat repeat = FaultRepeat::Once);
// Clears the process-wide faults and those of the calling thread.
void clearFaults();
// True when the current call of that operation is to fail (called by the host itself).
bool shouldFail(Fault fault);
}  // namespace host

#pragma GCC visibility pop
