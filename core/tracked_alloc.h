// The session's tracking allocator: every block is tagged with the source
// line and file that asked for it, kept for reuse when released, and freed
// only when the session ends (with a log line for each block still owned).
#pragma once
#include <cstdint>

#include "host/host_types.h"

class LSXLsiSession;

struct TrackedBlock {
  uint32_t size = 0;          // usable bytes (even); 0 when the memory was not obtained
  uint16_t ownerLine = 0;     // 0 when free
  char ownerFile[10] = {};    // first 9 characters of the owner's file; empty when free
  int32_t small = 0;          // 1 for a host memory object, 0 for process heap
  LSXLsiSession* session = nullptr;
  DHANDLE handle = 0;
  void* data = nullptr;
  TrackedBlock* next = nullptr;

  TrackedBlock(LSXLsiSession* session, uint32_t size);
  ~TrackedBlock();
  TrackedBlock(const TrackedBlock&) = delete;
  TrackedBlock& operator=(const TrackedBlock&) = delete;

  void* Acquire(LSXLsiSession* session, int line, const char* file, int zero);
  void Release(LSXLsiSession* session);
  bool IsFree() const { return ownerFile[0] == '\0'; }
};

// Blocks of this size and above come from the process heap.
constexpr uint32_t kSmallBlockLimit = 65366;
// The largest request the allocator serves; larger requests fail.
constexpr uint32_t kLargestBlock = 0xFFFFFFD7u;

TrackedBlock* TrackedAllocBlock(LSXLsiSession* session, int line, const char* file, uint32_t size, int zero);
void* TrackedAlloc(LSXLsiSession* session, int line, const char* file, uint32_t size, int zero);
char* TrackedStrDup(LSXLsiSession* session, int line, const char* file, const char* text, uint32_t length);
char* TrackedDupProperty(LSXLsiSession* session, int line, const char* file, const char* options,
                         const char* name);
void TrackedFree(LSXLsiSession* session, const void* data);
void TrackedFreeBlock(LSXLsiSession* session, TrackedBlock* block);
void QuelmDeallocate(LSXLsiSession* session);

// Call-site helpers that pass the caller's own line and file.
#define TRACKED_ALLOC(session, size, zero) TrackedAlloc((session), __LINE__, __FILE_NAME__, (size), (zero))
#define TRACKED_STRDUP(session, text, length) TrackedStrDup((session), __LINE__, __FILE_NAME__, (text), (length))
#define TRACKED_DUP_PROPERTY(session, options, name) \
  TrackedDupProperty((session), __LINE__, __FILE_NAME__, (options), (name))
