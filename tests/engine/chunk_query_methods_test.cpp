// The query and text-replacing methods of a chunk over stored items: answers
// are bounded, queries leave the item byte for byte, edits are read back
// from the stored item.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alteration_bench.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "record_fixtures.h"
#include "support/host_fixture.h"

namespace altertest {
namespace {

using namespace testsupport;

const std::string kCjk = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文

Bytes button(const std::string& text) {
  Bytes b = wordRecord(SIG_CD_BUTTON, static_cast<uint16_t>(16 + text.size() + (text.size() & 1)));
  std::copy(text.begin(), text.end(), b.begin() + 16);
  return b;
}

std::string buttonText(const Bytes& r) { return std::string(r.begin() + 16, r.begin() + get16(r.data() + 2)); }
std::string runText(const Bytes& r) { return std::string(r.begin() + 8, r.begin() + get16(r.data() + 2)); }

class ChunkQueryMethodsTest : public AlterationTest {};

// The scope words choose what a quick replace touches: text runs, and the
// button text as content that is not text.
TEST_F(ChunkQueryMethodsTest, ReplaceTextQuickScopeWords) {
  struct Case {
    const char* scope;
    bool text;
    bool button;
  };
  const Case cases[] = {
      {nullptr, true, false},    {"", true, false},           {"NONTEXT", false, true},
      {"TEXT NONTEXT", true, true}, {"EVERYTHING", true, true}, {"FORMULA", false, false},
      {"TEXT", true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.scope ? k.scope : "(null)");
    const std::vector<Bytes> records = {textRecord("a cat"), button("cat"), textRecord("b")};
    const uint32_t id = storeItem(records);
    connect(id);
    QuelmRTChunk* rc = chunk("Everything");
    EXPECT_EQ(rc->ReplaceTextQuick("cat", 3, "dog", 3, k.scope), NOERROR) << rc->errorCode;
    const std::vector<Bytes> out = splitRecords(reloadBody(id));
    std::string text;
    std::string shown;
    for (const Bytes& r : out) {
      if (get16(r.data()) == SIG_CD_TEXT) text += runText(r);
      if (get16(r.data()) == SIG_CD_BUTTON) shown = buttonText(r);
    }
    EXPECT_EQ(text, k.text ? "a dogb" : "a catb");
    EXPECT_EQ(shown.substr(0, 3), k.button ? "dog" : "cat");
  }
  const uint32_t id = storeItem({textRecord("a cat")});
  connect(id);
  EXPECT_EQ(chunk("Everything")->ReplaceTextQuick(nullptr, 0, "dog", 3, nullptr), 20017);
  EXPECT_EQ(chunk("Everything")->ReplaceTextQuick("cat", 3, nullptr, 0, nullptr), 20017);
}

TEST_F(ChunkQueryMethodsTest, GetTextIsBoundedAndLeavesTheItem) {
  const std::vector<Bytes> records = {pabDefinition(1), pabReference(1), textRecord("0123456789abcdefghij"),
                                      paragraph(), textRecord(kCjk)};
  const uint32_t id = storeItem(records);
  connect(id);
  QuelmRTChunk* c = chunk("Everything");
  char buffer[10] = {};
  EXPECT_EQ(c->GetText(nullptr, buffer, sizeof buffer, 0, nullptr), 9u);
  EXPECT_STREQ(buffer, "012345678");
  EXPECT_EQ(c->GetText(nullptr, buffer, 0, 0, nullptr), 0u);

  char all[64] = {};
  EXPECT_EQ(c->GetText(nullptr, all, sizeof all, 1, " | "), 20u + 3u + kCjk.size());
  EXPECT_EQ(std::string(all), "0123456789abcdefghij | " + kCjk);
  EXPECT_EQ(c->GetText("Paragraph 2", all, sizeof all, 0, nullptr), kCjk.size());
  EXPECT_EQ(std::string(all), kCjk);
  EXPECT_EQ(reloadBody(id), storedBytes(records));
}

// Sorting by a column, read back through the text of each row's cell.
TEST_F(ChunkQueryMethodsTest, SortByRowReadsBackInOrder) {
  std::vector<Bytes> records = {tableBegin(), tableCell(0, 0), textRecord("Name"), tableCell(0, 1),
                                textRecord("Size")};
  const char* names[] = {"pear", "apple", "fig", "kiwi"};
  const char* sizes[] = {"3", "12", "3", "1"};
  for (uint8_t r = 0; r < 4; ++r) {
    records.push_back(tableCell(static_cast<uint8_t>(r + 1), 0));
    records.push_back(textRecord(names[r]));
    records.push_back(tableCell(static_cast<uint8_t>(r + 1), 1));
    records.push_back(textRecord(sizes[r]));
  }
  records.push_back(tableEnd());
  const uint32_t id = storeItem(records);
  connect(id);
  // By size (numeric), then by name: title row first.
  EXPECT_EQ(chunk("Table 1")->SortByRow(2, 1, 1, 0, "SecondaryCol1=1"), NOERROR);
  reloadBody(id);
  connect(id);
  QuelmRTChunk* table = chunk("Table 1");
  std::vector<std::string> order;
  for (int r = 1; r <= 5; ++r) {
    char text[32] = {};
    const std::string row = "Row " + std::to_string(r) + "; Column 1";
    table->GetText(row.c_str(), text, sizeof text, 0, nullptr);
    order.emplace_back(text);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Name", "kiwi", "fig", "pear", "apple"}));
}

TEST_F(ChunkQueryMethodsTest, HighlightTextCountsCharacters) {
  // Records hold the host's set, where each of these characters takes
  // several bytes: the length counts characters, not bytes.
  const std::string cjk = HostTextFromUtf8(kCjk);
  ASSERT_GT(cjk.size(), 2u);
  const std::string text = cjk + "x" + cjk;
  const uint32_t id = storeItem({textRecord(text)});
  connect(id);
  EXPECT_EQ(chunk("Everything")->HighlightText(text.c_str(), 2), NOERROR);
  const std::vector<Bytes> out = splitRecords(reloadBody(id));
  std::vector<std::string> runs;
  for (const Bytes& r : out)
    if (get16(r.data()) == SIG_CD_TEXT) runs.push_back(runText(r));
  EXPECT_EQ(runs, (std::vector<std::string>{cjk, "x", cjk}));
  EXPECT_EQ(chunk("Everything")->HighlightText(nullptr, 0), 20017);
}

TEST_F(ChunkQueryMethodsTest, AttributeAndPropertyQueries) {
  const std::vector<Bytes> records = walktest::TwoTables();
  const uint32_t id = storeItem(records);
  connect(id);
  QuelmRTChunk* c = chunk("Table 1");
  // An attribute outside the list is not asked for at all.
  c->lastStatus = 77;
  EXPECT_STREQ(c->GetHTMLValue("HREF", "Cell"), "");
  EXPECT_EQ(c->lastStatus, 77);
  EXPECT_STREQ(c->GetHTMLValue(nullptr, nullptr), "");

  // Every property as option text; one of them alone is its value.
  const std::string all = c->GetTargetProperties("Table", "");
  ASSERT_NE(all.find('='), std::string::npos) << all;
  const std::string name = all.substr(0, all.find('='));
  const std::string one = c->GetTargetProperties("Table", name.c_str());
  EXPECT_FALSE(one.empty());
  EXPECT_EQ(all.rfind(name + "=" + one, 0), 0u) << all << " / " << one;
  EXPECT_STREQ(c->GetTargetProperties("Table", "NoSuchProperty"), "");
  EXPECT_EQ(reloadBody(id), storedBytes(records));
}

// Characters beyond the 16-bit range travel as a pair of host sequences:
// appended and read back whole, with the text after them.
TEST_F(ChunkQueryMethodsTest, AppendedTextKeepsEveryCharacter) {
  const std::string text = HostTextFromUtf8("a \xF0\x9F\x98\x80 b \xE2\x82\xAC c");
  const uint32_t id = storeItem({textRecord("x")});
  connect(id);
  EXPECT_EQ(chunk("Everything")->AppendText(text.c_str(), static_cast<uint16_t>(text.size()), nullptr), NOERROR);
  reloadBody(id);
  connect(id);
  // Host text may hold zero bytes inside a sequence: the count says how much.
  char back[128] = {};
  const uint32_t n = chunk("Everything")->GetText(nullptr, back, sizeof back, 1, "");
  EXPECT_EQ(std::string(back, n), "x" + text);
}

// The cell border answer: all four sides, or the side named by its first letter.
TEST_F(ChunkQueryMethodsTest, CellBorderSidesAndTableChange) {
  std::vector<Bytes> records = {tableBegin(), tableCell(0, 0), textRecord("a"), tableCell(0, 1), textRecord("b"),
                                tableEnd()};
  put16(records[3], 12, 0x4321);  // border kinds: left 1, right 2, top 3, bottom 4
  records[3][11] |= 0x02;  // the cell keeps its borders in the word
  const uint32_t id = storeItem(records);
  connect(id);
  QuelmRTChunk* cell = chunk("Table 1; Row 1; Column 2");
  const std::string all = cell->GetCellBorder("");
  EXPECT_EQ(all, "1,2,3,4");
  EXPECT_STREQ(cell->GetCellBorder("bottom"), "4");
  EXPECT_STREQ(cell->GetCellBorder("Left"), "1");
  EXPECT_STREQ(cell->GetCellBorder("t"), "3");
  EXPECT_EQ(reloadBody(id), storedBytes(records));

  // A table change read to its given length only: the timer is added.
  const std::string options = "RowCycleMilliseconds=750 and what follows is not read";
  EXPECT_EQ(chunk("Table 1")->ChangeTable(options.c_str(), 25), NOERROR);
  const std::vector<Bytes> out = splitRecords(reloadBody(id));
  size_t timers = 0;
  for (const Bytes& r : out)
    if (r[0] == 0xE1) {
      ++timers;
      EXPECT_EQ(r[1], 14);
      EXPECT_EQ(get16(r.data() + 2) | (get16(r.data() + 4) << 16), 750u);
    }
  EXPECT_EQ(timers, 1u);
  EXPECT_EQ(chunk("Table 1")->ChangeTable(nullptr, 5), 0);
}

TEST_F(ChunkQueryMethodsTest, FindMethodsNeedAPlainChunk) {
  const uint32_t id = storeItem(walktest::TwoTables());
  connect(id);
  QuelmRTChunk* c = chunk("Table 1-3");
  EXPECT_EQ(c->FindNamedChunk(1, "Table", "x", 1, "EXACT", nullptr), 0);
  EXPECT_EQ(c->lastStatus, 20017);
  c = chunk("Table 1-3");
  EXPECT_EQ(c->FindTextChunk(1, "x", 1, "SUBSTR", ""), 0);
  EXPECT_EQ(c->lastStatus, 20017);
}

}  // namespace
}  // namespace altertest
