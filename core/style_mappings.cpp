/*
 * Keeps the font-to-markup mappings of a rich text item in two lists held in its state. Nodes of
 * the first list are freed one by one, while those of the second are carved from blocks, appended
 * through a tail pointer and freed with their block. Lookups walk either list by font id.
 */
#include "core/style_mappings.h"

#include <new>

namespace {
// Size must be at least 1. Null text gives an empty string, and longer text is cut: a 32-byte
// field keeps 31 bytes.
void copyCut(char* dest, size_t size, const char* text) {
  size_t n = text ? std::strlen(text) : 0;
  if (n > size - 1) n = size - 1;
  if (n) std::memcpy(dest, text, n);
  dest[n] = '\0';
}
}  // namespace

void QuelmRTItem::ClearStyleMappings(int which) {
  if (!state) return;
  if (which != 0) {
    // The second list holds only nodes of its blocks.
    state->styleMappings[1] = nullptr;
    // A tail left behind would make the next append write into a freed node.
    state->styleMappingTail = nullptr;
    while (stylemapblock_info* block = state->styleMappingBlocks) {
      state->styleMappingBlocks = block->next;
      delete block;
    }
    return;
  }
  _StyleMapping_Info*& head = state->styleMappings[0];
  while (_StyleMapping_Info* node = head) {
    head = node->next;
    delete node;
  }
}

void QuelmRTItem::CreateInternalStyleMapping(const char* opening, const char* closing, uint32_t fontId) {
  if (!state) return;
  stylemapblock_info* block = state->styleMappingBlocks;
  // The ninth mapping finds used at 8 and starts a new block. Blocks are stacked newest first,
  // which does not disturb the mappings' order, because that lies in the node links.
  if (!block || block->used == kStyleMappingsPerBlock) {
    // The braces zero the nodes, so a newly appended one already ends the list.
    block = new (std::nothrow) stylemapblock_info{};
    if (!block) return;  // no mapping: the generator makes the markup again next time
    block->next = state->styleMappingBlocks;
    state->styleMappingBlocks = block;
  }
  _StyleMapping_Info* node = &block->nodes[block->used++];
  node->flags = STYLEMAP_INTERNAL;
  node->fontId = fontId;
  copyCut(node->openingMarkup, sizeof node->openingMarkup, opening);
  copyCut(node->closingMarkup, sizeof node->closingMarkup, closing);
  // Appended in order; the tail is kept, so a mapping costs no walk.
  if (state->styleMappingTail)
    state->styleMappingTail->next = node;
  else
    state->styleMappings[1] = node;
  state->styleMappingTail = node;
}

// The first match wins, so an older mapping hides a later one for the same font id.
_StyleMapping_Info* QuelmRTItem::GetStyleMappingByFontID(uint32_t fontId, int which) const {
  if (!state) return nullptr;
  for (_StyleMapping_Info* node = state->styleMappings[which == 0 ? 0 : 1]; node; node = node->next)
    if ((node->flags & (STYLEMAP_BY_FONT | STYLEMAP_INTERNAL)) && node->fontId == fontId) return node;
  return nullptr;
}

void QuelmRTItem::CleanupArgBuffer(uint16_t) {}
