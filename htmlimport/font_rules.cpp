// Font elements: each pushes the font it sets (face, size) onto the
// import's font stack and remembers its colour text for the text runs; its
// end brings back the enclosing font and colour.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/rt_item.h"
#include "core/alter_contract.h"
#include "htmlimport/css_units.h"
#include "htmlimport/element_rules.h"
#include "htmlimport/font_stack.h"
#include "htmlimport/paragraph_ops.h"
#include "htmlparse/html_nodes.h"

namespace {

// The stack never grows beyond what FontDepth counts.
constexpr uint32_t kDeepestFontLevel = 0xFFFE;

// Ties a generic or default face name to a fixed face id. ImportFaceId searches this table before
// the import's cache, so these names never make the item define a face.
struct GenericFace {
  const char* name;
  uint8_t face;
};
constexpr GenericFace kGenericFaces[] = {
    {"sans-serif", 1},        {"Default Sans Serif", 1},   {"Swiss", 1},
    {"serif", 0},             {"Default Serif", 0},        {"Roman", 0},
    {"Default MultiLingual", 2}, {"Courier", 4},           {"Default Monospace", 4},
    {"Default User Interface", 3},
};

// Matches start nodes only, without regard to case; a node without an element name never matches.
bool named(const htmlnode_info* n, const char* name) {
  return n->Type == NodeStart && n->Element && strcasecmp(n->Element, name) == 0;
}

// Longer colour text is cut to fit the field with its terminator. The value must not be null.
void setColorText(htmlimport_info* im, const char* value) {
  const size_t n = std::min(std::strlen(value), sizeof im->FontColorText - 1);
  std::memcpy(im->FontColorText, value, n);
  im->FontColorText[n] = '\0';
}

}  // namespace

// Level kImportFontDepth is entry 0 of the heap block. The pointer holds only until the next
// DeepenFontStack, which may move that block.
uint8_t* FontStackFont(htmlimport_info* im, uint32_t depth) {
  if (depth < kImportFontDepth) return im->FontIdStack[depth];
  return im->FontSpill[depth - kImportFontDepth].FontId;
}

uint32_t* FontStackColor(htmlimport_info* im, uint32_t depth) {
  if (depth < kImportFontDepth) return &im->ColorStack[depth];
  return &im->FontSpill[depth - kImportFontDepth].Color;
}

// Heap room is 16 levels at first and doubles when used up, so the 17th heap level grows it to 32.
// Levels left by PopFont keep their memory for reuse.
bool DeepenFontStack(htmlimport_info* im) {
  const uint32_t next = im->FontDepth + 1u;
  if (next > kDeepestFontLevel) return false;
  if (next >= kImportFontDepth && next - kImportFontDepth >= im->FontSpillCapacity) {
    const uint32_t capacity = std::max<uint32_t>(16, im->FontSpillCapacity * 2);
    auto* grown = static_cast<fontlevel_info*>(std::realloc(im->FontSpill, capacity * sizeof(fontlevel_info)));
    // A failed realloc leaves the old block valid and still owned by the import, so the existing
    // levels stay usable.
    if (!grown) return false;
    // Only the added entries are zeroed; the earlier ones hold open levels.
    std::memset(grown + im->FontSpillCapacity, 0, (capacity - im->FontSpillCapacity) * sizeof(fontlevel_info));
    im->FontSpill = grown;
    im->FontSpillCapacity = capacity;
  }
  im->FontDepth = static_cast<uint16_t>(next);
  return true;
}

// Accepts null and may be called again, since pointer and capacity are reset. A depth that reached
// into the heap is lowered to the last inline level, so later lookups do not touch freed memory.
void FreeFontStack(htmlimport_info* im) {
  if (!im) return;
  std::free(im->FontSpill);
  im->FontSpill = nullptr;
  im->FontSpillCapacity = 0;
  // Only the inline levels are left.
  if (im->FontDepth >= kImportFontDepth) im->FontDepth = kImportFontDepth - 1;
}

// The pointer leads into the item's live text header, so writing through it changes the font of
// the text records that follow.
uint8_t* CurrentImportFont(alterctx_info* c) {
  return c && c->writer.item && c->writer.item->state ? c->writer.item->state->defaultTextHeader + 4 : nullptr;
}

// "Arial , Helvetica" becomes "Arial": the comma ends the scan, then the blank before it is
// dropped. Leading blanks stay, and an empty value gives an empty name.
void FontFaceName(const char* value, char name[33]) {
  size_t n = 0;
  while (n < 32 && value[n] && value[n] != ',') ++n;
  while (n > 0 && value[n - 1] == ' ') --n;
  std::memcpy(name, value, n);
  name[n] = '\0';
}

// Answers come from the generic table, then the cache, then the item, so a cached name is not
// defined again.
uint8_t ImportFaceId(alterctx_info* c, htmlimport_info* im, const char* name) {
  for (const GenericFace& g : kGenericFaces)
    if (strcasecmp(name, g.name) == 0) return g.face;
  // The loop counts in the import context itself, so FaceIndex is left at the matching slot, or at
  // FaceCount after a miss.
  for (im->FaceIndex = 0; im->FaceIndex < im->FaceCount; ++im->FaceIndex)
    if (strcasecmp(im->FaceNames[im->FaceIndex], name) == 0) return im->FaceIds[im->FaceIndex];
  const uint8_t face = c && c->writer.item ? c->writer.item->DefineFont(name) : 0;
  // With the cache full the face is still defined and returned, only not remembered.
  if (im->FaceCount < kImportFaceSlots) {
    std::strncpy(im->FaceNames[im->FaceCount], name, sizeof im->FaceNames[0] - 1);
    im->FaceNames[im->FaceCount][sizeof im->FaceNames[0] - 1] = '\0';
    im->FaceIds[im->FaceCount] = face;
    ++im->FaceCount;
  }
  return face;
}

// Unlike ImportFaceId, this consults neither the generic names nor the import's cache. A face that
// the item has to define leaves found at kNoFaceFound, even though an id is returned.
uint8_t ItemFaceId(alterctx_info* c, const char* name, uint16_t* found) {
  if (found) *found = kNoFaceFound;
  QuelmRTItem* item = c ? c->writer.item : nullptr;
  if (!item || !name || !*name) return 0;
  // A name as long as a face name's field matches no face. Most faces
  // differ in their first letter, told without a call; the first letter
  // is folded as strncasecmp folds it.
  if (item->state && strnlen(name, sizeof item->state->faces[0].name) < sizeof item->state->faces[0].name) {
    const int first = std::tolower(static_cast<unsigned char>(name[0]));
    // The stored count is capped at the table's size, so the scan stays inside faces.
    const uint16_t count = std::min(item->state->faceCount, kMaxFaces);
    for (uint16_t i = 0; i < count; ++i) {
      const fontface_info& f = item->state->faces[i];
      if (std::tolower(static_cast<unsigned char>(f.name[0])) != first) continue;
      if (strncasecmp(f.name, name, sizeof f.name) != 0) continue;
      if (found) *found = i;
      return f.faceId;
    }
  }
  return item->DefineFont(name);
}

// The sign is taken off before the number is read and passed on separately: "+2" becomes number 2
// with sign '+', and "4" becomes number 4 with '4' as its first character, which marks an absolute
// size.
uint8_t FontSizeValue(const htmlimport_info* im, const char* value, uint8_t currentPoints) {
  const bool signed_ = value[0] == '+' || value[0] == '-';
  const int32_t number = CssLeadingInteger(signed_ ? value + 1 : value);
  const auto clamped = static_cast<uint16_t>(std::clamp<int32_t>(number < 0 ? -number : number, 0, 0xFFFF));
  return HTMLFontSizeToPoints(im->Units, clamped, value[0], currentPoints);
}

// Works directly in the item's text header when there is one, so the new font is current at once;
// the scratch bytes let the stack keep its levels without an item.
void PushFont(alterctx_info* c, htmlimport_info* im, htmlnode_info* node) {
  im->FontColorText[0] = '\0';
  uint8_t scratch[4];
  uint8_t* font = CurrentImportFont(c);
  if (!font) font = scratch;
  // Starts from the enclosing level, so what the element does not set is inherited, and a relative
  // size counts from the enclosing points in font[3].
  std::memcpy(font, FontStackFont(im, im->FontDepth), 4);
  for (htmlattr_info* a = node->Attributes; a; a = a->Next) {
    if (!a->Name || !a->Value) continue;
    if (strcasecmp(a->Name, "face") == 0) {
      char name[33];
      FontFaceName(a->Value, name);
      font[0] = ImportFaceId(c, im, name);
    } else if (strcasecmp(a->Name, "size") == 0) {
      font[3] = FontSizeValue(im, a->Value, font[3]);
    } else if (strcasecmp(a->Name, "color") == 0) {
      setColorText(im, a->Value);
    }
  }
  // Out of memory: the level overwrites the top one, and the walk reports it.
  if (!DeepenFontStack(im)) NoteStatus(im, STS_OUT_OF_MEMORY);
  // The level is looked up again after deepening, as the depth has changed and the heap block may
  // have moved. The font pointer lies outside the stack and stays valid.
  std::memcpy(FontStackFont(im, im->FontDepth), font, 4);
}

// Undoes PushFont by copying the enclosing level back into the item's text header. Level 0, the
// starting font, is never popped.
void PopFont(alterctx_info* c, htmlimport_info* im, htmlnode_info* node) {
  if (im->FontDepth > 0) --im->FontDepth;
  if (uint8_t* font = CurrentImportFont(c)) std::memcpy(font, FontStackFont(im, im->FontDepth), 4);
  im->FontColorText[0] = '\0';
  // Colour text is not stacked, so it is found again from the tree: the search begins above the
  // closing element and stops at the nearest font ancestor with a colour. Without one the text
  // stays empty.
  for (const htmlnode_info* n = node->Parent; n; n = n->Parent) {
    if (!named(n, "font")) continue;
    for (const htmlattr_info* a = n->Attributes; a; a = a->Next) {
      if (a->Name && a->Value && strcasecmp(a->Name, "color") == 0) {
        setColorText(im, a->Value);
        return;
      }
    }
  }
}
