// The engine's vocabulary of target kinds and per-kind property names,
// and the lookups over them.
#pragma once
#include <cstddef>
#include <cstdint>

// Target types: a chunk level's kind of target. The number is the index
// into the name table and the type that the matcher and the actions use.
enum ChunkTargetType : uint16_t {
  TARGET_EVERYTHING = 0,
  TARGET_TABLE = 1,
  TARGET_HOTSPOT = 2,
  TARGET_BUTTON = 3,
  TARGET_SECTION = 4,
  TARGET_ROW = 5,
  TARGET_COLUMN = 6,
  TARGET_FILE = 7,
  TARGET_DOCLINK = 8,
  TARGET_TEXT = 9,
  TARGET_STYLIZEDTEXT = 10,
  TARGET_RAWTEXT = 11,
  TARGET_RECORD = 12,
  TARGET_OLEOBJECT = 13,
  TARGET_ANCHOR = 14,
  TARGET_GRAPHIC = 15,
  TARGET_HYPERLINK = 16,
  TARGET_ACTIONHOTSPOT = 17,
  TARGET_POPUP = 18,
  TARGET_FIELD = 19,
  TARGET_EVENT = 20,
  TARGET_PARAGRAPH = 21,
  TARGET_XML = 22,
  TARGET_SUBFORM = 23,
  TARGET_COMPUTEDTEXT = 24,
  TARGET_HTML = 25,
  TARGET_XHTML = 26,
  TARGET_HR = 27,
  TARGET_PASSTHRUHTML = 28,
  TARGET_LAYER = 29,
  TARGET_LAYOUTREGION = 30,
  TARGET_URLLINK = 31,
  TARGET_IMAGEMAP = 32,
  TARGET_GRAPHICHOTSPOT = 33,
  TARGET_IGNORED = 34,
  TARGET_NONBLANKTEXT = 35,
  TARGET_PARAGRAPHLIST = 36,
  TARGET_DELIMITEDHTML = 37,
};
constexpr uint16_t kChunkTypeCount = 38;

// One row per target type: the names of the properties that a target of
// that kind can be asked for. `names` may be null (only "all" can be asked
// for then); a null entry inside `names` is an empty slot.
struct targetprops_info {
  uint16_t type;
  uint16_t nameCount;
  const char* const* names;
};
extern const targetprops_info kTargetProperties[kChunkTypeCount];

// The type's name for 0 to 37, else `fallback`.
const char* GetChunkTypeName(uint16_t type, const char* fallback);

// The type whose name begins `text` (case-insensitive); when several do the
// longest name wins, so "GraphicHotspot 1" is 33 and not Graphic. 0 when none.
uint16_t FindChunkTypeByName(const char* text);

// The index of `name` among the type's property names (case-insensitive,
// whole name); the row's count for a null or empty name, a name not in the
// row, or a row without names; 0 for a type outside 0 to 37, which has no row.
uint16_t FindTargetPropertyIndex(uint16_t type, const char* name);

// The first of ' " | that does not occur in the first `length` characters of
// `text`, else '~'.
char ChooseQuoteChar(const char* text, size_t length);
