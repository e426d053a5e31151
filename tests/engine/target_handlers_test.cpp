// Start and end work of the actions at a target's edges, over stored items.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "core/sort_keys.h"
#include "core/export_contract.h"
#include "record_fixtures.h"
#include "core/upward_hooks.h"

namespace altertest {
namespace {

using namespace testsupport;

using walktest::sig;
using walktest::signatures;

class TargetHandlersTest : public AlterationTest {
 protected:
  // Runs the action on the chunk over a stored item and returns the
  // records stored afterwards.
  std::vector<Bytes> runAndReload(const std::vector<Bytes>& records, const char* definition, uint16_t action,
                                  uint16_t subCode, uint16_t number1, const char* text1, const char* text2,
                                  STATUS expected = NOERROR) {
    uint32_t id = storeItem(records);
    connect(id);
    QuelmRTChunk* c = chunk(definition);
    c->AlterRichText(action, subCode, number1, 0, 0, text1, text2, nullptr, nullptr);
    EXPECT_EQ(c->lastStatus, expected);
    return splitRecords(reloadBody(id));
  }
};

TEST_F(TargetHandlersTest, NewLinesAreCappedAt32) {
  auto out = runAndReload({textRecord("a")}, "Everything", ACT_APPEND_NEWLINES, 40, 0, nullptr, nullptr);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], textRecord(std::string(32, '\0')));
  out = runAndReload({textRecord("a")}, "Everything", ACT_APPEND_TABS, 3, 0, nullptr, nullptr);
  EXPECT_EQ(out.back(), textRecord("\t\t\t"));
  // With number 1 a new paragraph follows the breaks.
  out = runAndReload({textRecord("a")}, "Everything", ACT_APPEND_NEWLINES, 1, 1, nullptr, nullptr);
  EXPECT_EQ(signatures(out), (std::vector<uint16_t>{SIG_CD_TEXT, SIG_CD_TEXT, SIG_CD_PARAGRAPH,
                                                     SIG_CD_PABREFERENCE, SIG_CD_TEXT}));
}

TEST_F(TargetHandlersTest, AppendedTextJoinsTextAndTablesWithoutNewParagraphs) {
  auto out = runAndReload({textRecord("a")}, "Everything", ACT_APPEND_TEXT, 0, 2, "bc", nullptr);
  EXPECT_EQ(out, (std::vector<Bytes>{textRecord("a"), textRecord("bc")}));

  // Behind a table the text follows the table's end directly.
  auto tables = walktest::TwoTables();
  out = runAndReload(tables, "Table 1", ACT_APPEND_TEXT, 0, 4, "more", nullptr);
  ASSERT_EQ(out.size(), tables.size() + 1);
  EXPECT_EQ(out[10], tableEnd());
  EXPECT_EQ(out[11], textRecord("more"));
  EXPECT_EQ(out[12], textRecord("between"));

  // After a paragraph record the text gets the current definition and a reference to it.
  out = runAndReload({pabDefinition(3), pabReference(3), textRecord("a"), paragraph()}, "Everything",
                     ACT_APPEND_TEXT, 0, 1, "z", nullptr);
  EXPECT_EQ(signatures(out), (std::vector<uint16_t>{SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE, SIG_CD_TEXT,
                                                     SIG_CD_PARAGRAPH, SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE,
                                                     SIG_CD_TEXT}));
  EXPECT_EQ(out[5], pabReference(3));
}

TEST_F(TargetHandlersTest, TextInAnRgbColourIsBracketed) {
  auto out = runAndReload({textRecord("a")}, "Everything", ACT_APPEND_TEXT, 0, 1, "x", "RGB12,34,56");
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(signatures(out), (std::vector<uint16_t>{SIG_CD_TEXT, SIG_CD_BEGIN, SIG_CD_TEXT, SIG_CD_COLOR,
                                                     SIG_CD_END}));
  EXPECT_EQ(out[3][4], 12);
  EXPECT_EQ(out[3][5], 34);
  EXPECT_EQ(out[3][6], 56);
  // Without a colour no bracket.
  out = runAndReload({textRecord("a")}, "Everything", ACT_APPEND_TEXT, 0, 1, "x", "+BOLD");
  EXPECT_EQ(signatures(out), (std::vector<uint16_t>{SIG_CD_TEXT, SIG_CD_TEXT}));
  EXPECT_EQ(out[1][5], 1);  // bold
}

TEST_F(TargetHandlersTest, PageBreakAndParagraphRecords) {
  auto out = runAndReload({pabDefinition(4), pabReference(4), textRecord("a")}, "Everything",
                          ACT_APPEND_PAGE_BREAK, 0, 0, nullptr, nullptr);
  ASSERT_EQ(signatures(out), (std::vector<uint16_t>{SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE, SIG_CD_TEXT,
                                                     SIG_CD_PARAGRAPH, SIG_CD_PABDEFINITION,
                                                     SIG_CD_PABREFERENCE, SIG_CD_TEXT, SIG_CD_PARAGRAPH,
                                                     SIG_CD_TEXT}));  // the item ends in text
  const Bytes& pageBreak = out[4];
  EXPECT_EQ(pageBreak.size(), 70u);
  EXPECT_EQ(get16(pageBreak.data() + 4), 5);  // the next free id
  EXPECT_EQ(get16(pageBreak.data() + 62), 0x0101);
  EXPECT_EQ(out[5], pabReference(5));
  EXPECT_EQ(out[6], textRecord(""));

  session_->TextLength = 3;
  std::memcpy(session_->TextBuffer, "x=1", 4);
  out = runAndReload({pabDefinition(2), pabReference(2), textRecord("a")}, "Everything", ACT_APPEND_PARAGRAPH, 0,
                     0, "Justify=Center", nullptr);
  ASSERT_EQ(signatures(out), (std::vector<uint16_t>{SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE, SIG_CD_TEXT,
                                                     SIG_CD_PARAGRAPH, SIG_CD_PABDEFINITION, SIG_CD_PABHIDE,
                                                     SIG_CD_PABREFERENCE, SIG_CD_TEXT}));
  EXPECT_EQ(get16(out[4].data() + 4), 3);
  EXPECT_TRUE(get16(out[4].data() + 62) & 0x0800);
  EXPECT_EQ(get16(out[4].data() + 6), 3);  // centred
  EXPECT_EQ(get16(out[5].data() + 4), 3);
  EXPECT_EQ(std::string(out[5].begin() + 14, out[5].begin() + 17), "x=1");
}

TEST_F(TargetHandlersTest, AnchorFollowsAnEmptyText) {
  auto out = runAndReload({textRecord("a")}, "Everything", ACT_APPEND_ANCHOR, 0, 3, "top", nullptr);
  ASSERT_EQ(out.size(), 4u);  // the item ends in an empty text again
  EXPECT_EQ(out[1], textRecord(""));
  EXPECT_EQ(out[3], textRecord(""));
  EXPECT_EQ(sig(out[2]), SIG_CD_ANCHOR);
  EXPECT_EQ(out[2].size(), 14u);  // 3 + 10, made even
  EXPECT_EQ(get16(out[2].data() + 4), 3);
  EXPECT_EQ(std::string(out[2].begin() + 10, out[2].begin() + 13), "top");
}

TEST_F(TargetHandlersTest, AppendsWithoutTheirBuilderAreRefusedAndChangeNothing) {
  const std::vector<Bytes> records = {textRecord("a")};
  auto out = runAndReload(records, "Everything", ACT_APPEND_HTML, 1, 1, "x", "y", STS_NOT_SUPPORTED);
  EXPECT_EQ(out, records);
  // An item copy without the note of its source has nothing to copy.
  out = runAndReload(records, "Everything", ACT_APPEND_RTITEM, 1, 1, "x", "y", STS_BAD_ARGUMENT);
  EXPECT_EQ(out, records);
}

TEST_F(TargetHandlersTest, CellQueriesAtTheTargetStart) {
  Bytes spanned = tableCell(0, 1);
  spanned[14] = 2;  // two rows high
  const std::vector<Bytes> records = {textRecord("a"), tableBegin(), tableCell(0, 0), textRecord("c1"), spanned,
                                      textRecord("c2"), tableEnd(), textRecord("z")};
  uint32_t id = storeItem(records);
  connect(id);
  struct Case {
    const char* definition;
    uint16_t action;
    const char* answer;
  };
  const Case cases[] = {
      {"Table 1; Row 1; Column 1", 2601, "FALSE"}, {"Table 1; Row 1; Column 2", 2601, "TRUE"},
      {"Table 1; Row 1; Column 1", 2603, "1"},     {"Table 1; Row 1; Column 2", 2602, "2"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.definition) + " " + std::to_string(k.action));
    session_->ValueSlot3[0] = '\0';
    QuelmRTChunk* c = chunk(k.definition);
    c->AlterRichText(k.action, k.action, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(c->lastStatus, NOERROR);
    EXPECT_STREQ(session_->ValueSlot3, k.answer);
  }
  EXPECT_EQ(reloadBody(id), storedBytes(records));
}

// A covered cell answers with the place of the merged cell whose span
// covers it: a later cell of the same table, reaching up and to the left.
// A spanning cell of a later table is never taken; without a covering cell
// the cell answers with its own place.
TEST_F(TargetHandlersTest, PlaceOfACoveredCellIsTheCoveringCells) {
  Bytes covered = tableCell(1, 1);
  covered[11] = 0x08;  // under a vertical merge
  Bytes covering = tableCell(2, 1);
  covering[14] = 2;  // two rows high: rows 2 and 3 (from 1)
  Bytes lonely = tableCell(1, 1);
  lonely[11] = 0x08;
  Bytes elsewhere = tableCell(2, 1);
  elsewhere[14] = 2;
  const std::vector<Bytes> records = {
      tableBegin(), tableCell(0, 0), textRecord("a"), tableCell(0, 1), textRecord("b"), tableCell(1, 0),
      textRecord("c"), covered, textRecord(""), tableCell(2, 0), textRecord("d"), covering, textRecord("e"),
      tableEnd(), textRecord("between"), tableBegin(), tableCell(0, 0), textRecord("f"), tableCell(0, 1),
      textRecord("g"), tableCell(1, 0), textRecord("h"), lonely, textRecord(""), tableEnd(), tableBegin(),
      tableCell(0, 0), textRecord("i"), tableCell(1, 0), textRecord("j"), elsewhere, textRecord("k"), tableEnd()};
  uint32_t id = storeItem(records);
  connect(id);
  struct Case {
    const char* definition;
    uint16_t action;
    const char* answer;
  };
  const Case cases[] = {
      {"Table 1; Row 2; Column 2", 2603, "3"},
      {"Table 1; Row 2; Column 2", 2602, "2"},
      {"Table 2; Row 2; Column 2", 2603, "2"},
      {"Table 2; Row 2; Column 2", 2602, "2"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.definition) + " " + std::to_string(k.action));
    std::strcpy(session_->ValueSlot3, "stale");
    QuelmRTChunk* c = chunk(k.definition);
    c->AlterRichText(k.action, k.action, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(c->lastStatus, NOERROR);
    EXPECT_STREQ(session_->ValueSlot3, k.answer);
  }
  EXPECT_EQ(reloadBody(id), storedBytes(records));
}

TEST_F(TargetHandlersTest, PassthruHtmlReadAndSet) {
  const std::vector<Bytes> records = {textRecord("a"), wordRecord(SIG_CD_HTMLBEGIN, 8), textRecord("<b>"),
                                      wordRecord(SIG_CD_HTMLEND, 8), textRecord("z")};
  uint32_t id = storeItem(records);
  connect(id);
  QuelmRTChunk* c = chunk("Text 2");
  c->AlterRichText(47, 2612, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(c->lastStatus, NOERROR);
  EXPECT_STREQ(session_->ValueSlot1, "FALSE");  // the block after the target is an end
  QuelmRTChunk* first = chunk("Text 1");
  first->AlterRichText(47, 2612, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_STREQ(session_->ValueSlot1, "TRUE");

  // Setting it through the chunk wraps the target in a block of its own.
  const std::vector<Bytes> plain = {textRecord("a"), textRecord("b")};
  auto out = runAndReload(plain, "Text 1", 48, 1, 1, nullptr, nullptr);
  EXPECT_EQ(signatures(out), (std::vector<uint16_t>{SIG_CD_HTMLBEGIN, SIG_CD_TEXT, SIG_CD_HTMLEND, SIG_CD_TEXT}));

  // The start and end work the switch already has: the first text is
  // wrapped in a block of its own.
  id = storeItem(plain);
  connect(id);
  QuelmRTChunk* set = chunk("Text 1");
  EXPECT_EQ(RunAlteration(set, item_->Handle, item_->itemName, 48, 1, 1, 0, 0, nullptr, nullptr, nullptr, nullptr),
            NOERROR);
  EXPECT_EQ(signatures(splitRecords(reloadBody(id))),
            (std::vector<uint16_t>{SIG_CD_HTMLBEGIN, SIG_CD_TEXT, SIG_CD_HTMLEND, SIG_CD_TEXT}));
}

TEST_F(TargetHandlersTest, SortKeyRowsSpanTheirTargets) {
  uint32_t id = storeItem(walktest::TwoTables());
  connect(id);
  QuelmRTChunk* c = chunk("Table 1; Row *");
  // Through the chunk: one row per target, each keyed by its first text.
  c->AlterRichText(2, 0, 0, 0, 0, nullptr, "TEXT", nullptr, nullptr);
  EXPECT_EQ(c->lastStatus, NOERROR);
  ASSERT_EQ(c->state->sortKeyCount, 2u);
  EXPECT_EQ(std::string(c->state->sortKeys[1].keyText, c->state->sortKeys[1].keyLength), "a21");
  // The rows that the start and end work lay out over the targets.
  ASSERT_EQ(RunAlteration(c, item_->Handle, item_->itemName, 2, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
            NOERROR);
  ASSERT_EQ(c->state->sortKeyCount, 2u);
  EXPECT_EQ(c->state->sortKeys[0].firstRecord, 3u);
  EXPECT_EQ(c->state->sortKeys[1].firstRecord, 7u);
  EXPECT_EQ(c->state->sortKeys[1].lastRecord, 11u);
}

// A generation walk hands each target's range to the generator.
struct GeneratorLog {
  std::vector<std::string> calls;
};
GeneratorLog* generatorLog = nullptr;

void fakePrepare(xmlgen_info*, recnode_info* first, int setType, uint16_t type, int finalCall) {
  generatorLog->calls.push_back("prepare " + std::to_string(first ? first->sequence : 0) + " " +
                                std::to_string(setType) + " " + std::to_string(type) + " " +
                                std::to_string(finalCall));
}
void fakeExtend(xmlgen_info*, recnode_info* node) {
  generatorLog->calls.push_back("range " + std::to_string(node->sequence));
}
int fakePending(const xmlgen_info*) { return 0; }
STATUS fakeRender(xmlgen_info*, recnode_info* first, DHANDLE, uint16_t mode) {
  generatorLog->calls.push_back("render " + std::to_string(first->sequence) + " mode " + std::to_string(mode));
  return NOERROR;
}

TEST_F(TargetHandlersTest, GenerationHandsEachRangeToTheGenerator) {
  const std::vector<Bytes> records = walktest::TwoTables();
  uint32_t id = storeItem(records);
  connect(id);
  QuelmRTChunk* c = chunk("Table 1; Row 2");
  int generation = 0;
  c->state->generation = reinterpret_cast<xmlgen_info*>(&generation);

  c->AlterRichText(ACT_GENERATE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(c->lastStatus, STS_NOT_SUPPORTED);  // no generator installed

  GeneratorLog log;
  generatorLog = &log;
  generatorhooks_info hooks;
  hooks.prepare = &fakePrepare;
  hooks.extendRange = &fakeExtend;
  hooks.finalCallPending = &fakePending;
  hooks.renderRange = &fakeRender;
  SetGeneratorHooks(hooks);
  c->AlterRichText(ACT_GENERATE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  SetGeneratorHooks(generatorhooks_info{});
  generatorLog = nullptr;
  c->state->generation = nullptr;
  EXPECT_EQ(c->lastStatus, NOERROR);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"prepare 1 1 5 0", "range 7", "range 8", "range 9", "range 10",
                                                 "render 7 mode 0"}));
  EXPECT_EQ(reloadBody(id), storedBytes(records));
}

// Actions that put records in front of their target and behind it: on a
// cell target they wrap the cell's content inside the cell; on a row,
// which runs over several cells, they are refused and change nothing.
TEST_F(TargetHandlersTest, WrapAroundActionsStayInsideTheCell) {
  const std::vector<Bytes> table = {textRecord("before"), tableBegin(),      tableCell(0, 0), textRecord("left"),
                                    tableCell(0, 1),      textRecord("right"), tableEnd(),    textRecord("after")};
  struct WrapCase {
    uint16_t action;
    uint16_t subCode;
    const char* text1;
    const char* inside;  // what the cell then holds
    uint16_t closer;     // the record that closes the wrap, still inside the cell
  };
  const WrapCase cases[] = {
      {2404, 0, "Title", "Table 1; Row 1; Column 2; Section 1", SIG_CD_HOTSPOTEND2},
      {2387, 0, nullptr, "Table 1; Row 1; Column 2; Hyperlink 1", SIG_CD_HOTSPOTEND2},
      {48, 1, nullptr, "Table 1; Row 1; Column 2; PassthruHTML 1", SIG_CD_HTMLEND},
  };
  for (const WrapCase& w : cases) {
    SCOPED_TRACE(w.action);
    uint32_t id = storeItem(table);
    connect(id);
    QuelmRTChunk* c = chunk("Table 1; Row 1; Column 2");
    if (w.action == 2387) {
      const char* slots[] = {"0123456789ABCDEF", "000102030405060708090A0B0C0D0E0F",
                             "101112131415161718191A1B1C1D1E1F"};
      for (uint16_t i = 0; i < 3; ++i) c->SetEventRetString(i + 1, slots[i], static_cast<uint16_t>(std::strlen(slots[i])));
      c->slotCount = 3;
    }
    c->AlterRichText(w.action, w.subCode, 0, 0, 0, w.text1, nullptr, nullptr, nullptr);
    ASSERT_EQ(c->lastStatus, NOERROR);
    const std::vector<Bytes> out = splitRecords(reloadBody(id));
    // Everything up to the target's cell record is as it was.
    ASSERT_GT(out.size(), 5u);
    EXPECT_TRUE(std::equal(table.begin(), table.begin() + 5, out.begin()));
    // The closing record stands between the cell's text and the table's end.
    const auto right = std::find(out.begin(), out.end(), textRecord("right"));
    const auto end = std::find(out.begin(), out.end(), tableEnd());
    ASSERT_LT(right, end);
    EXPECT_NE(std::find_if(right, end, [&](const Bytes& r) { return sig(r) == w.closer; }), end);
    connect(id);
    char text[64] = {};
    chunk("Table 1; Row 1; Column 1")->GetText(nullptr, text, sizeof text, 0, nullptr);
    EXPECT_STREQ(text, "left");
    EXPECT_EQ(chunk(w.inside)->Exists(), 1);
  }

  // A row target: refused before anything is written.
  uint32_t id = storeItem(table);
  connect(id);
  QuelmRTChunk* c = chunk("Table 1; Row 1");
  c->AlterRichText(2404, 0, 0, 0, 0, "Title", nullptr, nullptr, nullptr);
  EXPECT_EQ(c->lastStatus, STS_BAD_ARGUMENT);
  EXPECT_EQ(reloadBody(id), storedBytes(table));
}

}  // namespace
}  // namespace altertest
