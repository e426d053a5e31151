// The inline pictures of an inbound message and their hand-over to the
// importing chunk.
#include "htmlimport/inbound_images.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/record_writer.h"
#include "core/rt_item.h"
#include "engine/alter_contract.h"
#include "engine/rt_chunk.h"

mimeimage_info* NewMIMEImage(const uint8_t* data, uint32_t length, uint16_t kind, const char* contentId,
                             uint32_t contentIdLength) {
  if (!data) length = 0;
  if (!contentId) contentIdLength = 0;
  const size_t idBytes = contentId ? size_t{contentIdLength} + 1 : 0;
  auto* entry = static_cast<mimeimage_info*>(std::calloc(1, sizeof(mimeimage_info) + length + idBytes));
  if (!entry) return nullptr;
  uint8_t* tail = reinterpret_cast<uint8_t*>(entry + 1);
  if (data) {
    entry->data = tail;
    if (length) std::memcpy(tail, data, length);
    entry->length = length;
    tail += length;
  }
  if (contentId) {
    entry->contentId = reinterpret_cast<char*>(tail);
    if (contentIdLength) std::memcpy(tail, contentId, contentIdLength);
    tail[contentIdLength] = '\0';
  }
  entry->kind = kind;
  return entry;
}

void FreeMIMEImageList(mimeimage_info* list) {
  while (list) {
    mimeimage_info* next = list->next;
    std::free(list);
    list = next;
  }
}

void StoreMIMEImagesInChunk(QuelmRTChunk* chunk, mimeimage_info* list) {
  if (!chunk || !chunk->state) {
    FreeMIMEImageList(list);
    return;
  }
  mimepartnode_info** tail = &chunk->state->mimeParts;
  while (*tail) tail = &(*tail)->next;
  while (list) {
    mimeimage_info* next = list->next;
    auto* node = new (std::nothrow) mimepartnode_info{list, nullptr};
    if (!node) {
      FreeMIMEImageList(list);
      return;
    }
    list->next = nullptr;  // the nodes keep the order now
    *tail = node;
    tail = &node->next;
    list = next;
  }
}

const mimeimage_info* FindMIMEImageInChunk(const QuelmRTChunk* chunk, const char* contentId) {
  if (!chunk || !chunk->state || !contentId) return nullptr;
  for (const mimepartnode_info* n = chunk->state->mimeParts; n; n = n->next) {
    const auto* image = static_cast<const mimeimage_info*>(n->data);
    if (image && image->contentId && std::strcmp(image->contentId, contentId) == 0) return image;
  }
  return nullptr;
}

const mimeimage_info* FindMIMEImage(const alterctx_info* context, const char* contentId) {
  const QuelmRTItem* item = context ? context->writer.item : nullptr;
  return item ? FindMIMEImageInChunk(item->defaultChunk, contentId) : nullptr;
}
