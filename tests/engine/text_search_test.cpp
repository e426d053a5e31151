// The search primitives: wildcard and whole-word search, match modes,
// replacement of every match, the named-target and text-run walks, the
// sort-key orderings and the hotspot record tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "core/font_specs.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "engine/chunk_types.h"
#include "core/engine_names.h"
#include "core/sort_keys.h"
#include "engine/text_search.h"
#include "support/host_fixture.h"

namespace altertest {
namespace {

using namespace testsupport;

// One search and its expected answer. Offsets and lengths count bytes of the host's text encoding,
// not characters; a miss is at -1 with length 0.
struct FindCase {
  std::string text;
  std::string pattern;
  bool wildcards;
  bool caseSensitive;
  bool wholeWords;
  int32_t at;
  uint16_t length;
};

// Runs each row through FindWildcardText and checks both the returned offset and the length it
// writes. In "abXcdYcd" the prefix "ab" sits at 0 and the nearest "cd" at 3, so "ab*cd" covers 5
// bytes and not all 8. In "apart art" the "art" at 2 has a letter before it and fails the
// whole-word test, so the search goes on to the one at 6.
TEST(FindWildcardTextTest, Table) {
  // The expected positions are worked out from the converted text, because its byte offsets depend
  // on the host encoding. The last row shows that '?' passes over one whole character, however
  // many bytes it takes.
  const std::string cjk = HostTextFromUtf8("東京の猫と大阪の猫");
  const std::string neko = HostTextFromUtf8("猫");
  const size_t firstNeko = cjk.find(neko);
  const FindCase cases[] = {
      {"abXXcd", "ab*cd", true, false, false, 0, 6},
      {"abXcdYcd", "ab*cd", true, false, false, 0, 5},  // the nearest suffix: the shortest match
      {"zzabXYZ", "ab*", true, false, false, 2, 5},     // an empty suffix runs to the end
      {"abc", "a?c", true, false, false, 0, 3},
      {"ac", "a?c", true, false, false, -1, 0},
      {"ab", "ab*", true, false, false, 0, 2},          // one character more than the text
      {"a*c", "a*c", false, false, false, 0, 3},        // without wildcards '*' is literal
      {"abc", "a*c", false, false, false, -1, 0},
      {"the cat sat", "cat", false, false, true, 4, 3},
      {"concatenate", "cat", false, false, true, -1, 0},
      {"apart art", "art", false, false, true, 6, 3},  // a failed word test moves on
      {"Hello World", "WORLD", false, false, false, 6, 5},
      {"Hello World", "WORLD", false, true, false, -1, 0},
      {"xABcdAB", "ab*AB", true, true, false, -1, 0},   // the suffix follows the prefix's case rule
      {"xabcdAB", "ab*AB", true, true, false, 1, 6},
      {"xabcdab", "AB*ab", true, false, false, 1, 6},
      {"", "a", false, false, false, -1, 0},
      {"abc", "", false, false, false, -1, 0},
      {"ab", "abc", false, false, false, -1, 0},
      {cjk, neko, false, false, false, static_cast<int32_t>(firstNeko), static_cast<uint16_t>(neko.size())},
      {cjk, HostTextFromUtf8("大?の"), true, false, false, static_cast<int32_t>(cjk.find(HostTextFromUtf8("大阪"))),
       static_cast<uint16_t>(HostTextFromUtf8("大阪の").size())},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.pattern);
    // Starts at a value that no row expects, so a miss passes only if the call itself writes 0.
    uint16_t length = 99;
    EXPECT_EQ(FindWildcardText(c.text.data(), static_cast<uint16_t>(c.text.size()), c.pattern.data(),
                               static_cast<uint16_t>(c.pattern.size()), c.wildcards, c.caseSensitive, 0,
                               c.wholeWords, 0, &length, nullptr),
              c.at);
    EXPECT_EQ(length, c.length);
  }
}

// Each mode says where the pattern must lie in the text. "mainmain" with MATCH_ENDS guards against
// testing just the first hit: that one ends at 4, while the text ends at 8. Mode 5 accepts a text
// without the pattern, as MATCH_ANY does.
TEST(MatchTextByModeTest, Table) {
  struct Case {
    const char* text;
    const char* pattern;
    uint16_t mode;
    int result;
  } cases[] = {
      {"main", "main", MATCH_WHOLE, 1},   {"mainly", "main", MATCH_WHOLE, 0}, {"mainly", "main", MATCH_STARTS, 1},
      {"remain", "main", MATCH_STARTS, 0}, {"remain", "main", MATCH_ENDS, 1}, {"mainmain", "main", MATCH_ENDS, 1},
      {"mainx", "main", MATCH_ENDS, 0},   {"a main b", "main", MATCH_CONTAINS, 1}, {"x", "main", MATCH_CONTAINS, 0},
      {"x", "main", MATCH_ANY, 1},        {"x", "main", 5, 1},
      // An empty pattern: starts and contains always, whole and ends only an empty text.
      {"abc", "", MATCH_STARTS, 1},       {"abc", "", MATCH_CONTAINS, 1},     {"abc", "", MATCH_WHOLE, 0},
      {"abc", "", MATCH_ENDS, 0},         {"", "", MATCH_WHOLE, 1},           {"", "", MATCH_ENDS, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.pattern + " / " + std::to_string(c.mode));
    EXPECT_EQ(MatchTextByMode(c.text, static_cast<uint16_t>(std::strlen(c.text)), c.pattern,
                              static_cast<uint16_t>(std::strlen(c.pattern)), 0, 0, 0, 0, 0, c.mode, nullptr),
              c.result);
  }
}

// Builds a sort row whose two leading fields are both the given record number. The key is pointed
// to, not copied, so the string must outlive the row; the literals used here do. A pinned row
// plays the title.
sortkey_info row(uint32_t first, const char* key, bool pinned = false) {
  return {first, first, const_cast<char*>(key), static_cast<uint16_t>(std::strlen(key)), pinned ? 1 : 0};
}

// Returns the record numbers in sorted order. The rows are taken by value, so one table can serve
// several orderings.
std::vector<uint32_t> sorted(std::vector<sortkey_info> rows, SortKeyComparator compare) {
  // The stable sort leaves rows in table order when neither compares below the other. A comparator
  // that returned a negative number for equal keys would break that and change the expected lists.
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const sortkey_info& a, const sortkey_info& b) { return compare(a, b, 0, nullptr) < 0; });
  std::vector<uint32_t> order;
  for (const sortkey_info& r : rows) order.push_back(r.firstRecord);
  return order;
}

TEST(SortKeysTest, FourOrderingsKeepTitlesOnTopAndEqualKeysInTableOrder) {
  const std::vector<sortkey_info> rows = {row(1, "Title", true), row(5, "b"), row(9, "a"), row(13, "B"),
                                          row(17, "a")};
  // "b" (5) and "B" (13) count as equal keys, so they stay in table order both ways. The reverse
  // ordering is therefore not the first list read backwards, which would put 13 before 5 and 17
  // before 9.
  EXPECT_EQ(sorted(rows, &CompareSortKeysText), (std::vector<uint32_t>{1, 9, 17, 5, 13}));
  EXPECT_EQ(sorted(rows, &CompareSortKeysTextReverse), (std::vector<uint32_t>{1, 5, 13, 9, 17}));
  const std::vector<sortkey_info> numbers = {row(2, "10"), row(4, "9"), row(6, "abc"), row(8, "9"),
                                             row(10, "T", true)};
  // By value 9 comes before 10, where a text comparison would put "10" first. The key "abc", which
  // is no number, sorts below both. The title is the table's last row and still comes out on top.
  EXPECT_EQ(sorted(numbers, &CompareSortKeysNumeric), (std::vector<uint32_t>{10, 6, 4, 8, 2}));
  EXPECT_EQ(sorted(numbers, &CompareSortKeysNumericReverse), (std::vector<uint32_t>{10, 2, 4, 8, 6}));
}

// A signature counts as a hotspot record when it is either a begin or an end, and no listed value
// is both. The last loop holds other signatures, which must be neither.
TEST(HotspotRecordTest, Signatures) {
  for (uint16_t s : {0xFF74, 0xFF7E, 0xFFA9, 0xFFAD}) {
    EXPECT_TRUE(IsHotspotBegin(s)) << s;
    EXPECT_TRUE(IsHotspotRecord(s)) << s;
    EXPECT_FALSE(IsHotspotEnd(s)) << s;
  }
  for (uint16_t s : {0x7F, 0xAA, 0xAE}) {
    EXPECT_TRUE(IsHotspotEnd(s)) << s;
    EXPECT_TRUE(IsHotspotRecord(s)) << s;
    EXPECT_FALSE(IsHotspotBegin(s)) << s;
  }
  for (uint16_t s : {0xFF85, 0xFFAB, 0xDD, 0xDE, 0x00}) EXPECT_FALSE(IsHotspotRecord(s)) << s;
}

// Adds nothing to the bench; it gives these tests a suite of their own, with the bench's stored
// item, session and chunk.
class SearchWalkTest : public AlterationTest {};

// The whole replacement of a text through a run's context: matches, the
// replacement's length, the twin action's byte count, case rules and a
// result that does not fit its slot.
TEST_F(SearchWalkTest, ReplaceAllText) {
  // The item's content plays no part here, since each text is passed in directly. The chunk is
  // needed for its CaseSensitive flag, and the session for its two value slots.
  connect(storeItem({textRecord("x")}));
  QuelmRTChunk* c = chunk("Everything");
  auto context = std::make_unique<alterctx_info>();
  context->session = session_.get();
  context->chunk = c;
  struct Case {
    const char* text;
    const char* search;
    const char* replacement;
    uint16_t action;
    uint16_t subCode;
    bool caseSensitive;
    const char* result;
    uint32_t matches;
    const char* last;
  } cases[] = {
      {"banana", "a", "bb", ACT_REPLACE_TEXT_QUICK, 0, false, "bbbnbbnbb", 3, "a"},
      {"banana", "A", "bb", ACT_REPLACE_TEXT_QUICK, 0, false, "bbbnbbnbb", 3, "a"},
      {"banana", "A", "bb", ACT_REPLACE_TEXT_QUICK, 0, true, "banana", 0, ""},
      {"banana", "an", "XYZ", ACT_REPLACE_TEXT_QUICK, 1, false, "bXXa", 2, "an"},
      {"banana", "an", "XYZ", ACT_IMPORT_TEXT, 0, false, "bXYXYa", 2, "an"},
      {"banana", "an", "Q", ACT_IMPORT_TEXT, 0, false, "bQQa", 2, "an"},  // never past the text's own end
      {"banana", "x", "y", ACT_REPLACE_TEXT_QUICK, 0, false, "banana", 0, ""},
  };
  // With "banana" and "an" the matches lie at 1 and 3. ACT_IMPORT_TEXT takes two bytes of "XYZ"
  // for each, giving "bXYXYa"; the quick action with sub-code 1 takes one, giving "bXXa", and with
  // sub-code 0 the whole replacement.
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.text) + " " + k.search + " " + k.replacement);
    c->CaseSensitive = k.caseSensitive;
    context->action = k.action;
    context->subCode = k.subCode;
    context->text1 = k.replacement;
    context->text2 = k.search;
    context->number1 = static_cast<uint16_t>(std::strlen(k.search));
    // The slot keeps the last match from the row before, so it is cleared; otherwise the rows
    // without a match could not expect "".
    session_->ValueSlot1[0] = '\0';
    uint32_t length = 0, matches = 0;
    ASSERT_EQ(ReplaceAllText(k.text, static_cast<uint32_t>(std::strlen(k.text)), context.get(), &length, &matches),
              NOERROR);
    EXPECT_EQ(std::string(session_->ValueSlot2, length), k.result);
    // The terminator lies outside the returned length, so it needs its own check.
    EXPECT_EQ(session_->ValueSlot2[length], '\0');
    EXPECT_EQ(matches, k.matches);
    EXPECT_STREQ(session_->ValueSlot1, k.last);
  }
  // 2,000 matches made three bytes longer each: the slot cannot hold it.
  const std::string many(2000, 'a');
  // The result would need 2,000 times 4, or 8,000 bytes.
  context->action = ACT_REPLACE_TEXT_QUICK;
  context->subCode = 0;
  context->text1 = "aaaa";
  context->text2 = "a";
  context->number1 = 1;
  // Both outputs start with recognisable values: the refused call must reset the length to 0 yet
  // leave the slot's old text in place.
  std::strcpy(session_->ValueSlot2, "kept");
  uint32_t length = 7;
  EXPECT_EQ(ReplaceAllText(many.data(), static_cast<uint32_t>(many.size()), context.get(), &length), STS_OUT_OF_MEMORY);
  EXPECT_EQ(length, 0u);
  EXPECT_STREQ(session_->ValueSlot2, "kept");
}

// Both walks return a number counted from 1, or 0 when nothing fits. The third argument and the
// fourth are the first and last record of a range; the second is 1 to search inside that range and
// 0 to search after it.
TEST_F(SearchWalkTest, NamedTargetsAndTextRuns) {
  const std::vector<Bytes> records = {
      textRecord("intro"),                                                 // 1
      tableBegin(), tableCell(0, 0), textRecord("t1"), tableEnd(),        // 2-5   table 1, no identifier
      beginRecord(1, SIG_CD_PRETABLEBEGIN), wordRecord(SIG_CD_PRETABLEBEGIN, 44), htmlAttributes("main"),
      endRecord(1, SIG_CD_PRETABLEBEGIN),                                 // 6-9   table 2 "main"
      tableBegin(), tableCell(0, 0), textRecord("t2"), tableEnd(),        // 10-13
      beginRecord(0, SIG_CD_TEXT), textRecord("Red words", 1, 0x01, 2), byteRecord(0xD2, 8),
      endRecord(0, SIG_CD_TEXT),                                          // 14-17 bracketed run
      textRecord("plain end"),                                            // 18
  };
  connect(storeItem(records));
  QuelmRTChunk* c = chunk("Everything");
  ASSERT_GT(c->Exists(), 0);  // loads the records
  // Records are numbered from 1, so the count is also the last record's number.
  const uint32_t last = static_cast<uint32_t>(records.size());
  EXPECT_EQ(FindNamedTarget(c, 1, 1, last, "main", 4, MATCH_WHOLE, TARGET_TABLE), 2);
  EXPECT_EQ(FindNamedTarget(c, 1, 1, last, "MA", 2, MATCH_STARTS, TARGET_TABLE), 2);
  EXPECT_EQ(FindNamedTarget(c, 1, 1, last, "other", 5, MATCH_WHOLE, TARGET_TABLE), 0);
  // The answer is still 2: tables are numbered from the start of the item, so table 1 counts
  // although it lies in the range that is passed over.
  EXPECT_EQ(FindNamedTarget(c, 0, 1, 5, "main", 4, MATCH_WHOLE, TARGET_TABLE), 2);  // after record 5
  // Table 2 begins at record 6, ahead of this range, and no table begins after record 12.
  EXPECT_EQ(FindNamedTarget(c, 0, 9, 12, "main", 4, MATCH_WHOLE, TARGET_TABLE), 0);
  EXPECT_EQ(FindNamedTarget(c, 1, 1, last, "main", 4, MATCH_WHOLE, TARGET_SECTION), 0);
  EXPECT_EQ(FindNamedTarget(c, 1, 0, 0, "main", 4, MATCH_WHOLE, TARGET_TABLE), 0);

  fontchange_info change[2] = {};
  fontmask_info mask[2] = {};
  // The second spec fills element 1 of both arrays, which is the pair handed to the searches
  // below.
  ASSERT_EQ(ParseFontSpec("", "+BOLD", item_, change, mask), NOERROR);
  // Runs: "intro", "t1", "t2", the bracket, "plain end".
  EXPECT_EQ(FindTextTarget(c, 1, 1, last, nullptr, 0, MATCH_ANY, change[1], mask[1]), 4);
  // Parsed again to drop the bold condition, which would otherwise rule out the plain runs "t2"
  // and "plain end".
  ASSERT_EQ(ParseFontSpec("", "", item_, change, mask), NOERROR);
  EXPECT_EQ(FindTextTarget(c, 1, 1, last, "t2", 2, MATCH_WHOLE, change[1], mask[1]), 3);
  EXPECT_EQ(FindTextTarget(c, 1, 1, last, "END", 3, MATCH_ENDS, change[1], mask[1]), 5);
  // "t2" is record 12, inside the range, and neither run found after it has that text.
  EXPECT_EQ(FindTextTarget(c, 0, 1, 14, "t2", 2, MATCH_WHOLE, change[1], mask[1]), 0);
}

}  // namespace
}  // namespace altertest
