// The sixty-four chunk properties, sorted by name without case.
#include <cctype>
#include <cstring>

#include "core/chunk_properties.h"

namespace {
// One-letter aliases keep each table row on a single line.
constexpr uint16_t N = PROPVALUE_NUMBER;
constexpr uint16_t T = PROPVALUE_TEXT;
constexpr int32_t RO = 1;   // read-only
constexpr int32_t RW = 0;
// Both flag pairs use 1 and 0 as plain int32_t, so a row with its last two columns swapped still
// compiles: RO, EN would silently read as RW, CH.
constexpr int32_t CH = 1;   // answered by the chunk
constexpr int32_t EN = 0;   // answered by the engine

// Returns the difference of the first lowercased characters that differ, or 0 when both strings
// end together. A name that is a prefix of another sorts first: "Font" against "FontColor" gives 0
// - 99 = -99. Neither pointer may be null; the lookups check the caller's name beforehand.
int compareNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    // The cast matters where char is signed: tolower is undefined for negative values other than
    // EOF.
    int x = std::tolower(static_cast<unsigned char>(*a));
    int y = std::tolower(static_cast<unsigned char>(*b));
    // Once x equals y, testing x for zero covers the end of both strings, so neither is read past
    // its terminator.
    if (x != y || x == 0) return x - y;
  }
}
}  // namespace

// A new row must go in its sorted place, or FindChunkPropertyOrdered may stop before reaching it,
// and kChunkPropertyCount must grow with it. A count larger than the rows given would leave
// entries with a null name, which the lookups would dereference. The fifth column is the action
// that reads and the sixth the one that writes: TargetFrame uses 43 and 44. A 0 in the sixth does
// not mean read-only, as GraphicHeight is RW with 0. The fourth column is no unique key:
// OLEFileName and OriginalFileName share 2621.
const propdef_info kChunkProperties[kChunkPropertyCount] = {
    {"AccentSensitive", N, SLOT_NOTHING, 2622, 0, 0, RW, CH},
    {"ActionFormula", T, SLOT_TEXT_BUFFER, 2301, 20, 21, RW, CH},
    {"AnchorText", T, SLOT_TEXT_BUFFER, 2302, 16, 17, RW, EN},
    {"ButtonText", T, SLOT_TEXT_BUFFER, 2303, 22, 23, RW, EN},
    {"CaseSensitive", N, SLOT_NOTHING, 2611, 0, 0, RW, CH},
    {"CellColor", T, SLOT_TEXT_BUFFER, 2606, 38, 2394, RW, EN},
    {"CellIsMerged", N, SLOT_TRUE_IN_VALUE3, 2601, 2601, 0, RO, EN},
    {"ContainsSomething", N, SLOT_QUERY_ANSWER, 2304, 2304, 0, RO, EN},
    {"ContainsText", N, SLOT_QUERY_ANSWER, 2305, 2305, 0, RO, EN},
    {"Definition", T, SLOT_TEXT_BUFFER, 2306, 0, 0, RO, CH},
    {"Exists", N, SLOT_FIRST_RECORD, 2315, 2315, 0, RO, CH},
    {"FileName", T, SLOT_VALUE1, 2337, 12, 0, RO, EN},
    {"FileSize", N, SLOT_NUMBER_IN_VALUE3, 2629, 66, 0, RO, EN},
    {"FirstRecord", N, SLOT_FIRST_RECORD, 2316, 1, 0, RO, EN},
    {"Font", T, SLOT_VALUE3, 2317, 13, 2363, RW, EN},
    {"FontColor", T, SLOT_VALUE3, 2318, 13, 2363, RW, EN},
    {"FontFace", T, SLOT_VALUE3, 2319, 13, 2363, RW, EN},
    {"GraphicFormat", T, SLOT_VALUE1, 2617, 50, 0, RO, EN},
    {"GraphicHeight", N, SLOT_NUMBER_IN_VALUE3, 2345, 29, 0, RW, EN},
    {"GraphicOffset", T, SLOT_VALUE1, 2618, 51, 0, RO, EN},
    {"GraphicRatio", N, SLOT_NUMBER_IN_VALUE3, 2619, 52, 0, RO, EN},
    {"GraphicStorage", T, SLOT_VALUE1, 2630, 67, 68, RW, EN},
    {"GraphicUnit", T, SLOT_VALUE1, 2620, 53, 0, RO, EN},
    {"GraphicWidth", N, SLOT_NUMBER_IN_VALUE3, 2346, 31, 0, RW, EN},
    {"HideFormula", T, SLOT_TEXT_BUFFER, 2333, 24, 25, RW, EN},
    {"HotspotBorder", N, SLOT_TRUE_IN_VALUE1, 2320, 18, 0, RW, EN},
    {"ImageInPixels", N, SLOT_TRUE_IN_VALUE1, 2607, 39, 0, RW, EN},
    {"InsideHotspot", N, SLOT_QUERY_ANSWER, 2615, 0, 0, RO, EN},
    {"LastRecord", N, SLOT_LAST_RECORD, 2321, 1, 0, RO, EN},
    {"LinkAnchorText", T, SLOT_VALUE3, 2338, 15, 2362, RW, EN},
    {"LinkHintServer", T, SLOT_VALUE3, 2339, 15, 2362, RW, EN},
    {"LinkNoteUniversalID", T, SLOT_VALUE3, 2322, 15, 2362, RW, EN},
    {"LinkPopupText", T, SLOT_VALUE3, 2340, 15, 2362, RW, EN},
    {"LinkReplicaID", T, SLOT_VALUE3, 2323, 15, 2362, RW, EN},
    {"LinkURL", T, SLOT_VALUE3, 2341, 15, 2362, RO, EN},
    {"LinkViewUniversalID", T, SLOT_VALUE3, 2324, 15, 2362, RW, EN},
    {"MaxRightMargin", N, SLOT_NUMBER_IN_VALUE3, 2604, 36, 0, RO, EN},
    {"MinLeftMargin", N, SLOT_NUMBER_IN_VALUE3, 2605, 36, 0, RO, EN},
    {"OLEFileName", T, SLOT_VALUE1, 2621, 12, 0, RO, EN},
    {"OriginalFileName", T, SLOT_VALUE1, 2621, 12, 0, RO, EN},
    {"PABID", N, SLOT_PARAGRAPH_ID, 2343, 26, 0, RO, EN},
    {"ParagraphStyle", T, SLOT_VALUE3, 2327, 14, 2364, RW, EN},
    {"PassthruHTML", N, SLOT_TRUE_IN_VALUE1, 2612, 47, 48, RW, EN},
    {"PointSize", N, SLOT_NUMBER_IN_VALUE3, 2328, 13, 0, RW, EN},
    {"PopupText", T, SLOT_TEXT_BUFFER, 2340, 15, 2362, RW, EN},
    {"RecordType", N, SLOT_RECORD_TYPE, 2330, 0, 0, RO, EN},
    {"RegularExpression", N, SLOT_NOTHING, 2632, 0, 0, RW, CH},
    {"RowLabel", T, SLOT_VALUE1, 2608, 41, 42, RW, EN},
    {"SearchWordBoundaries", N, SLOT_NOTHING, 2613, 0, 0, RW, CH},
    {"SectionTitle", T, SLOT_VALUE1, 2331, 7, 8, RW, EN},
    {"SetImpliedProperties", N, SLOT_NOTHING, 2616, 0, 0, RW, CH},
    {"SimpleParagraphStyle", T, SLOT_VALUE3, 2614, 14, 2364, RW, EN},
    {"StyleName", T, SLOT_VALUE1, 2344, 27, 0, RO, EN},
    {"TableFitToWindow", N, SLOT_TRUE_IN_VALUE1, 2347, 33, 0, RW, EN},
    {"TargetColumn", N, SLOT_NUMBER_IN_VALUE3, 2602, 2602, 0, RO, EN},
    {"TargetFrame", T, SLOT_VALUE1, 2609, 43, 44, RW, EN},
    {"TargetNth", N, SLOT_NUMBER_IN_VALUE3, 2623, 0, 0, RO, CH},
    {"TargetRow", N, SLOT_NUMBER_IN_VALUE3, 2603, 2603, 0, RO, EN},
    {"TargetType", T, SLOT_VALUE1, 2348, 0, 0, RO, CH},
    {"Text", T, SLOT_TEXT_BUFFER, 2332, 9, 10, RW, EN},
    {"TextAttributes", T, SLOT_VALUE3, 2333, 13, 2363, RW, EN},
    {"TextWildcards", N, SLOT_NOTHING, 2334, 0, 0, RW, CH},
    {"UnformattedText", T, SLOT_TEXT_BUFFER, 2610, 9, 10, RW, EN},
    {"UnzoomedDefinition", T, SLOT_TEXT_BUFFER, 2335, 0, 0, RO, CH},
};

// Gives the same answer as FindChunkProperty while the table stays sorted, but gives up sooner on
// a miss: "Foo" passes the Font rows and ends at GraphicFormat, and an empty name ends at the
// first row. The result points into the constant table and must not be freed.
const propdef_info* FindChunkPropertyOrdered(const char* name) {
  if (!name) return nullptr;
  for (const propdef_info& row : kChunkProperties) {
    // The row's name must come first, as the sign decides whether to go on. For "Text" the first
    // row gives 97 - 116 = -19 and the search continues; with the arguments swapped it would end
    // there with null.
    int order = compareNoCase(row.name, name);
    if (order == 0) return &row;
    if (order > 0) return nullptr;  // the table is sorted: no later row matches
  }
  return nullptr;
}

// Tests for equality alone and so does not depend on the row order; a miss costs a comparison with
// every row.
const propdef_info* FindChunkProperty(const char* name) {
  if (!name) return nullptr;
  for (const propdef_info& row : kChunkProperties)
    if (compareNoCase(row.name, name) == 0) return &row;
  return nullptr;
}
