// Picture records written from files, buffers and attachments, read back
// from the stored note and extracted byte for byte.
#include <gtest/gtest.h>

#include <random>

#include "core/attachments.h"
#include "core/base64.h"
#include "core/picture_header.h"
#include "core/picture_records.h"
#include "core/upward_hooks.h"
#include "host/host_bitmap.h"
#include "host/host_env.h"
#include "host/host_log.h"
#include "host/host_mem.h"
#include "picture_fixture.h"

using namespace picturetest;

namespace {

// Checks the writers that turn GIF, JPEG and palette bitmap bytes into records by reading raw
// fields at fixed offsets, then storing the note, loading it again and extracting the picture.
// PictureRecordsTest::put() sends the same bytes down one of three roads into the fixture's
// writer, and BitmapTest feeds that writer hand-built bitmap records for the converters to read.
// Both work on the fixture's current note and item, so newItem() has to come before a case that
// expects an empty record list. written() returns copies that outlive the item, but pointers into
// the item's own list die with newItem() or storeAndReopen(). A list from load() belongs to the
// test, which deletes it while the session still exists.
enum class Road { File, Buffer, Attachment };
const char* roadName(Road r) { return r == Road::File ? "file" : r == Road::Buffer ? "buffer" : "attachment"; }

class PictureRecordsTest : public PictureFixture {
 protected:
  // Writes the picture by one road, with no optional records.
  STATUS put(Road road, const Bytes& bytes, uint16_t type, uint16_t width = 0, uint16_t height = 0,
             const char* attachmentName = "pic.bin") {
    // The File road leaves its picture in the data directory under attachmentName, and the
    // Attachment road leaves one on the current note. The tests call newItem() before each put()
    // by the Attachment road, so a note never gets "pic.bin" twice.
    switch (road) {
      case Road::File: {
        const fs::path p = temp(attachmentName);
        writeBytes(p, bytes);
        return GenerateCDRecordsFromDiskFile(p.c_str(), type, writer.get(), width, height, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr);
      }
      case Road::Buffer:
        return GenerateCDRecordsFromBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), type, writer.get(),
                                           width, height, nullptr);
      case Road::Attachment: {
        // ASSERT_EQ returns without a value, which a function returning STATUS does not allow, so
        // a failed attach is only recorded and the writer still runs.
        EXPECT_EQ(AttachBufferAsFile(db, note, attachmentName, bytes.data(), static_cast<uint32_t>(bytes.size())),
                  NOERROR);
        return GenerateCDRecordsFromGraphicFile(db, note, attachmentName, type, writer.get(), width, height, nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
      }
    }
    // Each Road value returns inside the switch; this line only gives the function a result on the
    // remaining path.
    return 0;
  }
  // Also true when the item has no output list yet, because written() then has nothing to walk.
  bool nothingWritten() const { return written().empty(); }
};

TEST_F(PictureRecordsTest, GifAndJpegsRoundTripFromEveryRoad) {
  for (const char* name : {"photo.gif", "baseline.jpg", "progressive.jpg"}) {
    const Picture& pic = Pictures::get()[name];
    // A picture above 10,240 bytes needs at least two segments, so the round trip also covers
    // joining them again.
    ASSERT_GT(pic.bytes.size(), 10240u) << name;
    for (Road road : {Road::File, Road::Buffer, Road::Attachment}) {
      SCOPED_TRACE(std::string(name) + " from a " + roadName(road));
      newItem();
      ASSERT_EQ(put(road, pic.bytes, pic.type), NOERROR);
      storeAndReopen();
      reclist_info* list = load();
      const recnode_info* graphic = find(list, SIG_CD_GRAPHIC);
      const recnode_info* header = find(list, SIG_CD_IMAGEHEADER);
      ASSERT_NE(graphic, nullptr);
      ASSERT_NE(header, nullptr);
      // The image header has to follow the graphic record directly, also after the store and
      // reload.
      EXPECT_EQ(graphic->next, header);
      // The image header fields read here are the type at offset 6, width at 8, height at 10, the
      // picture's size in bytes at 12 and the number of segments at 16, all little-endian.
      EXPECT_EQ(word(header->data + 6), pic.type);
      EXPECT_EQ(word(header->data + 8), pic.width);
      EXPECT_EQ(word(header->data + 10), pic.height);
      EXPECT_EQ(dword(header->data + 12), pic.bytes.size());
      // Adding 10,239 before the division rounds up: 10,240 bytes give 1 segment, 10,241 give 2.
      EXPECT_EQ(dword(header->data + 16), (pic.bytes.size() + 10239) / 10240);
      const fs::path out = temp("out.pic");
      ASSERT_EQ(ExtractPictureToFile(session.get(), out.c_str(), graphic), NOERROR);
      EXPECT_EQ(readBytes(out), pic.bytes);
      DeleteRecordList(session.get(), list);
    }
  }
  // The progressive fixture really is one: its frame is a start-of-frame 2.
  const Bytes& p = Pictures::get()["progressive.jpg"].bytes;
  // In JPEG scan data a 0xFF is followed by 0x00 or a restart marker, so this pair cannot turn up
  // there by chance.
  const Bytes sof2 = {0xFF, 0xC2};
  EXPECT_NE(std::search(p.begin(), p.end(), sof2.begin(), sof2.end()), p.end());
}

TEST_F(PictureRecordsTest, RefusedPicturesLeaveNoRecords) {
  const Bytes& gif = Pictures::get()["photo.gif"].bytes;
  const Bytes& jpeg = Pictures::get()["baseline.jpg"].bytes;
  const Bytes& png = Pictures::get()["small.png"].bytes;
  // The output of mt19937 is fixed by the C++ standard, so seed 3 gives the same 5,000 bytes on
  // each run and the expected statuses cannot vary with them.
  std::mt19937 rng(3);
  Bytes noise(5000);
  for (auto& c : noise) c = static_cast<uint8_t>(rng());
  struct Case {
    const char* what;
    Bytes bytes;
    uint16_t type;
    STATUS status;
  };
  // Nine bytes are refused for their length, with a status of their own, although they begin as a
  // proper GIF. The other cases are long enough and fail on their content. Cutting three bytes off
  // the JPEG removes the two-byte end marker and one byte before it, so a picture whose frame size
  // is still readable is refused as well.
  const std::vector<Case> cases = {
      {"9 bytes", Bytes(gif.begin(), gif.begin() + 9), 1, STS_OUT_OF_MEMORY},
      {"PNG as GIF", png, 1, STS_GENERIC_FAILURE},
      {"PNG as JPEG", png, 2, STS_GENERIC_FAILURE},
      {"random as GIF", noise, 1, STS_GENERIC_FAILURE},
      {"random as JPEG", noise, 2, STS_GENERIC_FAILURE},
      {"GIF cut short", Bytes(gif.begin(), gif.begin() + gif.size() / 2), 1, STS_GENERIC_FAILURE},
      {"JPEG cut short", Bytes(jpeg.begin(), jpeg.end() - 3), 2, STS_GENERIC_FAILURE},
      {"JPEG as GIF", jpeg, 1, STS_GENERIC_FAILURE},
  };
  for (const Case& c : cases) {
    for (Road road : {Road::File, Road::Buffer, Road::Attachment}) {
      SCOPED_TRACE(std::string(c.what) + " from a " + roadName(road));
      // Starting from an empty item ties the check below to this one call; records left by an
      // earlier case would hide or fake a failure.
      newItem();
      EXPECT_EQ(put(road, c.bytes, c.type), c.status);
      EXPECT_TRUE(nothingWritten());
    }
  }
}

TEST_F(PictureRecordsTest, FrameKindsAndFramesFarIntoTheFile) {
  // Only a start-of-frame 5: not measured; refused from a file or buffer, 100 x 100 from an attachment.
  const Bytes sof5 = syntheticJpeg(0xC5, 40, 30);
  for (Road road : {Road::File, Road::Buffer}) {
    newItem();
    EXPECT_EQ(put(road, sof5, 2), STS_GENERIC_FAILURE) << roadName(road);
    EXPECT_TRUE(nothingWritten());
  }
  newItem();
  ASSERT_EQ(put(Road::Attachment, sof5, 2), NOERROR);
  auto r = written();
  // With no optional records there is no bracket: r[0] is the graphic, r[1] the image header and
  // r[2] the single segment that holds this small picture.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(word(r[1].second.data() + 8), 100);
  EXPECT_EQ(word(r[1].second.data() + 10), 100);
  // A given width stands in for the missing one.
  newItem();
  // The height is left at 0, so the two sizes are filled in separately: 40 comes from the argument
  // and 100 from the fallback.
  ASSERT_EQ(put(Road::Attachment, sof5, 2, 40), NOERROR);
  // written() returns a temporary that lives until the end of this expression, long enough for
  // word() to read from it. A pointer kept for a later line would dangle.
  EXPECT_EQ(word(written()[1].second.data() + 8), 40);
  EXPECT_EQ(word(written()[1].second.data() + 10), 100);

  // A frame behind 70,000 bytes of comments is still found.
  const Picture& base = Pictures::get()["baseline.jpg"];
  // A segment's two-byte length holds at most 65,535, so jpegOfSize() splits the 70,000 bytes into
  // two comment segments, 65,537 and 4,463 bytes with their markers. They go in right after the
  // start of image, which moves the frame back by 70,000 bytes.
  const Bytes far = jpegOfSize(base.bytes, base.bytes.size() + 70000);
  for (Road road : {Road::File, Road::Buffer, Road::Attachment}) {
    newItem();
    ASSERT_EQ(put(road, far, 2), NOERROR) << roadName(road);
    EXPECT_EQ(word(written()[1].second.data() + 8), base.width);
    EXPECT_EQ(word(written()[1].second.data() + 10), base.height);
  }
  writeBytes(temp("far.jpg"), far);
  // An outside program confirms that the padded file is still a proper JPEG of the same size, so a
  // failure above points at the header reader and not at the test data.
  EXPECT_EQ(testsupport::IdentifyPictures({temp("far.jpg").string()}),
            std::vector<std::string>{std::to_string(base.width) + " " + std::to_string(base.height) + " JPEG"});

  // A given width of 300 replaces the picture's own in the image header.
  newItem();
  ASSERT_EQ(put(Road::Buffer, base.bytes, 2, 300), NOERROR);
  EXPECT_EQ(word(written()[1].second.data() + 8), 300);
  // The height was passed as 0, so the measured one stays: a given size replaces only its own
  // dimension.
  EXPECT_EQ(word(written()[1].second.data() + 10), base.height);
}

TEST_F(PictureRecordsTest, SegmentBoundaries) {
  const Bytes small = syntheticJpeg(0xC0, 16, 8);
  // The totals fill one segment exactly, overrun it by one byte, and overrun two full segments by
  // one byte.
  for (size_t total : {10240u, 10241u, 20481u}) {
    SCOPED_TRACE(total);
    newItem();
    const Bytes pic = jpegOfSize(small, total);
    ASSERT_EQ(pic.size(), total);
    ASSERT_EQ(put(Road::Buffer, pic, 2), NOERROR);
    auto r = written();
    const size_t segments = (total + 10239) / 10240;
    ASSERT_EQ(r.size(), 2 + segments);
    EXPECT_EQ(dword(r[1].second.data() + 16), segments);
    const Bytes& last = r.back().second;
    const uint16_t dataSize = word(last.data() + 6);
    // A segment record keeps its data size at offset 6, the size rounded up to even at 8 and its
    // whole length at 2, which counts 10 bytes of head. For a total of 10,241 the last segment
    // holds 10,241 - 10,240 = 1 data byte, its even size is 2 and its length 12. For 10,240 the
    // three values are 10,240, 10,240 and 10,250.
    EXPECT_EQ(dataSize, total - (segments - 1) * 10240);
    EXPECT_EQ(word(last.data() + 8), dataSize + (dataSize & 1));
    EXPECT_EQ(dword(last.data() + 2), 10u + word(last.data() + 8));
    EXPECT_EQ(word(r[2].second.data() + 6), std::min<size_t>(total, 10240));
    // The image data reads back whole through the segment byte stream.
    storeAndReopen();
    reclist_info* list = load();
    // find() returns a const pointer while NextImageSegmentByte() moves a mutable one, hence the
    // cast. The record after the image header is the first segment.
    recnode_info* cursor = const_cast<recnode_info*>(find(list, SIG_CD_IMAGEHEADER))->next;
    uint16_t position = 0;
    Bytes back;
    for (;;) {
      // The call itself moves cursor to the next segment, and the loop advances only position.
      // That is why cursor is tested before b is kept: once the segments run out, the returned
      // value is not picture data.
      uint8_t b = NextImageSegmentByte(&cursor, &position);
      if (!cursor || cursor->signature != SIG_CD_IMAGESEGMENT) break;
      back.push_back(b);
      ++position;
    }
    // Equality also shows that the pad byte stays out of the stream: for 10,241 bytes the last
    // segment stores two bytes but gives back one.
    EXPECT_EQ(back, pic);
    EXPECT_EQ(cursor, nullptr);  // no record follows the last segment
    DeleteRecordList(session.get(), list);
  }
}

// The optional records of an imported picture, in their order.
TEST_F(PictureRecordsTest, OptionalRecordsOfTheDiskFileRoad) {
  const Picture& pic = Pictures::get()["photo.gif"];
  const size_t segments = (pic.bytes.size() + 10239) / 10240;
  auto run = [&](const char* alt, const char* align, const char* hspace, const char* vspace, const char* border) {
    newItem();
    EXPECT_EQ(GenerateCDRecordsFromDiskFile(pic.path.c_str(), 1, writer.get(), 0, 0, alt, align, hspace, vspace,
                                            border, nullptr),
              NOERROR);
    return written();
  };
  // Drops the image header and the segments wherever they stand and keeps all other signatures in
  // order, so the expected lists do not depend on how many segments the picture takes.
  auto sigsAfterSegments = [&](const std::vector<std::pair<uint16_t, Bytes>>& r) {
    std::vector<uint16_t> s;
    for (size_t i = 0; i < r.size(); ++i)
      if (r[i].first != SIG_CD_IMAGESEGMENT && r[i].first != SIG_CD_IMAGEHEADER) s.push_back(r[i].first);
    return s;
  };

  // The last three bytes of the alternate text are not plain letters; the check below wants them
  // stored exactly as given. The text is 5 + 3 = 8 bytes long.
  auto r = run("Logo \x14\x20\xAC", "Left", "5", "7", "3");
  EXPECT_EQ(sigsAfterSegments(r), (std::vector<uint16_t>{SIG_CD_BEGIN, SIG_CD_GRAPHIC, SIG_CD_ALTTEXT,
                                                         SIG_CD_BORDERINFO, SIG_CD_HTML_ATTRIBUTES, SIG_CD_FLOAT,
                                                         SIG_CD_END}));
  // Seven records are left by the filter above; with the image header and the segments that makes
  // 8 + segments.
  EXPECT_EQ(r.size(), 9 + segments - 1);
  EXPECT_EQ(r[1].second[25], 0x02);  // graphic flags: floats left
  EXPECT_EQ(r[1].second[24], 2);     // version
  // r[0] opens the bracket, r[1] is the graphic, r[2] the image header, and the segments fill r[3]
  // to r[2 + segments], so the optional records begin at r[2 + segments + 1]. With two segments
  // the alternate text is r[5].
  const Bytes& alt = r[2 + segments + 1].second;
  EXPECT_EQ(word(alt.data() + 2), 12 + 8);
  EXPECT_EQ(word(alt.data() + 4), 8);
  EXPECT_EQ(std::string(alt.begin() + 12, alt.end()), "Logo \x14\x20\xAC");
  const Bytes& border = r[2 + segments + 2].second;
  EXPECT_EQ(border.size(), 58u);
  EXPECT_EQ(word(border.data() + 8), 1);
  for (int at : {10, 12, 14, 16}) EXPECT_EQ(word(border.data() + at), 3);
  const Bytes& html = r[2 + segments + 3].second;
  // The text starts at offset 26 and joins both attributes with one blank: 10 + 1 + 10 = 21
  // characters, the length checked next.
  EXPECT_EQ(std::string(html.begin() + 26, html.end()), "hspace='5' vspace='7'");
  EXPECT_EQ(word(html.data() + 12), 21);  // the other text
  const Bytes& floating = r[2 + segments + 4].second;
  // Signature byte, record length 4 and a word for the side: 1 for left here, 2 for right in the
  // attachment test.
  EXPECT_EQ(floating, (Bytes{0xE0, 4, 1, 0}));
  // The opening and the closing record both name the graphic as the record they enclose.
  EXPECT_EQ(word(r.front().second.data() + 4), SIG_CD_GRAPHIC);
  EXPECT_EQ(word(r.back().second.data() + 4), SIG_CD_GRAPHIC);

  // "absmiddle" aligns vertically in the middle; "baseline" writes neither record.
  r = run(nullptr, "absmiddle", nullptr, nullptr, nullptr);
  EXPECT_EQ(sigsAfterSegments(r),
            (std::vector<uint16_t>{SIG_CD_BEGIN, SIG_CD_GRAPHIC, SIG_CD_VERTICALALIGN, SIG_CD_END}));
  EXPECT_EQ(r[r.size() - 2].second, (Bytes{0xDF, 4, 1, 0}));
  // A vertical alignment leaves the float flags of the graphic at 0.
  EXPECT_EQ(r[1].second[25], 0);
  r = run(nullptr, "baseline", nullptr, nullptr, nullptr);
  // The align text opens the bracket even when it leads to no record of its own.
  EXPECT_EQ(sigsAfterSegments(r), (std::vector<uint16_t>{SIG_CD_BEGIN, SIG_CD_GRAPHIC, SIG_CD_END}));
  // A border alone opens no bracket.
  r = run(nullptr, nullptr, nullptr, nullptr, "2");
  EXPECT_EQ(sigsAfterSegments(r), (std::vector<uint16_t>{SIG_CD_GRAPHIC, SIG_CD_BORDERINFO}));
  // Horizontal spacing alone, trailing blank included; its odd length is stored with a pad byte.
  r = run(nullptr, nullptr, "5", nullptr, nullptr);
  const Bytes& odd = r[r.size() - 2].second;
  EXPECT_EQ(std::string(odd.begin() + 26, odd.end()), "hspace='5' ");
  // 26 bytes of head and the 11 characters of "hspace='5' " make 37, an odd length.
  EXPECT_EQ(word(odd.data() + 2), 37);
  storeAndReopen();
  reclist_info* list = load();
  const recnode_info* stored = find(list, SIG_CD_HTML_ATTRIBUTES);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->length, 37u);
  EXPECT_EQ(std::string(stored->data + 26, stored->data + 37), "hspace='5' ");
  // The record's length stays 37, so this byte lies just behind it. The next check, that the
  // closing record comes straight after, shows that the reader stepped over the pad.
  EXPECT_EQ(stored->data[37], 0);  // the pad byte
  EXPECT_EQ(find(list, SIG_CD_END)->prev, stored);
  DeleteRecordList(session.get(), list);
}

// Refuses any call other than one for an existing border record, so the test fails if the writer
// passes another signature or asks for a new record. It edits the record in place: the word at
// offset 8, which is 1 for a plain border, becomes 2.
STATUS styleFromOptions(LSXLsiSession*, uint16_t signature, uint8_t* record, const char* options, int newRecord) {
  if (signature != SIG_CD_BORDERINFO || newRecord != 0) return STS_GENERIC_FAILURE;
  if (std::strstr(options, "DOUBLE")) record[8] = 2;
  return NOERROR;
}

TEST_F(PictureRecordsTest, BorderOptionsGoThroughTheTableBuilders) {
  const Picture& pic = Pictures::get()["photo.gif"];
  // Relies on no applier being set when the test starts. Border options then fail the whole
  // picture, not just the border, and leave no records behind.
  EXPECT_EQ(GenerateCDRecordsFromDiskFile(pic.path.c_str(), 1, writer.get(), 0, 0, nullptr, nullptr, nullptr,
                                          nullptr, "4", "BorderStyle=DOUBLE"),
            STS_NOT_SUPPORTED);
  EXPECT_TRUE(nothingWritten());
  SetBorderApplier(&styleFromOptions);
  EXPECT_EQ(GenerateCDRecordsFromDiskFile(pic.path.c_str(), 1, writer.get(), 0, 0, nullptr, nullptr, nullptr,
                                          nullptr, "4", "BorderStyle=DOUBLE"),
            NOERROR);
  // The applier is set without reference to a session, so it is removed before the first ASSERT
  // below could leave the test early and pass it on to other tests.
  SetBorderApplier(nullptr);
  auto r = written();
  ASSERT_EQ(r.front().first, SIG_CD_BEGIN);  // options open the bracket
  const Bytes& border = r[r.size() - 2].second;
  ASSERT_EQ(r[r.size() - 2].first, SIG_CD_BORDERINFO);
  EXPECT_EQ(word(border.data() + 8), 2);
  EXPECT_EQ(word(border.data() + 10), 4);
}

TEST_F(PictureRecordsTest, AttachmentRoadKeepsTheDisplaySize) {
  const Picture& pic = Pictures::get()["baseline.jpg"];
  ASSERT_EQ(AttachBufferAsFile(db, note, "Photo.JPG", pic.bytes.data(), static_cast<uint32_t>(pic.bytes.size())),
            NOERROR);
  // The attachment name matches without case, and only whole.
  EXPECT_EQ(GenerateCDRecordsFromGraphicFile(db, note, "photo.jp", 2, writer.get(), 50, 0, nullptr, nullptr, nullptr,
                                             nullptr, nullptr),
            STS_BAD_ARGUMENT);
  EXPECT_TRUE(nothingWritten());
  ASSERT_EQ(GenerateCDRecordsFromGraphicFile(db, note, "photo.jpg", 2, writer.get(), 50, 0, "alt", "right", nullptr,
                                             nullptr, "1"),
            NOERROR);
  auto r = written();
  ASSERT_EQ(r[1].first, SIG_CD_GRAPHIC);
  const Bytes& g = r[1].second;
  // By this road the given width goes into the graphic record and the 0 for the height is stored
  // as it is. The buffer road, by contrast, put its width of 300 into the image header.
  EXPECT_EQ(word(g.data() + 6), 50);
  EXPECT_EQ(word(g.data() + 8), 0);
  EXPECT_EQ(word(g.data() + 22), 1);
  EXPECT_EQ(g[25], 0x03);
  EXPECT_EQ(word(r[2].second.data() + 8), pic.width);  // the image keeps its own size
  EXPECT_EQ(r.back().first, SIG_CD_END);
  EXPECT_EQ(r[r.size() - 2].first, SIG_CD_FLOAT);
  EXPECT_EQ(r[r.size() - 2].second, (Bytes{0xE0, 4, 2, 0}));
}

TEST_F(PictureRecordsTest, FailuresBeforeAnyRecord) {
  EXPECT_EQ(GenerateCDRecordsFromDiskFile(temp("missing.gif").c_str(), 1, writer.get(), 0, 0, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr),
            STS_NOTHING_TO_WORK_ON);
  EXPECT_EQ(GenerateCDRecordsFromGraphicFile(db, note, "none.gif", 1, writer.get(), 0, 0, nullptr, nullptr, nullptr,
                                             nullptr, nullptr),
            STS_BAD_ARGUMENT);
  // A host block that cannot be had: the host's status, nothing written.
  const Picture& pic = Pictures::get()["photo.gif"];
  host::failNth(host::Fault::MemAlloc, 1);
  // "left" asks for a bracket, so this also shows that the memory is obtained before the opening
  // record is written.
  EXPECT_EQ(GenerateCDRecordsFromDiskFile(pic.path.c_str(), 1, writer.get(), 0, 0, nullptr, "left", nullptr, nullptr,
                                          nullptr, nullptr),
            ERR_HOST_INJECTED);
  host::failNth(host::Fault::MemAlloc, 1);
  EXPECT_EQ(GenerateCDRecordsFromBuffer(pic.bytes.data(), static_cast<uint32_t>(pic.bytes.size()), 1, writer.get(), 0,
                                        0, nullptr),
            ERR_HOST_INJECTED);
  EXPECT_TRUE(nothingWritten());
  // The failed calls must not leave a host memory block allocated either.
  EXPECT_EQ(host::liveHandles(host::HandleKind::Block), 0u);
}

// A failed store of the written picture leaves the stored item as it was.
TEST_F(PictureRecordsTest, FailedStoreKeepsTheItem) {
  const Bytes old = {0x85, 0xFF, 10, 0, 1, 0, 0, 10, 'h', 'i'};
  ASSERT_EQ(HostItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, old.data(), static_cast<uint32_t>(old.size())),
            NOERROR);
  const auto before = values(note, "Body");
  // Failing the second append, not the first, leaves one part of the new value already appended
  // when the store gives up, which is when the old value is most at risk. The picture must be too
  // large for a single append, or the fault would never be met and the store would succeed.
  const Picture& pic = Pictures::get()["big.jpg"];
  ASSERT_EQ(put(Road::Buffer, pic.bytes, 2), NOERROR);
  CloseOutputBuffer(writer.get());
  host::failNth(host::Fault::ItemAppend, 2);
  EXPECT_EQ(ReplaceItemWithRecordList(item->state->outputList), ERR_HOST_INJECTED);
  EXPECT_EQ(values(note, "Body"), before);
}

TEST_F(PictureRecordsTest, ExtractionWalk) {
  const Bytes text = {0x85, 0xFF, 8, 0, 1, 0, 0, 10};
  ASSERT_EQ(WriteRecord(text.data(), SIG_CD_TEXT, 8, writer.get()), NOERROR);
  // There is no newItem() in between, so the list holds the text first, then the graphic, the
  // image header and the segments.
  ASSERT_EQ(put(Road::Buffer, Pictures::get()["photo.gif"].bytes, 1), NOERROR);
  reclist_info* list = item->state->outputList;
  const fs::path out = temp("x.gif");
  EXPECT_EQ(ExtractPictureToFile(session.get(), out.c_str(), list->head), STS_BAD_ARGUMENT);  // a text ends the walk
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(ExtractPictureToFile(session.get(), temp("no/such/dir.gif").c_str(), list->head->next), STS_BAD_ARGUMENT);
  EXPECT_EQ(ExtractPictureToFile(session.get(), out.c_str(), list->head->next), NOERROR);
  EXPECT_EQ(readBytes(out), Pictures::get()["photo.gif"].bytes);
  // From the last segment on there is no picture.
  EXPECT_EQ(ExtractPictureToFile(session.get(), out.c_str(), list->tail), STS_BAD_ARGUMENT);

  const Bytes bytes = {1, 2, 3, 0, 255};
  // The zero in the middle shows that the given length counts, not a string end.
  EXPECT_EQ(WriteBufferToFile(out.c_str(), bytes.data(), 5), NOERROR);
  EXPECT_EQ(readBytes(out), bytes);
  EXPECT_EQ(WriteBufferToFile(temp("no/such/dir").c_str(), bytes.data(), 5), STS_BAD_ARGUMENT);
}

// ---- Bitmaps ----

class BitmapTest : public PictureFixture {
 protected:
  // Writes the records through the writer (as a loaded item holds them) after an optional leading record.
  const recnode_info* bitmapRun(const BitmapSpec& spec, bool storageLinkFirst = false) {
    if (storageLinkFirst) {
      Bytes link(28, 0);
      link[0] = 0xC4;
      link[1] = 0xFF;
      link[2] = 28;
      EXPECT_EQ(WriteRecord(link.data(), SIG_CD_STORAGELINK, 28, writer.get()), NOERROR);
    }
    // The first byte of each built record doubles as its signature argument.
    for (const Bytes& r : bitmapRecords(spec))
      EXPECT_EQ(WriteRecord(r.data(), r[0], static_cast<uint32_t>(r.size()), writer.get()), NOERROR);
    reclist_info* list = item->state->outputList;
    const recnode_info* header = find(list, SIG_CD_BITMAPHEADER);
    // Later records land after the run: a fresh item for the converted picture.
    bitmaps_ = list;
    // Taking the list from the item leaves it empty, so written() later shows only what a
    // converter writes. From here on bitmaps_ owns the run; a test that calls this function again
    // must delete the old list first, because the assignment above overwrites the pointer.
    item->state->outputList = nullptr;
    return header;
  }
  void TearDown() override {
    // Has to come before the base TearDown(), which resets the session that DeleteRecordList()
    // needs.
    if (bitmaps_) DeleteRecordList(session.get(), bitmaps_);
    EXPECT_EQ(host::openBitmapLists(), 0u);
    PictureFixture::TearDown();
  }
  // convert prints the colour of one pixel into a text file beside the GIF, which is read back. If
  // no such file appears, the result is an empty string and the caller's comparison fails.
  static std::string pixel(const fs::path& gif, int x, int y) {
    const fs::path out = gif.string() + ".txt";
    testsupport::RunProgram({"convert", gif.string(), "-format",
                             "%[pixel:p{" + std::to_string(x) + "," + std::to_string(y) + "}]", "info:"},
                            "", out.string());
    const Bytes b = readBytes(out);
    return std::string(b.begin(), b.end());
  }
  reclist_info* bitmaps_ = nullptr;
};

TEST_F(BitmapTest, BitmapBecomesAGifFileAndImageRecords) {
  const recnode_info* header = bitmapRun(BitmapSpec{});
  const fs::path gif = temp("bitmap.gif");
  ASSERT_EQ(ConvertBitmapToGIFFile(session.get(), gif.c_str(), header), NOERROR);
  EXPECT_EQ(testsupport::IdentifyPictures({gif.string()}), std::vector<std::string>{"5 4 GIF"});
  // Each column has palette index x % 3, with red, blue and green as 0, 1 and 2. Column 0 is red
  // and column 1 blue; row 3 of the four comes from the second segment, so both segments are
  // covered. Column 2 would be green without the transparency record.
  EXPECT_EQ(pixel(gif, 0, 0), "srgba(255,0,0,1)");
  EXPECT_EQ(pixel(gif, 1, 3), "srgba(0,0,255,1)");
  EXPECT_EQ(pixel(gif, 2, 1), "srgba(0,0,0,0)");  // index 2 shows transparent

  ASSERT_EQ(ConvertBitmapToImageRecords(writer.get(), header), NOERROR);
  auto r = written();
  ASSERT_GE(r.size(), 2u);
  // This converter writes no graphic record; the image header comes first.
  EXPECT_EQ(r[0].first, SIG_CD_IMAGEHEADER);
  EXPECT_EQ(word(r[0].second.data() + 6), 1);
  EXPECT_EQ(word(r[0].second.data() + 8), 5);
  EXPECT_EQ(word(r[0].second.data() + 10), 4);
  const Bytes gifBytes = readBytes(gif);
  EXPECT_EQ(dword(r[0].second.data() + 12), gifBytes.size());
  // The same GIF, extracted from the records.
  const fs::path again = temp("again.gif");
  ASSERT_EQ(ExtractPictureToFile(session.get(), again.c_str(), item->state->outputList->head), NOERROR);
  EXPECT_EQ(readBytes(again), gifBytes);
  // And a bitmap met by the extraction walk is converted on the way.
  const fs::path viaWalk = temp("walk.gif");
  ASSERT_EQ(ExtractPictureToFile(session.get(), viaWalk.c_str(), header), NOERROR);
  EXPECT_EQ(readBytes(viaWalk), gifBytes);
}

TEST_F(BitmapTest, RefusalsAndHostFailures) {
  // After a storage link: not converted.
  const recnode_info* linked = bitmapRun(BitmapSpec{}, true);
  EXPECT_EQ(ConvertBitmapToImageRecords(writer.get(), linked), STS_BAD_ARGUMENT);
  EXPECT_EQ(ConvertBitmapToGIFFile(session.get(), temp("a.gif").c_str(), linked), STS_BAD_ARGUMENT);
  // Starting at the link record itself is refused too, not only starting at the bitmap behind it.
  EXPECT_EQ(ConvertBitmapToGIFFile(session.get(), temp("a.gif").c_str(), linked->prev), STS_BAD_ARGUMENT);
  DeleteRecordList(session.get(), bitmaps_);
  bitmaps_ = nullptr;

  // No segment: the records road converts nothing and answers 0.
  BitmapSpec noSegments;
  noSegments.segments = false;
  EXPECT_EQ(ConvertBitmapToImageRecords(writer.get(), bitmapRun(noSegments)), NOERROR);
  EXPECT_TRUE(written().empty());
  DeleteRecordList(session.get(), bitmaps_);
  bitmaps_ = nullptr;

  // A transparency table the host refuses is skipped.
  BitmapSpec skipped;
  skipped.badTransparency = true;
  const fs::path gif = temp("opaque.gif");
  EXPECT_EQ(ConvertBitmapToGIFFile(session.get(), gif.c_str(), bitmapRun(skipped)), NOERROR);
  // Index 2 now shows its palette colour, green, and the answer is "srgb" without an alpha part
  // because nothing in the GIF is transparent.
  EXPECT_EQ(pixel(gif, 2, 1), "srgb(0,255,0)");
  // A file that cannot be made.
  EXPECT_EQ(ConvertBitmapToGIFFile(session.get(), temp("no/dir/x.gif").c_str(), find(bitmaps_, SIG_CD_BITMAPHEADER)),
            STS_BAD_ARGUMENT);
  DeleteRecordList(session.get(), bitmaps_);
  bitmaps_ = nullptr;

  // A bitmap the host cannot convert: its message, shown and not logged.
  BitmapSpec fourBits;
  fourBits.bitsPerPixel = 4;
  testsupport::EchoCapture echo;
  const size_t logged = host::logLines().size();
  EXPECT_EQ(ConvertBitmapToImageRecords(writer.get(), bitmapRun(fourBits)), ERR_HOST_NOT_SUPPORTED);
  EXPECT_EQ(echo.messages(), std::vector<std::string>{"TARNO: Operation not supported|6"});
  EXPECT_EQ(host::logLines().size(), logged);
  EXPECT_TRUE(written().empty());
}

// Header readers on their own: never past the bytes given.
TEST(PictureHeaderTest, ReadersStayWithinTheirBytes) {
  const Bytes& gif = Pictures::get()["photo.gif"].bytes;
  const Bytes& jpeg = Pictures::get()["progressive.jpg"].bytes;
  // This test does not use the fixture, so it makes the check for ImageMagick itself. Without the
  // pictures the references above would be to empty bytes.
  ASSERT_TRUE(Pictures::get().made);
  // Every cut of the pictures is refused, in its own exact-size block.
  for (const Bytes* pic : {&gif, &jpeg}) {
    // The step grows with the cut: 1 below 50, 2 from 50 and 201 at 10,000. Short lengths are
    // tried one by one, where the headers are, and long files still need only a few hundred
    // rounds.
    for (size_t cut = 0; cut < pic->size(); cut += 1 + cut / 50) {
      std::unique_ptr<uint8_t[]> block(new uint8_t[cut + 1]);
      std::memcpy(block.get(), pic->data(), cut);
      picturesize_info size;
      const PictureHeader h = pic == &gif ? ReadGifHeader(block.get(), cut, &size) : ReadJpegHeader(block.get(), cut, &size);
      // Anything but Sized counts as a refusal. This holds even for cuts behind the frame, where
      // the size itself could be read.
      EXPECT_NE(h, PictureHeader::Sized) << cut;
    }
  }
  picturesize_info size;
  EXPECT_EQ(ReadGifHeader(gif.data(), gif.size(), &size), PictureHeader::Sized);
  EXPECT_EQ(size.width, Pictures::get()["photo.gif"].width);
  EXPECT_EQ(ReadPictureHeader(gif.data(), gif.size(), 7, &size), PictureHeader::Unknown);
  // Type 7 is unknown either way, but with 9 bytes the answer is TooShort, so the length is
  // checked before the type.
  EXPECT_EQ(ReadPictureHeader(gif.data(), 9, 7, &size), PictureHeader::TooShort);
  // A frame whose length cannot hold its size.
  Bytes bad = syntheticJpeg(0xC0, 3, 3);
  // Byte 5 is the low half of the frame's length, normally 11. A length of 5 covers its own two
  // bytes, the precision and the height, and leaves the width outside the segment.
  bad[5] = 5;
  EXPECT_EQ(ReadJpegHeader(bad.data(), bad.size(), &size), PictureHeader::Damaged);
  // A segment length of 0 or 1 ends the walk instead of standing still.
  for (uint8_t len : {0, 1}) {
    // A segment's length counts its own two bytes, so 0 and 1 are impossible values.
    Bytes stuck = {0xFF, 0xD8, 0xFF, 0xE0, 0, len, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(ReadJpegHeader(stuck.data(), stuck.size(), &size), PictureHeader::Damaged);
  }
}

}  // namespace
