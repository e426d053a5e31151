/*
 * Builds and tears down a rich text chunk, which owns its definition texts, string slots and state
 * block but only points at its session and item. The constructor enters the chunk in the session's
 * list, and the destructor takes it out after freeing what it owns. Destruction uses both the
 * session and the item where set, so they must still be alive then.
 */
#include "core/rt_chunk.h"

#include <cstdlib>
#include <new>

#include "core/link_cache.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/chunk_definitions.h"
#include "core/sort_keys.h"
#include "host/host_mem.h"

namespace {
void deleteChunk(QuelmRTChunk* chunk) { delete chunk; }
}  // namespace

linkcache_info* InitLinkCache(LSXLsiSession* session) { return new (std::nothrow) linkcache_info(session); }

QuelmRTChunk::QuelmRTChunk(LSXLsiSession* owner, QuelmRTItem* target)
    : session(owner),
      item(target),
      nextChunk(nullptr),
      Definition(nullptr),
      UnzoomedDefinition(nullptr),
      TargetType(0),
      lastStatus(0),
      errorCode(0),
      AccentSensitive(1),
      CaseSensitive(0),
      RegularExpression(0),
      SearchWordBoundaries(0),
      SetImpliedProperties(0),
      TextWildcards(0),
      slotCount(0),
      stringSlots{},
      state(new chunkstate_info()) {
  if (session) {
    SetChunkDeleter(&deleteChunk);
    session->AddToRTCHUNKList(this);
  }
}

QuelmRTChunk::~QuelmRTChunk() {
  // Otherwise the item would keep a pointer to a deleted chunk.
  if (item && item->defaultChunk == this) item->defaultChunk = nullptr;
  FreeChunkDefinition(state->levels);
  state->levels = nullptr;
  std::free(Definition);
  std::free(UnzoomedDefinition);
  for (char*& s : stringSlots) {
    std::free(s);
    s = nullptr;
  }
  // The node is unhooked first, so its next pointer is read before the delete.
  while (mimepartnode_info* node = state->mimeParts) {
    state->mimeParts = node->next;
    std::free(node->data);
    std::free(node->contentId);
    delete node;
  }
  std::free(state->cssText);
  // Field records captured for a copy that never ran.
  for (int i = 0; i < 5; ++i) {
    if (!state->fieldEventHandles[i]) continue;
    HostMemUnlock(state->fieldEventHandles[i]);
    HostMemFree(state->fieldEventHandles[i]);
  }
  FreeSortKeyRows(session, state->sortKeys, state->sortKeyCount);
  state->sortKeys = nullptr;
  state->sortKeyCount = 0;
  delete state;
  if (session) session->RemoveFromRTCHUNKList(this);
}

void QuelmRTChunk::CleanupEventRetString(uint16_t type) {
  // Types count from 1: type 6 frees stringSlots[5], while 0 and 7 change nothing.
  if (type < 1 || type > 6) return;
  std::free(stringSlots[type - 1]);
  // The destructor frees this slot again, so it must not keep the old pointer.
  stringSlots[type - 1] = nullptr;
}

STATUS QuelmRTChunk::CalculateDefinition(const chunkdef_info* levels, char* output, size_t outputSize) {
  return PrintChunkDefinition(levels, output, outputSize);
}
