// What the chunk owns beyond its levels (sort-key rows) and the gateway's
// default note operations.
#include <gtest/gtest.h>

#include <cstring>

#include "core/session.h"
#include "core/tracked_alloc.h"
#include "core/alter_contract.h"
#include "engine/alteration_entry.h"
#include "core/rt_chunk.h"
#include "core/sort_keys.h"
#include "host/host_store.h"
#include "support/host_fixture.h"

namespace {

// Checks what a chunk frees on destruction by counting the session's tracked blocks in use before
// and after, and checks which functions the default alteration entry points at.
class ChunkStateTest : public testsupport::HostFixture {};

size_t ownedBlocks(LSXLsiSession& session) {
  size_t n = 0;
  // Freed blocks can still be on the list, so only those in use count.
  for (TrackedBlock* b = session.WorkState->BlockList; b; b = b->next)
    if (!b->IsFree()) ++n;
  return n;
}

TEST_F(ChunkStateTest, DestructorReleasesSortKeyRows) {
  LSXLsiSession session;
  const size_t before = ownedBlocks(session);
  auto* chunk = new QuelmRTChunk(&session, nullptr);
  auto* rows = static_cast<sortkey_info*>(TRACKED_ALLOC(&session, 3 * sizeof(sortkey_info), 1));
  ASSERT_NE(rows, nullptr);
  rows[0].keyText = TRACKED_STRDUP(&session, "beta", 4);
  // The gap at row 1 matters: cleanup that stopped at the first row without text would leave
  // "alpha" in use.
  rows[2].keyText = TRACKED_STRDUP(&session, "alpha", 5);  // row 1 has no key text
  chunk->state->sortKeys = rows;
  chunk->state->sortKeyCount = 3;
  // One block for the row array and two for the strings; the baseline predates the chunk, so its
  // constructor must add none.
  EXPECT_EQ(ownedBlocks(session), before + 3);
  delete chunk;
  EXPECT_EQ(ownedBlocks(session), before);
}

TEST_F(ChunkStateTest, DefaultEntryUsesTheEngineAndTheNoteStore) {
  alterationentry_info entry = DefaultAlterationEntry();
  EXPECT_EQ(entry.runAlteration, &RunAlteration);
  EXPECT_EQ(entry.actionRewrites, &ActionRewrites);
  EXPECT_EQ(entry.actionServed, &ActionServed);
  ASSERT_NE(entry.itemLookup, nullptr);
  ASSERT_NE(entry.noteUpdate, nullptr);
  // No note was opened under 12345, so both calls must return the host's bad-handle status.
  EXPECT_EQ(entry.itemLookup(12345, "Body", 4), ERR_HOST_BAD_HANDLE);
  EXPECT_EQ(entry.noteUpdate(12345, 1), ERR_HOST_BAD_HANDLE);
  // Installed until something else is.
  alterationentry_info current = CurrentAlterationEntry();
  // Nothing is installed here, so a test that sets another entry must restore the previous one.
  EXPECT_EQ(current.itemLookup, entry.itemLookup);
  EXPECT_EQ(current.noteUpdate, entry.noteUpdate);
}

}  // namespace
