// Style mappings: an item's two lists of font ids with the markup the HTML
// generator made for them.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/rt_item.h"

constexpr uint16_t STYLEMAP_FLAG_1 = 0x0001;  // read by the generator (first list)
constexpr uint16_t STYLEMAP_FLAG_2 = 0x0002;  // read by the generator (first list)
constexpr uint16_t STYLEMAP_BY_FONT = 0x0004;
constexpr uint16_t STYLEMAP_INTERNAL = 0x0010;  // made by the generator for a font id

constexpr size_t kStyleOpeningSize = 128;
constexpr size_t kStyleClosingSize = 32;
constexpr size_t kStyleExtraSize = 162;
constexpr size_t kStyleNameSize = 36;

struct _StyleMapping_Info {
  uint32_t fontId;  // the 4-byte font id as one value
  // Read only by the HTML generator, for mappings of the first list (which
  // nothing fills): its paragraph filter and masks (not owned), a paragraph
  // definition id and a name.
  const void* paragraphFilter;
  uint16_t paragraphDefinition;
  char name[kStyleNameSize];
  char openingMarkup[kStyleOpeningSize];
  char closingMarkup[kStyleClosingSize];
  char extraMarkup[kStyleExtraSize];
  uint16_t flags;
  _StyleMapping_Info* next;
};

// Nodes of the second list, several to an allocation: a conversion makes
// one mapping per font it meets.
constexpr size_t kStyleMappingsPerBlock = 8;
struct stylemapblock_info {
  stylemapblock_info* next;
  size_t used;
  _StyleMapping_Info nodes[kStyleMappingsPerBlock];
};

// The 4-byte font id as the 32-bit value the lists compare.
inline uint32_t FontIdValue(const fontid_info& id) {
  uint32_t value;
  static_assert(sizeof value == sizeof id);
  std::memcpy(&value, &id, sizeof value);
  return value;
}
