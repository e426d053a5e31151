#include "core/tracked_alloc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/messages.h"
#include "core/option_strings.h"
#include "core/session.h"
#include "core/status.h"
#include "host/host_log.h"
#include "host/host_mem.h"

namespace {
constexpr const char* kEchoAllocError = "Pindrel: Memory allocation error";

// Room for block headers: a session makes a few dozen blocks and keeps them
// to its end, so their headers come many to one allocation.
constexpr int kSlabBlocks = 32;
}  // namespace

struct trackedslab_info {
  trackedslab_info* next = nullptr;
  int used = 0;
  alignas(TrackedBlock) unsigned char room[kSlabBlocks][sizeof(TrackedBlock)];
};

namespace {
void* headerRoom(SessionWorkState* ws) {
  trackedslab_info* slab = ws->BlockSlabs;
  if (!slab || slab->used == kSlabBlocks) {
    slab = new (std::nothrow) trackedslab_info;
    if (!slab) return nullptr;
    slab->next = ws->BlockSlabs;
    ws->BlockSlabs = slab;
  }
  return slab->room[slab->used++];
}

void linkIntoPool(LSXLsiSession* session, TrackedBlock* block) {
  SessionWorkState* ws = session ? session->WorkState : nullptr;
  if (!ws) return;
  TrackedBlock* head = ws->BlockList;
  if (!head) {
    ws->BlockList = block;
    return;
  }
  // The head never moves; behind it blocks stand in descending order of size,
  // a new block going behind existing blocks of the same size.
  TrackedBlock* at = head;
  while (at->next && at->next->size >= block->size) at = at->next;
  block->next = at->next;
  at->next = block;
}
}  // namespace

TrackedBlock::TrackedBlock(LSXLsiSession* owner, uint32_t request) : session(owner) {
  uint64_t rounded = (static_cast<uint64_t>(request) + 1u) & ~uint64_t{1};
  size = static_cast<uint32_t>(rounded);  // callers never pass more than kLargestBlock
  if (size < kSmallBlockLimit) {
    small = 1;
    STATUS st = HostMemObjAlloc(0x8000, size, &handle);
    if (st != NOERROR) {
      HostLogText("Pindrel: Unable to allocate %lu bytes of memory", st, static_cast<unsigned long>(size));
      EchoMessage(kEchoAllocError);
      handle = 0;
      size = 0;
    }
  } else {
    data = std::malloc(size);
    if (!data) {
      HostLogText("Pindrel: Unable to successfully allocate %lu bytes of memory", STS_OUT_OF_MEMORY,
                  static_cast<unsigned long>(size));
      EchoMessage(kEchoAllocError);
      size = 0;
    }
  }
  linkIntoPool(owner, this);
}

TrackedBlock::~TrackedBlock() {
  if (small) {
    if (handle) {
      if (data) HostMemObjUnlock(handle);
      HostMemObjFree(handle);
    }
  } else {
    std::free(data);
  }
  data = nullptr;
}

void* TrackedBlock::Acquire(LSXLsiSession*, int line, const char* file, int zero) {
  ownerLine = static_cast<uint16_t>(line);
  const char* f = (file && *file) ? file : "?";
  std::snprintf(ownerFile, sizeof ownerFile, "%.9s", f);
  if (small && handle && !data) data = HostMemObjLock(handle);
  if (zero && data) std::memset(data, 0, size);
  return data;
}

void TrackedBlock::Release(LSXLsiSession*) {
  ownerLine = 0;
  ownerFile[0] = '\0';
}

namespace {
// A reused block may be far larger than the request: only the bytes asked
// for (to the even size a block has) are cleared; callers never read past
// their request.
void clearRequest(TrackedBlock* b, uint32_t size) {
  const uint64_t even = (static_cast<uint64_t>(size) + 1u) & ~uint64_t{1};
  if (b->data) std::memset(b->data, 0, static_cast<size_t>(std::min<uint64_t>(b->size, even)));
}
}  // namespace

TrackedBlock* TrackedAllocBlock(LSXLsiSession* session, int line, const char* file, uint32_t size, int zero) {
  if (!session || !session->WorkState) return nullptr;
  // The smallest free block with room: the largest one would go to a small
  // request and leave the next large one (a piece of a stored value) to a
  // new block, so that the pool grows with every message.
  TrackedBlock* best = nullptr;
  for (TrackedBlock* b = session->WorkState->BlockList; b && !(best && best->size <= size + 1); b = b->next)
    if (b->IsFree() && b->size >= size && (!best || b->size < best->size)) best = b;
  if (best) {
    best->Acquire(session, line, file, 0);
    if (zero) clearRequest(best, size);
    return best;
  }
  if (size > kLargestBlock) {
    // Serving less than was asked would let the caller write past the block.
    HostLogText("Pindrel: Unable to successfully allocate %lu bytes of memory", STS_OUT_OF_MEMORY,
                static_cast<unsigned long>(size));
    EchoMessage(kEchoAllocError);
    return nullptr;
  }
  void* room = headerRoom(session->WorkState);
  TrackedBlock* block = room ? new (room) TrackedBlock(session, size) : nullptr;
  if (!block) {
    HostLogText("Pindrel: Memory allocation error at %d in %s", STS_OUT_OF_MEMORY, line, file ? file : "");
    EchoMessage(kEchoAllocError);
    return nullptr;
  }
  block->Acquire(session, line, file, 0);
  if (zero) clearRequest(block, size);
  return block->data ? block : nullptr;
}

void* TrackedAlloc(LSXLsiSession* session, int line, const char* file, uint32_t size, int zero) {
  TrackedBlock* b = TrackedAllocBlock(session, line, file, size, zero);
  return b ? b->data : nullptr;
}

char* TrackedStrDup(LSXLsiSession* session, int line, const char* file, const char* text, uint32_t length) {
  if (!text) return nullptr;
  size_t n = length ? length : std::strlen(text);
  if (n >= kLargestBlock) return nullptr;
  char* copy = static_cast<char*>(TrackedAlloc(session, line, file, static_cast<uint32_t>(n + 1), 0));
  if (!copy) return nullptr;
  std::memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

char* TrackedDupProperty(LSXLsiSession* session, int line, const char* file, const char* options,
                         const char* name) {
  if (!session) return nullptr;
  if (!GetPropertyValue(options, name, session->ValueSlot1, sizeof session->ValueSlot1)) return nullptr;
  if (session->ValueSlot1[0] == '\0') return nullptr;
  return TrackedStrDup(session, line, file, session->ValueSlot1, 0);
}

void TrackedFreeBlock(LSXLsiSession* session, TrackedBlock* block) {
  if (block) block->Release(session);
}

void TrackedFree(LSXLsiSession* session, const void* data) {
  if (!data || !session || !session->WorkState) return;
  for (TrackedBlock* b = session->WorkState->BlockList; b; b = b->next) {
    if (b->data == data) {
      b->Release(session);
      return;
    }
  }
  const char* text = "Attempted to deallocate a pointer not allocated through system.";
  HostLogText("%s", 0, text);
  EchoMessage(text);
  auto p = reinterpret_cast<uintptr_t>(data);
  int number = 0;
  for (TrackedBlock* b = session->WorkState->BlockList; b; b = b->next) {
    if (!b->data) continue;
    auto start = reinterpret_cast<uintptr_t>(b->data);
    if (start < p && p <= start + b->size + 100) {
      std::snprintf(session->ValueSlot1, sizeof session->ValueSlot1,
                    "%d) Might be related to %lx --> item of size %ld allocated at line %d in file %s", ++number,
                    static_cast<unsigned long>(start), static_cast<long>(b->size), b->ownerLine, b->ownerFile);
      HostLogText("%s", 0, session->ValueSlot1);
    }
  }
}

void QuelmDeallocate(LSXLsiSession* session) {
  if (!session || !session->WorkState) return;
  SessionWorkState* ws = session->WorkState;
  while (TrackedBlock* head = ws->BlockList) {
    if (!head->IsFree()) {
      std::snprintf(session->ValueSlot1, sizeof session->ValueSlot1,
                    "QuelmDeallocate all: Freeing item of size %ld allocated at line %d in file %s",
                    static_cast<long>(head->size), head->ownerLine, head->ownerFile);
      HostLogText("%s", 0, session->ValueSlot1);
    }
    ws->BlockList = head->next;
    head->~TrackedBlock();  // its room goes with its slab
  }
  while (trackedslab_info* slab = ws->BlockSlabs) {
    ws->BlockSlabs = slab->next;
    delete slab;
  }
}
