// Host memory handles: blocks that the host hands out, locks and frees.
#pragma once
#include "host/host_types.h"

// The host layer is the platform's interface: visible to programs that embed the library.
#pragma GCC visibility push(default)

constexpr uint16_t MEM_TYPE_DEFAULT = 0x8000;

// A new block starts cleared.
STATUS HostMemAlloc(uint16_t type, uint32_t size, DHANDLE* handle);
// The same block, not cleared: only for a caller that writes every byte of
// it before the block is read or handed on.
STATUS HostMemAllocToFill(uint16_t type, uint32_t size, DHANDLE* handle);
void* HostMemLock(DHANDLE handle);
void HostMemUnlock(DHANDLE handle);
STATUS HostMemFree(DHANDLE handle);
uint32_t HostMemSize(DHANDLE handle);

// A memory object's bytes are not cleared (the tracked allocator clears
// what its callers ask for).
STATUS HostMemObjAlloc(uint16_t type, uint32_t size, DHANDLE* handle);
void* HostMemObjLock(DHANDLE handle);
void HostMemObjUnlock(DHANDLE handle);
STATUS HostMemObjFree(DHANDLE handle);

namespace host {
enum class HandleKind : uint8_t { Block, Object, IdTable, TextList, Formula, Result, Count };
// Creates a handle over a block of the given kind (used by other host areas).
// Only a text list's block starts cleared: the maker writes any other block
// before it is read.
STATUS allocHandle(HandleKind kind, uint32_t size, DHANDLE* handle);
// Number of live handles of a kind, for tests that check nothing is left behind.
size_t liveHandles(HandleKind kind);
size_t liveHandles();
// Called with each freed handle of the kind, for kinds whose contents live outside the block.
void setReleaseHook(HandleKind kind, void (*hook)(DHANDLE));
}  // namespace host

#pragma GCC visibility pop
