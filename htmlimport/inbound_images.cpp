// The inline pictures of an inbound message and their hand-over to the
// importing chunk.
#include "htmlimport/inbound_images.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/alter_contract.h"
#include "core/rt_chunk.h"

// Copies pictures into list nodes, links a finished list into a chunk's state and looks entries up
// there by content id. The caller owns a list until StoreMIMEImagesInChunk takes it, which also
// happens when there is no chunk to hold it. Lookups return pointers into the chunk's own list, so
// callers must not free them.
mimeimage_info* NewMIMEImage(const uint8_t* data, uint32_t length, uint16_t kind, const char* contentId,
                             uint32_t contentIdLength) {
  auto* entry = new (std::nothrow) mimeimage_info{};
  if (!entry) return nullptr;
  entry->kind = kind;
  if (data) {
    // malloc(0) may return null, which would pass for lack of memory; one byte keeps an empty
    // picture's data non-null with length 0.
    entry->data = std::malloc(length ? length : 1);
    if (!entry->data) {
      delete entry;
      return nullptr;
    }
    if (length) std::memcpy(entry->data, data, length);
    entry->length = length;
  }
  if (contentId) {
    entry->contentId = static_cast<char*>(std::malloc(size_t{contentIdLength} + 1));
    if (!entry->contentId) {
      std::free(entry->data);
      delete entry;
      return nullptr;
    }
    if (contentIdLength) std::memcpy(entry->contentId, contentId, contentIdLength);
    // The source need not end in NUL, but the lookup's strcmp needs one: a 3-byte id takes 4
    // bytes.
    entry->contentId[contentIdLength] = '\0';
  }
  return entry;
}

void FreeMIMEImageList(mimeimage_info* list) {
  while (list) {
    mimeimage_info* next = list->next;
    std::free(list->data);
    std::free(list->contentId);
    delete list;
    list = next;
  }
}

void StoreMIMEImagesInChunk(QuelmRTChunk* chunk, mimeimage_info* list) {
  if (!chunk || !chunk->state) {
    FreeMIMEImageList(list);
    return;
  }
  // tail addresses the link itself, so an empty list needs no special case. Storing the same list
  // twice would close it into a loop.
  mimepartnode_info** tail = &chunk->state->mimeParts;
  while (*tail) tail = &(*tail)->next;
  *tail = list;
}

const mimeimage_info* FindMIMEImageInChunk(const QuelmRTChunk* chunk, const char* contentId) {
  if (!chunk || !chunk->state || !contentId) return nullptr;
  // Entries without an id are skipped; of duplicate ids the earliest stored wins.
  for (const mimeimage_info* image = chunk->state->mimeParts; image; image = image->next)
    if (image->contentId && std::strcmp(image->contentId, contentId) == 0) return image;
  return nullptr;
}

const mimeimage_info* FindMIMEImage(const alterctx_info* context, const char* contentId) {
  const QuelmRTItem* item = context ? context->writer.item : nullptr;
  return item ? FindMIMEImageInChunk(item->defaultChunk, contentId) : nullptr;
}
