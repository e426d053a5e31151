#include "core/style_mappings.h"

#include <new>

namespace {
void copyCut(char* dest, size_t size, const char* text) {
  size_t n = text ? std::strlen(text) : 0;
  if (n > size - 1) n = size - 1;
  if (n) std::memcpy(dest, text, n);
  dest[n] = '\0';
}
}  // namespace

void QuelmRTItem::ClearStyleMappings(int which) {
  if (!state) return;
  _StyleMapping_Info*& head = state->styleMappings[which == 0 ? 0 : 1];
  while (_StyleMapping_Info* node = head) {
    head = node->next;
    delete node;
  }
}

void QuelmRTItem::CreateInternalStyleMapping(const char* opening, const char* closing, uint32_t fontId) {
  if (!state) return;
  auto* node = new (std::nothrow) _StyleMapping_Info{};
  if (!node) return;  // no mapping: the generator makes the markup again next time
  node->flags = STYLEMAP_INTERNAL;
  node->fontId = fontId;
  copyCut(node->openingMarkup, sizeof node->openingMarkup, opening);
  copyCut(node->closingMarkup, sizeof node->closingMarkup, closing);
  _StyleMapping_Info** tail = &state->styleMappings[1];
  while (*tail) tail = &(*tail)->next;
  *tail = node;
}

_StyleMapping_Info* QuelmRTItem::GetStyleMappingByFontID(uint32_t fontId, int which) const {
  if (!state) return nullptr;
  for (_StyleMapping_Info* node = state->styleMappings[which == 0 ? 0 : 1]; node; node = node->next)
    if ((node->flags & (STYLEMAP_BY_FONT | STYLEMAP_INTERNAL)) && node->fontId == fontId) return node;
  return nullptr;
}

void QuelmRTItem::CleanupArgBuffer(uint16_t) {}
