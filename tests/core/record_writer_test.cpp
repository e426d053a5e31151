#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/record_list.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/status.h"
#include "host/host_env.h"
#include "host/host_store.h"
#include "support/host_fixture.h"
#include "support/records.h"

using namespace testsupport;

namespace {
class RecordWriterTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    session = std::make_unique<LSXLsiSession>();
    item = new QuelmRTItem(session.get());
    writer = std::make_unique<cdwriter_info>();
    *writer = cdwriter_info{};
    writer->session = session.get();
    writer->item = item;
  }
  void TearDown() override {
    if (item->state->outputList) DeleteRecordList(session.get(), item->state->outputList);
    item->state->outputList = nullptr;
    session.reset();
    HostFixture::TearDown();
  }

  STATUS write(const Bytes& r) {
    uint16_t signature = r[1] == 0xFF ? get16(r.data()) : (r[1] == 0 ? r[0] : r[0]);
    return WriteRecord(r.data(), signature, static_cast<uint32_t>(r.size()), writer.get());
  }

  std::vector<recnode_info*> nodes() {
    std::vector<recnode_info*> out;
    reclist_info* list = item->state->outputList;
    for (recnode_info* n = list ? list->head : nullptr; n; n = n->next) out.push_back(n);
    return out;
  }

  std::unique_ptr<LSXLsiSession> session;
  QuelmRTItem* item = nullptr;
  std::unique_ptr<cdwriter_info> writer;
};

struct Refusal {
  std::vector<Bytes> records;
  size_t refusedAt;
  const char* message;
};

TEST_F(RecordWriterTest, StructuralRefusals) {
  const std::vector<Refusal> cases = {
      {{tableBegin(), paragraph(), tableEnd()}, 1, "TARNO: Invalid table format.  Operation failed!"},
      {{tableBegin(), tableEnd()}, 1, "TARNO: Table must contain at least one cell. Operation failed!"},
      {{tableCell(0, 0)}, 0, "TARNO: Table cell outside of table.  Operation failed!"},
      {{tableEnd()}, 0, "TARNO: Table end outside of table.  Operation failed!"},
      {{tableBegin(), tableCell(0, 0), byteRecord(0xB7, 10)}, 2,
       "TARNO: Layout region cannot be inside table.  Operation failed!"},
  };
  for (const Refusal& c : cases) {
    TearDown();
    SetUp();
    EchoCapture echo;
    size_t before = 0;
    for (size_t i = 0; i < c.records.size(); ++i) {
      STATUS s = write(c.records[i]);
      if (i < c.refusedAt) {
        ASSERT_EQ(s, NOERROR) << c.message << " at " << i;
        before = nodes().size();
      } else if (i == c.refusedAt) {
        EXPECT_EQ(s, STS_RECORD_REFUSED) << c.message;
        EXPECT_EQ(writer->errorCode, ERRC_RECORD_REFUSED);
        EXPECT_EQ(nodes().size(), before) << "refused record must not be appended";
        ASSERT_FALSE(echo.messages().empty());
        EXPECT_EQ(echo.messages().back(), std::string(c.message) + "|6");
        break;
      }
    }
  }
}

TEST_F(RecordWriterTest, FileHotspotsDoNotNest) {
  EchoCapture echo;
  Bytes hotspot = wordRecord(0xFFA9, 20);
  put16(hotspot, 4, 4);
  ASSERT_EQ(write(hotspot), NOERROR);
  EXPECT_EQ(write(hotspot), STS_RECORD_REFUSED);
  EXPECT_EQ(echo.messages().back(), "TARNO: Non-nestable file hotspot.  Operation failed!|6");
  ASSERT_EQ(write(byteRecord(0xAA, 4)), NOERROR);
  EXPECT_EQ(write(hotspot), NOERROR);
}

TEST_F(RecordWriterTest, TableNestingStopsAtNine) {
  EchoCapture echo;
  for (int level = 1; level <= 9; ++level) {
    ASSERT_EQ(write(tableBegin(0, level > 1)), NOERROR) << level;
    ASSERT_EQ(write(tableCell(0, 0, 0, 1440, level > 1)), NOERROR) << level;
  }
  EXPECT_EQ(writer->tableLevel, 9);
  size_t before = nodes().size();
  EXPECT_EQ(write(tableBegin(0, true)), STS_RECORD_REFUSED);
  EXPECT_EQ(writer->tableLevel, 9);
  EXPECT_EQ(nodes().size(), before);
  for (int level = 9; level >= 1; --level) ASSERT_EQ(write(tableEnd(level > 1)), NOERROR) << level;
  EXPECT_EQ(writer->tableLevel, 0);
}

TEST_F(RecordWriterTest, CellsRenumberedAndColumnsBeyondSlotsSafe) {
  ASSERT_EQ(write(tableBegin(100)), NOERROR);
  ASSERT_EQ(write(tableCell(7, 0, 1440, 2880)), NOERROR);  // first cell: row 0
  ASSERT_EQ(write(tableCell(7, 1)), NOERROR);
  ASSERT_EQ(write(tableCell(3, 0)), NOERROR);  // column 0 starts a new row
  ASSERT_EQ(write(tableCell(3, 200)), NOERROR);  // beyond the column slots: no slot, no overrun
  ASSERT_EQ(write(tableEnd()), NOERROR);
  auto n = nodes();
  ASSERT_EQ(n.size(), 6u);
  EXPECT_EQ(n[1]->data[2], 0);
  EXPECT_EQ(n[2]->data[2], 0);
  EXPECT_EQ(n[3]->data[2], 1);
  EXPECT_EQ(n[4]->data[2], 1);
  EXPECT_EQ(n[0]->data[1], 14);
  EXPECT_EQ(n[1]->data[1], 18);
}

TEST_F(RecordWriterTest, ParagraphIdsAndReferences) {
  ASSERT_EQ(write(pabDefinition(7)), NOERROR);
  ASSERT_EQ(write(pabDefinition(0)), NOERROR);
  writer->pendingParagraphId = 12;
  ASSERT_EQ(write(pabDefinition(0)), NOERROR);
  EXPECT_EQ(writer->pendingParagraphId, 0);
  ASSERT_EQ(write(pabReference(3)), NOERROR);
  ASSERT_EQ(write(pabReference(5)), NOERROR);  // merged into the one before
  auto n = nodes();
  ASSERT_EQ(n.size(), 4u);
  EXPECT_EQ(get16(n[0]->data + 4), 7);
  EXPECT_EQ(get16(n[1]->data + 4), 8);
  EXPECT_EQ(get16(n[2]->data + 4), 12);
  EXPECT_EQ(n[3]->signature, 0x83);
  EXPECT_EQ(get16(n[3]->data + 2), 5);
}

TEST_F(RecordWriterTest, MarginsFollowTheCell) {
  ASSERT_EQ(write(tableBegin(100)), NOERROR);
  ASSERT_EQ(write(tableCell(0, 0, 1440, 4000)), NOERROR);
  ASSERT_EQ(write(pabDefinition(0)), NOERROR);
  auto n = nodes();
  recnode_info* pab = n.back();
  EXPECT_EQ(get16(pab->data + 14), 1540);
  EXPECT_EQ(get16(pab->data + 18), 1540);
  EXPECT_EQ(get16(pab->data + 16), 0);  // right margin 0 stays below the cell width
  EXPECT_EQ(get16(pab->data + 62) & 0x0184, 0x0184);
}

TEST_F(RecordWriterTest, SavedDefinitionComesBackBeforeItsReference) {
  Bytes saved = pabDefinition(4);
  auto* copy = static_cast<uint8_t*>(std::malloc(saved.size()));
  std::memcpy(copy, saved.data(), saved.size());
  session->WorkState->SavedPabs.entries[0] = copy;
  session->WorkState->SavedPabs.count = 1;
  ASSERT_EQ(write(pabReference(4)), NOERROR);
  auto n = nodes();
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0]->signature, 0xFF82);
  EXPECT_EQ(get16(n[0]->data + 4), 4);
  EXPECT_EQ(n[1]->signature, 0x83);
  EXPECT_EQ(session->WorkState->SavedPabs.count, 0u);
}

TEST_F(RecordWriterTest, EmptyTextRunsAndAutoMerge) {
  EXPECT_EQ(item->AutoMergeText, 1);
  ASSERT_EQ(WriteTextRun("", 0, nullptr, writer.get()), NOERROR);
  ASSERT_EQ(WriteTextRun("", 0, nullptr, writer.get()), NOERROR);  // dropped
  ASSERT_EQ(WriteTextRun("abc", 3, nullptr, writer.get()), NOERROR);
  ASSERT_EQ(WriteTextRun("", 0, nullptr, writer.get()), NOERROR);  // kept after text
  EXPECT_EQ(nodes().size(), 3u);
  EXPECT_EQ(item->AutoMergeText, 0);
  const uint8_t expected[11] = {0x85, 0xFF, 11, 0, 1, 0, 0, 10, 'a', 'b', 'c'};
  EXPECT_EQ(std::memcmp(nodes()[1]->data, expected, 11), 0);
  EXPECT_EQ(nodes()[1]->data[11], 0);  // odd length padded
}

TEST_F(RecordWriterTest, LargeParagraphRecordsDropped) {
  ASSERT_EQ(write(wordRecord(0xFF68, 10)), NOERROR);
  EXPECT_TRUE(nodes().empty());
}

TEST_F(RecordWriterTest, BuiltRecords) {
  ASSERT_EQ(WriteBeginRecord(1, 0x99, writer.get()), NOERROR);
  ASSERT_EQ(WriteEndRecord(1, 0x99, writer.get()), NOERROR);
  ASSERT_EQ(WriteColorRecord(0x9A, 0x00332211, 0, writer.get()), NOERROR);
  ASSERT_EQ(WriteHeaderScopeRecord(87, 2, 3, writer.get()), NOERROR);
  ASSERT_EQ(WriteTableLabelRecord(5, "Tab one", 7, writer.get()), NOERROR);
  auto n = nodes();
  ASSERT_EQ(n.size(), 5u);
  const uint8_t begin[6] = {0xDD, 6, 1, 0, 0x99, 0};
  EXPECT_EQ(std::memcmp(n[0]->data, begin, 6), 0);
  const uint8_t end[6] = {0xDE, 6, 1, 0, 0x99, 0};
  EXPECT_EQ(std::memcmp(n[1]->data, end, 6), 0);
  const uint8_t color[8] = {0x9A, 8, 1, 0, 0x11, 0x22, 0x33, 0};
  EXPECT_EQ(std::memcmp(n[2]->data, color, 8), 0);
  const uint8_t scope[18] = {87, 18, 2, 0, 0x83, 0, 0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
  EXPECT_EQ(std::memcmp(n[3]->data, scope, 18), 0);
  EXPECT_EQ(n[4]->length, 140u);
  EXPECT_STREQ(reinterpret_cast<const char*>(n[4]->data + 4), "Tab one");
  EXPECT_EQ(get16(n[4]->data + 138), 5);
}

TEST_F(RecordWriterTest, PendingBeginsBracketTheText) {
  // Held run: BEGIN(TEXT) TEXT END(TEXT)
  Bytes b = beginRecord(0, 0xFF85), t = textRecord("old"), e = endRecord(0, 0xFF85);
  recnode_info held[3] = {};
  Bytes* parts[3] = {&b, &t, &e};
  uint16_t sigs[3] = {0xDD, 0xFF85, 0xDE};
  for (int i = 0; i < 3; ++i) {
    held[i].signature = sigs[i];
    held[i].length = static_cast<uint32_t>(parts[i]->size());
    held[i].data = parts[i]->data();
    held[i].next = i < 2 ? &held[i + 1] : nullptr;
  }
  ASSERT_EQ(WriteTextWithPendingBegins("new", 3, nullptr, writer.get(), held), NOERROR);
  ASSERT_EQ(WriteRecordWithPendingBegins(writer.get(), held), NOERROR);
  auto n = nodes();
  ASSERT_EQ(n.size(), 6u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(n[1]->data + 8), 3), "new");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(n[4]->data + 8), 3), "old");
  EXPECT_EQ(n[2]->signature, 0xDE);
  EXPECT_EQ(writer->textState, 3);
}
TEST_F(RecordWriterTest, FailedStoreLeavesNoPartOfTheList) {
  DHANDLE db = 0, note = 0;
  ASSERT_EQ(HostDbCreate((dataDir() + "/w.nsf").c_str()), NOERROR);
  ASSERT_EQ(HostDbOpen((dataDir() + "/w.nsf").c_str(), &db), NOERROR);
  ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
  Bytes old = textRecord("old");
  ASSERT_EQ(HostItemAppend(note, 0, "Body", 4, 1, old.data(), static_cast<uint32_t>(old.size())), NOERROR);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(write(textRecord("a longer line of text " + std::to_string(i))), NOERROR);
  CloseOutputBuffer(writer.get());
  reclist_info* list = item->state->outputList;
  list->note = note;
  list->itemName = "Body";
  auto count = [&] {
    int n = 0;
    BLOCKID at{}, next{};
    uint16_t type = 0;
    BLOCKID value{};
    uint32_t length = 0;
    if (NSFItemInfo(note, "Body", 4, &at, &type, &value, &length) != NOERROR) return 0;
    for (n = 1; NSFItemInfoNext(note, at, "Body", 4, &next, &type, &value, &length) == NOERROR; ++n) at = next;
    return n;
  };
  host::failNth(host::Fault::ItemAppend, 2);  // the second piece fails
  EXPECT_EQ(WriteRecordListToItem(list), ERR_HOST_INJECTED);
  EXPECT_EQ(count(), 1);  // only the item that was there before
  ASSERT_EQ(WriteRecordListToItem(list), NOERROR);
  EXPECT_GE(count(), 4);
  HostNoteClose(note);
  HostDbClose(db);
}
// The list's nodes and their records lie in its arena: thousands of odd
// and even records over several arena blocks keep their bytes, padding
// and order, and the tail is still edited in place (a repeated reference).
TEST_F(RecordWriterTest, ArenaNodesKeepEveryRecord) {
  std::vector<Bytes> sent;
  for (int i = 0; i < 3000; ++i) {
    sent.push_back(textRecord(std::string(1 + i % 37, static_cast<char>('a' + i % 26))));
    ASSERT_EQ(write(sent.back()), NOERROR);
  }
  Bytes reference = byteRecord(0x83, 4);
  reference[2] = 5;
  ASSERT_EQ(write(reference), NOERROR);
  reference[2] = 9;
  ASSERT_EQ(write(reference), NOERROR);
  const std::vector<recnode_info*> all = nodes();
  ASSERT_EQ(all.size(), sent.size() + 1);
  for (size_t i = 0; i < sent.size(); ++i) {
    const recnode_info* n = all[i];
    ASSERT_EQ(Bytes(n->data, n->data + n->length), sent[i]) << i;
    EXPECT_EQ(n->sequence, i + 1);
    EXPECT_TRUE(n->flags & RECNODE_IN_ARENA);
    if (n->length & 1) { EXPECT_EQ(n->data[n->length], 0) << i; }
  }
  EXPECT_EQ(all.back()->data[2], 9);
}
// The replay's writes (WriteRecordCopy) make the list WriteRecord makes, in
// every rule a record meets: the same nodes, bytes and writer state, and a
// record passed over (an empty run after an empty run, a large paragraph, a
// reference merged into the one before) leaves no room taken in the arena.
TEST_F(RecordWriterTest, CopiesWriteAsWriteRecordDoes) {
  Bytes text = textRecord("abcd");
  const std::vector<Bytes> records = {
      pabDefinition(0), pabReference(0), pabReference(3), textRecord(""), textRecord(""), text,
      beginRecord(1, 0xFF85), text, endRecord(1, 0xFF85), largeParagraph(0), tableBegin(100),
      tableCell(0, 0, 1440, 4000), pabDefinition(0), pabReference(0), text, tableCell(0, 1, 5440, 4000),
      text, tableEnd(), hotspotBegin(11), text, hotspotEnd(), paragraph(), layerRecord(), textEffect()};
  struct Written {
    std::vector<std::pair<uint16_t, Bytes>> nodes;
    uint32_t arenaUsed = 0;
    uint16_t paragraphIds = 0;
    uint8_t textState = 0;
    int32_t tableLevel = 0;
  };
  auto run = [&](auto write) {
    TearDown();
    SetUp();
    item->state->skipLargeParagraphs = 1;
    for (const Bytes& r : records) {
      const uint16_t signature = r[1] == 0xFF ? get16(r.data()) : r[0];
      EXPECT_EQ(write(r.data(), signature, static_cast<uint32_t>(r.size()), writer.get()), NOERROR);
    }
    Written w;
    for (const recnode_info* n : nodes()) w.nodes.emplace_back(n->signature, Bytes(n->data, n->data + n->length));
    w.arenaUsed = item->state->outputList->arena->used;
    w.paragraphIds = writer->paragraphIdCounter;
    w.textState = writer->textState;
    w.tableLevel = writer->tableLevel;
    return w;
  };
  const Written plain = run(WriteRecord);
  const Written copied = run(WriteRecordCopy);
  ASSERT_EQ(copied.nodes.size(), plain.nodes.size());
  EXPECT_LT(plain.nodes.size(), records.size());  // some were passed over
  for (size_t i = 0; i < plain.nodes.size(); ++i) EXPECT_EQ(copied.nodes[i], plain.nodes[i]) << i;
  EXPECT_EQ(copied.arenaUsed, plain.arenaUsed);
  EXPECT_EQ(copied.paragraphIds, plain.paragraphIds);
  EXPECT_EQ(copied.textState, plain.textState);
  EXPECT_EQ(copied.tableLevel, plain.tableLevel);
}

// A list built record by record past several megabytes: its later blocks
// are whole large-page blocks, and every piece, small or larger than a
// block, keeps its bytes apart from every other.
TEST(RecordListArena, ALargeListTakesWholeLargePageBlocks) {
  reclist_info list{};
  std::vector<std::pair<uint8_t*, uint32_t>> pieces;
  for (uint32_t i = 0; i < 200000; ++i) {  // about 20 MB
    const uint32_t size = i == 100000 ? (3u << 20) : 1 + i % 200;  // past 8 MB: a piece larger than a block
    auto* p = static_cast<uint8_t*>(RecordListArenaAlloc(&list, size));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    std::memset(p, static_cast<int>(i & 0xFF), size);
    pieces.emplace_back(p, size);
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    const auto [p, size] = pieces[i];
    ASSERT_EQ(p[0], static_cast<uint8_t>(i & 0xFF)) << i;
    ASSERT_EQ(p[size - 1], static_cast<uint8_t>(i & 0xFF)) << i;
  }
  size_t large = 0;
  for (const recarena_info* b = list.arena; b; b = b->next)
    if (b->size + sizeof(recarena_info) == (2u << 20)) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % (2u << 20), 0u);
      EXPECT_LE(b->used, b->size);
      ++large;
    }
  EXPECT_GE(large, 2u);
  FreeRecordListContents(nullptr, &list);
  EXPECT_EQ(list.arena, nullptr);
}

// A writer made the way an alteration makes it (default-made, over memory
// a freed writer left dirty) reads its column slots as zero until written,
// and again once their table ends: nothing of an earlier writer, table or
// column shows through.
TEST_F(RecordWriterTest, ColumnSlotsStartClearInReusedMemory) {
  alignas(cdwriter_info) static unsigned char room[sizeof(cdwriter_info)];
  std::memset(room, 0xA5, sizeof room);
  asm volatile("" : : "r"(room) : "memory");  // the dirty bytes are really there
  auto* w = new (room) cdwriter_info;
  w->session = session.get();
  w->item = item;
  const uint8_t zero[kPabSlotSize] = {};
  for (int level : {0, 1, kMaxTableLevel})
    for (uint32_t column : {0u, 1u, 5u, static_cast<uint32_t>(kColumnSlots - 1)})
      EXPECT_EQ(std::memcmp(ColumnPab(w, level, column), zero, kPabSlotSize), 0) << level << " " << column;

  auto put = [&](const Bytes& r) {
    const uint16_t signature = r[1] == 0xFF ? get16(r.data()) : r[0];
    return WriteRecord(r.data(), signature, static_cast<uint32_t>(r.size()), w);
  };
  Bytes definition = pabDefinition(0);
  put16(definition, 10, 0x1234);
  // Three columns whose first row carries a definition, then a table of one
  // column without any.
  ASSERT_EQ(put(tableBegin(0)), NOERROR);
  for (uint8_t column = 0; column < 3; ++column) {
    ASSERT_EQ(put(tableCell(0, column, static_cast<uint16_t>(column * 1440), 1440)), NOERROR);
    ASSERT_EQ(put(definition), NOERROR);
  }
  EXPECT_EQ(get16(ColumnPab(w, 1, 2) + 10), 0x1234);
  EXPECT_EQ(get16(ColumnPab(w, 1, 2) + 14), 2880);
  ASSERT_EQ(put(tableEnd()), NOERROR);
  for (uint32_t column : {0u, 1u, 2u})
    EXPECT_EQ(std::memcmp(ColumnPab(w, 1, column), zero, kPabSlotSize), 0) << column;
  ASSERT_EQ(put(tableBegin(0)), NOERROR);
  ASSERT_EQ(put(tableCell(0, 0, 720, 1440)), NOERROR);
  const uint8_t* first = ColumnPab(w, 1, 0);
  EXPECT_EQ(get16(first + 14), 720);  // the cell's margins alone
  EXPECT_EQ(get16(first + 10), 0);
  EXPECT_EQ(std::memcmp(ColumnPab(w, 1, 2), zero, kPabSlotSize), 0);
  ASSERT_EQ(put(tableEnd()), NOERROR);
  w->~cdwriter_info();
}
}  // namespace
