/*
 * Exercises the conversion of signature-tagged records between the stored and native layouts, the
 * table of record forms behind it, and the rewriting of lengths in record headers. Helpers build a
 * record whose header matches its real size, and the fixture's round-trip check sends it through
 * the item in both directions and expects identical bytes. The length is passed by pointer and
 * must come back correct after success and untouched after a refusal. The item owns the memory it
 * returns and reuses it, so a result has to be copied before the next conversion.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/record_forms.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/tracked_alloc.h"
#include "host/host_canonical.h"
#include "support/host_fixture.h"

using testsupport::HostFixture;

namespace {
// A record of the given signature and length: the header as stored, then
// bytes 0x10, 0x11, ... so that any shift or cut shows.
std::vector<uint8_t> makeRecord(uint16_t signature, uint32_t length) {
  std::vector<uint8_t> r(length);
  for (uint32_t i = 0; i < length; ++i) r[i] = static_cast<uint8_t>(0x10 + i);
  r[0] = static_cast<uint8_t>(signature & 0xFF);
  // The signature's high byte picks the header form. With 0xFF, a 16-bit length sits at offset 2;
  // otherwise byte 1 holds the length, or, above 255, a zero there is followed by four length
  // bytes. So 300 (0x12C) gives 00 2C 01 00 00 from offset 1. The caller must pass a length that
  // covers the header: 4, 2 or 6 bytes respectively.
  if ((signature & 0xFF00) == 0xFF00) {
    r[1] = 0xFF;
    r[2] = static_cast<uint8_t>(length);
    r[3] = static_cast<uint8_t>(length >> 8);
  } else if (length > 255) {
    r[1] = 0;
    for (int i = 0; i < 4; ++i) r[2 + i] = static_cast<uint8_t>(length >> (8 * i));
  } else {
    r[1] = static_cast<uint8_t>(length);
  }
  return r;
}

void put16(std::vector<uint8_t>& r, size_t at, uint16_t v) {
  r[at] = static_cast<uint8_t>(v);
  r[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A resource link: flags, kind, text length, two hints, then its data.
std::vector<uint8_t> resourceLink(uint16_t signature, uint32_t flags, uint16_t kind, uint16_t textLength,
                                  uint16_t serverHint, uint16_t fileHint, uint32_t dataBytes) {
  // The text length is not added to the size, so a caller can declare more text than the data
  // holds. With hints of 3 and 4 and 5 data bytes the record has 38 bytes, and the data starts at
  // offset 33.
  std::vector<uint8_t> r = makeRecord(signature, 26 + serverHint + fileHint + dataBytes);
  // The flags start at offset 4, so this layout needs a header of at most four bytes. Bytes 10-11
  // and 18-25 keep the fill pattern.
  for (int i = 0; i < 4; ++i) r[4 + i] = static_cast<uint8_t>(flags >> (8 * i));
  put16(r, 8, kind);
  put16(r, 12, textLength);
  put16(r, 14, serverHint);
  put16(r, 16, fileHint);
  return r;
}

// Counts blocks whether or not they are free, so tests compare the count with an earlier one
// instead of expecting a fixed number.
size_t blockCount(LSXLsiSession& s) {
  size_t n = 0;
  for (TrackedBlock* b = s.WorkState->BlockList; b; b = b->next) ++n;
  return n;
}

class RecordFormsTest : public HostFixture {
 protected:
  LSXLsiSession session;
  QuelmRTItem* item = nullptr;
  void SetUp() override {
    HostFixture::SetUp();
    // Created on the heap so that a test can destroy the item early and look at what it leaves
    // behind. The session is a fixture member and therefore outlives it.
    item = new QuelmRTItem(&session);
  }
  void TearDown() override {
    delete item;
    HostFixture::TearDown();
  }

  // Converts both ways and checks that the record comes back as it was
  // (the stored and native layouts agree on this platform).
  void expectRoundTrip(const std::vector<uint8_t>& rec, uint16_t signature) {
    uint32_t length = static_cast<uint32_t>(rec.size());
    auto* native = static_cast<uint8_t*>(item->ConvertFromCanonicalData(rec.data(), signature, &length));
    ASSERT_NE(native, nullptr) << std::hex << signature << " " << std::dec << rec.size();
    ASSERT_EQ(length, rec.size());
    // The native bytes lie in the item's reusable buffer, so the way back reads from a copy that
    // the second conversion cannot overwrite.
    std::vector<uint8_t> copy(native, native + length);
    EXPECT_EQ(copy, rec);
    auto* canonical = static_cast<uint8_t*>(item->ConvertToCanonicalData(copy.data(), signature, &length));
    ASSERT_NE(canonical, nullptr);
    ASSERT_EQ(length, rec.size());
    EXPECT_EQ(std::vector<uint8_t>(canonical, canonical + length), rec);
  }
};
}  // namespace

TEST_F(RecordFormsTest, TableSizesAgreeWithTheHost) {
  size_t opaque = 0;
  for (size_t i = 0; i < RecordFormCount(); ++i) {
    const recordform_info& row = RecordFormAt(i);
    // A row that the lookup does not return is opaque: its length comes back as given, here 77.
    if (!FindRecordForm(row.signature)) {
      ++opaque;
      EXPECT_EQ(item->CanonicalLength(row.signature, 77), 77);
      EXPECT_EQ(item->NonCanonicalLength(row.signature, 77), 77);
      continue;
    }
    EXPECT_EQ(HostCanonicalSize(row.structure), row.nativeSize) << std::hex << row.signature;
    EXPECT_EQ(item->CanonicalLength(row.signature, 500), row.nativeSize);
    EXPECT_EQ(item->NonCanonicalLength(row.signature, 500), row.nativeSize);
  }
  EXPECT_EQ(RecordFormCount(), 147u);
  EXPECT_EQ(opaque, 2u);  // 0xFF87 and 0xFF88
  EXPECT_EQ(FindRecordForm(0xFF87), nullptr);
  EXPECT_EQ(FindRecordForm(0xFF88), nullptr);

  struct Case {
    uint16_t signature, structure, native;
  } cases[] = {{SIG_CD_PABDEFINITION, 110, 70}, {SIG_CD_HEADER, 117, 43},     {SIG_CD_STYLENAME, 188, 44},
               {SIG_CD_TEXT, 113, 8},            {SIG_CD_BIDI_TEXT, 113, 8},   {SIG_CD_GRAPHIC, 166, 28},
               {SIG_CD_NESTEDTABLEEND, 178, 6},  {SIG_CD_TABLELABEL, 583, 140}, {SIG_CD_RESOURCE, 631, 26},
               {SIG_CD_OLE_INFO, 379, 48}};
  // The loop above compares a row's size only with the host's size for that same row's structure,
  // so a row naming the wrong structure could still pass. These cases pin both numbers.
  for (const Case& c : cases) {
    const recordform_info* f = FindRecordForm(c.signature);
    ASSERT_NE(f, nullptr) << std::hex << c.signature;
    EXPECT_EQ(f->structure, c.structure);
    EXPECT_EQ(f->nativeSize, c.native);
  }
}

TEST_F(RecordFormsTest, UnknownSignaturesPassThroughUnchanged) {
  // The first two differ in header form (0xFF and zero high byte); the last two have table rows
  // but no usable form.
  for (uint16_t signature : {uint16_t{0xFF40}, uint16_t{0x0042}, uint16_t{0xFF87}, uint16_t{0xFF88}}) {
    EXPECT_EQ(item->CanonicalLength(signature, 33), 33);
    EXPECT_EQ(item->NonCanonicalLength(signature, 33), 33);
    std::vector<uint8_t> rec = makeRecord(signature, 33);
    expectRoundTrip(rec, signature);
  }
}

TEST_F(RecordFormsTest, FixedPartsAndTails) {
  // Paragraph definitions: fixed part only, with the six words, with one or
  // both further values, and lengths between.
  for (uint32_t length : {70u, 75u, 82u, 84u, 86u, 90u, 96u})
    expectRoundTrip(makeRecord(SIG_CD_PABDEFINITION, length), SIG_CD_PABDEFINITION);
  // The fixed part is 44 bytes, so 45 leaves a tail of a single byte, too short even for a 16-bit
  // value.
  for (uint32_t length : {44u, 45u, 46u, 60u}) expectRoundTrip(makeRecord(SIG_CD_STYLENAME, length), SIG_CD_STYLENAME);
  expectRoundTrip(makeRecord(SIG_CD_TEXT, 8), SIG_CD_TEXT);
  expectRoundTrip(makeRecord(SIG_CD_TEXT, 41), SIG_CD_TEXT);
  expectRoundTrip(makeRecord(SIG_CD_PARAGRAPH, 2), SIG_CD_PARAGRAPH);
  expectRoundTrip(makeRecord(SIG_CD_HEADER, 43), SIG_CD_HEADER);
  expectRoundTrip(makeRecord(SIG_CD_GRAPHIC, 300), SIG_CD_GRAPHIC);  // a 32-bit length

  // Resource links by kind.
  struct Case {
    uint32_t flags;
    uint16_t kind, textLength, serverHint, fileHint;
    uint32_t dataBytes;
  } cases[] = {
      {0, 1, 5, 3, 4, 5},      // text after the hints
      {0, 2, 6, 0, 2, 8},      // a 16-bit index, then the text
      {2, 2, 6, 1, 0, 46},     // a 40-byte note link, then the text
      {0, 3, 4, 0, 0, 12},     // a time stamp, then the text
      {0, 4, 9, 2, 2, 7},      // nothing after the hints; the rest is copied
      {0, 5, 3, 0, 0, 3},
      {0, 9, 3, 0, 0, 6},      // another kind: nothing
  };
  for (uint16_t signature :
       {SIG_CD_RESOURCE, SIG_CD_LINK_DATA, SIG_CD_BORDER_IMAGE_REF, SIG_CD_REC_FF71, SIG_CD_REC_FF78})
    for (const Case& c : cases)
      expectRoundTrip(resourceLink(signature, c.flags, c.kind, c.textLength, c.serverHint, c.fileHint, c.dataBytes),
                      signature);
}

TEST_F(RecordFormsTest, DamagedRecordsAreRefused) {
  uint32_t length;
  // A hint or a text running past the record.
  std::vector<uint8_t> rec = resourceLink(SIG_CD_RESOURCE, 0, 1, 50, 3, 4, 5);
  // The text would need 26 + 3 + 4 + 50 = 83 bytes, but the record has 38.
  length = static_cast<uint32_t>(rec.size());
  EXPECT_EQ(item->ConvertFromCanonicalData(rec.data(), SIG_CD_RESOURCE, &length), nullptr);
  EXPECT_EQ(item->ConvertToCanonicalData(rec.data(), SIG_CD_RESOURCE, &length), nullptr);
  EXPECT_EQ(length, rec.size());
  // A note link that does not fit.
  rec = resourceLink(SIG_CD_RESOURCE, 2, 2, 0, 0, 0, 20);
  // Hints and text are empty here, so only the 40-byte link can overrun the 20 data bytes.
  length = static_cast<uint32_t>(rec.size());
  EXPECT_EQ(item->ConvertFromCanonicalData(rec.data(), SIG_CD_RESOURCE, &length), nullptr);
  // Shorter than its own fixed part.
  rec = makeRecord(SIG_CD_PABDEFINITION, 40);
  length = 40;
  EXPECT_EQ(item->ConvertFromCanonicalData(rec.data(), SIG_CD_PABDEFINITION, &length), nullptr);
  EXPECT_EQ(item->ConvertToCanonicalData(rec.data(), SIG_CD_PABDEFINITION, &length), nullptr);
  EXPECT_EQ(length, 40u);
  EXPECT_EQ(item->ConvertFromCanonicalData(rec.data(), SIG_CD_PABDEFINITION, nullptr), nullptr);
}

TEST_F(RecordFormsTest, LengthLimit) {
  std::vector<uint8_t> rec = makeRecord(SIG_CD_GRAPHIC, kMaxConvertedRecord);
  expectRoundTrip(rec, SIG_CD_GRAPHIC);
  std::vector<uint8_t> over = makeRecord(SIG_CD_GRAPHIC, kMaxConvertedRecord + 1);
  uint32_t length = kMaxConvertedRecord + 1;
  EXPECT_EQ(item->ConvertFromCanonicalData(over.data(), SIG_CD_GRAPHIC, &length), nullptr);
  EXPECT_EQ(item->ConvertToCanonicalData(over.data(), SIG_CD_GRAPHIC, &length), nullptr);
  EXPECT_EQ(length, kMaxConvertedRecord + 1);
  // All 32 bits count: 70,000 must not pass as its low 16 bits (4,464).
  std::vector<uint8_t> big = makeRecord(SIG_CD_GRAPHIC, 70000);
  // The shortened value 4,464 would lie within the limit and above this form's 28-byte fixed part,
  // so a 16-bit check would accept the record.
  length = 70000;
  EXPECT_EQ(item->ConvertFromCanonicalData(big.data(), SIG_CD_GRAPHIC, &length), nullptr);
  EXPECT_EQ(item->ConvertToCanonicalData(big.data(), SIG_CD_GRAPHIC, &length), nullptr);
  EXPECT_EQ(length, 70000u);
}

TEST_F(RecordFormsTest, BuffersAreReusedAndReleased) {
  std::vector<uint8_t> a = makeRecord(SIG_CD_TEXT, 12), b = makeRecord(SIG_CD_TEXT, 10);
  // Byte 8 is the first one after the fixed part. Without this change both records would hold 0x18
  // there and an overwrite would not show.
  b[8] = 'Z';
  uint32_t la = 12, lb = 10;
  size_t before = blockCount(session);
  // The longer record goes first, so the second one needs no more room than the buffer already
  // has.
  void* first = item->ConvertFromCanonicalData(a.data(), SIG_CD_TEXT, &la);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(blockCount(session), before + 1);
  void* second = item->ConvertFromCanonicalData(b.data(), SIG_CD_TEXT, &lb);
  EXPECT_EQ(second, first);  // the second conversion overwrites the first
  EXPECT_EQ(static_cast<uint8_t*>(first)[8], 'Z');
  EXPECT_EQ(blockCount(session), before + 1);
  ASSERT_NE(item->ConvertToCanonicalData(a.data(), SIG_CD_TEXT, &la), nullptr);
  EXPECT_EQ(blockCount(session), before + 2);  // the staging buffer
  ASSERT_NE(item->ConvertToCanonicalData(b.data(), SIG_CD_TEXT, &lb), nullptr);
  EXPECT_EQ(blockCount(session), before + 2);

  // Both pointers are taken now because the item's state cannot be reached once the item is
  // deleted.
  TrackedBlock* buffer = item->state->ConversionBuffer;
  TrackedBlock* staging = item->state->ConversionStaging;
  ASSERT_NE(buffer, nullptr);
  ASSERT_NE(staging, nullptr);
  EXPECT_FALSE(buffer->IsFree());
  delete item;
  // TearDown deletes the item again; a null pointer makes that a no-op.
  item = nullptr;
  EXPECT_TRUE(buffer->IsFree());
  EXPECT_TRUE(staging->IsFree());
}

TEST_F(RecordFormsTest, AnItemWithoutSessionConvertsNothing) {
  QuelmRTItem lone(nullptr);
  std::vector<uint8_t> rec = makeRecord(SIG_CD_TEXT, 10);
  uint32_t length = 10;
  // The same kind of record converts when the item has a session, so the refusal comes from the
  // missing session alone.
  EXPECT_EQ(lone.ConvertFromCanonicalData(rec.data(), SIG_CD_TEXT, &length), nullptr);
  EXPECT_EQ(lone.ConvertToCanonicalData(rec.data(), SIG_CD_TEXT, &length), nullptr);
}

TEST_F(RecordFormsTest, HeaderLengthRewrite) {
  struct Case {
    std::vector<uint8_t> header, expected;
  } cases[] = {
      {{0xD1, 0x06, 0, 0, 0, 0}, {0xD1, 0x08, 0, 0, 0, 0}},           // byte length: the second byte only
      {{0x85, 0xFF, 0x08, 0x00, 0, 0}, {0x85, 0xFF, 0x08, 0x00, 0, 0}},  // 16-bit after 0xFF
      {{0x99, 0x00, 0, 0, 0, 0}, {0x99, 0x00, 0x08, 0, 0, 0}},           // 32-bit after 0x00
  };
  for (Case& c : cases) {
    // The second byte already in the header selects the form: 0xFF, 0x00, or else a length byte
    // that is itself replaced, as 0x06 becomes 0x08.
    RewriteRecordLength(c.header.data(), 8);
    EXPECT_EQ(c.header, c.expected);
  }
  std::vector<uint8_t> wide = {0x85, 0xFF, 0, 0};
  // Two different bytes show the order, low byte first, and the 0xFF marker must survive.
  RewriteRecordLength(wide.data(), 0x1234);
  EXPECT_EQ(wide, (std::vector<uint8_t>{0x85, 0xFF, 0x34, 0x12}));
}
