// The rows of the chunk-type table, one per target type 1 to 37.
#include "engine/chunk_types.h"

// Holds the constant data that drives target matching, and the lookup from a target type to its
// row. MatchTargetStart and MatchTargetEnd fetch the row for their level, and its lists decide
// which records open, belong to or close the target. Position carries meaning twice: a row's place
// is its type less one, and the values in a row follow the field order of chunktype_info. The
// macros each fill several neighbouring fields.
#define HOTSPOT_STARTS {0xFFAD, 0xFFA9, 0xFF7E, 0xFF74}, {0xFFAD, 0xFFA9, 0xFF7E}
// End signatures, then content signatures. An Inside level uses the second list to tell the
// hotspot's own begin and end records from what lies between them.
#define HOTSPOT_ENDS {0xAE, 0xAA}, {0xFFAD, 0xFFA9, 0xAE, 0xAA}
// Start signatures, then the block types a BEGIN may carry. 0xFFC3 and 0xFFE5 are in the first
// list alone, so they can start a target directly but not as the type of a BEGIN, unless the level
// is Inside.
#define TEXT_STARTS {0xFF85, 0xFFC3, 0xFFE4, 0xFFE5}, {0xFF85, 0xFFE4}
// Offset and masks of the forbidden flags, then of the required ones. A zero first mask skips the
// flag read, so a real mask must sit in the first slot.
#define NO_FLAGS 0, {}, 0, {}
// Start markers, then end markers. The matchers test the first slot to see if a kind has markers,
// so a lone marker goes there.
#define NONE {nullptr, nullptr}, {nullptr, nullptr}

// Unused slots are zero, and SignatureIn rejects signature 0, so short lists match nothing extra.
// Popup and computed text share subtype 0x1: with 0x40000 set in the flags at offset 6 the record
// is computed text, otherwise a popup.
const chunktype_info kChunkTypes[kChunkTypeRows] = {
    {TARGET_TABLE, {0xA3, 0xFFFB, 0xCF}, {0xA3, 0xFFFB, 0xCF}, 0, 0, {}, NO_FLAGS, NONE, {0xA5, 0xD1},
     {0xA3, 0xA5, 0xA4, 0xFFFB, 0xCF, 0xD0, 0xD1}, 0, 0},
    {TARGET_HOTSPOT, HOTSPOT_STARTS, 0, 0, {}, NO_FLAGS, NONE, HOTSPOT_ENDS, 0, 0},
    {TARGET_BUTTON, HOTSPOT_STARTS, 0, 4, {0x3}, NO_FLAGS, NONE, HOTSPOT_ENDS, 0, 0},
    {TARGET_SECTION, HOTSPOT_STARTS, 0, 4, {0xC, 0x7, 0xD}, NO_FLAGS, NONE, {0xAE, 0xAA},
     {0xFFAD, 0xFFA9, 0xAE, 0xAA, 0xFFAC}, 0, 0},
    {TARGET_ROW, {0xA4, 0xD0}, {0xA4, 0xD0}, 2, 0, {}, NO_FLAGS, NONE, {0xA4, 0xA5, 0xD0, 0xD1}, {0xA4, 0xD0}, 0,
     1},
    {TARGET_COLUMN, {0xA4, 0xD0}, {0xA4, 0xD0}, 3, 0, {}, NO_FLAGS, NONE, {0xA4, 0xA5, 0xD0, 0xD1}, {0xA4, 0xD0},
     0, 1},
    {TARGET_FILE, HOTSPOT_STARTS, 0, 4, {0x4}, NO_FLAGS, NONE, HOTSPOT_ENDS, 0, 0},
    {TARGET_DOCLINK, {0xFF92, 0xFF91}, {0xFF92, 0xFF91}, 0, 0, {}, NO_FLAGS, NONE, {0xFF92, 0xFF91}, {}, 1, 1},
    {TARGET_TEXT, TEXT_STARTS, 0, 0, {}, NO_FLAGS, NONE, {0xFF85, 0xFFE4}, {0xFF85, 0xFFE4}, 1, 1},
    {TARGET_STYLIZEDTEXT, TEXT_STARTS, 0, 0, {}, NO_FLAGS, NONE, {0xFF85, 0xFFE4},
     {0xFF85, 0x83, 0x81, 0xFF82, 0xFFE4}, 0, 1},
    {TARGET_RAWTEXT, {0xFF85, 0xFFE4}, {0xFF85, 0xFFE4}, 0, 0, {}, NO_FLAGS, NONE, {0xFF85, 0xFFE4},
     {0xFF85, 0xFFE4}, 1, 1},
    {TARGET_RECORD, {}, {}, 0, 0, {}, NO_FLAGS, NONE, {}, {}, 1, 0},
    {TARGET_OLEOBJECT, {0xFFA7}, {0xFFA7}, 0, 0, {}, NO_FLAGS, NONE, {0xFFA8}, {0xFFA7, 0xFFA8}, 0, 0},
    {TARGET_ANCHOR, {0xFFCB}, {0xFFCB}, 0, 0, {}, NO_FLAGS, NONE, {0xFFCB}, {0xFFCB}, 1, 1},
    {TARGET_GRAPHIC, {0x99}, {0x99}, 0, 0, {}, NO_FLAGS, NONE, {0x99, 0xFF85, 0x81, 0xAA, 0xAE}, {}, 0, 1},
    {TARGET_HYPERLINK, HOTSPOT_STARTS, 0, 4, {0xB, 0x20}, NO_FLAGS, NONE, HOTSPOT_ENDS, 0, 0},
    // An action hotspot also needs one of its action flags.
    {TARGET_ACTIONHOTSPOT, HOTSPOT_STARTS, 0, 4, {0x2}, 0, {}, 6, {0x10, 0x100}, NONE, HOTSPOT_ENDS, 0, 0},
    {TARGET_POPUP, HOTSPOT_STARTS, 0, 4, {0x1, 0x16}, 6, {0x40000}, 0, {}, NONE, HOTSPOT_ENDS, 0, 0},
    {TARGET_FIELD, {0xFF8A, 0xFFFE, 0xFFF7}, {0xFF8A, 0xFFF7, 0xFFFE}, 0, 0, {}, NO_FLAGS, NONE,
     {0xFF8A, 0xFFB0, 0xFFFE, 0xFFF7}, {0xFF8A, 0xFFB0, 0xFFFE, 0xFFF7}, 1, 0},
    {TARGET_EVENT, {0xFFF9}, {0xFFF9}, 0, 0, {}, NO_FLAGS, NONE, {0xDE, 0xFF8A, 0xFFF7, 0xFF85, 0xFFF5}, {}, 0, 1},
    {TARGET_PARAGRAPH, {0x81, 0x83, 0xFF82}, {}, 0, 0, {}, NO_FLAGS, NONE, {0xA5, 0xD1, 0xA4, 0xD0},
     {0x81, 0x83, 0xFF82, 0xBC, 0xFFBB}, 0, 1},
    {TARGET_XML, TEXT_STARTS, 0, 0, {}, NO_FLAGS, {"<?xml", "<xml"}, {"<!-- /xml", "</xml>"}, {0xFF85, 0xFFE4},
     {0xFF85, 0xFFC3, 0xFFE4, 0xFFE5}, 0, 0},
    {TARGET_SUBFORM, HOTSPOT_STARTS, 0, 4, {0xE}, NO_FLAGS, NONE, HOTSPOT_ENDS, 0, 0},
    {TARGET_COMPUTEDTEXT, HOTSPOT_STARTS, 0, 4, {0x1}, 0, {}, 6, {0x40000}, NONE, HOTSPOT_ENDS, 0, 0},
    {TARGET_HTML, TEXT_STARTS, 0, 0, {}, NO_FLAGS, {"<html", "<!DOCTYPE html "}, {"</html>", nullptr},
     {0xFF85, 0xFFE4}, {0xFF85, 0xFFE4}, 0, 0},
    {TARGET_XHTML, TEXT_STARTS, 0, 0, {}, NO_FLAGS, {"<!DOCTYPE xhtml ", nullptr}, {"</html>", nullptr},
     {0xFF85, 0xFFE4}, {0xFF85, 0xFFE4}, 0, 0},
    {TARGET_HR, {0xFFC9}, {0xFFC9}, 0, 0, {}, NO_FLAGS, NONE, {0xFFC9}, {0xFFC9}, 1, 1},
    {TARGET_PASSTHRUHTML, {0xFFCC}, {0xFFCC}, 0, 0, {}, NO_FLAGS, NONE, {0xFFCD}, {0xFFCC, 0xFFCD}, 0, 0},
    {TARGET_LAYER, {0x6C}, {0x6C}, 0, 0, {}, NO_FLAGS, NONE, {0x6C}, {0x6C, 0xFF7A, 0x6B, 0x6A, 0x72, 0x63}, 0, 0},
    {TARGET_LAYOUTREGION, {0xB7}, {0xB7}, 0, 0, {}, NO_FLAGS, NONE, {0xB9}, {0xB7, 0xB9}, 0, 0},
    {TARGET_URLLINK, HOTSPOT_STARTS, 0, 4, {0xB, 0x20}, 0, {}, 6, {0x1000}, NONE, HOTSPOT_ENDS, 0, 0},
    {TARGET_IMAGEMAP, {0xFFF4}, {0xFFF4}, 0, 0, {}, NO_FLAGS, NONE, {0xFFF4}, {0xFFF4}, 0, 0},
    {TARGET_GRAPHICHOTSPOT, {0xFFF5}, {0xFFF5}, 0, 0, {}, NO_FLAGS, NONE, {0xFFF5}, {0xFFF5}, 0, 0},
    {TARGET_IGNORED, {0x59}, {0x59}, 0, 0, {}, NO_FLAGS, NONE, {0x59}, {0x59}, 0, 0},
    {TARGET_NONBLANKTEXT, TEXT_STARTS, 0, 0, {}, NO_FLAGS, NONE, {0xFF85, 0xFFE4}, {0xFF85, 0xFFE4}, 1, 1},
    {TARGET_PARAGRAPHLIST, {0x81, 0x83, 0xFF82}, {}, 0, 0, {}, NO_FLAGS, NONE, {0xA5, 0xD1, 0xA4, 0xD0},
     {0x81, 0x83, 0xFF82, 0xBC, 0xFFBB}, 0, 1},
    {TARGET_DELIMITEDHTML, TEXT_STARTS, 0, 0, {}, NO_FLAGS, {"<html", "[<"}, {">]", nullptr}, {0xFF85, 0xFFE4},
     {0xFF85, 0xFFE4}, 0, 0},
};

#undef HOTSPOT_STARTS
#undef HOTSPOT_ENDS
#undef TEXT_STARTS
#undef NO_FLAGS
#undef NONE

// Ties the two counts together but does not check row order, so a new row must go at the position
// of its type number.
static_assert(kChunkTypeRows + 1 == kChunkTypeCount, "one row per target type but Everything");

// Returns null for type 0 and for types past the last row; both matchers then report no match.
const chunktype_info* ChunkTypeRow(uint16_t type) {
  if (type == 0 || type > kChunkTypeRows) return nullptr;
  // Type 1 is at index 0 and type 37 at index 36.
  return &kChunkTypes[type - 1];
}
