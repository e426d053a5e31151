// The block pool of one event's link conversion: host memory objects handed
// out tagged with their holder, reused within the event, freed at its end.
#include <cstdio>
#include <cstring>
#include <new>

#include "host/host_log.h"
#include "host/host_mem.h"
#include "mailhook/link_context.h"

namespace {
// PoolAllocate reads an empty tag as "free", so a holder must pass a non-empty file name. The
// 10-byte tag takes its first 9 characters and a NUL.
void setTag(poolblock_info* block, const char* file) {
  std::memset(block->tag, 0, sizeof block->tag);
  if (file) std::snprintf(block->tag, sizeof block->tag, "%s", file);
}
}  // namespace

poolblock_info* PoolNewBlock(linkctx_info* context, uint32_t size) {
  // A smaller block than asked would be written past: refuse instead.
  if (!context || size > kPoolMaxBlock) return nullptr;
  auto* block = new (std::nothrow) poolblock_info{};
  if (!block) return nullptr;
  // Rounded up to an even size: 13 becomes 14, and the even kPoolMaxBlock stays as it is.
  block->size = size + (size & 1u);
  // On failure the descriptor is still listed, with size 0 and no memory; PoolAllocate turns that
  // into null and the event's end removes it.
  if (HostMemObjAlloc(MEM_TYPE_DEFAULT, block->size, &block->memory) != NOERROR) {
    block->size = 0;
    block->memory = 0;
  }
  poolblock_info*& head = context->dynamic.pool;
  // Keeping sizes ascending lets PoolAllocate stop at the first free block that fits, which is
  // then the smallest: with 8, 20 and 64 free, a request for 16 gets 20.
  if (!head || head->size > size) {
    block->next = head;
    head = block;
    return block;
  }
  poolblock_info* after = head;
  while (after->next && after->next->size <= size) after = after->next;
  block->next = after->next;
  after->next = block;
  return block;
}

// The block must come from this context's list. It is unlocked before its memory is freed, then
// unlinked and deleted, so the caller's pointer is dead afterwards.
void PoolFreeBlock(linkctx_info* context, poolblock_info* block) {
  if (!context || !block) return;
  if (block->memory) {
    if (block->address) HostMemObjUnlock(block->memory);
    HostMemObjFree(block->memory);
    block->memory = 0;
    block->address = nullptr;
  }
  poolblock_info*& head = context->dynamic.pool;
  if (head == block) {
    head = block->next;
  } else {
    for (poolblock_info* p = head; p; p = p->next)
      if (p->next == block) {
        p->next = block->next;
        break;
      }
  }
  delete block;
}

poolblock_info* PoolAllocate(linkctx_info* context, uint16_t line, const char* file, uint32_t size) {
  if (!context || size > kPoolMaxBlock) return nullptr;
  poolblock_info* block = context->dynamic.pool;
  while (block && (block->tag[0] != '\0' || block->size < size)) block = block->next;
  if (!block) block = PoolNewBlock(context, size);
  if (!block) return nullptr;
  block->line = line;
  setTag(block, file);
  ++block->useCount;
  // A block whose memory could not be had yields null below, although it stays in the pool.
  if (!block->memory) {
    block->address = nullptr;
  } else if (!block->address) {
    block->address = HostMemObjLock(block->memory);
  }
  return block->address ? block : nullptr;
}

// Memory, size, list position and useCount are kept, so the block can be handed out again; the
// lock is not, so the old address must not be used after this.
void PoolRelease(linkctx_info* context, poolblock_info* block) {
  if (!context || !block) return;
  block->line = 0;
  std::memset(block->tag, 0, sizeof block->tag);
  if (block->memory && block->address) {
    HostMemObjUnlock(block->memory);
    block->address = nullptr;
  }
}

// The address must be the exact start handed out; free blocks have a null address and cannot
// match.
void PoolReleaseByAddress(linkctx_info* context, const void* address) {
  if (!context || !address) return;
  for (poolblock_info* p = context->dynamic.pool; p; p = p->next)
    if (p->address == address) {
      PoolRelease(context, p);
      return;
    }
}

void QuelmVZDeallocate(linkctx_info* context) {
  if (!context) return;
  unsigned long total = 0;
  unsigned long count = 0;
  while (poolblock_info* block = context->dynamic.pool) {
    total += block->useCount;
    ++count;
    // The tag must be read before PoolRelease clears it.
    if (block->tag[0] != '\0')
      HostLogText("QuelmVZDeallocate all: Freeing item of size %ld allocated at line %d in file %s", 0,
                  static_cast<long>(block->size), static_cast<int>(block->line), block->tag);
    PoolRelease(context, block);
    // Unlinks the head, which is what moves the loop on to the next block.
    PoolFreeBlock(context, block);
  }
  if (context->dynamic.debug > 3) {
    if (count > 0)
      HostLogText("QuelmVZDeallocate all: Total_usage=%ld, total_blocks=%ld, average=%4.2f", 0,
                  static_cast<long>(total), static_cast<long>(count),
                  static_cast<double>(total) / static_cast<double>(count));
    else
      HostLogText("QuelmVZDeallocate all: Total_usage=%ld, total_blocks=%ld", 0, static_cast<long>(total),
                  static_cast<long>(count));
  }
}
