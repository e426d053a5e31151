/*
 * Tests the small language that names parts of a rich text, such as "Table 2; Row 1-3", by parsing
 * it into a linked list of levels and printing the list back. Tables of cases drive most of the
 * checks: a definition is parsed, its levels are turned into a plain string for comparison, and
 * the printed text is parsed again to show that nothing was lost. Refused input must leave a null
 * list and a cleared flag behind. The lists are held by a small owner that frees them at the end
 * of a scope. Further tests build levels by hand or fill the limits on text length, index entries
 * and output buffers to the last place.
 */
#include "core/chunk_definitions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/status.h"
#include "core/engine_names.h"

namespace {

using Entries = std::vector<std::pair<uint16_t, uint16_t>>;

// One level as the parser should build it. An entry is a start and an end, with 0 as the end of a
// single ordinal: "1,3-5" is {1, 0}, {3, 5}. An empty list stands for "*" and for a plain
// Everything level.
struct ExpectedLevel {
  uint16_t position;
  uint16_t type;
  Entries entries;
  uint16_t kind = MATCH_NONE;
  const char* text = nullptr;
};

struct ParseCase {
  const char* definition;
  std::vector<ExpectedLevel> levels;
  const char* canonical;
  // The flag the parser should report. In these cases it is 1 when each level is a Contains level
  // with one entry that is no real range, as in "Table 1; Row 1"; a star, a list, "1-2" or another
  // position in any level makes it 0.
  int single;
  // The canonical text reads back to other levels (the two forms the language
  // cannot print back: a Contains Everything level and a range whose end is
  // not above its start).
  bool lossy = false;
};

constexpr uint16_t P1 = POSITION_EVERYTHING, P2 = POSITION_CONTAINS, P3 = POSITION_INSIDE,
                   P4 = POSITION_OUTSIDE, P5 = POSITION_BEFORE, P6 = POSITION_AFTER,
                   P7 = POSITION_STARTS_WITH, P8 = POSITION_ENDS_WITH;

// Flattens a list into one string, so a mismatch prints both sides in full. The overload below
// must keep exactly the same format, since the tests compare the two results. The entries of
// "Table 1,3-5" come out as {1-0,3-5,}.
std::string describe(const chunkdef_info* levels) {
  std::string out;
  for (const chunkdef_info* l = levels; l; l = l->next) {
    out += std::string("[").append(std::to_string(l->position)) + "/" + std::to_string(l->targetType) + " {";
    for (uint16_t i = 0; i < l->indexCount; ++i)
      out += std::to_string(l->indexStart[i]) + "-" + std::to_string(l->indexEnd[i]) + ",";
    out += "} k" + std::to_string(l->matchKind);
    // A null text prints nothing and an empty one prints <>, which keeps "Section" apart from
    // "Section ''".
    if (l->matchText) out += " <" + std::string(l->matchText) + ">";
    out += "]";
  }
  return out;
}

std::string describe(const std::vector<ExpectedLevel>& levels) {
  std::string out;
  for (const ExpectedLevel& l : levels) {
    out += std::string("[").append(std::to_string(l.position)) + "/" + std::to_string(l.type) + " {";
    for (auto [s, e] : l.entries) out += std::to_string(s) + "-" + std::to_string(e) + ",";
    out += "} k" + std::to_string(l.kind);
    if (l.text) out += " <" + std::string(l.text) + ">";
    out += "]";
  }
  return out;
}

// Covers the fields that hold the state of a walk over records rather than the definition. The
// parser and the level copy must hand them out cleared, since a leftover count or link would be
// carried into the next walk. An empty list passes.
bool matchingFieldsZero(const chunkdef_info* levels) {
  for (const chunkdef_info* l = levels; l; l = l->next) {
    if (l->counter || l->done || l->insideSeen || l->pendingAt || l->savedHotspotDepth || l->savedLayerDepth ||
        l->savedTableDepth || l->savedBeginDepth || l->savedLargeParagraph || l->walkNext || l->walkPrev)
      return false;
    for (uint8_t b : l->fontId)
      if (b) return false;
  }
  return true;
}

// Frees the whole list when it leaves its scope, also when an ASSERT returns early. It is built
// straight from parser results and so may hold null. Copying is disabled because two owners would
// free the same list twice.
class Levels {
 public:
  explicit Levels(chunkdef_info* head = nullptr) : head_(head) {}
  ~Levels() { FreeChunkDefinition(head_); }
  Levels(const Levels&) = delete;
  Levels& operator=(const Levels&) = delete;
  // The pointer is lent: it stays valid as long as the owner does and must not be freed by the
  // caller.
  chunkdef_info* get() const { return head_; }

 private:
  chunkdef_info* head_;
};

// The cases fix the lenient side of the language. Text after a leading Everything is ignored, a
// missing ordinal becomes 1, an unknown unquoted word is skipped and an open quote runs to the
// end. A star anywhere in the list replaces the other entries, so "1,*" prints as "*". An empty
// piece between two semicolons is dropped. In print, the quote is a double one unless the text
// contains it; then a single quote is tried, then a bar.
const ParseCase kValid[] = {
    {"Everything", {{P1, 0, {}}}, "Everything", 0},
    {"everything", {{P1, 0, {}}}, "Everything", 0},
    {"Everything 3", {{P1, 0, {}}}, "Everything", 0},
    {"EverythingElse", {{P1, 0, {}}}, "Everything", 0},
    {"  Everything 'x' 7", {{P1, 0, {}}}, "Everything", 0},
    {"Table ", {{P2, 1, {{1, 0}}}}, "Table 1", 1},
    {"Table 2", {{P2, 1, {{2, 0}}}}, "Table 2", 1},
    {"Contains Table 2", {{P2, 1, {{2, 0}}}}, "Table 2", 1},
    {"Inside Table", {{P3, 1, {{1, 0}}}}, "Inside Table 1", 0},
    {"Inside Section 1; Table 1; Row 3-5",
     {{P3, 4, {{1, 0}}}, {P2, 1, {{1, 0}}}, {P2, 5, {{3, 5}}}},
     "Inside Section 1; Table 1; Row 3-5",
     0},
    {"Outside Graphic *", {{P4, 15, {}}}, "Outside Graphic *", 0},
    {"Before Layer 2", {{P5, 29, {{2, 0}}}}, "Before Layer 2", 0},
    {"After Layer 2", {{P6, 29, {{2, 0}}}}, "After Layer 2", 0},
    {"Starts With Table 1", {{P7, 1, {{1, 0}}}}, "Starts With Table 1", 0},
    {"Start Table 1", {{P7, 1, {{1, 0}}}}, "Starts With Table 1", 0},
    {"starts   with   table 4", {{P7, 1, {{4, 0}}}}, "Starts With Table 4", 0},
    {"Ends With Table 1", {{P8, 1, {{1, 0}}}}, "Ends With Table 1", 0},
    {"End Table 1", {{P8, 1, {{1, 0}}}}, "Ends With Table 1", 0},
    {"Contains Everything", {{P2, 0, {{1, 0}}}}, "Everything 1", 1, true},
    {"Section Starts 'Intro' 2", {{P2, 4, {{2, 0}}, MATCH_STARTS, "Intro"}}, "Section Starts \"Intro\" 2", 1},
    {"section starts 'InTro' 2", {{P2, 4, {{2, 0}}, MATCH_STARTS, "InTro"}}, "Section Starts \"InTro\" 2", 1},
    {"Section 'Intro'", {{P2, 4, {{1, 0}}, MATCH_EXACT, "Intro"}}, "Section \"Intro\" 1", 1},
    {"Section Foo 3", {{P2, 4, {{3, 0}}}}, "Section 3", 1},
    {"Section Foo 'Bar' 3", {{P2, 4, {{3, 0}}, MATCH_EXACT, "Bar"}}, "Section \"Bar\" 3", 1},
    {"Section Foo", {{P2, 4, {{1, 0}}}}, "Section 1", 1},
    {"Text Ends \"world\" *", {{P2, 9, {}, MATCH_ENDS, "world"}}, "Text Ends \"world\" *", 0},
    {"Text Substring |a b| 2", {{P2, 9, {{2, 0}}, MATCH_SUBSTRING, "a b"}}, "Text Substring \"a b\" 2", 1},
    {"Text substr 'x'", {{P2, 9, {{1, 0}}, MATCH_SUBSTRING, "x"}}, "Text Substring \"x\" 1", 1},
    {"Table ID 'main' 1", {{P2, 1, {{1, 0}}, MATCH_ID, "main"}}, "Table ID \"main\" 1", 1},
    {"Layer Name 'Top Layer'", {{P2, 29, {{1, 0}}, MATCH_NAME, "Top Layer"}}, "Layer NAME \"Top Layer\" 1", 1},
    {"Section 'open", {{P2, 4, {{1, 0}}, MATCH_EXACT, "open"}}, "Section \"open\" 1", 1},
    {"Section ''", {{P2, 4, {{1, 0}}, MATCH_EXACT, ""}}, "Section \"\" 1", 1},
    {"Section 'say \"hi\"' 2", {{P2, 4, {{2, 0}}, MATCH_EXACT, "say \"hi\""}}, "Section 'say \"hi\"' 2", 1},
    {"Section |it's \"x\"|", {{P2, 4, {{1, 0}}, MATCH_EXACT, "it's \"x\""}}, "Section |it's \"x\"| 1", 1},
    {"Table 1,3-5,7", {{P2, 1, {{1, 0}, {3, 5}, {7, 0}}}}, "Table 1,3-5,7", 0},
    {"Table 1, 3 - 5", {{P2, 1, {{1, 0}, {3, 5}}}}, "Table 1,3-5", 0},
    {"Table 2-", {{P2, 1, {{2, 0}}}}, "Table 2", 1},
    {"Table 1-2", {{P2, 1, {{1, 2}}}}, "Table 1-2", 0},
    {"Table 3-2", {{P2, 1, {{3, 2}}}}, "Table 3", 1, true},
    {"Table 0", {{P2, 1, {{0, 0}}}}, "Table 0", 1},
    {"Table 0007", {{P2, 1, {{7, 0}}}}, "Table 7", 1},
    {"Table 65535", {{P2, 1, {{65535, 0}}}}, "Table 65535", 1},
    {"Table *", {{P2, 1, {}}}, "Table *", 0},
    {"Table 1,*", {{P2, 1, {}}}, "Table *", 0},
    {"Table 1; Row 1", {{P2, 1, {{1, 0}}}, {P2, 5, {{1, 0}}}}, "Table 1; Row 1", 1},
    {"Table 1; Column 2; Row 1",
     {{P2, 1, {{1, 0}}}, {P2, 6, {{2, 0}}}, {P2, 5, {{1, 0}}}},
     "Table 1; Column 2; Row 1",
     1},
    {"Table 1; Inside Row 2", {{P2, 1, {{1, 0}}}, {P3, 5, {{2, 0}}}}, "Table 1; Inside Row 2", 0},
    {"Table 1;;Row 2", {{P2, 1, {{1, 0}}}, {P2, 5, {{2, 0}}}}, "Table 1; Row 2", 1},
    {"Table 1;Row 2;", {{P2, 1, {{1, 0}}}, {P2, 5, {{2, 0}}}}, "Table 1; Row 2", 1},
    {"table 2; row 1-3,5", {{P2, 1, {{2, 0}}}, {P2, 5, {{1, 3}, {5, 0}}}}, "Table 2; Row 1-3,5", 0},
    {"Everything; Table 2", {{P1, 0, {}}, {P2, 1, {{2, 0}}}}, "Everything; Table 2", 0},
    {"GraphicHotspot 1", {{P2, 33, {{1, 0}}}}, "GraphicHotspot 1", 1},
    {"ImageHotspot 1", {{P2, 33, {{1, 0}}}}, "GraphicHotspot 1", 1},
    {"Graphic 1", {{P2, 15, {{1, 0}}}}, "Graphic 1", 1},
    {"HR 1", {{P2, 27, {{1, 0}}}}, "HR 1", 1},
    {"HorizontalRule 1", {{P2, 27, {{1, 0}}}}, "HR 1", 1},
};

class ParseValid : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseValid, LevelsCanonicalTextAndBack) {
  const ParseCase& c = GetParam();
  // Neither 0 nor 1, so a flag that the parser fails to set cannot match an expected value.
  int single = -1;
  chunkdef_info* raw = nullptr;
  ASSERT_EQ(ParseChunkLevels(nullptr, nullptr, c.definition, &raw, &single), NOERROR) << c.definition;
  // The list is taken over before the first check on it, so it is freed however the test ends.
  Levels levels(raw);
  EXPECT_EQ(describe(levels.get()), describe(c.levels)) << c.definition;
  EXPECT_EQ(single, c.single) << c.definition;
  EXPECT_TRUE(matchingFieldsZero(levels.get()));

  std::string canonical = FormatChunkDefinition(levels.get());
  EXPECT_EQ(canonical, c.canonical);

  // The canonical text parses again; it prints the same, and unless the case
  // is one the language cannot print back, it gives the same levels.
  Levels again(ParseChunkDefinition(nullptr, nullptr, canonical.c_str(), nullptr));
  ASSERT_NE(again.get(), nullptr) << canonical;
  std::string reprinted = FormatChunkDefinition(again.get());
  if (!c.lossy) {
    // Comparing the texts alone would miss a detail that the printer drops both times, so the
    // levels are compared as well.
    EXPECT_EQ(reprinted, canonical);
    EXPECT_EQ(describe(again.get()), describe(levels.get())) << canonical;
  } else {
    // One more round reaches a text that prints and parses back unchanged.
    Levels third(ParseChunkDefinition(nullptr, nullptr, reprinted.c_str(), nullptr));
    // "Contains Everything" prints as "Everything 1", which reads back as a plain Everything and
    // then prints without the 1. "Table 3-2" loses its end at the first print and is stable from
    // there. In both cases this further round must change nothing.
    ASSERT_NE(third.get(), nullptr) << reprinted;
    EXPECT_EQ(FormatChunkDefinition(third.get()), reprinted);
    EXPECT_EQ(describe(third.get()), describe(again.get()));
  }
}

// Test names may hold letters and digits but not the blanks, quotes and semicolons of a
// definition, so the cases are named by index: Case0, Case1 and so on.
INSTANTIATE_TEST_SUITE_P(Definitions, ParseValid, ::testing::ValuesIn(kValid),
                         [](const ::testing::TestParamInfo<ParseCase>& info) {
                           return "Case" + std::to_string(info.index);
                         });

// Several words may share a type, and the printed form is the one chosen for it: "HorizontalRule"
// and "HR" are both 27 and print as HR. Words that begin with another word, such as GraphicHotspot
// and Graphic, must still reach their own type.
struct WordCase {
  const char* word;
  uint16_t type;
  const char* printed;
};

// Every target word of the language, some in other cases and with tails.
const WordCase kTargetWordCases[] = {
    {"Table", 1, "Table"},
    {"Hotspot", 2, "Hotspot"},
    {"Button", 3, "Button"},
    {"Section", 4, "Section"},
    {"Doclink", 8, "Doclink"},
    {"File", 7, "File"},
    {"Record", 12, "Record"},
    {"StylizedText", 10, "StylizedText"},
    {"RawText", 11, "RawText"},
    {"OleObject", 13, "OleObject"},
    {"Anchor", 14, "Anchor"},
    {"GraphicHotspot", 33, "GraphicHotspot"},
    {"Graphic", 15, "Graphic"},
    {"Graphics", 15, "Graphic"},
    {"Hyperlink", 16, "Hyperlink"},
    {"Popup", 18, "Popup"},
    {"ActionHotspot", 17, "ActionHotspot"},
    {"Field", 19, "Field"},
    {"Event", 20, "Event"},
    {"ParagraphList", 36, "ParagraphList"},
    {"Paragraph", 21, "Paragraph"},
    {"paragraphs", 21, "Paragraph"},
    {"XML", 22, "XML"},
    {"HTML", 25, "HTML"},
    {"XHTML", 26, "XHTML"},
    {"Subform", 23, "Subform"},
    {"ComputedText", 24, "ComputedText"},
    {"HorizontalRule", 27, "HR"},
    {"HR", 27, "HR"},
    {"PassthruHTML", 28, "PassthruHTML"},
    {"Layer", 29, "Layer"},
    {"Layout", 30, "LayoutRegion"},
    {"LayoutRegion", 30, "LayoutRegion"},
    {"URLLink", 31, "URLLink"},
    {"urllink", 31, "URLLink"},
    {"ImageHotspot", 33, "GraphicHotspot"},
    {"ImageMap", 32, "ImageMap"},
    {"Ignore", 34, "Ignored"},
    {"Ignored", 34, "Ignored"},
    {"DelimitedHTML", 37, "DelimitedHTML"},
    {"Text", 9, "Text"},
    {"NonBlankText", 35, "NonBlankText"},
    {"Inside Everything", 0, "Everything"},
};

TEST(ChunkDefinitionWords, EveryTargetWordParsesAndPrintsBack) {
  for (const WordCase& c : kTargetWordCases) {
    // The ordinal is needed because a single word is refused unless it is Everything. With 2, a
    // result that fell back to the default of 1 would also show.
    std::string text = std::string(c.word) + " 2";
    Levels levels(ParseChunkDefinition(nullptr, nullptr, text.c_str(), nullptr));
    ASSERT_NE(levels.get(), nullptr) << text;
    EXPECT_EQ(levels.get()->targetType, c.type) << text;
    std::string printed = FormatChunkDefinition(levels.get());
    // Contains prints no word, so just the Inside row needs its position put back in front.
    // Everything has a row with Inside because without a position word it becomes a level of
    // another kind that prints no ordinal.
    std::string expected = (std::strncmp(c.word, "Inside", 6) == 0 ? "Inside " : "") + std::string(c.printed) + " 2";
    EXPECT_EQ(printed, expected) << text;
    Levels again(ParseChunkDefinition(nullptr, nullptr, printed.c_str(), nullptr));
    ASSERT_NE(again.get(), nullptr) << printed;
    EXPECT_EQ(again.get()->targetType, c.type) << printed;
    // The type alone would not tell "Inside Everything" from "Everything", as both are type 0.
    EXPECT_EQ(again.get()->position, levels.get()->position) << printed;
  }
}

TEST(ChunkDefinitionWords, EveryPositionWordOverEveryKindOfLevel) {
  // The empty word stands for Contains, the position a level gets when none is written.
  const std::pair<const char*, uint16_t> positions[] = {
      {"Contains ", P2}, {"Inside ", P3}, {"Outside ", P4}, {"Before ", P5},
      {"After ", P6},    {"Starts With ", P7}, {"Ends With ", P8}, {"", P2},
  };
  for (auto [word, position] : positions) {
    // Starts at 1 because type 0 is Everything, which follows rules of its own. The bound comes
    // from the type count, so a newly added type is tested without a change here.
    for (uint16_t type = 1; type < kChunkTypeCount; ++type) {
      if (type == TARGET_ROW || type == TARGET_COLUMN) continue;  // need a table level before them
      // The list mixes a range with a smaller single ordinal, "4-9,2", to show that entries keep
      // their written order and are neither sorted nor merged.
      std::string text = std::string(word) + GetChunkTypeName(type, "") + " ID 'k' 4-9,2";
      Levels levels(ParseChunkDefinition(nullptr, nullptr, text.c_str(), nullptr));
      ASSERT_NE(levels.get(), nullptr) << text;
      EXPECT_EQ(levels.get()->position, position) << text;
      EXPECT_EQ(levels.get()->targetType, type) << text;
      EXPECT_EQ(levels.get()->matchKind, MATCH_ID) << text;
      std::string printed = FormatChunkDefinition(levels.get());
      Levels again(ParseChunkDefinition(nullptr, nullptr, printed.c_str(), nullptr));
      ASSERT_NE(again.get(), nullptr) << printed;
      // Compares position, type, entries, match kind and text at once. A position word or type
      // name that prints in a form the parser reads differently fails here.
      EXPECT_EQ(describe(again.get()), describe(levels.get())) << printed;
    }
  }
}

struct InvalidCase {
  const char* definition;
  STATUS status;
};

// Some rows differ from valid ones by a single character. "Table" is refused while "Table " means
// table 1, and "Table 1; " is refused for its blank last level while a bare trailing semicolon
// passes. 65535 is the last ordinal accepted.
const InvalidCase kInvalid[] = {
    {"Table", STS_BAD_ARGUMENT},                     // one word that is not Everything
    {"Inside", STS_BAD_ARGUMENT},
    {"Inside ", STS_BAD_ARGUMENT},                   // no target word
    {"Starts With", STS_BAD_ARGUMENT},
    {"Starts With ", STS_BAD_ARGUMENT},
    {"Foo 1", STS_BAD_ARGUMENT},                     // not a target word
    {"Inside Foo 1", STS_BAD_ARGUMENT},
    {"Row 1", STS_BAD_ARGUMENT},                     // Row without a table level
    {"Column 1", STS_BAD_ARGUMENT},
    {"Inside Table 1; Row 1", STS_BAD_ARGUMENT},     // the table level is not Contains
    {"Section 1; Row 1", STS_BAD_ARGUMENT},
    {"Table 1; ; Row 2", STS_BAD_ARGUMENT},          // a blank level
    {"Table 1; ", STS_BAD_ARGUMENT},
    {"", STS_BAD_ARGUMENT},                          // no levels at all
    {";;", STS_BAD_ARGUMENT},
    {"Table 1; Row 1; Foo 2", STS_BAD_ARGUMENT},     // a bad level after good ones
    {"Table 65536", STS_BAD_ARGUMENT},               // ordinal beyond 16 bits
    {"Table 1-99999", STS_BAD_ARGUMENT},
    {"Table 99999999999999999999", STS_BAD_ARGUMENT},
    {"Table 1,-3", STS_BAD_ARGUMENT},                // negative ordinal
    {"Section 'x' -2", STS_BAD_ARGUMENT},
};

TEST(ChunkDefinitionParse, MalformedDefinitionsAreRefused) {
  for (const InvalidCase& c : kInvalid) {
    int single = 7;
    // The address serves as a value that is not null and is never followed. Together with the 7 in
    // the flag it shows that a refusal clears both results, so a caller cannot free or walk a
    // leftover pointer.
    chunkdef_info* levels = reinterpret_cast<chunkdef_info*>(&single);  // must be overwritten
    EXPECT_EQ(ParseChunkLevels(nullptr, nullptr, c.definition, &levels, &single), c.status) << c.definition;
    EXPECT_EQ(levels, nullptr) << c.definition;
    EXPECT_EQ(single, 0) << c.definition;
    // The second entry point has no status to return, so a null list is its sole sign of a
    // refusal. It also has to accept a null pointer for the flag.
    EXPECT_EQ(ParseChunkDefinition(nullptr, nullptr, c.definition, nullptr), nullptr) << c.definition;
  }
  chunkdef_info* levels = nullptr;
  // A null definition is refused like malformed text, and the flag pointer may be null here too.
  EXPECT_EQ(ParseChunkLevels(nullptr, nullptr, nullptr, &levels, nullptr), STS_BAD_ARGUMENT);
  EXPECT_EQ(ParseChunkDefinition(nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST(ChunkDefinitionParse, TextLengthLimit) {
  // 4,095 characters parse; one more is refused, never copied.
  std::string longest = "Table" + std::string(kMaxDefinitionLength - 6, ' ') + "3";
  ASSERT_EQ(longest.size(), kMaxDefinitionLength);
  Levels ok(ParseChunkDefinition(nullptr, nullptr, longest.c_str(), nullptr));
  ASSERT_NE(ok.get(), nullptr);
  EXPECT_EQ(ok.get()->indexStart[0], 3);

  // One blank more gives 4,096 characters. The text would otherwise be valid, so its length is the
  // one reason left to refuse it.
  std::string tooLong = "Table" + std::string(kMaxDefinitionLength - 5, ' ') + "3";
  chunkdef_info* levels = nullptr;
  int single = 1;
  EXPECT_EQ(ParseChunkLevels(nullptr, nullptr, tooLong.c_str(), &levels, &single), STS_BAD_ARGUMENT);
  EXPECT_EQ(levels, nullptr);
  EXPECT_EQ(single, 0);
}

TEST(ChunkDefinitionParse, IndexEntryLimit) {
  std::string list;
  // Builds "2-3,4-5," and so on up to "200-201". Each end lies above its start, so the ranges
  // print in full and the list can be compared after a round trip.
  for (int i = 1; i <= kMaxIndexEntries; ++i) list += std::string(i > 1 ? "," : "").append(std::to_string(i * 2)) + "-" + std::to_string(i * 2 + 1);
  Levels full(ParseChunkDefinition(nullptr, nullptr, ("Table " + list).c_str(), nullptr));
  ASSERT_NE(full.get(), nullptr);
  EXPECT_EQ(full.get()->indexCount, kMaxIndexEntries);
  // The hundredth entry sits at index 99 and holds 2 * 100 and the number after it, which shows
  // that the last slot is filled.
  EXPECT_EQ(full.get()->indexStart[99], 200);
  EXPECT_EQ(full.get()->indexEnd[99], 201);
  std::string printed = FormatChunkDefinition(full.get());
  Levels again(ParseChunkDefinition(nullptr, nullptr, printed.c_str(), nullptr));
  ASSERT_NE(again.get(), nullptr);
  EXPECT_EQ(describe(again.get()), describe(full.get()));

  chunkdef_info* levels = nullptr;
  // Adds entry 101 to a list that was just accepted. The whole definition is refused and the first
  // hundred entries are not kept.
  EXPECT_EQ(ParseChunkLevels(nullptr, nullptr, ("Table " + list + ",7").c_str(), &levels, nullptr), STS_BAD_ARGUMENT);
  EXPECT_EQ(levels, nullptr);
  // Empty entries count as entries too.
  Levels empties(ParseChunkDefinition(nullptr, nullptr, ("Table 1" + std::string(99, ',')).c_str(), nullptr));
  ASSERT_NE(empties.get(), nullptr);
  EXPECT_EQ(empties.get()->indexCount, kMaxIndexEntries);
  EXPECT_EQ(ParseChunkDefinition(nullptr, nullptr, ("Table 1" + std::string(100, ',')).c_str(), nullptr), nullptr);
}

TEST(ChunkDefinitionParse, ParentLevelDecidesRowsAndColumns) {
  // Row is accepted below a Contains level of Table or Column, and Column below one of Table or
  // Row. A parent of the same type, a parent with another position and a Section are refused.
  struct Case {
    uint16_t position, type;
    const char* text;
    bool valid;
  } cases[] = {
      {P2, TARGET_TABLE, "Row 2", true},       {P2, TARGET_TABLE, "Column 2", true},
      {P2, TARGET_COLUMN, "Row 2", true},      {P2, TARGET_ROW, "Column 2", true},
      {P2, TARGET_ROW, "Row 2", false},        {P2, TARGET_COLUMN, "Column 2", false},
      {P3, TARGET_TABLE, "Row 2", false},      {P2, TARGET_SECTION, "Row 2", false},
      {P2, TARGET_SECTION, "Table 1; Row 2", true},
  };
  for (const Case& c : cases) {
    // The parent stays on the stack and outside the owned list; the position and type set here are
    // what varies between the cases.
    chunkdef_info parent;
    parent.position = c.position;
    parent.targetType = c.type;
    int single = -1;
    // The parent counts for the first level of the text. In "Table 1; Row 2" below a Section, Row
    // is judged by the Table in front of it, so that case is valid.
    Levels levels(ParseChunkDefinition(nullptr, &parent, c.text, &single));
    EXPECT_EQ(levels.get() != nullptr, c.valid) << c.text << " below " << c.position << "/" << c.type;
    if (levels.get()) {
      EXPECT_EQ(single, 1);
    }
  }
  // Without a parent the first level has nothing above it, so Row is refused just as in a complete
  // definition.
  EXPECT_EQ(ParseChunkDefinition(nullptr, nullptr, "Row 2", nullptr), nullptr);
}

TEST(ChunkDefinitionPrint, LevelsWithoutParserForms) {
  // An empty list means no restriction and prints as the word for the whole text, not as an empty
  // string.
  EXPECT_EQ(FormatChunkDefinition(nullptr), "Everything");

  chunkdef_info level;
  // Neither number is a known position or type. The printer puts "Error" in each place and still
  // prints the entries, so a damaged level stays readable.
  level.position = 42;
  level.targetType = 99;
  level.indexCount = 2;
  level.indexStart[0] = 4;
  level.indexEnd[0] = 4;  // an end equal to the start is a single ordinal
  level.indexStart[1] = 9;
  level.indexEnd[1] = 12;
  EXPECT_EQ(FormatChunkDefinition(&level), "Error Error 4,9-12");

  level.position = P2;
  level.targetType = TARGET_TEXT;
  level.matchKind = MATCH_EVENT;  // no word of its own: printed as an exact match
  char text[] = "abc";
  // The text is a local array lent to the level, so the pointer is taken back at the end of the
  // test, before either of them goes out of scope.
  level.matchText = text;
  EXPECT_EQ(FormatChunkDefinition(&level), "Text \"abc\" 4,9-12");
  level.matchKind = MATCH_NONE;  // a text without a kind is not printed
  EXPECT_EQ(FormatChunkDefinition(&level), "Text 4,9-12");
  level.matchText = nullptr;
}

TEST(ChunkDefinitionPrint, OutputBufferLimits) {
  Levels levels(ParseChunkDefinition(nullptr, nullptr, "table 2; row 1-3,5", nullptr));
  ASSERT_NE(levels.get(), nullptr);
  char buffer[64];
  EXPECT_EQ(PrintChunkDefinition(levels.get(), buffer, sizeof buffer), NOERROR);
  EXPECT_STREQ(buffer, "Table 2; Row 1-3,5");

  // "Table 2; Row 1-3,5" has 18 characters and needs 19 bytes with its terminator, so 18 is the
  // largest size that must fail and 19 the smallest that must work.
  char small[18];  // one short of the text and its terminator
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(PrintChunkDefinition(levels.get(), small, sizeof small), STS_BAD_ARGUMENT);
  // The fill of 'x' shows that a refused print writes a terminator. The caller gets an empty
  // string and never a definition cut short, which could still parse and mean something else.
  EXPECT_EQ(small[0], '\0');
  char exact[19];
  EXPECT_EQ(PrintChunkDefinition(levels.get(), exact, sizeof exact), NOERROR);
  EXPECT_STREQ(exact, "Table 2; Row 1-3,5");
  EXPECT_EQ(PrintChunkDefinition(levels.get(), nullptr, 10), STS_BAD_ARGUMENT);

  // Printing lengthens short words ("Start" -> "Starts With "), so a text that
  // parsed can print past the limit; such a print is refused, not cut.
  std::string text;
  while (text.size() + 10 < kMaxDefinitionLength) text += "Start HR;";
  // The loop ends at 454 pieces of nine characters, 4,086 in all, which still parses. Each prints
  // as "Starts With HR 1", so with the separators the result has 454 * 16 + 453 * 2 = 8,170
  // characters. This buffer of 12,285 bytes has room for that, so the refusal can come from the
  // length limit alone.
  std::vector<char> big(3 * kMaxDefinitionLength);
  Levels many(ParseChunkDefinition(nullptr, nullptr, text.c_str(), nullptr));
  ASSERT_NE(many.get(), nullptr);
  // Confirms that the text really passes the limit, and that the string form of the printer has no
  // such limit itself.
  ASSERT_GT(FormatChunkDefinition(many.get()).size(), kMaxDefinitionLength);
  EXPECT_EQ(PrintChunkDefinition(many.get(), big.data(), big.size()), STS_BAD_ARGUMENT);
  EXPECT_EQ(big[0], '\0');
}

TEST(ChunkDefinitionLevels, CopyIsDeepAndLastLevel) {
  Levels levels(ParseChunkDefinition(nullptr, nullptr, "Table 2; Section Starts 'Intro' 1,4-6", nullptr));
  ASSERT_NE(levels.get(), nullptr);
  // The returned pointer lies inside the list that levels owns, so it gets no owner of its own.
  chunkdef_info* last = LastChunkLevel(levels.get());
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->targetType, TARGET_SECTION);
  EXPECT_EQ(LastChunkLevel(nullptr), nullptr);

  // Marks two of the walking fields so that a plain copy of the whole struct would fail the check
  // below. The copy must take over the definition and start with a cleared walking state.
  last->counter = 5;
  last->walkPrev = levels.get();
  Levels copy(CopyChunkLevel(*last));
  ASSERT_NE(copy.get(), nullptr);
  EXPECT_EQ(describe(copy.get()), describe(last));
  // The text must be equal, as compared above, but stored separately, so that copy and original
  // can be freed independently in either order.
  EXPECT_NE(copy.get()->matchText, last->matchText);
  EXPECT_TRUE(matchingFieldsZero(copy.get()));
  // The copy is a list of one level and has its own owner, so it must not link to levels that
  // belong to another list.
  EXPECT_EQ(copy.get()->next, nullptr);
}

}  // namespace
