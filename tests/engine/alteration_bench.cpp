/*
 * Builds notes from records, connects an item to them and reads the result back. A usual run goes
 * from storeItem through connect and chunk to an engine call and ends in reloadBody, which saves
 * and opens the note anew, so that a comparison sees stored bytes. The helpers that use item_ do
 * not check it, so connect has to run first.
 */
#include "alteration_bench.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/record_list.h"
#include "core/tracked_alloc.h"
#include "core/chunk_definitions.h"
#include "host/host_mem.h"
#include "host/host_store.h"
#include "support/item_text.h"

namespace altertest {

using namespace testsupport;

Bytes storedBytes(const std::vector<Bytes>& records) {
  Bytes v = itemValue(records);
  return Bytes(v.begin() + 2, v.end());
}

void AlterationTest::SetUp() {
  StoreFixture::SetUp();
  session_ = std::make_unique<LSXLsiSession>();
}

void AlterationTest::TearDown() {
  // The item was built with a raw pointer to the session, so it is deleted while the session still
  // exists.
  delete item_;
  item_ = nullptr;
  session_.reset();
  StoreFixture::TearDown();
}

uint32_t AlterationTest::storeItem(const std::vector<Bytes>& records) {
  // Starting with one empty piece makes an empty record list store one empty Body item rather than
  // none.
  std::vector<Bytes> pieces(1);
  for (const Bytes& r : records) {
    Bytes one = storedBytes({r});
    // Records are never split across pieces. A piece of 39998 bytes still takes a 2-byte record,
    // but a 4-byte one starts the next piece. The empty check lets a record above 40000 bytes fill
    // a piece alone without leaving an empty one before it.
    if (!pieces.back().empty() && pieces.back().size() + one.size() > 40000) pieces.emplace_back();
    pieces.back().insert(pieces.back().end(), one.begin(), one.end());
  }
  return storePieces(pieces);
}

uint32_t AlterationTest::storePieces(const std::vector<Bytes>& values) {
  DHANDLE note = 0;
  EXPECT_EQ(HostNoteCreate(db, &note), NOERROR);
  for (const Bytes& v : values)
    EXPECT_EQ(HostItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, v.data(), static_cast<uint32_t>(v.size())),
              NOERROR);
  uint16_t noteClass = 1;
  HostNoteSetInfo(note, NOTE_INFO_CLASS, &noteClass);
  EXPECT_EQ(HostNoteUpdate(note, 0), NOERROR);
  uint32_t id = 0;
  HostNoteGetInfo(note, NOTE_INFO_ID, &id);
  HostNoteClose(note);
  return id;
}

void AlterationTest::connect(uint32_t noteId) {
  // Pointers taken from the previous item must not be used after this.
  delete item_;
  item_ = new QuelmRTItem(session_.get());
  ASSERT_EQ(item_->Connect("", dbPath.c_str(), noteId, "Body", 0), NOERROR);
  ASSERT_EQ(item_->IsConnected, 1);
}

QuelmRTChunk* AlterationTest::chunk(const char* definition) {
  QuelmRTChunk* c = item_->DefineChunk(definition);
  EXPECT_NE(c, nullptr) << definition;
  return c;
}

void AlterationTest::on(uint32_t noteId, const char* target, const std::function<uint16_t(QuelmRTChunk*)>& call) {
  connect(noteId);
  QuelmRTChunk* c = chunk(target);
  ASSERT_NE(c, nullptr) << target;
  EXPECT_EQ(call(c), NOERROR) << target;
  reloadBody(noteId);
}

Bytes AlterationTest::reloadBody(uint32_t noteId) {
  EXPECT_EQ(item_->Save(), NOERROR);
  DHANDLE note = 0;
  EXPECT_EQ(HostNoteOpen(db, noteId, 0, &note), NOERROR);
  Bytes out;
  for (const std::string& v : values(note, "Body")) out.insert(out.end(), v.begin(), v.end());
  HostNoteClose(note);
  return out;
}

std::vector<Bytes> AlterationTest::splitRecords(const Bytes& value) { return testsupport::SplitRecords(value); }

std::vector<Bytes> AlterationTest::cachedRecords() const {
  std::vector<Bytes> out;
  // No list and an empty list give the same result, so a test that cares checks inputList itself.
  if (!item_->state->inputList) return out;
  for (recnode_info* n = item_->state->inputList->head; n; n = n->next) out.emplace_back(n->data, n->data + n->length);
  return out;
}

size_t AlterationTest::ownedBlocks() const {
  size_t n = 0;
  // Freed blocks stay linked for reuse, so only blocks still owned are counted.
  for (TrackedBlock* b = session_->WorkState->BlockList; b; b = b->next)
    if (!b->IsFree()) ++n;
  return n;
}

}  // namespace altertest
