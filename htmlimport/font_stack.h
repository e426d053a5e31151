// The import's font stack and face names, shared by the font elements and
// the text runs. Level 0 holds the import's starting font; each open font
// element adds a level. The first levels lie in the context itself, deeper
// ones on the heap, so nesting is bounded only by memory.
#pragma once
#include <cstdint>

#include "htmlimport/import_context.h"

struct alterctx_info;

// The font a text run starts from outside any font element: face 1,
// plain, colour 0, 10 points.
inline constexpr uint8_t kRunStartFont[4] = {1, 0, 0, 10};

// The font id (4 bytes) and the colour of a level at or below FontDepth.
uint8_t* FontStackFont(htmlimport_info* import, uint32_t depth);
uint32_t* FontStackColor(htmlimport_info* import, uint32_t depth);
// FontDepth one level deeper. False, with the depth unchanged, when memory
// for the level cannot be had.
bool DeepenFontStack(htmlimport_info* import);
// Releases the heap levels (the depth is left alone).
void FreeFontStack(htmlimport_info* import);

// The import's current font id: the font of the item's default text header,
// which every text record copies; null when the import writes to no item.
uint8_t* CurrentImportFont(alterctx_info* context);

// A font element's face value as a face name: at most 32 characters, cut
// at its first comma, trailing blanks removed. name holds 33 bytes.
void FontFaceName(const char* value, char name[33]);
// The face id of a font element's face name: the generic names, then the
// import's face-name cache, else a face the item defines (cached while the
// cache has room).
uint8_t ImportFaceId(alterctx_info* context, htmlimport_info* import, const char* name);
// The face id of a CSS family: the item's face table (first match without
// regard to case), else a face the item defines. found, when given, gets
// the place of the face in the item's table, kNoFaceFound when the name
// matched none.
constexpr uint16_t kNoFaceFound = 0xFFFF;
uint8_t ItemFaceId(alterctx_info* context, const char* name, uint16_t* found = nullptr);
// A font element's size value in points, relative to currentPoints for a
// value with a sign.
uint8_t FontSizeValue(const htmlimport_info* import, const char* value, uint8_t currentPoints);
