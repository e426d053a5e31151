// Paragraph definitions that a generation may write as one: the pairs the
// table records, case by case.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/item_lookups.h"
#include "core/export_contract.h"
#include "graphic_fixture.h"
#include "support/records.h"

namespace {
using namespace testsupport;
using Pairs = std::vector<std::pair<uint16_t, uint16_t>>;

// A 82-byte definition with every margin form bit clear.
Bytes pab(uint16_t id) {
  // Two calls with different ids give records that differ only at offset 4, so a case can change
  // one more field and test that field alone.
  Bytes b = wordRecord(0xFF82, 82);
  put16(b, 4, id);
  put16(b, 6, 0);      // justification
  put16(b, 8, 1);      // line spacing
  put16(b, 14, 1440);  // left margin
  put16(b, 16, 0);     // right margin
  put16(b, 18, 1440);  // first-line margin
  return b;
}

// Chains the records into a list, builds the table over it and returns its entries as (later id,
// earlier id), in table order.
Pairs pairsOf(const std::vector<Bytes>& records, bool respectHidden = false) {
  std::vector<Bytes> copies = records;
  // Sized once and never grown: the next and data pointers set below point into these two vectors.
  std::vector<recnode_info> nodes(copies.size());
  reclist_info list;
  for (size_t i = 0; i < copies.size(); ++i) {
    nodes[i].signature = graphictest::Sig(copies[i]);
    nodes[i].length = static_cast<uint32_t>(copies[i].size());
    nodes[i].data = copies[i].data();
    if (i > 0) nodes[i - 1].next = &nodes[i];
  }
  list.head = nodes.empty() ? nullptr : &nodes[0];
  pabequiv_info table{};
  // A stale count: the build has to set it even when it finds no pair, or the loop below would
  // read 99 entries.
  table.count = 99;
  BuildPabEquivalenceTable(&list, respectHidden, &table);
  Pairs out;
  for (uint16_t i = 0; i < table.count; ++i) out.emplace_back(table.oldIds[i], table.newIds[i]);
  // The nodes belong to the local vector, so the list drops them before it goes out of scope.
  list.head = nullptr;
  return out;
}

TEST(PabEquivalences, PairsByTheFieldsTheOutputShows) {
  Bytes tabs = pab(2);
  put16(tabs, 22, 720);  // a tab stop
  Bytes centred = pab(2);
  put16(centred, 6, 1);
  Bytes left = pab(2);
  put16(left, 14, 2880);  // no margin form bits: margins not compared
  Bytes spaced = pab(2);
  put16(spaced, 8, 2);
  Bytes listA = pab(1), listB = pab(2);
  put16(listA, 62, 0x0400);
  put16(listB, 62, 0x0400);
  put16(listB, 8, 2);  // list paragraphs: spacing not compared
  // The flags at offset 62 keep a pair apart only when respectHidden is true, so the hidden
  // definition runs both ways.
  Bytes hidden = pab(2);
  put16(hidden, 62, 0x0040);
  Bytes formula = pab(2);
  put16(formula, 62, 0x0800);
  // The same bit at 68 is set in all three and only the value at 80 varies: 120 and 150 still
  // pair, 120 and 50 do not.
  Bytes percentA = pab(1), percentB = pab(2), percentC = pab(2);
  for (Bytes* p : {&percentA, &percentB, &percentC}) put16(*p, 68, 0x0080);
  put16(percentA, 80, 120);
  put16(percentB, 80, 150);
  put16(percentC, 80, 50);
  struct Case {
    const char* what;
    std::vector<Bytes> records;
    bool respectHidden;
    Pairs pairs;
  };
  // An empty list means no pair may be recorded. With three alike, the first definition's pairs
  // come before the second's, and the text record between them is passed over.
  const std::vector<Case> cases = {
      {"ids and tab stops differ", {pab(1), tabs}, false, {{2, 1}}},
      {"justification differs", {pab(1), centred}, false, {}},
      {"left margin without form bits", {pab(1), left}, false, {{2, 1}}},
      {"plain paragraphs, spacing differs", {pab(1), spaced}, false, {}},
      {"list paragraphs, spacing differs", {listA, listB}, false, {{2, 1}}},
      {"hide flags differ", {pab(1), hidden}, false, {{2, 1}}},
      {"hide flags differ, respected", {pab(1), hidden}, true, {}},
      {"hide formula, respected", {pab(1), formula}, true, {}},
      {"right percents 120 and 150", {percentA, percentB}, false, {{2, 1}}},
      {"right percents 120 and 50", {percentA, percentC}, false, {}},
      {"three alike", {pab(3), textRecord("x"), pab(5), pab(7)}, false, {{5, 3}, {7, 3}, {7, 5}}},
      {"same id", {pab(4), pab(4)}, false, {}},
      {"lengths differ", {pab(1), pabDefinition(2)}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pairsOf(c.records, c.respectHidden), c.pairs);
  }
}

// At most 256 pairs, the earliest first; at most 256 definitions compared.
TEST(PabEquivalences, TableLimits) {
  std::vector<Bytes> many;
  for (uint16_t id = 1; id <= 300; ++id) many.push_back(pab(id));
  // Definition 1 pairs with 2 to 256, which makes 255 pairs, and (3, 2) is the 256th. Were all 300
  // compared, definition 1 alone would fill the table and the last pair would be (257, 1).
  const Pairs pairs = pairsOf(many);
  ASSERT_EQ(pairs.size(), 256u);
  EXPECT_EQ(pairs.front(), std::make_pair(uint16_t{2}, uint16_t{1}));
  EXPECT_EQ(pairs.back(), std::make_pair(uint16_t{3}, uint16_t{2}));  // after the 255 pairs of the first
  std::vector<Bytes> late(256, pab(1));
  // Justifications 10 to 265 keep these 256 from pairing with each other or with the two added
  // next, which are alike and would pair if they were compared.
  for (uint16_t i = 0; i < 256; ++i) put16(late[i], 6, static_cast<uint16_t>(i + 10));  // all distinct
  late.push_back(pab(900));
  late.push_back(pab(901));
  EXPECT_TRUE(pairsOf(late).empty()) << "definitions after the 256th are not compared";
}

}  // namespace
