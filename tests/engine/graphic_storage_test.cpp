// Pictures stored as attachments of their note and brought inline again,
// through the GraphicStorage property over stored items: the item and the
// note's attachments are read back from the database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/attachments.h"
#include "core/signatures.h"
#include "core/status.h"
#include "engine/graphic_storage.h"
#include "graphic_fixture.h"
#include "host/host_env.h"
#include "host/host_mem.h"
#include "host/host_store.h"
#include "support/records.h"

namespace graphictest {
namespace {

using altertest::AlterationTest;
using altertest::storedBytes;
using namespace testsupport;
using picturetest::Pictures;

class GraphicStorageTest : public AlterationTest {
 protected:
  void TearDown() override {
    host::setAttachmentPieceSize(4096);
    host::clearFaults();
    AlterationTest::TearDown();
  }

  std::string storage(const char* definition = "Graphic 1") {
    char text[128] = {};
    chunk(definition)->GetPropertyText("GraphicStorage", text, sizeof text);
    return text;
  }
  int setStorage(const char* how, const char* definition = "Graphic 1") {
    return chunk(definition)->SetPropertyText("GraphicStorage", how, 0);
  }

  std::vector<std::string> attachments(uint32_t id) {
    DHANDLE note = 0;
    EXPECT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
    std::vector<std::string> names;
    char name[256];
    for (uint16_t i = 0; HostAttachmentGetInfo(note, i, name, sizeof name); ++i) names.push_back(name);
    HostNoteClose(note);
    return names;
  }

  // The stored object's bytes, as the attachment read hands them over.
  Bytes objectBytes(uint32_t id, const char* name) {
    DHANDLE note = 0;
    EXPECT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
    BLOCKID item;
    Bytes bytes;
    EXPECT_EQ(FindAttachmentItem(note, name, &item), NOERROR);
    HostAttachmentRead(
        note, item, nullptr, 0,
        [](const uint8_t* data, uint32_t length, void* out) {
          static_cast<Bytes*>(out)->insert(static_cast<Bytes*>(out)->end(), data, data + length);
          return STATUS{0};
        },
        &bytes);
    HostNoteClose(note);
    return bytes;
  }

  const Pictures& pictures() {
    const Pictures& p = Pictures::get();
    EXPECT_TRUE(p.made) << "ImageMagick's convert and identify are needed";
    return p;
  }
};

std::vector<Bytes> around(const std::vector<Bytes>& picture) {
  std::vector<Bytes> records = {textRecord("before")};
  records.insert(records.end(), picture.begin(), picture.end());
  records.push_back(textRecord("after"));
  return records;
}

// Store, then inline: the item holds the picture's records byte for byte
// again and the note no attachment, whatever pieces the attachment comes in.
TEST_F(GraphicStorageTest, StoreThenInlineGivesThePictureBack) {
  for (const char* name : {"photo.gif", "baseline.jpg", "progressive.jpg"}) {
    const picturetest::Picture& p = pictures()[name];
    const std::vector<Bytes> records = around(PictureRecords(session_.get(), p.bytes, p.type));
    for (uint32_t piece : {7u, 1000u, 4096u}) {
      SCOPED_TRACE(std::string(name) + " in pieces of " + std::to_string(piece));
      const uint32_t id = storeItem(records);
      connect(id);
      EXPECT_EQ(storage(), "Inline");
      ASSERT_EQ(setStorage("storage"), 1);
      const std::vector<Bytes> stored = splitRecords(reloadBody(id));
      ASSERT_EQ(stored.size(), 5u);
      EXPECT_EQ(Sig(stored[1]), SIG_CD_GRAPHIC);
      ASSERT_EQ(Sig(stored[2]), SIG_CD_STORAGELINK);
      EXPECT_EQ(get16(stored[2].data() + 4), 1);
      EXPECT_EQ(std::string(stored[2].begin() + 24, stored[2].begin() + 24 + get16(stored[2].data() + 10)),
                "Graphic");
      ASSERT_EQ(Sig(stored[3]), SIG_CD_BITMAPHEADER);
      EXPECT_EQ(get16(stored[3].data() + 22), p.width);
      EXPECT_EQ(get16(stored[3].data() + 24), p.height);
      EXPECT_EQ(attachments(id), std::vector<std::string>{"Graphic"});

      connect(id);
      EXPECT_EQ(storage(), "Storage Link Attachment");
      host::setAttachmentPieceSize(piece);
      ASSERT_EQ(setStorage("inline"), 1);
      EXPECT_EQ(reloadBody(id), storedBytes(records));
      EXPECT_TRUE(attachments(id).empty());
      host::setAttachmentPieceSize(4096);
    }
  }
}

// A graphic in BEGIN and END records and a Notes bitmap (with its colour
// table and segments) are stored and come back byte for byte.
TEST_F(GraphicStorageTest, BracketedGraphicsAndBitmapsComeBack) {
  std::vector<Bytes> bitmap = {graphicRecord()};
  for (const Bytes& r : picturetest::bitmapRecords(picturetest::BitmapSpec{})) bitmap.push_back(r);
  struct Case {
    const char* what;
    std::vector<Bytes> picture;
    size_t storedCount;  // records of the stored item
  };
  const std::vector<Case> cases = {
      {"bracketed", {beginRecord(1, 0x99), graphicRecord(), imageHeader(), imageSegment(30), endRecord(1, 0x99)}, 7},
      {"bitmap", bitmap, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Bytes> records = around(c.picture);
    const uint32_t id = storeItem(records);
    connect(id);
    ASSERT_EQ(setStorage("storage"), 1);
    const std::vector<Bytes> stored = splitRecords(reloadBody(id));
    EXPECT_EQ(stored.size(), c.storedCount);
    connect(id);
    EXPECT_EQ(storage(), "Storage Link Attachment");
    ASSERT_EQ(setStorage("inline"), 1);
    EXPECT_EQ(reloadBody(id), storedBytes(records));
    EXPECT_TRUE(attachments(id).empty());
  }
}

// The stored object read back in two pieces cut at every byte, and in
// pieces of every small size, gives the same records as one piece does.
TEST_F(GraphicStorageTest, EveryCutOfTheObjectGivesTheSameRecords) {
  Bytes odd = imageSegment(301);  // an odd record: a pad byte follows it
  put16(odd, 6, 301);
  for (size_t i = 10; i < odd.size(); ++i) odd[i] = static_cast<uint8_t>(i * 7);
  const std::vector<Bytes> picture = {graphicRecord(), imageHeader(), odd, imageSegment(40), wordRecord(0xFF87, 6)};
  std::vector<Bytes> records = picture;
  records.insert(records.begin(), textRecord("x"));
  records.push_back(textRecord("y"));
  const uint32_t id = storeItem(records);
  connect(id);
  // 0xFF87 ends the graphic's target: the stored run is graphic to segment.
  ASSERT_EQ(setStorage("storage"), 1);
  reloadBody(id);
  const Bytes object = objectBytes(id, "Graphic");
  ASSERT_GT(object.size(), 300u);
  const std::vector<Bytes> expected(picture.begin(), picture.end() - 1);

  auto readBack = [&](const std::vector<size_t>& cuts) {
    auto* item = new QuelmRTItem(session_.get());
    auto writer = std::make_unique<cdwriter_info>();
    writer->session = session_.get();
    writer->item = item;
    cdstream_info stream;
    stream.writer = writer.get();
    size_t at = 0;
    STATUS status = NOERROR;
    for (size_t cut : cuts) {
      if (status == NOERROR)
        status = CollectAttachmentBytes(object.data() + at, static_cast<uint32_t>(cut - at), &stream);
      at = cut;
    }
    if (status == NOERROR) status = FinishStoredRecords(&stream);
    EXPECT_EQ(status, NOERROR);
    CloseOutputBuffer(writer.get());
    std::vector<Bytes> out;
    reclist_info* list = item->state->outputList;
    for (recnode_info* n = list ? list->head : nullptr; n; n = n->next) out.emplace_back(n->data, n->data + n->length);
    if (list) DeleteRecordList(session_.get(), list);
    item->state->outputList = nullptr;
    delete item;
    return out;
  };
  auto onlyPicture = [](std::vector<Bytes> out) {
    // The writer may close the list with an empty text run of its own.
    while (!out.empty() && Sig(out.back()) == SIG_CD_TEXT) out.pop_back();
    return out;
  };
  ASSERT_EQ(onlyPicture(readBack({object.size()})), expected);
  for (size_t k = 0; k <= object.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(onlyPicture(readBack({k, object.size()})), expected);
  }
  for (size_t piece = 1; piece <= 40; ++piece) {
    SCOPED_TRACE(piece);
    std::vector<size_t> cuts;
    for (size_t at = piece; at < object.size(); at += piece) cuts.push_back(at);
    cuts.push_back(object.size());
    ASSERT_EQ(onlyPicture(readBack(cuts)), expected);
  }
}

// Records of 63,356 bytes make one segment; two bytes more make two. Both
// come back inline unchanged.
TEST_F(GraphicStorageTest, SegmentSizeBoundaryHoldsOnBothSides) {
  for (uint16_t last : {1790, 1792}) {
    SCOPED_TRACE(last);
    std::vector<Bytes> picture = {graphicRecord(), imageHeader()};
    for (int i = 0; i < 6; ++i) picture.push_back(imageSegment(10240));
    picture.push_back(imageSegment(last));
    size_t total = 0;
    for (const Bytes& r : picture) total += r.size();
    ASSERT_EQ(total, last == 1790 ? 63356u : 63358u);
    const std::vector<Bytes> records = around(picture);
    const uint32_t id = storeItem(records);
    connect(id);
    ASSERT_EQ(setStorage("storage"), 1);
    reloadBody(id);
    const Bytes object = objectBytes(id, "Graphic");
    if (last == 1790) {
      ASSERT_EQ(object.size(), 2u + 2u + 2u + total);
      EXPECT_EQ(get16(object.data()), 1);
      EXPECT_EQ(get16(object.data() + 2), 2 + total);
    } else {
      EXPECT_EQ(get16(object.data()), 2);
      EXPECT_EQ(get16(object.data() + 2) + get16(object.data() + 4), 4 + total);
      EXPECT_EQ(get16(object.data() + 4), 2 + picture.back().size());
      EXPECT_EQ(object.size(), 2u + 4u + 4u + total);
    }
    connect(id);
    ASSERT_EQ(setStorage("inline"), 1);
    EXPECT_EQ(reloadBody(id), storedBytes(records));
  }
}

TEST_F(GraphicStorageTest, NameSkipsAttachmentsTheNoteHas) {
  const std::vector<Bytes> records = around({graphicRecord(), imageHeader(), imageSegment(20)});
  const uint32_t id = storeItem(records);
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
  const char data[] = "x";
  ASSERT_EQ(AttachBufferAsFile(db, note, "graphic", data, 1), NOERROR);
  ASSERT_EQ(AttachBufferAsFile(db, note, "Graphic0", data, 1), NOERROR);
  ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
  HostNoteClose(note);
  connect(id);
  ASSERT_EQ(setStorage("storage"), 1);
  const std::vector<Bytes> stored = splitRecords(reloadBody(id));
  ASSERT_EQ(Sig(stored[2]), SIG_CD_STORAGELINK);
  EXPECT_EQ(std::string(stored[2].begin() + 24, stored[2].begin() + 24 + get16(stored[2].data() + 10)), "Graphic1");
  // No image header: a bitmap header of 100 by 100 stands in.
  const std::vector<Bytes> plain = around({graphicRecord(), imageSegment(20)});
  const uint32_t second = storeItem(plain);
  connect(second);
  ASSERT_EQ(setStorage("storage"), 1);
  const std::vector<Bytes> back = splitRecords(reloadBody(second));
  ASSERT_EQ(Sig(back[3]), SIG_CD_BITMAPHEADER);
  EXPECT_EQ(get16(back[3].data() + 22), 100);
  EXPECT_EQ(get16(back[3].data() + 24), 100);
}

// Every name taken: refused with 1029, nothing stored, the item as it was.
TEST_F(GraphicStorageTest, EveryNameTakenIsRefused) {
  const std::vector<Bytes> records = around({graphicRecord(), imageHeader(), imageSegment(20)});
  const uint32_t id = storeItem(records);
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
  const char data[] = "x";
  ASSERT_EQ(AttachBufferAsFile(db, note, "Graphic", data, 1), NOERROR);
  for (int n = 0; n < 1000; ++n)
    ASSERT_EQ(AttachBufferAsFile(db, note, ("Graphic" + std::to_string(n)).c_str(), data, 1), NOERROR);
  ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
  HostNoteClose(note);
  connect(id);
  QuelmRTChunk* c = chunk("Graphic 1");
  EXPECT_EQ(c->SetPropertyText("GraphicStorage", "storage", 0), 0);
  EXPECT_EQ(c->lastStatus, STS_NO_FREE_NAME);
  EXPECT_EQ(reloadBody(id), storedBytes(records));
  EXPECT_EQ(attachments(id).size(), 1001u);
}

// The object write fails: the picture stays inline and the note gets no
// attachment.
TEST_F(GraphicStorageTest, FailingObjectWriteKeepsThePictureInline) {
  const std::vector<Bytes> records = around({graphicRecord(), imageHeader(), imageSegment(20)});
  const uint32_t id = storeItem(records);
  connect(id);
  host::failNth(host::Fault::ObjectWrite, 1);
  QuelmRTChunk* c = chunk("Graphic 1");
  EXPECT_EQ(c->SetPropertyText("GraphicStorage", "storage", 0), 0);
  EXPECT_NE(c->lastStatus, NOERROR);
  host::clearFaults();
  EXPECT_EQ(reloadBody(id), storedBytes(records));
  EXPECT_TRUE(attachments(id).empty());
}

// Inline of a picture whose attachment is gone answers 1028 and keeps the link.
TEST_F(GraphicStorageTest, MissingAttachmentKeepsTheLink) {
  const std::vector<Bytes> records = around({graphicRecord(), imageHeader(), imageSegment(20)});
  const uint32_t id = storeItem(records);
  connect(id);
  ASSERT_EQ(setStorage("storage"), 1);
  const Bytes stored = reloadBody(id);
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
  BLOCKID item;
  ASSERT_EQ(FindAttachmentItem(note, "Graphic", &item), NOERROR);
  ASSERT_EQ(HostDetachFile(note, item), NOERROR);
  ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
  HostNoteClose(note);
  connect(id);
  QuelmRTChunk* c = chunk("Graphic 1");
  EXPECT_EQ(c->SetPropertyText("GraphicStorage", "inline", 0), 0);
  EXPECT_EQ(c->lastStatus, STS_BAD_ARGUMENT);
  EXPECT_EQ(reloadBody(id), stored);
}

// A picture behind a URL is not fetched: "inline" answers 1031 and a word
// that is no storage kind 1028, and the item keeps what it had.
TEST_F(GraphicStorageTest, UrlPicturesAndUnknownKindsAreRefused) {
  const uint32_t id = storeItem({textRecord("before")});
  connect(id);
  ASSERT_EQ(chunk("Everything")->AppendGraphic("URL", "http://pictures.example/logo.gif", nullptr), NOERROR);
  const Bytes stored = reloadBody(id);
  connect(id);
  EXPECT_EQ(storage(), "Storage Link URL");
  for (const auto& [how, status] : std::vector<std::pair<const char*, STATUS>>{
           {"inline", STS_NOT_SUPPORTED}, {"Inline", STS_NOT_SUPPORTED}, {"somewhere", STS_BAD_ARGUMENT}}) {
    SCOPED_TRACE(how);
    QuelmRTChunk* c = chunk("Graphic 1");
    EXPECT_EQ(c->SetPropertyText("GraphicStorage", how, 0), 0);
    EXPECT_EQ(c->lastStatus, status);
    EXPECT_EQ(reloadBody(id), stored);
  }
  // Asked to store a link as a file, it stays the link it is.
  EXPECT_EQ(setStorage("storage"), 1);
  EXPECT_EQ(reloadBody(id), stored);
}

// Damaged objects end with 257 and write no record they do not hold whole.
TEST(StoredObjectReader, DamagedObjectsEndWithAStatus) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"no segments", {0, 0}},
      {"1,001 segments", {0xE9, 0x03}},
      {"segment too short for its word", {1, 0, 1, 0}},
      {"record past its segment", {1, 0, 8, 0, 1, 0, 0x85, 0xFF, 8, 0, 0, 0}},
      {"record head longer than its length", {1, 0, 8, 0, 1, 0, 0x85, 0xFF, 2, 0, 0, 0}},
      {"object ends inside a record", {1, 0, 12, 0, 1, 0, 0x85, 0xFF, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cdstream_info stream;
    cdwriter_info writer{};
    stream.writer = &writer;  // never written to: no case holds a whole record
    STATUS s = CollectAttachmentBytes(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &stream);
    if (s == NOERROR) s = FinishStoredRecords(&stream);
    EXPECT_NE(s, NOERROR);
  }
}

}  // namespace
}  // namespace graphictest
