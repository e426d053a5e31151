#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/free_heap.h"
#include "core/kept_blocks.h"
#include "core/record_list.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "host/host_env.h"
#include "host/host_store.h"
#include "support/records.h"
#include "support/store_fixture.h"

using namespace testsupport;

namespace {
class RecordLoaderTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    session = std::make_unique<LSXLsiSession>();
    item = new QuelmRTItem(session.get());
    ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
  }
  void TearDown() override {
    if (note) HostNoteClose(note);
    session.reset();
    StoreFixture::TearDown();
  }

  void appendValue(const Bytes& value, const char* name = "Body") {
    ASSERT_GE(value.size(), 2u);
    ASSERT_EQ(HostItemAppend(note, 0, name, static_cast<uint16_t>(std::strlen(name)), get16(value.data()),
                             value.data() + 2, static_cast<uint32_t>(value.size() - 2)),
              NOERROR);
  }

  reclist_info* load(STATUS* status, int translate = 0, const char* name = "Body") {
    return SIAR(item, translate, note, name, status);
  }

  static std::vector<Bytes> records(reclist_info* list) {
    std::vector<Bytes> out;
    for (recnode_info* n = list->head; n; n = n->next) out.emplace_back(n->data, n->data + n->length);
    return out;
  }

  std::unique_ptr<LSXLsiSession> session;
  QuelmRTItem* item = nullptr;
  DHANDLE note = 0;
};

// A body with text, tables nested two deep, a picture and odd-length
// records, more than 65,535 bytes in all.
std::vector<Bytes> sampleBody() {
  std::vector<Bytes> r;
  r.push_back(pabDefinition(1));
  r.push_back(pabReference(1));
  r.push_back(textRecord("Hello, odd"));  // 18 bytes
  r.push_back(textRecord("odd!"));        // 12
  r.push_back(textRecord("x"));           // 9: odd
  r.push_back(wordRecord(0xFFFB, 40));    // pre-table
  r.push_back(tableBegin(50));
  r.push_back(tableCell(0, 0));
  r.push_back(textRecord("outer cell"));
  r.push_back(tableBegin(0, true));
  r.push_back(tableCell(0, 0, 0, 720, true));
  r.push_back(tableCell(0, 1, 720, 720, true));
  r.push_back(tableCell(1, 0, 0, 720, true));
  r.push_back(tableEnd(true));
  r.push_back(tableCell(0, 1));
  r.push_back(tableEnd());
  r.push_back(beginRecord(1, 0x99));
  r.push_back(longRecord(0x99, 28));  // graphic
  for (int i = 0; i < 6; ++i) {
    Bytes seg = longRecord(0x7C, 12000 + i);  // large data segments, odd and even
    for (size_t k = 6; k < seg.size(); ++k) seg[k] = static_cast<uint8_t>(k * 7 + i);
    r.push_back(seg);
  }
  r.push_back(endRecord(1, 0x99));
  for (int i = 0; i < 200; ++i) r.push_back(textRecord("line " + std::to_string(i)));
  return r;
}

// Splits records into item values of at most 49,022 bytes, as the writer does.
std::vector<Bytes> splitValues(const std::vector<Bytes>& recs) {
  std::vector<Bytes> values;
  std::vector<Bytes> current;
  size_t used = 2;
  for (const Bytes& r : recs) {
    size_t size = r.size() + (r.size() & 1);
    if (used > 2 && used + size > 49022) {
      values.push_back(itemValue(current));
      current.clear();
      used = 2;
    }
    current.push_back(r);
    used += size;
  }
  if (!current.empty()) values.push_back(itemValue(current));
  return values;
}

TEST_F(RecordLoaderTest, MultiPieceLoadWriteLoadIsIdentical) {
  std::vector<Bytes> body = sampleBody();
  std::vector<Bytes> pieces = splitValues(body);
  ASSERT_GE(pieces.size(), 2u);
  for (const Bytes& v : pieces) appendValue(v);

  STATUS st = 1;
  reclist_info* list = load(&st);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(st, NOERROR);
  EXPECT_EQ(records(list), body);
  // Pieces numbered from 0, sequences continue across them.
  uint32_t expectFirst = 1;
  uint16_t expectPiece = 0;
  for (recbuf_info* p = list->pieces; p; p = p->next) {
    EXPECT_EQ(p->piece, expectPiece++);
    EXPECT_EQ(p->firstRecord, expectFirst);
    expectFirst = p->lastRecord + 1;
  }
  EXPECT_EQ(expectPiece, pieces.size());
  EXPECT_EQ(list->tail->sequence, body.size());

  ASSERT_EQ(ReplaceItemWithRecordList(list), NOERROR);
  DeleteRecordList(session.get(), list);
  ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
  uint32_t noteId = 0;
  ASSERT_EQ(HostNoteGetInfo(note, 1, &noteId), NOERROR);
  HostNoteClose(note);
  note = 0;
  reopen();
  ASSERT_EQ(HostNoteOpen(db, noteId, 0, &note), NOERROR);

  for (const std::string& v : values(note, "Body")) EXPECT_LE(v.size(), 49022u);  // the stored piece rule
  list = load(&st);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(st, NOERROR);
  EXPECT_EQ(records(list), body);
  DeleteRecordList(session.get(), list);
}

// The arena blocks of a large load are sized to what the rest of each piece
// needs: the records and their order as stored, and the blocks together
// hold little more than the nodes, the last one ending nearly full.
TEST_F(RecordLoaderTest, LargeLoadLeavesLittleOfItsArenaEmpty) {
  for (int count : {9000, 15000, 26000}) {
    SCOPED_TRACE(count);
    if (note) HostNoteClose(note);
    note = 0;
    ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
    std::vector<Bytes> body;
    for (int i = 0; i < count; ++i) body.push_back(textRecord("run " + std::to_string(i)));
    std::vector<Bytes> pieces = splitValues(body);
    ASSERT_GE(pieces.size(), 3u);
    for (const Bytes& v : pieces) appendValue(v);
    STATUS st = 1;
    reclist_info* list = load(&st);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(st, NOERROR);
    EXPECT_EQ(records(list), body);
    uint64_t size = 0, used = 0;
    for (const recarena_info* b = list->arena; b; b = b->next) {
      size += b->size;
      used += b->used;
    }
    EXPECT_GE(used, body.size() * sizeof(recnode_info));
    EXPECT_LT(size - used, uint64_t{24} << 10) << size << " " << used;
    DeleteRecordList(session.get(), list);
  }
}

// A thread converting message after message takes the blocks its last
// lists gave back instead of fresh memory, keeps no more than it had, and
// gives them up when it ends.
TEST_F(RecordLoaderTest, ListsTakeBlocksTheirThreadKept) {
  std::vector<Bytes> body;
  for (int i = 0; i < 200; ++i) body.push_back(textRecord("run " + std::to_string(i)));
  appendValue(itemValue(body));
  const size_t threadsBefore = keptblocks::ThreadsKeeping();
  std::thread converter([&] {
    EXPECT_EQ(keptblocks::ThreadKeptBytes(), 0u);
    STATUS st = 1;
    reclist_info* list = load(&st);
    ASSERT_EQ(st, NOERROR);
    std::set<const void*> blocks;
    for (const recarena_info* b = list->arena; b; b = b->next) blocks.insert(b);
    ASSERT_FALSE(blocks.empty());
    DeleteRecordList(session.get(), list);
    const size_t kept = keptblocks::ThreadKeptBytes();
    EXPECT_GT(kept, 0u);
    EXPECT_EQ(keptblocks::ThreadsKeeping(), threadsBefore + 1);
    for (int round = 0; round < 20; ++round) {
      list = load(&st);
      ASSERT_EQ(st, NOERROR);
      EXPECT_EQ(records(list), body);
      EXPECT_LT(keptblocks::ThreadKeptBytes(), kept);  // taken from what was kept
      for (const recarena_info* b = list->arena; b; b = b->next) EXPECT_TRUE(blocks.count(b)) << round;
      DeleteRecordList(session.get(), list);
      EXPECT_EQ(keptblocks::ThreadKeptBytes(), kept);
    }
  });
  converter.join();
  EXPECT_EQ(keptblocks::ThreadsKeeping(), threadsBefore);
}

// Blocks the thread kept from smaller lists serve a large load before any
// new block: none stands empty beside the list.
TEST_F(RecordLoaderTest, ALargeLoadFillsTheSmallerBlocksItsThreadKept) {
  std::vector<Bytes> body;
  for (int i = 0; i < 20000; ++i) body.push_back(textRecord("Zoë €1,200 — " + std::to_string(i)));
  for (const Bytes& v : splitValues(body)) appendValue(v);
  std::thread converter([&] {
    std::vector<void*> small;
    for (int i = 0; i < 8; ++i) small.push_back(keptblocks::Take(16u << 10));
    for (void* b : small) keptblocks::Give(b);
    const size_t kept = keptblocks::ThreadKeptBytes();
    ASSERT_GE(kept, 8u * (16u << 10));
    STATUS st = 1;
    reclist_info* list = load(&st);
    ASSERT_EQ(st, NOERROR);
    EXPECT_EQ(keptblocks::ThreadKeptBytes(), 0u);  // every kept block taken
    std::set<const void*> taken;
    for (const recarena_info* b = list->arena; b; b = b->next) {
      EXPECT_LE(b->used, b->size);
      EXPECT_LE(b->size + sizeof(recarena_info), malloc_usable_size(const_cast<recarena_info*>(b)));
      taken.insert(b);
    }
    for (void* b : small) EXPECT_TRUE(taken.count(b));
    EXPECT_EQ(records(list), body);
    DeleteRecordList(session.get(), list);
  });
  converter.join();
}

// What a thread keeps has a bound; a block too large to keep goes back.
TEST(KeptBlocksTest, KeepsWithinItsBounds) {
  std::thread worker([] {
    std::vector<void*> blocks;
    for (size_t i = 0; i < keptblocks::kSlots + 2; ++i) blocks.push_back(keptblocks::Take(64u << 10));
    void* large = keptblocks::Take(keptblocks::kLargestKept + 1);
    ASSERT_NE(large, nullptr);
    keptblocks::Give(large);
    EXPECT_EQ(keptblocks::ThreadKeptBytes(), 0u);
    for (void* b : blocks) keptblocks::Give(b);
    const size_t kept = keptblocks::ThreadKeptBytes();
    EXPECT_GE(kept, keptblocks::kSlots * (64u << 10));
    EXPECT_LE(kept, keptblocks::kKeptBytes);
    // The smallest block with room enough, and none when none has it.
    void* again = keptblocks::Take(1000);
    EXPECT_EQ(keptblocks::ThreadKeptBytes(), kept - malloc_usable_size(again));
    keptblocks::Give(again);
    void* fresh = keptblocks::Take(128u << 10);
    EXPECT_EQ(keptblocks::ThreadKeptBytes(), kept);
    keptblocks::Give(fresh);
  });
  worker.join();
}

// A thread whose rounds need more than it may always keep keeps what they
// need, up to its bound, and gives it back once rounds stop needing it.
TEST(KeptBlocksTest, KeepsWhatItsRoundsNeed) {
  std::thread worker([] {
    constexpr size_t kBlock = 200u << 10;
    const auto round = [](size_t n) {
      std::vector<void*> blocks;
      for (size_t i = 0; i < n; ++i) blocks.push_back(keptblocks::Take(kBlock));
      for (void* b : blocks) EXPECT_NE(b, nullptr);
      const size_t keptWhileOut = keptblocks::ThreadKeptBytes();
      for (void* b : blocks) keptblocks::Give(b);
      return keptWhileOut;
    };
    // 2.4 MB out at once: all of it comes back to the thread and the next
    // round takes only kept blocks.
    constexpr size_t kNeeded = 12;
    round(kNeeded);
    const size_t kept = keptblocks::ThreadKeptBytes();
    EXPECT_GE(kept, kNeeded * kBlock);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(round(kNeeded), 0u) << i;
      EXPECT_EQ(keptblocks::ThreadKeptBytes(), kept) << i;
    }
    // Small rounds keep it for a while, then it goes back down.
    for (size_t i = 0; i + 1 < keptblocks::kQuietRounds; ++i) round(1);
    EXPECT_EQ(keptblocks::ThreadKeptBytes(), kept);
    round(1);
    EXPECT_LE(keptblocks::ThreadKeptBytes(), keptblocks::kKeptAlways);
    EXPECT_GT(keptblocks::ThreadKeptBytes(), 0u);
    // Never more than the bound, however much a round had out.
    round(2 * keptblocks::kKeptBytes / kBlock);
    EXPECT_LE(keptblocks::ThreadKeptBytes(), keptblocks::kKeptBytes);
    EXPECT_GT(keptblocks::ThreadKeptBytes(), keptblocks::kKeptAlways);
  });
  worker.join();
}

// Large work first frees what its thread kept, which would stand idle
// beside it; small work leaves it kept.
TEST(KeptBlocksTest, LargeWorkFirstFreesWhatItsThreadKept) {
  std::thread worker([] {
    std::vector<void*> blocks;
    for (int i = 0; i < 4; ++i) blocks.push_back(keptblocks::Take(64u << 10));
    for (void* b : blocks) keptblocks::Give(b);
    const size_t kept = keptblocks::ThreadKeptBytes();
    ASSERT_GT(kept, 0u);
    keptblocks::GiveBackFreeHeap(keptblocks::kLargeWorkBytes - 1);
    EXPECT_EQ(keptblocks::ThreadKeptBytes(), kept);
    keptblocks::GiveBackFreeHeap(keptblocks::kLargeWorkBytes);
    EXPECT_EQ(keptblocks::ThreadKeptBytes(), 0u);
    // What the thread takes afterwards is kept again.
    void* again = keptblocks::Take(64u << 10);
    keptblocks::Give(again);
    EXPECT_GT(keptblocks::ThreadKeptBytes(), 0u);
  });
  worker.join();
}

TEST_F(RecordLoaderTest, TableSideData) {
  std::vector<Bytes> body = {wordRecord(0xFFFB, 40), tableBegin(), tableCell(0, 0), tableBegin(0, true),
                             tableCell(0, 0, 0, 720, true), tableCell(2, 3, 0, 720, true), tableEnd(true),
                             tableCell(1, 1), tableEnd(), tableCell(5, 5)};
  appendValue(itemValue(body));
  STATUS st = 1;
  reclist_info* list = load(&st);
  ASSERT_EQ(st, NOERROR);
  std::vector<recnode_info*> n;
  for (recnode_info* x = list->head; x; x = x->next) n.push_back(x);
  ASSERT_EQ(n.size(), body.size());
  auto* outer = static_cast<tableaux_info*>(RecordAux(n[1]));
  auto* inner = static_cast<tableaux_info*>(RecordAux(n[3]));
  EXPECT_EQ(outer->rows, 2);
  EXPECT_EQ(outer->columns, 2);
  EXPECT_EQ(inner->rows, 3);
  EXPECT_EQ(inner->columns, 4);
  auto cell = [&](int i) { return static_cast<cellaux_info*>(RecordAux(n[i])); };
  EXPECT_EQ(cell(2)->table, n[1]);
  EXPECT_EQ(cell(2)->preTable, n[0]);
  EXPECT_EQ(cell(4)->table, n[3]);
  EXPECT_EQ(cell(4)->preTable, nullptr);
  EXPECT_EQ(cell(7)->table, n[1]);  // back in the outer table
  EXPECT_EQ(RecordAux(n[9]), nullptr);     // a cell outside any table
  EXPECT_EQ(n[9]->signature, 0xA4);
  DeleteRecordList(session.get(), list);
}

TEST_F(RecordLoaderTest, ElevenNestedTablesReplaceTheTopEntry) {
  std::vector<Bytes> body;
  for (int t = 0; t < 11; ++t) {
    body.push_back(tableBegin(0, t > 0));
    body.push_back(tableCell(0, 0, 0, 720, t > 0));
  }
  body.push_back(tableEnd(true));                 // ends the eleventh, which took the tenth's entry
  body.push_back(tableCell(0, 1, 0, 720, true));  // so this cell belongs to the ninth
  appendValue(itemValue(body));
  STATUS st = 1;
  reclist_info* list = load(&st);
  ASSERT_EQ(st, NOERROR);
  std::vector<recnode_info*> n;
  for (recnode_info* x = list->head; x; x = x->next) n.push_back(x);
  ASSERT_EQ(n.size(), body.size());
  EXPECT_EQ(static_cast<cellaux_info*>(RecordAux(n[21]))->table, n[20]);
  EXPECT_EQ(static_cast<cellaux_info*>(RecordAux(n[23]))->table, n[16]);
  EXPECT_EQ(static_cast<tableaux_info*>(RecordAux(n[16]))->columns, 2);
  DeleteRecordList(session.get(), list);
}

TEST_F(RecordLoaderTest, PictureSideDataOffsets) {
  // Piece 0: type word, text (12), bitmap header (10), graphic (28) in the middle;
  // piece 1: a graphic that ends its value, piece 2: the picture data.
  Bytes graphic = longRecord(0x99, 28);
  Bytes first = itemValue({textRecord("abcd"), longRecord(0x95, 10), graphic, textRecord("x")});
  Bytes second = itemValue({textRecord("ab"), graphic});
  Bytes third = itemValue({longRecord(0x7C, 20)});
  for (const Bytes& v : {first, second, third}) appendValue(v);
  STATUS st = 1;
  reclist_info* list = load(&st);
  ASSERT_EQ(st, NOERROR);
  std::vector<recnode_info*> n;
  for (recnode_info* x = list->head; x; x = x->next) n.push_back(x);
  ASSERT_EQ(n.size(), 7u);
  auto pic = [&](int i) { return static_cast<pictureaux_info*>(RecordAux(n[i])); };
  EXPECT_EQ(pic(1)->offset, 2u + 12u);  // bitmap header: where it starts, type word counted
  EXPECT_EQ(pic(1)->piece, 0);
  EXPECT_EQ(pic(2)->offset, 2u + 12u + 10u + 28u);  // graphic: the data after it
  EXPECT_EQ(pic(2)->piece, 0);
  EXPECT_EQ(pic(5)->piece, 1 + 1);  // the data starts in the next piece
  EXPECT_EQ(pic(5)->offset, (2u + item->NonCanonicalLength(0x99, 28) + 1u) & ~1u);
  DeleteRecordList(session.get(), list);
}

TEST_F(RecordLoaderTest, TranslatedTextSideData) {
  // "A", the euro sign in the host set's Unicode group, "B".
  std::string text = std::string("A") + "\x14\x20\xAC" + "B";
  appendValue(itemValue({textRecord(text), textRecord("plain")}));
  STATUS st = 1;
  reclist_info* list = load(&st, 1);
  ASSERT_EQ(st, NOERROR);
  ASSERT_NE(RecordAux(list->head), nullptr);
  auto* aux = static_cast<textaux_info*>(RecordAux(list->head));
  EXPECT_EQ(std::string(aux->text, aux->length), "A&#8364;B");
  // The copy and its side data lie in the list's arena: nothing to free alone.
  EXPECT_TRUE(list->head->flags & RECNODE_AUX_IN_ARENA);
  EXPECT_FALSE(list->head->flags & RECNODE_OWNS_TRANSLATION);
  EXPECT_EQ(RecordAux(list->head->next), nullptr);
  DeleteRecordList(session.get(), list);
}

// The loader passes over runs of single-byte characters a block at a time,
// and over the last block of a shorter text: a group lead may stand anywhere
// in such a run, also across two of them, in a text of any length; a text
// of single bytes (a tab among them) needs no side data.
TEST_F(RecordLoaderTest, TranslatedTextFindsGroupsAtEveryPosition) {
  const std::string euro = "\x14\x20\xAC";
  struct Case {
    std::string text;
    std::string translated;  // empty: the text needs no side data
  };
  std::vector<Case> cases = {
      {"abcdefgh" + euro + "ijklmnop", "abcdefgh&#8364;ijklmnop"},
      {"abcdefg" + euro + "z", "abcdefg&#8364;z"},
      {"abcdef" + euro + "xyzuvw" + euro, "abcdef&#8364;xyzuvw&#8364;"},
      {euro + "0123456789abcdef", "&#8364;0123456789abcdef"},
      {"tab\there and more text, all single bytes", ""},
      {"0123456789abcdef", ""},
  };
  const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH";
  for (size_t length = 0; length <= 40; ++length) {
    const std::string plain = letters.substr(0, length);
    for (size_t at = 0; at <= length; ++at)
      cases.push_back(
          {plain.substr(0, at) + euro + plain.substr(at), plain.substr(0, at) + "&#8364;" + plain.substr(at)});
    if (length > 0) {
      cases.push_back({plain, ""});
      std::string tabbed = plain;
      tabbed[length / 2] = '\t';
      cases.push_back({tabbed, ""});
    }
  }
  std::vector<Bytes> body;
  for (const Case& c : cases) body.push_back(textRecord(c.text));
  appendValue(itemValue(body));
  STATUS st = 1;
  reclist_info* list = load(&st, 1);
  ASSERT_EQ(st, NOERROR);
  const recnode_info* n = list->head;
  for (const Case& c : cases) {
    ASSERT_NE(n, nullptr);
    auto* aux = static_cast<textaux_info*>(RecordAux(n));
    if (!c.translated.empty()) {
      ASSERT_NE(aux, nullptr) << c.translated;
      EXPECT_EQ(std::string(aux->text, aux->length), c.translated);
    } else {
      EXPECT_EQ(aux, nullptr) << c.text;
    }
    n = n->next;
  }
  EXPECT_EQ(n, nullptr);
  DeleteRecordList(session.get(), list);
}

// Each piece of a loaded list holds its copy of the stored value and its
// header in one tracked block, released whole with the list.
TEST_F(RecordLoaderTest, APieceAndItsCopyShareOneTrackedBlock) {
  auto blocksInUse = [&] {
    size_t n = 0;
    for (TrackedBlock* b = session->WorkState->BlockList; b; b = b->next) n += b->IsFree() ? 0 : 1;
    return n;
  };
  const std::vector<Bytes> body = sampleBody();
  const std::vector<Bytes> values = splitValues(body);
  ASSERT_GE(values.size(), 2u);
  for (const Bytes& v : values) appendValue(v);
  const size_t before = blocksInUse();
  const size_t complaints = logLinesContaining("Attempted to deallocate").size();
  STATUS st = 1;
  reclist_info* list = load(&st);
  ASSERT_EQ(st, NOERROR);
  size_t pieces = 0;
  for (recbuf_info* p = list->pieces; p; p = p->next, ++pieces) {
    EXPECT_EQ(p->inBuffer, 1);
    EXPECT_EQ(p->buffer, p->data);
    const auto* header = reinterpret_cast<const uint8_t*>(p);
    EXPECT_GE(header, p->data + p->length);  // behind the copy, never over it
    EXPECT_EQ(reinterpret_cast<uintptr_t>(header) % alignof(recbuf_info), 0u);
  }
  EXPECT_EQ(pieces, values.size());
  EXPECT_EQ(blocksInUse(), before + pieces);
  EXPECT_EQ(records(list), body);
  DeleteRecordList(session.get(), list);
  EXPECT_EQ(blocksInUse(), before);
  EXPECT_EQ(logLinesContaining("Attempted to deallocate").size(), complaints);
}

// A load read in place keeps no copy of the stored value beside the note's:
// its nodes read the records where the note holds them, and the value is
// never written (an odd record whose padding byte is not zero gets a copy
// of its own). Once the list owns its values, it outlives the note's item.
TEST_F(RecordLoaderTest, ReadInPlaceThenOwnedOutlivesTheStoredValue) {
  const std::vector<Bytes> body = sampleBody();
  std::vector<Bytes> stored = splitValues(body);
  ASSERT_GE(stored.size(), 2u);
  // "x" (9 bytes) is the fifth record of the first value: a padding byte of 0x5A.
  size_t at = 2;
  for (int i = 0; i < 4; ++i) at += (body[static_cast<size_t>(i)].size() + 1) & ~size_t{1};
  ASSERT_EQ(body[4].size(), 9u);
  stored[0][at + 9] = 0x5A;
  for (const Bytes& v : stored) appendValue(v);
  const std::vector<std::string> before = values(note, "Body");

  auto heldBytes = [&] {
    size_t n = 0;
    for (TrackedBlock* b = session->WorkState->BlockList; b; b = b->next) n += b->IsFree() ? 0 : b->size;
    return n;
  };
  const size_t held = heldBytes();
  STATUS st = 1;
  reclist_info* list = SIAR(item, 0, note, "Body", &st, true);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(st, NOERROR);
  EXPECT_EQ(records(list), body);
  size_t storedBytes = 0;
  for (const Bytes& v : stored) storedBytes += v.size();
  EXPECT_LT(heldBytes() - held, storedBytes / 10);  // the piece headers, not a copy
  for (recbuf_info* p = list->pieces; p; p = p->next) {
    EXPECT_EQ(p->inPlace, 1);
    EXPECT_EQ(p->buffer, nullptr);
  }
  EXPECT_EQ(values(note, "Body"), before);

  ASSERT_EQ(OwnRecordListValues(session.get(), list), NOERROR);
  for (recbuf_info* p = list->pieces; p; p = p->next) {
    EXPECT_EQ(p->inPlace, 0);
    EXPECT_EQ(p->buffer, p->data);
  }
  ASSERT_EQ(HostItemDelete(note, "Body", 4), NOERROR);
  HostNoteClose(note);
  note = 0;
  EXPECT_EQ(records(list), body);
  DeleteRecordList(session.get(), list);
  EXPECT_EQ(heldBytes(), held);
}

TEST_F(RecordLoaderTest, NonCompositeItemLoadsAsOneTextRecord) {
  ASSERT_EQ(HostItemTextListAppend(note, "Tags", 1, "red", 3), NOERROR);
  ASSERT_EQ(HostItemTextListAppend(note, "Tags", 1, "green", 5), NOERROR);
  STATUS st = 1;
  reclist_info* list = load(&st, 0, "Tags");
  ASSERT_EQ(st, NOERROR);
  ASSERT_NE(list->head, nullptr);
  EXPECT_EQ(list->head->next, nullptr);
  EXPECT_EQ(records(list)[0], textRecord("red;green", 1, 0, 0, 10));
  DeleteRecordList(session.get(), list);
}

TEST_F(RecordLoaderTest, MissingItemAndMissingName) {
  STATUS st = 1;
  reclist_info* list = load(&st, 0, "Nothing");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(st, NOERROR);
  EXPECT_EQ(list->head, nullptr);
  DeleteRecordList(session.get(), list);
  EXPECT_EQ(SIAR(item, 0, note, "", &st), nullptr);
  EXPECT_EQ(SIAR(item, 0, note, nullptr, &st), nullptr);
  EXPECT_EQ(SIAR(nullptr, 0, note, "Body", &st), nullptr);
}

TEST_F(RecordLoaderTest, MalformedValuesAreRefusedWithoutOverread) {
  struct Case {
    const char* what;
    Bytes value;
    STATUS status;
    size_t loaded;
  };
  Bytes overlong = itemValue({textRecord("abc")});
  put16(overlong, 4, 400);  // length beyond the value
  Bytes tooShort = itemValue({textRecord("abc")});
  put16(tooShort, 4, 3);  // below its own header
  Bytes truncatedLong = {1, 0, 0x99, 0x00, 0x20};  // a 32-bit length cut off
  Bytes zero = itemValue({textRecord("abc")});
  zero.insert(zero.end(), {0, 0, 0, 0});
  Bytes oddTail = itemValue({textRecord("ab")});
  oddTail.push_back(0x85);  // one stray byte
  const std::vector<Case> cases = {
      {"overlong", overlong, STS_BAD_RECORD, 0},
      {"too short", tooShort, STS_BAD_RECORD, 0},
      {"truncated header", truncatedLong, STS_BAD_RECORD, 0},
      {"zero header after a record", zero, STS_END_OF_WALK, 1},
      {"stray byte", oddTail, NOERROR, 1},
  };
  for (const Case& c : cases) {
    HostItemDelete(note, "Body", 4);
    appendValue(c.value);
    STATUS st = 1;
    reclist_info* list = load(&st);
    ASSERT_NE(list, nullptr) << c.what;
    EXPECT_EQ(st, c.status) << c.what;
    EXPECT_EQ(records(list).size(), c.loaded) << c.what;
    DeleteRecordList(session.get(), list);
  }
}

TEST_F(RecordLoaderTest, ZeroHeaderInALaterPieceFailsTheLoad) {
  // The records behind the zero word were never read: the load is partial,
  // whichever piece holds it, and says so.
  for (const char* where : {"second of two", "middle of three"}) {
    SCOPED_TRACE(where);
    HostItemDelete(note, "Body", 4);
    Bytes damaged = itemValue({textRecord("b")});
    damaged.insert(damaged.end(), {0, 0, 0, 0});
    Bytes behind = itemValue({textRecord("c")});
    damaged.insert(damaged.end(), behind.begin() + 2, behind.end());
    appendValue(itemValue({textRecord("a")}));
    appendValue(damaged);
    if (std::string(where) == "middle of three") appendValue(itemValue({textRecord("d")}));
    STATUS st = NOERROR;
    reclist_info* list = load(&st);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(st, STS_END_OF_WALK);
    DeleteRecordList(session.get(), list);
  }
  // A later piece that simply ends after its last record loads whole.
  HostItemDelete(note, "Body", 4);
  appendValue(itemValue({textRecord("a")}));
  appendValue(itemValue({textRecord("b"), textRecord("c")}));
  STATUS st = 1;
  reclist_info* list = load(&st);
  EXPECT_EQ(st, NOERROR);
  EXPECT_EQ(records(list), (std::vector<Bytes>{textRecord("a"), textRecord("b"), textRecord("c")}));
  DeleteRecordList(session.get(), list);
}

TEST_F(RecordLoaderTest, ZeroHeadersAreTracedAtHighDebugLevels) {
  // A zero word (zero signature) and a zero length both end the records.
  Bytes zeroWord = itemValue({textRecord("abc")});
  zeroWord.insert(zeroWord.end(), {0, 0, 0, 0, 0, 0});
  Bytes zeroLength = itemValue({textRecord("abc")});
  zeroLength.insert(zeroLength.end(), {0x85, 0xFF, 0, 0});
  EngineDebugLevel = 3;
  for (const Bytes& value : {zeroWord, zeroLength}) {
    HostItemDelete(note, "Body", 4);
    appendValue(value);
    size_t before = logLinesContaining("GSBR - Error: record_length=").size();
    STATUS st = 1;
    reclist_info* list = load(&st);
    EXPECT_EQ(st, STS_END_OF_WALK);
    EXPECT_EQ(logLinesContaining("GSBR - Error: record_length=").size(), before + 1);
    DeleteRecordList(session.get(), list);
  }
  EngineDebugLevel = 0;
}

TEST_F(RecordLoaderTest, FailedStoreBackLeavesTheStoredItem) {
  appendValue(itemValue({textRecord("old")}));
  auto before = values(note, "Body");
  STATUS st = 1;
  reclist_info* list = load(&st);
  ASSERT_EQ(st, NOERROR);
  std::vector<Bytes> big;
  for (int i = 0; i < 3000; ++i) big.push_back(textRecord("a longer line of text " + std::to_string(i)));
  FreeRecordListContents(session.get(), list);
  // Build a new list of several pieces through the writer.
  item->Handle = note;
  item->itemName = strdup("Body");
  auto writer = std::make_unique<cdwriter_info>();
  writer->session = session.get();
  writer->item = item;
  for (const Bytes& r : big) ASSERT_EQ(WriteRecord(r.data(), 0xFF85, static_cast<uint32_t>(r.size()), writer.get()), NOERROR);
  CloseOutputBuffer(writer.get());
  reclist_info* out = item->state->outputList;
  item->state->outputList = nullptr;
  host::failNth(host::Fault::ItemAppend, 2);  // the second piece fails
  EXPECT_EQ(ReplaceItemWithRecordList(out), ERR_HOST_INJECTED);
  EXPECT_EQ(values(note, "Body"), before);
  ASSERT_EQ(ReplaceItemWithRecordList(out), NOERROR);
  EXPECT_GE(values(note, "Body").size(), 2u);
  DeleteRecordList(session.get(), out);
  DeleteRecordList(session.get(), list);
}
}  // namespace

// Mapped blocks a thread keeps for its next work: as many of a size as the
// caller allows, within the thread's slots, each taken back once, and
// unmapped when the thread ends.
TEST(KeptBlocksTest, KeepsMappedBlocksUpToTheirCount) {
  const size_t threadsBefore = keptblocks::ThreadsKeeping();
  std::thread worker([] {
    constexpr size_t kRecordBlock = 256u << 10, kParseBlock = 2u << 20;
    struct Case {
      size_t bytes, most;
      bool kept;
    };
    const Case cases[] = {{kRecordBlock, 2, true}, {kRecordBlock, 2, true}, {kRecordBlock, 2, false},
                          {kParseBlock, 1, true},  {kParseBlock, 1, false}};
    std::vector<std::pair<void*, size_t>> kept;
    for (const Case& c : cases) {
      void* block = keptblocks::MapAlignedBlock(c.bytes, false);
      ASSERT_NE(block, nullptr);
      static_cast<char*>(block)[0] = 1;
      EXPECT_EQ(keptblocks::KeepThreadMapped(block, c.bytes, c.most), c.kept) << c.bytes;
      if (c.kept) kept.emplace_back(block, c.bytes);
      else keptblocks::FreeMappedBlock(block, c.bytes);
    }
    EXPECT_EQ(keptblocks::ThreadMappedBlocks(), kept.size());
    // Every slot taken: no size is kept beyond them.
    void* extra = keptblocks::MapAlignedBlock(kRecordBlock, false);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(keptblocks::KeepThreadMapped(extra, kRecordBlock, keptblocks::kMappedSlots),
              kept.size() < keptblocks::kMappedSlots);
    if (kept.size() < keptblocks::kMappedSlots) kept.emplace_back(extra, kRecordBlock);
    else keptblocks::FreeMappedBlock(extra, kRecordBlock);
    std::set<void*> taken;
    for (size_t i = 0; i < kept.size(); ++i) taken.insert(keptblocks::TakeThreadMapped(kept[i].second));
    for (const auto& [block, bytes] : kept) EXPECT_TRUE(taken.count(block)) << bytes;
    EXPECT_EQ(keptblocks::TakeThreadMapped(kRecordBlock), nullptr);
    EXPECT_EQ(keptblocks::TakeThreadMapped(kParseBlock), nullptr);
    EXPECT_EQ(keptblocks::ThreadMappedBlocks(), 0u);
    // Kept again, they go with the thread.
    for (const auto& [block, bytes] : kept) EXPECT_TRUE(keptblocks::KeepThreadMapped(block, bytes, 4));
  });
  worker.join();
  EXPECT_EQ(keptblocks::ThreadsKeeping(), threadsBefore);
}
