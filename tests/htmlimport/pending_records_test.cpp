// The pending record list: appends at the tail and at an insert point, the
// records' bytes and padding, the text records and their counter, and the
// capture of the record writer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/record_writer.h"
#include "core/record_nodes.h"
#include "import_fixture.h"

namespace importtest {
namespace {

Bytes rec(uint8_t tag, size_t length = 4) {
  Bytes r(length, tag);
  r[0] = tag;
  return r;
}
STATUS append(htmlimport_info* im, const Bytes& r) {
  return AppendPendingRecord(r.data(), r[0], static_cast<uint32_t>(r.size()), im);
}
std::string tags(const htmlimport_info* im) {
  std::string out;
  for (const Bytes& r : pendingRecords(im)) out += static_cast<char>(r[0]);
  return out;
}

class PendingRecordsTest : public ImportTest {};

TEST_F(PendingRecordsTest, FirstAppendIsHeadTailAndLast) {
  htmlimport_info* im = context();
  ASSERT_EQ(append(im, rec('A')), NOERROR);
  EXPECT_EQ(im->PendingHead, im->PendingTail);
  EXPECT_EQ(im->PendingLast, im->PendingHead);
  EXPECT_EQ(im->PendingInsert, nullptr);
  // The record lies in the import's blocks, its bytes right behind it.
  EXPECT_EQ(im->PendingHead->flags, 0);
  EXPECT_EQ(im->PendingHead->data(), reinterpret_cast<uint8_t*>(im->PendingHead + 1));
}

// Appends at an insert point in the middle keep their order and leave the
// insert point on the last; with the insert point cleared the next append
// still goes to the true end.
TEST_F(PendingRecordsTest, InsertPointKeepsOrderAndTailCatchesUp) {
  htmlimport_info* im = context();
  for (char t : std::string("XYZ")) append(im, rec(static_cast<uint8_t>(t)));
  im->PendingInsert = im->PendingHead;  // after X
  for (char t : std::string("ABC")) append(im, rec(static_cast<uint8_t>(t)));
  EXPECT_EQ(tags(im), "XABCYZ");
  EXPECT_EQ(im->PendingInsert->data()[0], 'C');
  EXPECT_EQ(im->PendingLast->data()[0], 'C');
  im->PendingInsert = im->PendingHead->next()->next()->next();  // after C, before Y
  append(im, rec('D'));
  im->PendingInsert = nullptr;
  append(im, rec('E'));
  EXPECT_EQ(tags(im), "XABCDYZE");
  EXPECT_EQ(im->PendingTail->data()[0], 'E');
  // The previous links are the reverse.
  std::string back;
  for (pendrec_info* n = im->PendingTail; n; n = n->prev()) back += static_cast<char>(n->data()[0]);
  EXPECT_EQ(back, "EZYDCBAX");
}

// An insert point set into a list whose tail is unknown makes the head the
// first node again.
TEST_F(PendingRecordsTest, InsertIntoListWithoutTailFindsHead) {
  htmlimport_info* im = context();
  append(im, rec('X'));
  append(im, rec('Y'));
  pendrec_info* x = im->PendingHead;
  im->PendingTail = nullptr;
  im->PendingHead = nullptr;
  im->PendingInsert = x;
  append(im, rec('A'));
  EXPECT_EQ(im->PendingHead, x);
  EXPECT_EQ(tags(im), "XAY");
}

TEST_F(PendingRecordsTest, OddRecordKeepsLengthAndZeroPadding) {
  htmlimport_info* im = context();
  Bytes nine(9, 0xAB);
  ASSERT_EQ(AppendPendingRecord(nine.data(), 0x00F0, 9, im), NOERROR);
  pendrec_info* n = im->PendingHead;
  EXPECT_EQ(n->length, 9u);
  EXPECT_EQ(n->signature, 0x00F0);
  EXPECT_EQ(n->data()[8], 0xAB);
  EXPECT_EQ(n->data()[9], 0);
}

TEST_F(PendingRecordsTest, TextRecordsAndTheirCounter) {
  htmlimport_info* im = context();
  ASSERT_EQ(AppendTextRecord("", 0, nullptr, im), NOERROR);
  EXPECT_EQ(pendingRecords(im)[0], (Bytes{0x85, 0xFF, 8, 0, 1, 0, 0, 12}));
  EXPECT_EQ(im->TextSinceParagraph, 20);

  im->RightToLeft = 1;
  const uint8_t header[8] = {0, 0, 0, 0, 4, 1, 2, 18};
  const std::string hundred(100, 'w');
  ASSERT_EQ(AppendTextRecord(hundred.data(), 100, header, im), NOERROR);
  EXPECT_EQ(im->TextSinceParagraph, 140);
  const Bytes bidi = pendingRecords(im)[1];
  ASSERT_EQ(bidi.size(), 108u);
  EXPECT_EQ(Bytes(bidi.begin(), bidi.begin() + 8), (Bytes{0xE4, 0xFF, 108, 0, 4, 1, 2, 18}));
  EXPECT_EQ(im->PendingTail->signature, SIG_CD_BIDI_TEXT);

  recnode_info* odd = NewTextRecordNode("abc", 3, nullptr, false);
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->length, 11u);
  EXPECT_EQ(odd->data[11], 0);
  EXPECT_EQ(odd->sequence, 1u);
  ReleaseRecordNode(odd);
}

TEST_F(PendingRecordsTest, BeginAndEndBrackets) {
  htmlimport_info* im = context();
  ASSERT_EQ(AppendBeginRecord(SIG_CD_TEXT, 0, im), NOERROR);
  ASSERT_EQ(AppendEndRecord(0x0099, 1, im), NOERROR);
  EXPECT_EQ(pendingRecords(im), (std::vector<Bytes>{{0xDD, 6, 0, 0, 0x85, 0xFF}, {0xDE, 6, 1, 0, 0x99, 0}}));
  EXPECT_EQ(im->PendingHead->signature, SIG_CD_BEGIN);
}

// While the import is the capture target the writer only hands records on
// (with the length given); cleared, it writes into the item again.
TEST_F(PendingRecordsTest, WriterCapturesForTheImport) {
  htmlimport_info* im = context();
  SetImportCapture(&ctx_->writer, im);
  const uint8_t paragraph[3] = {0x81, 2, 7};
  ASSERT_EQ(WriteRecord(paragraph, SIG_CD_PARAGRAPH, 3, &ctx_->writer), NOERROR);
  EXPECT_EQ(pendingRecords(im), (std::vector<Bytes>{{0x81, 2, 7}}));
  EXPECT_TRUE(written().empty());
  SetImportCapture(&ctx_->writer, nullptr);
  ASSERT_EQ(WriteRecord(paragraph, SIG_CD_PARAGRAPH, 2, &ctx_->writer), NOERROR);
  EXPECT_EQ(written().size(), 1u);
  EXPECT_EQ(pendingRecords(im).size(), 1u);
}

// The records span several blocks; a record taken out on the way and one
// grown onto the heap go with the rest (the sanitizer sees any leak or
// second free), and a record too large for a block keeps its bytes.
TEST_F(PendingRecordsTest, BlocksKeepRecordsAndFreeWhatRecordsOwn) {
  htmlimport_info* im = context();
  std::vector<Bytes> sent;
  for (int i = 0; i < 30000; ++i) {
    Bytes r(3 + i % 61, static_cast<uint8_t>(i));
    r[0] = static_cast<uint8_t>('a' + i % 26);
    if (i == 20000) r.assign(300001, 'L');
    sent.push_back(r);
    ASSERT_EQ(AppendPendingRecord(r.data(), r[0], static_cast<uint32_t>(r.size()), im), NOERROR);
  }
  ASSERT_NE(im->PendingStore, nullptr);
  EXPECT_GE(im->PendingStore->count, 4u);
  EXPECT_EQ(pendingRecords(im), sent);
  for (pendrec_info* n = FirstPendingRecord(im); n; n = n->next())
    if (n->length & 1) {
      ASSERT_EQ(n->data()[n->length], 0);
    }

  pendrec_info* second = FirstPendingRecord(im)->next();
  RemovePendingRecord(im, second);
  sent.erase(sent.begin() + 1);
  pendrec_info* grown = FirstPendingRecord(im)->next();
  ASSERT_TRUE(GrowPendingRecord(grown, 200));
  EXPECT_EQ(grown->flags, PENDREC_OUT_OF_LINE);
  grown->data()[0] = 'G';
  Bytes copy = sent[1];
  copy.resize(200, 0);
  copy[0] = 'G';
  sent[1] = copy;
  EXPECT_EQ(pendingRecords(im), sent);

  FreePendingRecords(im);
  EXPECT_EQ(FirstPendingRecord(im), nullptr);
  EXPECT_EQ(im->PendingStore, nullptr);
  // The import goes on with fresh blocks.
  ASSERT_EQ(AppendTextRecord("x", 1, nullptr, im), NOERROR);
  EXPECT_EQ(pendingRecords(im), (std::vector<Bytes>{{0x85, 0xFF, 9, 0, 1, 0, 0, 12, 'x'}}));
}

// A record whose room cannot hold a heap copy's address is not grown.
TEST_F(PendingRecordsTest, SmallRecordIsNotGrown) {
  htmlimport_info* im = context();
  const uint8_t paragraph[2] = {0x81, 2};
  ASSERT_EQ(AppendPendingRecord(paragraph, SIG_CD_PARAGRAPH, 2, im), NOERROR);
  EXPECT_FALSE(GrowPendingRecord(im->PendingHead, 40));
  EXPECT_EQ(pendingRecords(im), (std::vector<Bytes>{{0x81, 2}}));
}

// The replay writes every pending record as the writer would write a copy
// (a reference repeated edits the one before, a table record is cut to its
// fixed length, a record grown onto the heap keeps its bytes) and leaves
// the import nothing.
TEST_F(PendingRecordsTest, ReplayWritesEveryPendingRecord) {
  htmlimport_info* im = context();
  const uint8_t first[4] = {0x83, 4, 3, 0}, second[4] = {0x83, 4, 7, 0};
  ASSERT_EQ(AppendPendingRecord(first, SIG_CD_PABREFERENCE, 4, im), NOERROR);
  ASSERT_EQ(AppendPendingRecord(second, SIG_CD_PABREFERENCE, 4, im), NOERROR);
  ASSERT_EQ(AppendTextRecord("odd", 3, nullptr, im), NOERROR);
  Bytes begin(20, 0);
  begin[0] = 0xA3;
  begin[1] = 20;
  begin[8] = 40;
  ASSERT_EQ(AppendPendingRecord(begin.data(), 0xA3, 20, im), NOERROR);
  Bytes cell(18, 0);
  cell[0] = 0xA4;
  cell[1] = 18;
  ASSERT_EQ(AppendPendingRecord(cell.data(), 0xA4, 18, im), NOERROR);
  ASSERT_EQ(AppendTextRecord("in cell", 7, nullptr, im), NOERROR);
  pendrec_info* grown = im->PendingTail;
  ASSERT_TRUE(GrowPendingRecord(grown, 16));
  grown->data()[2] = 16;
  std::memcpy(grown->data() + 8, "in cell!", 8);
  const uint8_t end[4] = {0xA5, 4, 0, 0};
  ASSERT_EQ(AppendPendingRecord(end, 0xA5, 4, im), NOERROR);

  ASSERT_EQ(ReplayPendingRecords(im, &ctx_->writer), NOERROR);
  EXPECT_EQ(FirstPendingRecord(im), nullptr);
  EXPECT_EQ(im->PendingStore, nullptr);
  const std::vector<Bytes> out = written();
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0], (Bytes{0x83, 4, 7, 0}));
  EXPECT_EQ(out[1], (Bytes{0x85, 0xFF, 11, 0, 1, 0, 0, 12, 'o', 'd', 'd', 0}));
  EXPECT_EQ(out[2].size(), 14u);  // TABLEBEGIN cut to its fixed length
  EXPECT_EQ(out[2][1], 14);
  EXPECT_EQ(out[3].size(), 18u);
  EXPECT_EQ(std::string(out[4].begin() + 8, out[4].end()), "in cell!");
  EXPECT_EQ(out[5], (Bytes{0xA5, 4, 0, 0}));
  // Further writes go on after the replayed records.
  const uint8_t paragraph[2] = {0x81, 2};
  ASSERT_EQ(WriteRecord(paragraph, SIG_CD_PARAGRAPH, 2, &ctx_->writer), NOERROR);
  EXPECT_EQ(written().size(), 7u);
}

// What a writer made of a run of records: the list as stored, its node
// marks and numbers, the status and the writer's state after it.
struct Outcome {
  std::vector<Bytes> records;
  std::vector<uint32_t> sequences;
  std::vector<uint16_t> marks;
  STATUS status = NOERROR;
  std::vector<int> state;
  bool operator==(const Outcome&) const = default;
};

Outcome outcomeOf(const cdwriter_info& w, STATUS status) {
  Outcome o;
  o.status = status;
  if (reclist_info* list = w.item->state->outputList)
    for (recnode_info* n = list->head; n; n = n->next) {
      o.records.emplace_back(n->data, n->data + n->length);
      o.sequences.push_back(n->sequence);
      o.marks.push_back(static_cast<uint16_t>(n->flags & (RECNODE_WRITTEN | RECNODE_KEEP)));
    }
  o.state = {w.textState,  w.insideTextBrackets, w.inLink,          w.inFileHotspot, w.inPopup,
             w.tableLevel, w.paragraphIdCounter, w.errorCode,       static_cast<int>(w.writeOffset),
             w.hotspotParagraphId, w.item->state->pendingParagraph, w.item->AutoMergeText};
  return o;
}

uint16_t signatureOf(const Bytes& r) { return r[1] == 0xFF ? get16(r.data()) : r[0]; }

Bytes pabDefinition(uint16_t id) {
  Bytes r(66, 0);
  r[0] = 0x82;
  r[1] = 0xFF;
  r[2] = 66;
  r[4] = static_cast<uint8_t>(id);
  return r;
}
Bytes wordRecord(uint16_t signature, size_t length, uint16_t word4 = 0) {
  Bytes r(length, 0);
  r[0] = static_cast<uint8_t>(signature);
  r[1] = static_cast<uint8_t>(signature >> 8);
  if (signature >> 8 == 0xFF)
    r[2] = static_cast<uint8_t>(length);
  else
    r[1] = static_cast<uint8_t>(length);
  if (length >= 6) {
    r[4] = static_cast<uint8_t>(word4);
    r[5] = static_cast<uint8_t>(word4 >> 8);
  }
  return r;
}

// For every kind of record, and for runs a refusal stops, the list, its
// numbers and marks, the status and the writer's state come out of the
// replay the same as from writing a copy of each record in turn.
TEST_F(PendingRecordsTest, ReplayEndsAsWritingCopiesWould) {
  const Bytes text = wordRecord(SIG_CD_TEXT, 11), empty = wordRecord(SIG_CD_TEXT, 8);
  const Bytes textBegin = wordRecord(SIG_CD_BEGIN, 6, SIG_CD_TEXT), textEnd = wordRecord(SIG_CD_END, 6, SIG_CD_TEXT);
  const Bytes otherBegin = wordRecord(SIG_CD_BEGIN, 6, 0x00A3), reference = {0x83, 4, 0, 0};
  const Bytes link = wordRecord(SIG_CD_HOTSPOTBEGIN, 10, 11), file = wordRecord(SIG_CD_HOTSPOTBEGIN, 10, 4);
  const Bytes linkEnd = {0xAA, 0, 6, 0, 0, 0}, paragraph = {0x81, 2}, odd = {0x81, 3, 7};
  Bytes table(20, 0), cell(18, 0), tableEnd = {0xA5, 4, 0, 0};
  table[0] = 0xA3;
  table[1] = 20;
  cell[0] = 0xA4;
  cell[1] = 18;
  struct Case {
    std::string name;
    std::vector<Bytes> records;
    bool mark = false;
    bool image = false;
  };
  std::vector<Case> cases = {
      {"text and its brackets",
       {reference, text, empty, empty, textBegin, text, textEnd, otherBegin, empty, textBegin, empty, textEnd}},
      {"definitions and references",
       {pabDefinition(0), reference, reference, pabDefinition(9), reference, paragraph, odd, text}},
      {"links", {link, text, linkEnd, paragraph, link, empty, linkEnd}},
      {"marked", {reference, text, link, text, linkEnd}, true},
      {"picture data", {pabDefinition(0), reference, text, textBegin, empty, textEnd, paragraph}, false, true},
      {"table", {reference, table, cell, pabDefinition(0), reference, text, cell, text, tableEnd, text}},
      {"text before the first cell", {text, table, text, cell, text}},
      {"file hotspots do not nest", {file, text, file, text, linkEnd}},
      {"a record too long", {text, wordRecord(0x0081, 70000), text}},
  };
  // The replay hands the writer its records many at a time: a refusal well
  // past the first of them still stops the run where the writer does.
  Case many{"a refusal after many records", {reference}};
  for (int i = 0; i < 150; ++i) many.records.push_back(i % 3 ? text : empty);
  for (const Bytes& r : {table, text, cell, text}) many.records.push_back(r);
  cases.push_back(many);
  // Every signature of both forms, so that the replay's table of record
  // kinds cannot fall out of step with the writer's rules.
  for (uint16_t high : {0x00, 0xFF})
    for (uint16_t low = 0; low < 256; ++low) {
      const uint16_t signature = static_cast<uint16_t>(high << 8 | low);
      cases.push_back({"signature " + std::to_string(signature), {reference, wordRecord(signature, 12), text}});
    }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome expected, replayed;
    for (bool replay : {false, true}) {
      QuelmRTItem item(session_.get());
      item.state->imageData = c.image;
      cdwriter_info w{};
      w.session = session_.get();
      w.item = &item;
      session_->WorkState->MarkWrittenRecords = c.mark;
      STATUS status = NOERROR;
      if (replay) {
        htmlimport_info* im = context();
        for (const Bytes& r : c.records)
          ASSERT_EQ(AppendPendingRecord(r.data(), signatureOf(r), static_cast<uint32_t>(r.size()), im), NOERROR);
        status = ReplayPendingRecords(im, &w);
        EXPECT_EQ(FirstPendingRecord(im), nullptr);
        replayed = outcomeOf(w, status);
      } else {
        for (const Bytes& r : c.records) {
          Bytes padded = r;  // the list pads an odd record with a zero byte
          if (padded.size() & 1) padded.push_back(0);
          status = WriteRecord(padded.data(), signatureOf(r), static_cast<uint32_t>(padded.size()), &w);
          if (status != NOERROR) break;
        }
        expected = outcomeOf(w, status);
      }
      session_->WorkState->MarkWrittenRecords = 0;
    }
    EXPECT_EQ(replayed, expected);
  }
}

}  // namespace
}  // namespace importtest
