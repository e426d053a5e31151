/*
 * Maps target type numbers to their names and property names, and picks a quote character for a
 * text. Two constant tables share the type number as index: one gives the type's name, the other a
 * row of property names. FindChunkTypeByName turns text into a type, and that number selects the
 * row in which FindTargetPropertyIndex searches. A row's count doubles as the answer when no
 * single property is meant, so the counts are part of the results.
 */
#include "core/engine_names.h"

#include <cstring>
#include <initializer_list>

#include "core/option_strings.h"

namespace {

// Order is the rule here: an entry's position is its ChunkTargetType number. The assert below
// catches a missing or extra name, but two swapped names would compile and give wrong types.
const char* const kChunkTypeNames[] = {
    "Everything",   "Table",         "Hotspot",      "Button",        "Section",      "Row",
    "Column",       "File",          "Doclink",      "Text",          "StylizedText", "RawText",
    "Record",       "OleObject",     "Anchor",       "Graphic",       "Hyperlink",    "ActionHotspot",
    "Popup",        "Field",         "Event",        "Paragraph",     "XML",          "Subform",
    "ComputedText", "HTML",          "XHTML",        "HR",            "PassthruHTML", "Layer",
    "LayoutRegion", "URLLink",       "ImageMap",     "GraphicHotspot", "Ignored",     "NonBlankText",
    "ParagraphList", "DelimitedHTML",
};
static_assert(sizeof(kChunkTypeNames) / sizeof(kChunkTypeNames[0]) == kChunkTypeCount);

const char* const kTableProperties[] = {
    "TableWidth",          "RowDisplay",         "RowCycleMilliseconds", "Transition",
    "CellBorderStyle",     "CellBorderColor",    "TableColorStyle",      "TableColor",
    "TableBodyColor",      "BorderStyle",        "BorderColor",          "BorderEffects",
    "BorderShadow",        "BorderThicknessLeft", "BorderThicknessTop",  "BorderThicknessRight",
    "BorderThicknessBottom", "R4Spacing",        "TableName",            "TableHTMLId",
    "TableHTMLClass",      "TableHTMLStyle",     "TableHTMLTitle",       "TableHTMLOther",
    "TableHTMLName",       "TabSide",            "TabsEqual",            "TabsIndent",
    "TabFont",
};
static_assert(sizeof(kTableProperties) / sizeof(kTableProperties[0]) == 29);

// Eight names, then nine slots that the writers number but nothing names.
const char* const kGraphicProperties[] = {
    "AltText",          "Caption",          "GraphicHTMLId", "GraphicHTMLClass", "GraphicHTMLStyle",
    "GraphicHTMLTitle", "GraphicHTMLOther", "GraphicHTMLName", nullptr, nullptr, nullptr,
    nullptr,            nullptr,            nullptr,         nullptr, nullptr, nullptr,
};
static_assert(sizeof(kGraphicProperties) / sizeof(kGraphicProperties[0]) == 17);

const char* const kLayerProperties[] = {
    "Top",            "Left",           "LayerHTMLId",       "LayerHTMLClass",     "LayerHTMLStyle",
    "LayerHTMLTitle", "LayerHTMLOther", "LayerHTMLName",     "Scheme",             "ZIndex",
    "BrowserLeftOffset", "BrowserRightOffset", "BackgroundImage", "BackgroundRepeat", "BackgroundColor",
    "Width",          "Height",
};
static_assert(sizeof(kLayerProperties) / sizeof(kLayerProperties[0]) == 17);

// Fields have a row with an array that holds nothing.
const char* const kFieldProperties[] = {nullptr};

constexpr targetprops_info row(uint16_t type) { return {type, 0, nullptr}; }

}  // namespace

// The lookup picks a row by position and does not read its type field, so row n must describe type
// n. Rows 27, 32 and 33 have a count but no names: for them any name gives the count itself, such
// as 12 for type 27.
const targetprops_info kTargetProperties[kChunkTypeCount] = {
    row(0),
    {1, 29, kTableProperties},
    row(2), row(3), row(4), row(5), row(6), row(7), row(8), row(9), row(10), row(11), row(12), row(13),
    row(14),
    {15, 17, kGraphicProperties},
    row(16), row(17), row(18),
    {19, 0, kFieldProperties},
    row(20), row(21), row(22), row(23), row(24), row(25), row(26),
    {27, 12, nullptr},
    row(28),
    {29, 17, kLayerProperties},
    row(30), row(31),
    {32, 1, nullptr},
    {33, 8, nullptr},
    row(34), row(35), row(36), row(37),
};

const char* GetChunkTypeName(uint16_t type, const char* fallback) {
  return type < kChunkTypeCount ? kChunkTypeNames[type] : fallback;
}

uint16_t FindChunkTypeByName(const char* text) {
  if (!text) return TARGET_EVERYTHING;
  uint16_t best = TARGET_EVERYTHING;
  size_t bestLength = 0;
  for (uint16_t type = 0; type < kChunkTypeCount; ++type) {
    const char* name = kChunkTypeNames[type];
    size_t length = std::strlen(name);
    // The strict comparison lets a later, longer name replace an earlier one: for "ParagraphList
    // 2", Paragraph (9 characters) matches at 21, then ParagraphList (13) takes over at 36.
    if (length > bestLength && strncasecmp(text, name, length) == 0) {
      best = type;
      bestLength = length;
    }
  }
  return best;
}

uint16_t FindTargetPropertyIndex(uint16_t type, const char* name) {
  // 0 is also the index of a first property, so a caller must check the type itself to tell the
  // two apart.
  if (type >= kChunkTypeCount) return 0;
  const targetprops_info& props = kTargetProperties[type];
  if (!props.names || !name || !*name) return props.nameCount;
  for (uint16_t i = 0; i < props.nameCount; ++i) {
    const char* candidate = props.names[i];
    // Null slots are passed over, so an unknown graphic name gives 17 and not 8, the first unnamed
    // slot.
    if (candidate && EqualsNoCase(candidate, name)) return i;
  }
  // The table's tab indent is written back as "TabIndent=": that name finds
  // it too.
  if (type == TARGET_TABLE && EqualsNoCase(name, "TabIndent")) return FindTargetPropertyIndex(type, "TabsIndent");
  return props.nameCount;
}

char ChooseQuoteChar(const char* text, size_t length) {
  if (!text) return '\'';
  for (char quote : {'\'', '"', '|'}) {
    // memchr works by length, so the text needs no terminator and a NUL inside it does not end the
    // search. The text it's gives the double quote.
    if (!std::memchr(text, quote, length)) return quote;
  }
  return '~';
}
