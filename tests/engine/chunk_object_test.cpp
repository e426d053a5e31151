// The chunk object: gateway, navigation, sub-chunks, zooming, counting and
// callbacks, run against a minimal engine of these tests' own that answers
// the record-range query from a described item.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "core/link_cache.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/status.h"
#include "engine/alteration_entry.h"
#include "core/chunk_definitions.h"
#include "core/engine_names.h"
#include "core/rt_chunk.h"
#include "navigation_cases.h"
#include "support/host_fixture.h"

// Checks how a QuelmRTChunk turns its methods into engine runs, by installing fakes for the
// engine, the item look-up and the note update and comparing what reached them with what the chunk
// holds afterwards. The fakes are plain functions, so the fixture publishes its World to them
// through a global pointer; a test sets the item layout and statuses there, acts on a chunk made
// by define, then reads the recorded calls and updates. For action 1 the fake engine answers
// through the session's query counters, where a first record of 0 means no target. Chunks point at
// the fixture's item and session, so tests delete them before TearDown.
static_assert(!std::is_copy_constructible_v<QuelmRTChunk>);
// A chunk frees its levels and string slots when deleted and is linked into its session's list, so
// a member-wise copy would free the same memory twice and miss the list.
static_assert(!std::is_copy_assignable_v<QuelmRTChunk>);

namespace {

// The one handle the look-up and update fakes accept; a chunk that passed another would get
// ERR_HOST_BAD_HANDLE.
constexpr DHANDLE kNote = 77;

// One engine run as it was received. Texts are copied so they can be compared after the run has
// returned, and a null text is stored as "", so the record can't tell null from empty.
struct Call {
  uint16_t action, subCode;
  uint16_t n1, n2, n3;
  std::string text1, text2;
  std::string subDefinition;  // printed, empty when none
  // Read from the chunk's state during the run, because a sub-definition may change it for that
  // run only.
  int32_t singleTarget;
  DHANDLE note;
  std::string itemName;
  QuelmRTChunk* second;
};

// What the minimal engine and the fake note know and record.
struct World {
  // Rows per table, then the number of sections: {{2, 5, 1}, 0} is three tables of 2, 5 and 1 rows
  // and no section.
  NavigationItem item{{}, 0};
  // Names the look-up fake finds. "Body" is the fixture's item; clearing the set makes it missing,
  // and adding "$FILE" makes the note appear to have attachments.
  std::set<std::string> noteItems{"Body"};
  // Any value but NOERROR ends the fake run right after it is recorded, before the query counters
  // are touched.
  STATUS runStatus = NOERROR;
  STATUS updateStatus = NOERROR;
  bool markQueries = true;  // set lastStatus 1298 for a run that does not rewrite
  std::vector<Call> calls;
  std::vector<uint16_t> updates;
};
// Set only between SetUp and TearDown; the fakes dereference it without a check.
World* world = nullptr;

// Tells whether a level's index list admits a 1-based ordinal. An empty list admits all of them,
// as "Row *" needs. A pair with start below end is an inclusive range, so 2 and 4 admit 2, 3 and
// 4; otherwise only the start counts, whatever the end holds.
bool passes(const chunkdef_info* level, int ordinal) {
  if (level->indexCount == 0) return true;
  for (uint16_t i = 0; i < level->indexCount; ++i) {
    uint16_t s = level->indexStart[i], e = level->indexEnd[i];
    if (s < e ? (ordinal >= s && ordinal <= e) : ordinal == s) return true;
  }
  return false;
}

// The record-range answer over the described item: a record number when the
// levels address a target, else 0. Understands Everything, Table, Row and
// Section levels of position Contains, which the navigation table uses.
uint32_t firstRecordOf(const std::vector<const chunkdef_info*>& levels) {
  // Record numbers are made up so that a target can be read from them: table t is 100 * t, row r
  // of it is 100 * t + r, and section s is 5000 + s. With rows {2, 5, 1}, "Table 2; Row 5" gives
  // 205 and "Table 2; Row 6" gives 0.
  const NavigationItem& item = world->item;
  std::vector<int> tables;  // candidate tables of a Table level, 1-based
  bool inTables = false;
  // With no levels, or only Everything levels, the whole item is the target and starts at record
  // 1.
  uint32_t found = 1;
  for (const chunkdef_info* level : levels) {
    if (level->position == POSITION_EVERYTHING) continue;
    if (level->position != POSITION_CONTAINS) return 0;
    // A table level is accepted once. A second one fails this test and the two below it, and so
    // ends in the final return 0.
    if (level->targetType == TARGET_TABLE && !inTables) {
      for (int t = 1; t <= static_cast<int>(item.rowsPerTable.size()); ++t)
        if (passes(level, t)) tables.push_back(t);
      if (tables.empty()) return 0;
      inTables = true;
      // Ordinals are tried in rising order, so the front candidate is the first matching table in
      // the item.
      found = 100u * static_cast<uint32_t>(tables.front());
    } else if (level->targetType == TARGET_ROW && inTables) {
      // The rows of all candidate tables are searched in order and the first match wins; once row
      // is set, the inner loop stops at once for the remaining tables. With "Table *; Row 3" over
      // {2, 5} table 1 has no third row, so the answer is 203.
      uint32_t row = 0;
      for (int t : tables)
        for (int r = 1; r <= item.rowsPerTable[t - 1] && !row; ++r)
          if (passes(level, r)) row = 100u * static_cast<uint32_t>(t) + static_cast<uint32_t>(r);
      if (!row) return 0;
      found = row;
    } else if (level->targetType == TARGET_SECTION && !inTables) {
      // A section does not narrow what follows: a later Table level is still looked up in the
      // whole item and replaces this number.
      uint32_t section = 0;
      for (int s = 1; s <= item.sections && !section; ++s)
        if (passes(level, s)) section = 5000u + static_cast<uint32_t>(s);
      if (!section) return 0;
      found = section;
    } else {
      return 0;
    }
  }
  return found;
}

// The split between edits and queries, used by the fake engine and also handed to the chunk in the
// alteration entry, so both sides agree on which actions change the item. Of the actions used
// here, 1 is a query and 2361, 2363, 2366 and 2396 are edits.
bool rewrites(uint16_t action) { return action >= 2351 || action == 10; }

STATUS minimalEngine(QuelmRTChunk* chunk, DHANDLE note, const char* itemName, uint16_t action, uint16_t subCode,
                     uint16_t n1, uint16_t n2, uint16_t n3, const char* text1, const char* text2,
                     chunkdef_info* subDefinition, QuelmRTChunk* second) {
  // Recorded before any failure is returned, so a test can count runs that failed too.
  world->calls.push_back({action, subCode, n1, n2, n3, text1 ? text1 : "", text2 ? text2 : "",
                          subDefinition ? FormatChunkDefinition(subDefinition) : "", chunk->state->singleTarget,
                          note, itemName ? itemName : "", second});
  chunk->errorCode = 0;
  if (world->runStatus != NOERROR) return world->runStatus;
  if (action == 1) {
    // The chunk's own levels come first and the sub-definition's after them, as one path: "Table
    // 1" with "Row 2" is looked up like "Table 1; Row 2".
    std::vector<const chunkdef_info*> levels;
    for (const chunkdef_info* l = chunk->state->levels; l; l = l->next) levels.push_back(l);
    for (const chunkdef_info* l = subDefinition; l; l = l->next) levels.push_back(l);
    uint32_t first = firstRecordOf(levels);
    querycounters_info& q = chunk->session->WorkState->QueryCounters;
    q.FirstRecordNumber = first;
    // A range is ten records long, so table 1 spans 100 to 109. When nothing was found both ends
    // are 0.
    q.LastRecordNumber = first ? first + 9 : 0;
  }
  // A finished query is marked on the chunk while the run itself still returns NOERROR. With
  // markQueries off, a test can have the same status arrive as the return value instead.
  if (!rewrites(action) && world->markQueries) chunk->lastStatus = STS_QUERY_DONE;
  return NOERROR;
}

STATUS fakeItemLookup(DHANDLE note, const char* name, uint16_t length) {
  if (note != kNote) return ERR_HOST_BAD_HANDLE;
  // The name is taken by its length and is not assumed to end in a null.
  return world->noteItems.count(std::string(name, length)) ? NOERROR : ERR_ITEM_NOT_FOUND;
}

STATUS fakeNoteUpdate(DHANDLE note, uint16_t flags) {
  // Noted before the handle is checked, so an update on a wrong note or one that fails still
  // counts.
  world->updates.push_back(flags);
  return note == kNote ? world->updateStatus : ERR_HOST_BAD_HANDLE;
}

class ChunkObjectTest : public testsupport::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    // Must be set before the entry below is installed, since its functions read world.
    world = &world_;
    // The replaced entry is kept so that TearDown can put it back, even when a test has installed
    // another one in between.
    previous_ = SetAlterationEntry({&minimalEngine, &fakeItemLookup, &fakeNoteUpdate, &rewrites});
    item_ = new QuelmRTItem(&session_);
    item_->itemName = strdup("Body");
    item_->Handle = kNote;
  }
  void TearDown() override {
    delete item_;
    SetAlterationEntry(previous_);
    world = nullptr;
    HostFixture::TearDown();
  }

  // A chunk as the item's chunk definition makes one.
  QuelmRTChunk* define(const char* definition) {
    auto* chunk = new QuelmRTChunk(&session_, item_);
    int single = 0;
    // No parent level is given, so the definition must stand on its own; a leading "Row" would not
    // parse.
    chunk->state->levels = ParseChunkDefinition(&session_, nullptr, definition, &single);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and can't be
    // used in a function that returns one. The null check further down is needed for that reason.
    EXPECT_NE(chunk->state->levels, nullptr) << definition;
    chunk->state->singleTarget = single;
    // The last level decides what the chunk addresses: "Table 2; Row 3" is a row chunk.
    if (chunk->state->levels) chunk->TargetType = LastChunkLevel(chunk->state->levels)->targetType;
    chunk->RefreshDefinition();
    return chunk;
  }

  // Counts by walking the session's linked list, so a chunk that failed to link or unlink itself
  // shows up as a difference.
  size_t registered() const {
    size_t n = 0;
    for (QuelmRTChunk* c = session_.ChunkList; c; c = c->nextChunk) ++n;
    return n;
  }

  World world_;
  alterationentry_info previous_;
  LSXLsiSession session_;
  QuelmRTItem* item_ = nullptr;
};

TEST_F(ChunkObjectTest, NavigationTable) {
  for (const NavigationCase& c : NavigationTable()) {
    world_.item = c.item;
    QuelmRTChunk* chunk = define(c.definition);
    const uint16_t typeBefore = chunk->TargetType;
    const int32_t singleBefore = chunk->state->singleTarget;
    // A value to show that no case ran; a move missing from the switch would then fail the
    // comparison below.
    int result = -99;
    switch (c.move) {
      case NavigationMove::Exists: result = chunk->Exists(); break;
      case NavigationMove::Next: result = chunk->GetNextTarget(0); break;
      case NavigationMove::Previous: result = chunk->GetPreviousTarget(0); break;
      case NavigationMove::Last: result = chunk->GetLastTarget(0); break;
      case NavigationMove::Count: result = chunk->GetCount(c.countName); break;
    }
    std::string label = std::string(c.definition) + (c.countName ? std::string(" count ") + c.countName : "");
    EXPECT_EQ(result, c.result) << label;
    EXPECT_STREQ(chunk->Definition, c.after) << label;
    // Text and levels are separate copies of the same position, so both are compared; moving one
    // without the other would pass only one of these checks.
    EXPECT_EQ(FormatChunkDefinition(chunk->state->levels), c.after) << label;
    // Finding no further target is a result and not an error, so the status is NOERROR in those
    // cases as well.
    EXPECT_EQ(chunk->lastStatus, NOERROR) << label;
    // Counting puts another level under the chunk for a while, so its type and single flag must be
    // back afterwards.
    if (c.move == NavigationMove::Count) {
      EXPECT_EQ(chunk->TargetType, typeBefore) << label;
      EXPECT_EQ(chunk->state->singleTarget, singleBefore) << label;
    }
    // Every query ran on the item's note and left no update behind.
    for (const Call& call : world_.calls) {
      EXPECT_EQ(call.action, 1) << label;
      EXPECT_EQ(call.subCode, 2315) << label;
      EXPECT_EQ(call.note, kNote);
      EXPECT_EQ(call.itemName, "Body");
    }
    EXPECT_TRUE(world_.updates.empty()) << label;
    // world_ is shared by all cases of the table, so the calls of this one must not be judged with
    // the next.
    world_.calls.clear();
    delete chunk;
  }
}

TEST_F(ChunkObjectTest, GetCountRunsWithTheCountedLevelAndGivesItBack) {
  world_.item = {{2, 5, 1}, 0};
  QuelmRTChunk* chunk = define("Table 2");
  chunkdef_info* levelsBefore = chunk->state->levels;
  // Table 2 has five rows. Rows 1 to 5 are found and the query for row 6 answers 0, which ends the
  // count and leaves the first record at 0.
  EXPECT_EQ(chunk->GetCount("Row"), 5);
  // Rows 1 to 6 were asked for, each as one target (the chunk was single).
  ASSERT_EQ(world_.calls.size(), 6u);
  for (const Call& call : world_.calls) EXPECT_EQ(call.singleTarget, 1);
  // The same pointer, so the level list was extended and restored in place, with the counted level
  // taken off again.
  EXPECT_EQ(chunk->state->levels, levelsBefore);
  EXPECT_EQ(chunk->state->levels->next, nullptr);
  EXPECT_EQ(chunk->TargetType, TARGET_TABLE);
  EXPECT_EQ(session_.WorkState->QueryCounters.FirstRecordNumber, 0u);
  delete chunk;
}

TEST_F(ChunkObjectTest, GatewayOnAMissingItem) {
  item_->AutoSave = 1;
  // The look-up now fails with ERR_ITEM_NOT_FOUND. Edits and queries treat that differently: an
  // edit reports it, while a query takes it as "no target" with status NOERROR.
  world_.noteItems.clear();
  QuelmRTChunk* chunk = define("Table 1");

  // An edit of an item that is not there reports the look-up, runs nothing
  // and saves nothing.
  chunk->AlterRichText(2361, 0, 0, 0, 0, "text", nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->lastStatus, ERR_ITEM_NOT_FOUND);
  // A query answers "nothing".
  world_.item = {{1}, 0};
  EXPECT_EQ(chunk->Exists(), 0);
  EXPECT_EQ(chunk->lastStatus, NOERROR);
  EXPECT_TRUE(world_.calls.empty());
  EXPECT_TRUE(world_.updates.empty());

  // In mode 2 the item's records in memory are worked on.
  item_->state->mode = 2;
  EXPECT_EQ(chunk->Exists(), 1);
  chunk->AlterRichText(2361, 0, 0, 0, 0, "text", nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->lastStatus, NOERROR);
  EXPECT_EQ(world_.calls.size(), 2u);
  EXPECT_EQ(world_.updates, std::vector<uint16_t>{1});
  delete chunk;
}

TEST_F(ChunkObjectTest, GatewayStatusRules) {
  QuelmRTChunk* chunk = define("Table 1");
  // One gateway run per row. The fake engine returns run, the note update returns update, and the
  // last two fields are the status the chunk must end with and the number of updates tried. An
  // update is expected only after an edit that succeeded with autoSave on, and its failure
  // replaces the edit's NOERROR.
  struct Case {
    uint16_t action;
    uint16_t autoSave;
    STATUS run;
    bool markQueries;
    STATUS update;
    STATUS lastStatus;
    size_t updates;
  } cases[] = {
      {2361, 1, NOERROR, true, NOERROR, NOERROR, 1},         // an edit is saved
      {2361, 0, NOERROR, true, NOERROR, NOERROR, 0},         // unless AutoSave is off
      {2361, 1, NOERROR, true, ERR_HOST_IO, ERR_HOST_IO, 1}, // a failed save is reported
      {1, 1, NOERROR, true, NOERROR, NOERROR, 0},            // a query: 1298 becomes 0, no save
      {1, 1, STS_QUERY_DONE, false, NOERROR, NOERROR, 0},    // 1298 returned, not marked: still a query
      {2361, 1, STS_OUT_OF_MEMORY, true, NOERROR, STS_OUT_OF_MEMORY, 0},
      {1, 1, STS_GENERIC_FAILURE, true, NOERROR, STS_GENERIC_FAILURE, 0},
      {2396, 1, STS_NO_SORT_KEYS, true, NOERROR, STS_NO_SORT_KEYS, 0},
  };
  for (const Case& c : cases) {
    item_->AutoSave = c.autoSave;
    world_.runStatus = c.run;
    world_.markQueries = c.markQueries;
    world_.updateStatus = c.update;
    world_.updates.clear();
    // Neither an input nor an expected status, so a run that left lastStatus alone would fail.
    chunk->lastStatus = 4242;
    chunk->AlterRichText(c.action, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->lastStatus, c.lastStatus) << c.action << " run " << c.run;
    EXPECT_EQ(world_.updates.size(), c.updates) << c.action << " run " << c.run;
    for (uint16_t flags : world_.updates) EXPECT_EQ(flags, 1);
  }
  delete chunk;
}

// Goes into the entry's fifth place, which the fixture leaves out; there, edits such as 2361 do
// run.
bool servesOnlyQueries(uint16_t action) { return action == 1; }

TEST_F(ChunkObjectTest, GatewayRefusesActionsTheEngineDoesNotServe) {
  SetAlterationEntry({&minimalEngine, &fakeItemLookup, &fakeNoteUpdate, &rewrites, &servesOnlyQueries});
  item_->AutoSave = 1;
  QuelmRTChunk* chunk = define("Table 1");
  // The second pass removes the item. The answer must still be STS_NOT_SUPPORTED and not
  // ERR_ITEM_NOT_FOUND, so the refusal takes priority over the look-up.
  for (bool itemThere : {true, false}) {
    if (!itemThere) world_.noteItems.clear();
    chunk->AlterRichText(2361, 0, 4, 0, 0, "text", nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->lastStatus, STS_NOT_SUPPORTED) << itemThere;
  }
  // Nothing ran and nothing was saved; a served action still runs.
  EXPECT_TRUE(world_.calls.empty());
  EXPECT_TRUE(world_.updates.empty());
  world_.noteItems.insert("Body");
  chunk->AlterRichText(1, 2315, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->lastStatus, NOERROR);
  EXPECT_EQ(world_.calls.size(), 1u);
  delete chunk;
}

TEST_F(ChunkObjectTest, GatewayHandsOverArgumentsAndSubDefinition) {
  QuelmRTChunk* other = define("Table 3");
  QuelmRTChunk* chunk = define("Table 1");
  ASSERT_EQ(chunk->state->singleTarget, 1);
  // The four runs differ only in the sub-definition. "Row 2" is a single target; "Row *" is not,
  // so singleTarget is 0 during that run. For "Foo 2" and "" no sub-definition reaches the engine
  // and the chunk's own value of 1 stays.
  chunk->AlterRichText(2363, 7, 1, 2, 3, "a", "b", "Row 2", other);
  chunk->AlterRichText(2363, 7, 1, 2, 3, "a", "b", "Row *", other);
  chunk->AlterRichText(2363, 7, 1, 2, 3, "a", "b", "Foo 2", other);  // does not parse: absent
  chunk->AlterRichText(2363, 7, 1, 2, 3, "a", "b", "", other);
  ASSERT_EQ(world_.calls.size(), 4u);
  const Call& first = world_.calls[0];
  EXPECT_EQ(first.action, 2363);
  EXPECT_EQ(first.subCode, 7);
  EXPECT_EQ(first.n1, 1);
  EXPECT_EQ(first.n2, 2);
  EXPECT_EQ(first.n3, 3);
  EXPECT_EQ(first.text1, "a");
  EXPECT_EQ(first.text2, "b");
  EXPECT_EQ(first.second, other);
  EXPECT_EQ(first.subDefinition, "Row 2");  // parsed below the chunk's Table level
  EXPECT_EQ(first.singleTarget, 1);
  EXPECT_EQ(world_.calls[1].subDefinition, "Row *");
  EXPECT_EQ(world_.calls[1].singleTarget, 0);
  EXPECT_EQ(world_.calls[2].subDefinition, "");
  EXPECT_EQ(world_.calls[2].singleTarget, 1);
  EXPECT_EQ(world_.calls[3].subDefinition, "");
  // What a sub-definition changes lasts for its run only: the flag is 1 again after "Row *", and
  // no row level is left under the table.
  EXPECT_EQ(chunk->state->singleTarget, 1);
  EXPECT_EQ(chunk->state->levels->next, nullptr);

  // Without an engine nothing can run.
  SetAlterationEntry({nullptr, &fakeItemLookup, &fakeNoteUpdate, &rewrites});
  chunk->AlterRichText(1, 2315, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->lastStatus, STS_GENERIC_FAILURE);
  delete chunk;
  delete other;
}

TEST_F(ChunkObjectTest, ExistsKeepsAFailedQueryVisible) {
  world_.item = {{1}, 0};
  QuelmRTChunk* chunk = define("Table 1");
  world_.runStatus = STS_OUT_OF_MEMORY;
  // Exists answers 0 both for a missing target and for a failed query, so a caller has to read
  // lastStatus to tell them apart.
  EXPECT_EQ(chunk->Exists(), 0);
  EXPECT_EQ(chunk->lastStatus, STS_OUT_OF_MEMORY);  // not "no target"
  world_.runStatus = NOERROR;
  EXPECT_EQ(chunk->Exists(), 1);
  EXPECT_EQ(chunk->lastStatus, NOERROR);
  delete chunk;
}

TEST_F(ChunkObjectTest, RemoveAsksForTheRecordRangeOnlyWithAttachments) {
  item_->AutoSave = 1;
  world_.item = {{2}, 0};
  QuelmRTChunk* chunk = define("Table 1");
  // The note has no "$FILE" item yet, so the removal runs alone, and AutoSave adds the one update.
  EXPECT_EQ(chunk->Remove(), NOERROR);
  ASSERT_EQ(world_.calls.size(), 1u);
  EXPECT_EQ(world_.calls[0].action, 2366);
  EXPECT_EQ(world_.updates.size(), 1u);

  world_.calls.clear();
  world_.noteItems.insert("$FILE");
  EXPECT_EQ(chunk->Remove(), NOERROR);
  ASSERT_EQ(world_.calls.size(), 2u);
  // The range query has to come first, because the removal takes away the records it would look
  // for.
  EXPECT_EQ(world_.calls[0].action, 1);
  EXPECT_EQ(world_.calls[0].subCode, 2321);
  EXPECT_EQ(world_.calls[1].action, 2366);
  // The range query leaves the chunk's records for the removal to detach.
  EXPECT_EQ(session_.WorkState->QueryCounters.FirstRecordNumber, 100u);
  EXPECT_EQ(session_.WorkState->QueryCounters.LastRecordNumber, 109u);

  // A failed range query stops the removal rather than leave attachments behind.
  world_.calls.clear();
  world_.runStatus = STS_OUT_OF_MEMORY;
  EXPECT_EQ(chunk->Remove(), STS_OUT_OF_MEMORY);
  // The single call is the range query; action 2366 was never reached.
  EXPECT_EQ(world_.calls.size(), 1u);
  delete chunk;
}

TEST_F(ChunkObjectTest, DefineSubChunk) {
  QuelmRTChunk* chunk = define("Section Starts 'Intro Part' 1");
  // Taken after the parent was made, so only sub-chunks raise the count from here on.
  const size_t before = registered();
  QuelmRTChunk* sub = chunk->DefineSubChunk("Table 2; Row 3");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(registered(), before + 1);
  // The parent's levels are put in front of the new ones, and the text is printed afresh: single
  // quotes come back as double quotes.
  EXPECT_STREQ(sub->Definition, "Section Starts \"Intro Part\" 1; Table 2; Row 3");
  EXPECT_EQ(sub->TargetType, TARGET_ROW);
  // A sub-chunk starts at its full definition. It is not a zoomed chunk and has nothing to zoom
  // out to.
  EXPECT_EQ(sub->UnzoomedDefinition, nullptr);
  EXPECT_EQ(sub->item, item_);
  EXPECT_EQ(sub->session, &session_);
  EXPECT_EQ(sub->state->singleTarget, 1);
  ASSERT_NE(sub->state->levels, nullptr);
  EXPECT_STREQ(sub->state->levels->matchText, "Intro Part");
  // Equal text at a different address means that parent and sub-chunk can each free their own
  // levels.
  EXPECT_NE(sub->state->levels->matchText, chunk->state->levels->matchText);  // a copy
  // The parent is unchanged.
  EXPECT_STREQ(chunk->Definition, "Section Starts \"Intro Part\" 1");
  EXPECT_EQ(chunk->state->levels->next, nullptr);

  QuelmRTChunk* many = chunk->DefineSubChunk("Table *");
  ASSERT_NE(many, nullptr);
  EXPECT_EQ(many->state->singleTarget, 0);

  EXPECT_EQ(chunk->DefineSubChunk("Row 1"), nullptr);  // Row needs a table level before it
  EXPECT_EQ(chunk->DefineSubChunk("Foo"), nullptr);
  EXPECT_EQ(chunk->DefineSubChunk(nullptr), nullptr);
  // Only sub and many were added; the three refused definitions left no half-made chunk on the
  // session's list.
  EXPECT_EQ(registered(), before + 2);

  QuelmRTChunk* table = define("Table 1");
  // The same kind of level that was refused under a section parses here, because the parent's
  // table level is taken into account.
  QuelmRTChunk* row = table->DefineSubChunk("Row 2");
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->Definition, "Table 1; Row 2");
  delete row;
  delete table;
  delete many;
  delete sub;
  delete chunk;
}

TEST_F(ChunkObjectTest, ZoomInAndOut) {
  QuelmRTChunk* chunk = define("Table 2");
  EXPECT_EQ(chunk->ZoomIn("Row 3"), 1);
  EXPECT_STREQ(chunk->Definition, "Table 2; Row 3");
  EXPECT_STREQ(chunk->UnzoomedDefinition, "Table 2");
  EXPECT_EQ(chunk->TargetType, TARGET_ROW);
  // A second zoom adds to the current position, but zooming out goes back past both steps to the
  // text from before the first.
  EXPECT_EQ(chunk->ZoomIn("Column *"), 1);
  EXPECT_STREQ(chunk->Definition, "Table 2; Row 3; Column *");
  EXPECT_STREQ(chunk->UnzoomedDefinition, "Table 2");  // the first zoom's text is kept
  EXPECT_EQ(chunk->state->singleTarget, 0);
  // A failed zoom on a zoomed chunk keeps the current zoom as it is.
  EXPECT_EQ(chunk->ZoomIn("Foo 1"), 0);
  EXPECT_STREQ(chunk->Definition, "Table 2; Row 3; Column *");

  chunk->ZoomOut();
  EXPECT_STREQ(chunk->Definition, "Table 2");
  EXPECT_EQ(chunk->UnzoomedDefinition, nullptr);
  // Type, single flag and levels all have to return with the text; the chunk was a column chunk
  // with singleTarget 0 just before.
  EXPECT_EQ(chunk->TargetType, TARGET_TABLE);
  EXPECT_EQ(chunk->state->singleTarget, 1);
  ASSERT_NE(chunk->state->levels, nullptr);
  EXPECT_EQ(chunk->state->levels->next, nullptr);

  // A failed zoom on an unzoomed chunk changes nothing, so zooming out restores nothing.
  EXPECT_EQ(chunk->ZoomIn("Row"), 0);
  EXPECT_STREQ(chunk->Definition, "Table 2");
  chunk->ZoomOut();
  EXPECT_STREQ(chunk->Definition, "Table 2");
  EXPECT_EQ(chunk->state->singleTarget, 1);

  // Navigation while zoomed moves the zoomed level; zooming out returns to the start.
  world_.item = {{1, 5}, 0};
  EXPECT_EQ(chunk->ZoomIn("Row 1"), 1);
  EXPECT_EQ(chunk->GetNextTarget(0), 1);
  EXPECT_STREQ(chunk->Definition, "Table 2; Row 2");
  chunk->ZoomOut();
  EXPECT_STREQ(chunk->Definition, "Table 2");

  // A zoom whose definition could not be parsed again is refused.
  std::string longZoom;
  while (longZoom.size() < kMaxDefinitionLength - 20) longZoom += "Start HR;";
  // The loop stops at 12 characters or more below kMaxDefinitionLength, so this text alone fits.
  // The zoomed definition is longer when printed, with "Table 2; " in front and a space after each
  // semicolon.
  EXPECT_EQ(chunk->ZoomIn(longZoom.c_str()), 0);
  EXPECT_STREQ(chunk->Definition, "Table 2");
  EXPECT_EQ(chunk->UnzoomedDefinition, nullptr);
  delete chunk;
}

TEST_F(ChunkObjectTest, EventReturnStrings) {
  QuelmRTChunk* chunk = define("Table 1");
  // Slots are numbered from 1 and stored from 0, so number 3 lands in stringSlots[2]. The length
  // cuts the text to "abc".
  chunk->SetEventRetString(3, "abcdef", 3);
  EXPECT_STREQ(chunk->stringSlots[2], "abc");
  chunk->SetEventRetString(3, "xy", 10);  // a length past the text stops at its end
  EXPECT_STREQ(chunk->stringSlots[2], "xy");
  // A null text still fills the slot with an empty string, unlike CleanupEventRetString, which
  // sets it to null.
  chunk->SetEventRetString(6, nullptr, 4);
  EXPECT_STREQ(chunk->stringSlots[5], "");
  chunk->SetEventRetString(1, "one", 3);

  chunk->slotCount = 2;
  // Numbers 0 and 7 lie outside the slots. They store nothing and instead lower slotCount by one,
  // here from 2 to 1, then to 0, where it stays.
  chunk->SetEventRetString(0, "zz", 2);
  EXPECT_EQ(chunk->slotCount, 1);
  chunk->SetEventRetString(7, "zz", 2);
  chunk->SetEventRetString(7, "zz", 2);
  EXPECT_EQ(chunk->slotCount, 0);  // never below 0
  EXPECT_STREQ(chunk->stringSlots[0], "one");
  EXPECT_STREQ(chunk->stringSlots[2], "xy");

  chunk->CleanupEventRetString(3);
  EXPECT_EQ(chunk->stringSlots[2], nullptr);
  // A number outside the slots is ignored here and leaves the other strings alone.
  chunk->CleanupEventRetString(9);
  EXPECT_STREQ(chunk->stringSlots[0], "one");
  delete chunk;  // frees the slots still held
}

// What one link callback received, with ids as plain words and null texts stored as "", so that a
// length of 0 goes with an absent text.
struct LinkCall {
  uint16_t kind;
  std::string replica;
  uint16_t replicaLength;
  uint32_t replicaId[2];
  uint32_t viewId[4];
  uint32_t noteId[4];
  std::string texts[3];
  uint16_t lengths[3];
};
// The callbacks are plain functions too, so the test lends them its local lists through these
// pointers and clears them before it ends.
std::vector<LinkCall>* linkCalls = nullptr;

uint16_t recordLink(QuelmRTChunk* chunk, uint16_t kind, const char* replica, uint16_t replicaLength,
                    tagTIMEDATE replicaId, UNIVERSALNOTEID_tag viewId, UNIVERSALNOTEID_tag noteId, const char* t1,
                    uint16_t l1, const char* t2, uint16_t l2, const char* t3, uint16_t l3) {
  // Kept as words: file part first, each stamp low word first.
  LinkCall call{kind, replica ? replica : "", replicaLength, {replicaId.Innards[0], replicaId.Innards[1]},
                {viewId.file.Innards[0], viewId.file.Innards[1], viewId.note.Innards[0], viewId.note.Innards[1]},
                {noteId.file.Innards[0], noteId.file.Innards[1], noteId.note.Innards[0], noteId.note.Innards[1]},
                {t1 ? t1 : "", t2 ? t2 : "", t3 ? t3 : ""}, {l1, l2, l3}};
  linkCalls->push_back(call);
  // A callback answers by filling a slot of the chunk while it runs; the test finds "answered" in
  // slot 1 afterwards.
  chunk->SetEventRetString(1, "answered", 8);
  return 0;
}

std::vector<std::string>* actedTexts = nullptr;
uint16_t recordText(QuelmRTChunk*, const char* text, uint16_t length) {
  // Only length characters are taken, since the text may go on past them.
  actedTexts->push_back(std::string(text, length));
  return 0;
}

TEST_F(ChunkObjectTest, HostCallbacks) {
  QuelmRTChunk* chunk = define("Table 1");
  std::vector<LinkCall> calls;
  std::vector<std::string> texts;
  linkCalls = &calls;
  actedTexts = &texts;

  // No callbacks set: nothing happens.
  chunk->RaiseActOnText("abc", 3);
  chunk->RaiseQueryLinkData(nullptr, 0, 1, "0123456789ABCDEF", nullptr, nullptr, nullptr, nullptr, nullptr);

  chunk->state->ActOnText = &recordText;
  chunk->RaiseActOnText("abcdef", 4);
  EXPECT_EQ(texts, std::vector<std::string>{"abcd"});

  chunk->state->QueryLinkData = &recordLink;
  // 32 hex digits make four words, file part first and the high word of each part first. 00112233
  // goes to index 1, 44556677 to 0, 8899AABB to 3 and CCDDEEFF to 2.
  const char* view = "00112233445566778899AABBCCDDEEFF";
  // Sixteen digits are read as the replica id in either letter case. "short" is no valid note id,
  // so that id stays zero while the callback is still made.
  chunk->RaiseQueryLinkData("unused", 9, 4, "0123456789abcdef", view, "short", "t1", nullptr, "third");
  // Here the id is taken from inside a path, after the two underscores and before the extension.
  chunk->RaiseQueryLinkData(nullptr, 0, 2, "__0123456789ABCDEF.nsf", "x", view, nullptr, nullptr, nullptr);
  chunk->RaiseQueryLinkData(nullptr, 0, 3, "01234567:9ABCDEFG", nullptr, nullptr, nullptr, nullptr, nullptr);
  chunk->RaiseQueryLinkData(nullptr, 0, 3, "_0123456789ABCD", nullptr, nullptr, nullptr, nullptr, nullptr);
  // Malformed ids do not suppress the callback, and the raise made before a callback was set added
  // nothing.
  ASSERT_EQ(calls.size(), 4u);

  EXPECT_EQ(calls[0].kind, 4);
  EXPECT_EQ(calls[0].replicaLength, 16);
  EXPECT_EQ(calls[0].replicaId[1], 0x01234567u);
  EXPECT_EQ(calls[0].replicaId[0], 0x89ABCDEFu);
  EXPECT_EQ(calls[0].viewId[1], 0x00112233u);
  EXPECT_EQ(calls[0].viewId[0], 0x44556677u);
  EXPECT_EQ(calls[0].viewId[3], 0x8899AABBu);
  EXPECT_EQ(calls[0].viewId[2], 0xCCDDEEFFu);
  for (uint32_t w : calls[0].noteId) EXPECT_EQ(w, 0u);
  EXPECT_EQ(calls[0].texts[0], "t1");
  EXPECT_EQ(calls[0].lengths[0], 2);
  EXPECT_EQ(calls[0].lengths[1], 0);
  EXPECT_EQ(calls[0].texts[2], "third");
  EXPECT_EQ(calls[0].lengths[2], 5);

  EXPECT_EQ(calls[1].replicaId[1], 0x01234567u);  // the database part of a link path
  EXPECT_EQ(calls[1].replicaId[0], 0x89ABCDEFu);
  EXPECT_EQ(calls[1].noteId[1], 0x00112233u);
  for (uint32_t w : calls[1].viewId) EXPECT_EQ(w, 0u);

  EXPECT_EQ(calls[2].replicaLength, 17);  // a colon: no replica id
  EXPECT_EQ(calls[2].replicaId[0], 0u);
  EXPECT_EQ(calls[2].replicaId[1], 0u);
  EXPECT_EQ(calls[3].replicaId[0], 0u);  // too short for a link path
  EXPECT_EQ(calls[3].replicaId[1], 0u);

  EXPECT_STREQ(chunk->stringSlots[0], "answered");
  linkCalls = nullptr;
  actedTexts = nullptr;
  delete chunk;
}

TEST_F(ChunkObjectTest, DestructorFreesLevelsAndUnregisters) {
  const size_t before = registered();
  QuelmRTChunk* chunk = define("Table 1; Section 'x' 2");
  // Gives the chunk more to free: levels from a zoom, the text kept for zooming out, and a filled
  // slot.
  chunk->ZoomIn("Text *");
  chunk->SetEventRetString(2, "kept", 4);
  EXPECT_EQ(registered(), before + 1);
  delete chunk;  // the sanitizer build finds anything left behind
  EXPECT_EQ(registered(), before);
}

}  // namespace

namespace {
TEST_F(ChunkObjectTest, InitLinkCacheSetsOnlyTheSession) {
  linkcache_info* cache = InitLinkCache(&session_);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->session, &session_);
  // The remaining fields must start as zero or null, since nothing has been put into the cache
  // yet.
  EXPECT_EQ(cache->keyLists[0], 0u);
  EXPECT_EQ(cache->firstLetters, nullptr);
  EXPECT_EQ(cache->shortestKey, 0);
  session_.WorkState->LinkCache = cache;  // the session releases it
}
}  // namespace
