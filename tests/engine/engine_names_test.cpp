/*
 * Checks the tables that link chunk types and property names to numbers, and the choice of a quote
 * character. A type number goes to a name and back, while a property name gives a position inside
 * its own type's row. A miss is reported through an ordinary return value, not a status. Literal
 * cases pin known positions, and two loops walk the type numbers so that a changed entry is
 * checked too. The tests share no changing state.
 */
#include "core/engine_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(EngineNames, ChunkTypeNamesByNumber) {
  EXPECT_STREQ(GetChunkTypeName(0, "x"), "Everything");
  EXPECT_STREQ(GetChunkTypeName(TARGET_HR, "x"), "HR");
  EXPECT_STREQ(GetChunkTypeName(TARGET_LAYOUTREGION, "x"), "LayoutRegion");
  EXPECT_STREQ(GetChunkTypeName(TARGET_GRAPHICHOTSPOT, "x"), "GraphicHotspot");
  EXPECT_STREQ(GetChunkTypeName(37, "x"), "DelimitedHTML");
  // 37 has a name and 38 has none, so the caller's own fallback comes back, even when it is null.
  EXPECT_STREQ(GetChunkTypeName(38, "fallback"), "fallback");
  EXPECT_EQ(GetChunkTypeName(0xFFFF, nullptr), nullptr);
}

TEST(EngineNames, EveryTypeIsFoundByItsOwnName) {
  // With the longest name winning, no type is hidden behind a shorter name
  // that begins it (Graphic / GraphicHotspot, Paragraph / ParagraphList).
  for (uint16_t type = 0; type < kChunkTypeCount; ++type) {
    const char* name = GetChunkTypeName(type, nullptr);
    EXPECT_EQ(FindChunkTypeByName(name), type) << name;
    // The tail imitates a definition such as "Row 3": text after the name must not disturb the
    // match.
    std::string tail = std::string(name) + " 3";
    EXPECT_EQ(FindChunkTypeByName(tail.c_str()), type) << tail;
  }
}

// A name matches when the text begins with it, in either case. "GraphicHot" is too short for
// GraphicHotspot and so falls to Graphic.
TEST(EngineNames, FindChunkTypeByNameCases) {
  struct Case {
    const char* text;
    uint16_t type;
  } cases[] = {
      {"Row 3", TARGET_ROW},
      {"Record", TARGET_RECORD},
      {"TextXYZ", TARGET_TEXT},
      {"Unknown", TARGET_EVERYTHING},
      {"", TARGET_EVERYTHING},
      {"GraphicHotspot 2", TARGET_GRAPHICHOTSPOT},
      {"graphichotspot", TARGET_GRAPHICHOTSPOT},
      {"GraphicHot", TARGET_GRAPHIC},
      {"ParagraphList", TARGET_PARAGRAPHLIST},
      {"PARAGRAPHLISTS", TARGET_PARAGRAPHLIST},
      {"Paragraphs", TARGET_PARAGRAPH},
      {"xhtml", TARGET_XHTML},
      {"HTML5", TARGET_HTML},
      {"Ro", TARGET_EVERYTHING},
      {"Layout", TARGET_EVERYTHING},  // the name is "LayoutRegion"
  };
  for (const Case& c : cases) EXPECT_EQ(FindChunkTypeByName(c.text), c.type) << c.text;
  EXPECT_EQ(FindChunkTypeByName(nullptr), TARGET_EVERYTHING);
}

TEST(EngineNames, TargetPropertyIndex) {
  EXPECT_EQ(FindTargetPropertyIndex(TARGET_TABLE, "tablewidth"), 0);
  EXPECT_EQ(FindTargetPropertyIndex(TARGET_TABLE, "TabFont"), 28);
  EXPECT_EQ(FindTargetPropertyIndex(TARGET_TABLE, "TabsIndent"), 27);
  // A miss gives 29, one past TabFont's 28, so test the result before using it as an index.
  EXPECT_EQ(FindTargetPropertyIndex(TARGET_TABLE, "TableWidthX"), 29);  // whole names only
  EXPECT_EQ(FindTargetPropertyIndex(TARGET_TABLE, ""), 29);
  EXPECT_EQ(FindTargetPropertyIndex(TARGET_TABLE, nullptr), 29);
  EXPECT_EQ(FindTargetPropertyIndex(TARGET_GRAPHIC, "Scheme"), 17);
  EXPECT_EQ(FindTargetPropertyIndex(TARGET_GRAPHIC, "caption"), 1);
  EXPECT_EQ(FindTargetPropertyIndex(TARGET_GRAPHIC, "GraphicHTMLName"), 7);
  // Scheme is 17 for a graphic but 8 here: an index means nothing without its type.
  EXPECT_EQ(FindTargetPropertyIndex(TARGET_LAYER, "Scheme"), 8);
  EXPECT_EQ(FindTargetPropertyIndex(TARGET_LAYER, "HEIGHT"), 16);
  EXPECT_EQ(FindTargetPropertyIndex(TARGET_HR, "Width"), 12);
  EXPECT_EQ(FindTargetPropertyIndex(TARGET_IMAGEMAP, "MapName"), 1);
  EXPECT_EQ(FindTargetPropertyIndex(TARGET_GRAPHICHOTSPOT, "Shape"), 8);
  EXPECT_EQ(FindTargetPropertyIndex(TARGET_FIELD, "Name"), 0);
  EXPECT_EQ(FindTargetPropertyIndex(TARGET_SECTION, "Title"), 0);
  // For this type number the answer is 0, the same as a hit on a first name.
  EXPECT_EQ(FindTargetPropertyIndex(38, "TableWidth"), 0);
}

TEST(EngineNames, PropertyRowsAgreeWithTheirTypes) {
  for (uint16_t type = 0; type < kChunkTypeCount; ++type) {
    // Rows are reached by type number, so their order must follow it.
    const targetprops_info& row = kTargetProperties[type];
    EXPECT_EQ(row.type, type);
    if (!row.names) continue;
    for (uint16_t i = 0; i < row.nameCount; ++i)
      if (row.names[i]) {
        // A name listed twice in one row would fail here, since a lookup gives one index.
        EXPECT_EQ(FindTargetPropertyIndex(type, row.names[i]), i) << row.names[i];
      }
  }
}

TEST(EngineNames, ChooseQuoteChar) {
  EXPECT_EQ(ChooseQuoteChar("plain", 5), '\'');
  EXPECT_EQ(ChooseQuoteChar("it's", 4), '"');
  EXPECT_EQ(ChooseQuoteChar("it's \"x\"", 8), '|');
  EXPECT_EQ(ChooseQuoteChar("'\"|", 3), '~');
  // The first of ' " | ~ missing from the text wins; with all four present, ~ is returned although
  // the text contains it.
  EXPECT_EQ(ChooseQuoteChar("'\"|~", 4), '~');
  // Only the first `length` characters count.
  EXPECT_EQ(ChooseQuoteChar("ab'", 2), '\'');
  EXPECT_EQ(ChooseQuoteChar("", 0), '\'');
  EXPECT_EQ(ChooseQuoteChar(nullptr, 4), '\'');
}

}  // namespace
