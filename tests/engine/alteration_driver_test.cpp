// The alteration driver end to end: stored items walked, rewritten,
// committed and read back from the database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "alteration_bench.h"
#include "core/record_list.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "core/chunk_definitions.h"
#include "core/sort_keys.h"
#include "record_fixtures.h"

namespace altertest {
namespace {

using namespace testsupport;

// A rewriting small action without work of its own: every record is kept
// and the item is written again.
constexpr uint16_t kKeepEveryRecord = 4;

std::vector<Bytes> withTrailingText(std::vector<Bytes> records) {
  records.push_back(textRecord("end"));
  return records;
}

struct FixtureCase {
  const char* name;
  std::vector<Bytes> records;
};

std::vector<FixtureCase> rewriteFixtures() {
  return {
      {"text", walktest::TextItem()},
      {"tables", walktest::TwoTables()},
      {"nested tables", withTrailingText(walktest::NestedTables())},
      {"hotspots", withTrailingText(walktest::Hotspots())},
      {"pictures", walktest::Graphics()},
      {"layers and links", {textRecord("x"), beginRecord(2, 0x6C), layerRecord(), layerPosition(),
                            htmlAttributes("", "Top"), textRecord("in layer"), endRecord(2, 0x6C), docLink(),
                            docLink(), textRecord("end")}},
      {"paragraph definitions", {pabDefinition(1), pabReference(1), textRecord("one"), paragraph(),
                                 pabDefinition(2), pabReference(2), textRecord("two")}},
  };
}

TEST_F(AlterationTest, KeptRecordsRewriteIntoIdenticalItems) {
  for (const FixtureCase& f : rewriteFixtures()) {
    SCOPED_TRACE(f.name);
    uint32_t id = storeItem(f.records);
    connect(id);
    QuelmRTChunk* everything = chunk("Everything");
    everything->AlterRichText(kKeepEveryRecord, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(everything->lastStatus, NOERROR);
    EXPECT_EQ(everything->errorCode, 0);
    EXPECT_EQ(reloadBody(id), storedBytes(f.records));
  }
}

// The same through a chunk that addresses part of the item: the records
// outside the target are held back and written around it.
TEST_F(AlterationTest, RecordsAroundTargetsAreWrittenInOrder) {
  const std::vector<Bytes> records = walktest::TwoTables();
  for (const char* definition : {"Table 2", "Table 1; Row 2", "Table *", "Table 3", "Text 3"}) {
    SCOPED_TRACE(definition);
    uint32_t id = storeItem(records);
    connect(id);
    QuelmRTChunk* c = chunk(definition);
    c->AlterRichText(kKeepEveryRecord, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(c->lastStatus, NOERROR);
    EXPECT_EQ(reloadBody(id), storedBytes(records));
  }
}

struct ActionRow {
  uint16_t action;
  uint16_t subCode;
  bool rewrites;
};

TEST(ActionTable, RewritingAndQueryingActions) {
  const ActionRow rows[] = {
      {2351, 0, true},   {2361, 0, true},   {2365, 0, false},  {2366, 0, true},   {2367, 0, false},
      {2368, 0, false},  {2371, 0, false},  {2372, 0, true},   {2386, 0, true},   {2386, 2804, false},
      {2386, 2816, true}, {2396, 0, true},  {2398, 0, false},  {2399, 0, true},   {2403, 0, false},
      {2419, 0, false},  {2421, 0, false},  {2436, 0, false},  {2444, 0, false},  {2449, 0, true},
      {2801, 0, true},   {2804, 0, false},  {2818, 0, false},  {2819, 0, true},   {2819, 2818, false},
      {2821, 0, true},   {1, 2315, false},  {9, 0, false},     {10, 0, true},     {25, 0, true},
      {37, 0, false},    {48, 0, true},     {49, 0, true},     {69, 0, true},     {70, 0, false},
      {2350, 0, false},  {2450, 0, false},  {2822, 0, false},
  };
  for (const ActionRow& r : rows)
    EXPECT_EQ(CallRewrites(r.action, r.subCode), r.rewrites) << r.action << "/" << r.subCode;

  int queries = 0;
  for (const alteraction_info& row : kAlterActions) queries += row.rewrite == 0;
  EXPECT_EQ(queries, 26);
  EXPECT_EQ(FindAlterAction(2350), nullptr);
  EXPECT_EQ(FindAlterAction(2801)->action, 2801);
  EXPECT_EQ(FindAlterAction(2449) + 1, FindAlterAction(2801));
}

// The actions this build serves. Every other code answers 1031 ("Not
// supported by this build") until the issue that builds its work lands.
const std::vector<uint16_t>& servedActions() {
  static const std::vector<uint16_t> served = {
         1,    2,    3,    4,    5,    6,    7,    8,    9,   10,   11,   12,   13,   14,   15,   16,
        17,   18,   19,   20,   21,   22,   23,   24,   25,   26,   27,   28,   29,   30,   31,   32,
        33,   34,   35,   36,   37,   38,   39,   40,   41,   42,   43,   44,   45,   46,   47,   48,
        49,   50,   51,   52,   53,   54,   55,   56,   57,   58,   59,   60,   61,   62,   63,   64,
        65,   66,   67,   68,   69,   70, 2304, 2305, 2330, 2351, 2352, 2353, 2354, 2355, 2356, 2357,
      2358, 2359, 2360, 2361, 2362, 2363, 2364, 2366, 2367, 2368, 2372, 2373, 2385, 2386, 2387, 2388,
      2389, 2390, 2391, 2392, 2393, 2394, 2396, 2397, 2398, 2399, 2404, 2405, 2406, 2407, 2409, 2411,
      2413, 2414, 2416, 2417, 2419, 2421, 2422, 2423, 2424, 2430, 2436, 2437, 2438, 2442, 2443, 2447,
      2448, 2601, 2602, 2603, 2615, 2807, 2808, 2809, 2812, 2814, 2815, 2816,
  };
  return served;
}

// Served actions that change or remove what the item holds in place (their
// own tests check the records); here they only must not be refused and must
// leave whole records. 2424 places only image resources (type 19), so the
// type 3 sent here adds nothing.
bool editsInPlace(uint16_t action) {
  static const std::vector<uint16_t> edits = {
         6,    8,   10,   17,   21,   23,   25,   34,   42,   44,   48,   55, 2353, 2362, 2363, 2364,
      2366, 2372, 2373, 2385, 2386, 2387, 2388, 2389, 2390, 2391, 2392, 2393, 2394, 2396, 2397, 2399,
      2406, 2413, 2416, 2422, 2423, 2424, 2430, 2437, 2807, 2814, 2815, 2816,
  };
  return std::find(edits.begin(), edits.end(), action) != edits.end();
}

// Every action code on a stored item: a refused action answers 1031 and
// the item reads back byte for byte; a served one does its work (a query or
// a record-keeping action leaves the item as it was, an append adds behind
// the records that were there).
TEST_F(AlterationTest, EveryActionCodeDoesItsWorkOrIsRefused) {
  std::vector<uint16_t> codes;
  for (uint16_t a = 0; a <= 71; ++a) codes.push_back(a);
  for (uint16_t a = 2300; a <= 2450; ++a) codes.push_back(a);
  for (uint16_t a = 2600; a <= 2633; ++a) codes.push_back(a);
  for (uint16_t a = 2800; a <= 2822; ++a) codes.push_back(a);
  codes.push_back(9999);
  codes.push_back(65535);
  const std::vector<Bytes> records = walktest::TwoTables();
  const Bytes original = storedBytes(records);
  int refused = 0;
  for (uint16_t action : codes) {
    SCOPED_TRACE(action);
    const bool served =
        std::find(servedActions().begin(), servedActions().end(), action) != servedActions().end();
    EXPECT_EQ(ActionServed(action), served);
    uint32_t id = storeItem(records);
    connect(id);
    QuelmRTChunk* c = chunk("Everything");
    c->AlterRichText(action, 1, 3, 0, 0, "abc", nullptr, nullptr, nullptr);
    const Bytes stored = reloadBody(id);
    if (!served) {
      ++refused;
      EXPECT_EQ(c->lastStatus, STS_NOT_SUPPORTED);
      EXPECT_EQ(stored, original);
      continue;
    }
    if (editsInPlace(action)) {
      EXPECT_NE(c->lastStatus, STS_NOT_SUPPORTED);
      EXPECT_EQ(storedBytes(splitRecords(stored)), stored);
      continue;
    }
    // Served actions whose inputs here ("abc", nothing staged or captured)
    // are not what their work needs refuse them and change nothing. A
    // generation needs the context that GenerateXML gives the chunk; a row
    // sort without sort keys has nothing to place.
    if (action == ACT_GENERATE) { EXPECT_EQ(c->lastStatus, STS_NOT_SUPPORTED); }
    if (action == ACT_SORT_ROWS) { EXPECT_EQ(c->lastStatus, STS_NO_SORT_KEYS); }
    if (c->lastStatus != NOERROR) {
      EXPECT_EQ(stored, original);
      continue;
    }
    const bool appends = action >= 2351 && action <= 2449 && ActionRewrites(action);
    if (!appends || action == ACT_GENERATE) {
      EXPECT_EQ(stored, original);
    } else {
      const std::vector<Bytes> back = splitRecords(stored);
      EXPECT_GT(back.size(), records.size());
      EXPECT_EQ(storedBytes(back), stored);  // whole records, each even
      // A section goes around the target; everything else behind it.
      if (action != 2404) { EXPECT_TRUE(std::equal(records.begin(), records.end(), back.begin())); }
    }
  }
  EXPECT_EQ(refused, static_cast<int>(codes.size() - servedActions().size()));
}

TEST_F(AlterationTest, QueryLeavesTheItemUntouched) {
  const std::vector<Bytes> records = walktest::TwoTables();
  uint32_t id = storeItem(records);
  connect(id);
  QuelmRTChunk* c = chunk("Table 2");
  querycounters_info& q = session_->WorkState->QueryCounters;
  q = {};
  c->AlterRichText(ACT_RECORD_RANGE, RANGE_LAST_RECORD, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(c->lastStatus, NOERROR);
  EXPECT_EQ(q.FirstRecordNumber, 13u);
  EXPECT_EQ(q.LastRecordNumber, 23u);
  EXPECT_EQ(item_->state->outputList, nullptr);
  EXPECT_EQ(item_->Modified, 0);
  EXPECT_EQ(cachedRecords(), records);

  // The first-record question stops at the target.
  q = {};
  c->AlterRichText(ACT_RECORD_RANGE, RANGE_FIRST_RECORD, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(q.FirstRecordNumber, 13u);
  EXPECT_EQ(q.LastRecordNumber, 13u);
  EXPECT_EQ(reloadBody(id), storedBytes(records));
}

TEST_F(AlterationTest, BadSignatureFailsTheRewriteAndKeepsTheCachedList) {
  std::vector<Bytes> records = {textRecord("a"), byteRecord(0x57, 4), textRecord("b")};
  uint32_t id = storeItem(records);
  connect(id);
  item_->CacheRecords = 1;
  QuelmRTChunk* c = chunk("Everything");
  c->AlterRichText(ACT_RECORD_RANGE, RANGE_LAST_RECORD, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);  // loads
  ASSERT_NE(item_->state->inputList, nullptr);
  reclist_info* cached = item_->state->inputList;
  recnode_info* head = cached->head;

  c->AlterRichText(kKeepEveryRecord, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(c->lastStatus, STS_GENERIC_FAILURE);
  EXPECT_EQ(item_->state->inputList, cached);
  EXPECT_EQ(item_->state->inputList->head, head);
  EXPECT_EQ(cachedRecords(), records);
  EXPECT_EQ(item_->state->outputList, nullptr);
  item_->CacheRecords = 0;
  EXPECT_EQ(reloadBody(id), storedBytes(records));
}

TEST_F(AlterationTest, EmptyItemGetsOneEmptyTextInTheDefaultFont) {
  uint32_t id = storeItem({});
  connect(id);
  QuelmRTChunk* c = chunk("Everything");
  c->AlterRichText(kKeepEveryRecord, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(c->lastStatus, NOERROR);
  EXPECT_EQ(reloadBody(id), storedBytes({textRecord("", 1, 0, 0, 10)}));
}

TEST_F(AlterationTest, TextAppendedToTheSecondParagraphLandsThere) {
  const std::vector<Bytes> records = {pabDefinition(1), pabReference(1), textRecord("one"), paragraph(),
                                      textRecord("two"), textRecord("two-b"), paragraph(), textRecord("three")};
  uint32_t id = storeItem(records);
  connect(id);
  QuelmRTChunk* c = chunk("Paragraph 2");
  c->AlterRichText(ACT_APPEND_TEXT, 0, 3, 0, 0, "XYZ", nullptr, nullptr, nullptr);
  ASSERT_EQ(c->lastStatus, NOERROR);
  const std::vector<Bytes> stored = splitRecords(reloadBody(id));
  auto at = [&](const Bytes& r) { return std::find(stored.begin(), stored.end(), r) - stored.begin(); };
  const auto appended = at(textRecord("XYZ"));
  ASSERT_LT(appended, static_cast<long>(stored.size()));
  EXPECT_LT(at(textRecord("two-b")), appended);
  EXPECT_LT(appended, at(textRecord("three")));
  // Between "two-b" and the appended run no paragraph begins, and one does before "three".
  for (auto i = at(textRecord("two-b")) + 1; i < appended; ++i) EXPECT_NE(stored[i], paragraph());
  EXPECT_EQ(stored[at(textRecord("three")) - 1], paragraph());
  EXPECT_EQ(stored.back(), textRecord("three"));

  // Read again through the engine: paragraph 2 holds the new run last.
  connect(id);
  QuelmRTChunk* again = chunk("Paragraph 2; Text 3");
  session_->WorkState->QueryCounters = {};
  again->AlterRichText(ACT_RECORD_RANGE, RANGE_FIRST_RECORD, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(session_->WorkState->QueryCounters.FirstRecordNumber, static_cast<uint32_t>(appended + 1));
}

TEST_F(AlterationTest, ItemsOfMoreThan65535RecordsAreCountedWhole) {
  std::vector<Bytes> records(70000, paragraph());
  records.push_back(textRecord("last"));
  uint32_t id = storeItem(records);
  connect(id);
  QuelmRTChunk* c = chunk("Everything");
  querycounters_info& q = session_->WorkState->QueryCounters;
  q = {};
  c->AlterRichText(ACT_RECORD_RANGE, RANGE_LAST_RECORD, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(c->lastStatus, NOERROR);
  EXPECT_EQ(q.FirstRecordNumber, 1u);
  EXPECT_EQ(q.LastRecordNumber, 70001u);
  c->AlterRichText(kKeepEveryRecord, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(c->lastStatus, NOERROR);
  EXPECT_EQ(reloadBody(id), storedBytes(records));
}

// The signature of the record stepped last belongs to its walk: a walk on
// another thread does not change it.
TEST(StepAlterRecord, LastSignatureBelongsToTheWalk) {
  auto first = std::make_unique<alterctx_info>();
  auto second = std::make_unique<alterctx_info>();
  QuelmRTItem item(nullptr);
  for (auto* c : {first.get(), second.get()}) {
    c->writer.item = &item;
    c->matchingFinished = 1;
  }
  Bytes text = textRecord("x");
  Bytes para = paragraph();
  StepAlterRecord(text.data(), SIG_CD_TEXT, static_cast<uint32_t>(text.size()), first.get());
  std::thread other([&] { StepAlterRecord(para.data(), SIG_CD_PARAGRAPH, 2, second.get()); });
  other.join();
  EXPECT_EQ(first->lastSteppedSignature, SIG_CD_TEXT);
  EXPECT_EQ(second->lastSteppedSignature, SIG_CD_PARAGRAPH);
  EXPECT_EQ(first->recordNumber, 1u);
  EXPECT_EQ(second->recordNumber, 1u);
}

TEST_F(AlterationTest, ColourVocabularyIsTheWalksOwn) {
  uint32_t id = storeItem({textRecord("a")});
  connect(id);
  item_->state->ClientPreference = 1;
  ColorVocabulary = 0;
  QuelmRTChunk* c = chunk("Everything");
  c->AlterRichText(ACT_RECORD_RANGE, RANGE_LAST_RECORD, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(ColorVocabulary, 0);  // the walk's value does not outlive it
}

TEST_F(AlterationTest, SavedParagraphDefinitionsAndSortRowsAreReleasedOnEveryExit) {
  // A paragraph change saves the old definitions; a record the rewrite
  // refuses after the target ends the run with 257.
  const std::vector<Bytes> good = {pabDefinition(1), pabReference(1), textRecord("one"), paragraph(),
                                   textRecord("two"), paragraph(), textRecord("three")};
  std::vector<Bytes> bad = good;
  bad.push_back(byteRecord(0x57, 4));
  for (const auto& records : {good, bad}) {
    uint32_t id = storeItem(records);
    connect(id);
    const size_t blocks = ownedBlocks();
    // The driver's own exits, reached directly: the chunk gateway refuses
    // both actions while their per-record cases are missing.
    QuelmRTChunk* c = chunk("Paragraph 2");
    EXPECT_EQ(RunAlteration(c, item_->Handle, item_->itemName, ACT_CHANGE_PARAGRAPH, 0, 0, 0, 0, "Justify=Center",
                            nullptr, nullptr, nullptr),
              records.size() == good.size() ? NOERROR : STS_GENERIC_FAILURE);
    EXPECT_EQ(session_->WorkState->SavedPabs.count, 0u);
    // Sort rows gathered by a run that fails are released with it.
    QuelmRTChunk* rows = chunk("Paragraph *");
    RunAlteration(rows, item_->Handle, item_->itemName, 2, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (records.size() == good.size()) {
      EXPECT_EQ(rows->state->sortKeyCount, 3u);
      EXPECT_EQ(rows->state->sortKeys[1].firstRecord, 4u);
    } else {
      EXPECT_EQ(rows->state->sortKeyCount, 3u);  // a query: the bad record does not stop it
    }
    delete rows;
    // What remains is the list the last query loaded and the item keeps.
    DeleteRecordList(session_.get(), item_->state->inputList);
    item_->state->inputList = nullptr;
    EXPECT_EQ(ownedBlocks(), blocks);
  }
}

TEST_F(AlterationTest, SortWithoutKeysIsRefusedAndKeepsTheRows) {
  uint32_t id = storeItem({textRecord("a")});
  connect(id);
  QuelmRTChunk* c = chunk("Everything");
  EXPECT_EQ(RunAlteration(c, item_->Handle, item_->itemName, ACT_SORT_ROWS, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                          nullptr),
            STS_NO_SORT_KEYS);
  // Through the chunk: nothing to sort, and nothing written.
  c->AlterRichText(ACT_SORT_ROWS, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(c->lastStatus, STS_NO_SORT_KEYS);
  EXPECT_EQ(reloadBody(id), storedBytes({textRecord("a")}));
}

// An item whose later piece holds a zero header loads only in part: the
// load fails, nothing walks the part, and above all nothing writes it back
// in place of the whole item.
TEST_F(AlterationTest, PartlyLoadedItemIsNeverWrittenBack) {
  Bytes damaged = storedBytes({textRecord("b")});
  damaged.insert(damaged.end(), {0, 0, 0, 0});
  const Bytes behind = storedBytes({textRecord("c"), textRecord("d")});
  damaged.insert(damaged.end(), behind.begin(), behind.end());
  const std::vector<Bytes> pieces = {storedBytes({textRecord("a")}), damaged};
  Bytes whole;
  for (const Bytes& p : pieces) whole.insert(whole.end(), p.begin(), p.end());

  struct Call {
    const char* what;
    uint16_t action, subCode, number1;
    const char* text1;
  };
  const Call calls[] = {
      {"append text", ACT_APPEND_TEXT, 0, 3, "new"},
      {"keep every record", kKeepEveryRecord, 0, 0, nullptr},
      {"clean-up", ACT_TEXT_CLEANUP, 0, 0, nullptr},
      {"query", ACT_RECORD_RANGE, RANGE_LAST_RECORD, 0, nullptr},
  };
  for (const Call& k : calls) {
    SCOPED_TRACE(k.what);
    uint32_t id = storePieces(pieces);
    connect(id);
    QuelmRTChunk* c = chunk("Everything");
    c->AlterRichText(k.action, k.subCode, k.number1, 0, 0, k.text1, nullptr, nullptr, nullptr);
    EXPECT_EQ(c->lastStatus, STS_END_OF_WALK);
    EXPECT_EQ(item_->state->inputList, nullptr);
    EXPECT_EQ(reloadBody(id), whole);
  }
}

}  // namespace
}  // namespace altertest
