// Picture sizes measured against ImageMagick's identify, and the graphic
// and file properties, bitmap conversion, picture export and attachment
// icons over stored items with GIF, JPEG and bitmap pictures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/attachments.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/picture_size.h"
#include "graphic_fixture.h"
#include "support/records.h"
#include "support/validators.h"
#include "host/host_store.h"

namespace graphictest {
namespace {

using altertest::AlterationTest;
using altertest::storedBytes;
using namespace testsupport;
using picturetest::Pictures;
namespace fs = std::filesystem;

// Records linked as a list's nodes, for the size reader.
class Nodes {
 public:
  explicit Nodes(const std::vector<Bytes>& records) : records_(records), nodes_(records.size()) {
    for (size_t i = 0; i < records_.size(); ++i) {
      nodes_[i].signature = Sig(records_[i]);
      nodes_[i].length = static_cast<uint32_t>(records_[i].size());
      nodes_[i].data = records_[i].data();
      if (i > 0) nodes_[i - 1].next = &nodes_[i];
    }
  }
  const recnode_info* first(uint16_t signature) const {
    for (const recnode_info& n : nodes_)
      if (n.signature == signature) return &n;
    return nullptr;
  }
  const recnode_info* head() const { return nodes_.empty() ? nullptr : &nodes_[0]; }

 private:
  std::vector<Bytes> records_;
  std::vector<recnode_info> nodes_;
};

// The picture data of records, joined (image segments only).
Bytes pictureData(const std::vector<Bytes>& records) {
  Bytes data;
  for (const Bytes& r : records)
    if (Sig(r) == SIG_CD_IMAGESEGMENT) data.insert(data.end(), r.begin() + 10, r.begin() + 10 + get16(r.data() + 6));
  return data;
}

std::string identify(const Bytes& bytes) { return IdentifyPicture(std::string(bytes.begin(), bytes.end())); }

class PictureSizeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Pictures::get().made) << "ImageMagick's convert and identify are needed"; }
  LSXLsiSession session_;
};

// The size read from the picture bytes alone (no image header before the
// segments) is identify's, for GIF and for baseline and progressive JPEG,
// also when the frame header lies in a later segment than the first.
TEST_F(PictureSizeTest, SegmentsGiveWhatIdentifyReports) {
  struct Case {
    std::string name;
    Bytes bytes;
    uint16_t type;
  };
  std::vector<Case> cases;
  for (const char* name : {"photo.gif", "baseline.jpg", "progressive.jpg", "big.jpg"})
    cases.push_back({name, Pictures::get()[name].bytes, Pictures::get()[name].type});
  // Comments in front of the frame push it beyond the first two segments.
  cases.push_back({"progressive, frame in the third segment",
                   picturetest::jpegOfSize(Pictures::get()["progressive.jpg"].bytes,
                                           Pictures::get()["progressive.jpg"].bytes.size() + 25000),
                   2});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned w = 0, h = 0;
    char format[16] = {};
    ASSERT_EQ(std::sscanf(identify(c.bytes).c_str(), "%15s %u %u", format, &w, &h), 3) << identify(c.bytes);
    std::vector<Bytes> records = PictureRecords(&session_, c.bytes, c.type);
    Nodes nodes(records);
    uint16_t width = 0, height = 0;
    ASSERT_EQ(GetImageSize(nodes.first(SIG_CD_IMAGESEGMENT), &width, &height), NOERROR);
    EXPECT_EQ(width, w);
    EXPECT_EQ(height, h);
    // From the graphic on: the image header answers with the same size.
    width = height = 0;
    ASSERT_EQ(GetImageSize(nodes.first(SIG_CD_GRAPHIC), &width, &height), NOERROR);
    EXPECT_EQ(width, w);
    EXPECT_EQ(height, h);
  }
}

// A resized graphic answers with its display size; one whose resize word
// is 0 does not; no usable record leaves 100 by 100, a given side stays.
TEST_F(PictureSizeTest, GraphicHeadersAndDefaults) {
  Bytes graphic = graphicRecord();
  put16(graphic, 6, 300);
  put16(graphic, 8, 200);
  Bytes header = imageHeader();
  put16(header, 8, 40);
  put16(header, 10, 30);
  uint16_t w = 0, h = 0;
  {
    Nodes nodes({graphic, header});
    ASSERT_EQ(GetImageSize(nodes.head(), &w, &h), NOERROR);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
  }
  put16(graphic, 22, 1);
  {
    Nodes nodes({graphic, header});
    w = h = 0;
    ASSERT_EQ(GetImageSize(nodes.head(), &w, &h), NOERROR);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 200);
  }
  {
    Nodes nodes({textRecord("no picture")});
    w = 0;
    h = 7;
    ASSERT_EQ(GetImageSize(nodes.head(), &w, &h), NOERROR);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 7);
    EXPECT_EQ(GetImageSize(nodes.head(), nullptr, &h), STS_BAD_ARGUMENT);
    EXPECT_EQ(GetImageSize(nodes.head(), &w, nullptr), STS_BAD_ARGUMENT);
  }
}

// Damaged and crafted JPEG bytes end the scan with a status and the default
// size: a segment length of 0 or 1, markers at the very end, a frame cut
// short, bytes of 0xFF only, and a segment whose data size claims more than
// its record holds.
TEST_F(PictureSizeTest, MalformedJpegsEndTheScan) {
  auto segment = [](const Bytes& data, uint16_t claimed) {
    Bytes r = imageSegment(static_cast<uint16_t>(data.size()));
    put16(r, 6, claimed);
    std::copy(data.begin(), data.end(), r.begin() + 10);
    return r;
  };
  const Bytes zeroLength = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const Bytes oneLength = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const Bytes cutFrame = {0xFF, 0xD8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xC0, 0x00, 0x11, 8, 0};
  const Bytes allFF(64, 0xFF);
  Bytes endsInSegment = {0xFF, 0xD8, 0xFF, 0xFE, 0xFF, 0xF0};
  endsInSegment.resize(40, 0x20);
  struct Case {
    const char* what;
    std::vector<Bytes> records;
  };
  const std::vector<Case> cases = {
      {"length 0", {segment(zeroLength, static_cast<uint16_t>(zeroLength.size()))}},
      {"length 1", {segment(oneLength, static_cast<uint16_t>(oneLength.size()))}},
      {"frame cut short", {segment(cutFrame, static_cast<uint16_t>(cutFrame.size()))}},
      {"0xFF only", {segment(allFF, 64), segment(allFF, 64)}},
      {"segment runs past the bytes", {segment(endsInSegment, static_cast<uint16_t>(endsInSegment.size()))}},
      {"data size beyond its record", {segment(zeroLength, 60000)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Nodes nodes(c.records);
    uint16_t w = 0, h = 0;
    EXPECT_EQ(GetImageSize(nodes.head(), &w, &h), NOERROR);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 100);
  }
}

// ---- properties over stored items ----

class GraphicPropertiesTest : public AlterationTest {
 protected:
  void SetUp() override {
    AlterationTest::SetUp();
    ASSERT_TRUE(Pictures::get().made) << "ImageMagick's convert and identify are needed";
    dir_ = fs::temp_directory_path() / ("corvane-graphics-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    AlterationTest::TearDown();
  }
  std::string text(const char* property, const char* definition = "Graphic 1") {
    char buffer[512] = {};
    chunk(definition)->GetPropertyText(property, buffer, sizeof buffer);
    return buffer;
  }
  double number(const char* property, const char* definition = "Graphic 1") {
    return chunk(definition)->GetPropertyNumber(property);
  }
  std::vector<Bytes> picture(const char* name) {
    const picturetest::Picture& p = Pictures::get()[name];
    return PictureRecords(session_.get(), p.bytes, p.type);
  }
  uint32_t storeAround(const std::vector<Bytes>& picture) {
    std::vector<Bytes> records = {textRecord("before")};
    records.insert(records.end(), picture.begin(), picture.end());
    records.push_back(textRecord("after"));
    const uint32_t id = storeItem(records);
    connect(id);
    return id;
  }
  fs::path dir_;
};

TEST_F(GraphicPropertiesTest, GifJpegAndBitmapRunsGiveTheirValueTexts) {
  struct Case {
    const char* name;
    std::vector<Bytes> records;
    const char* format;
    const char* width;
    const char* height;
    const char* ratio;
    const char* unit;
  };
  std::vector<Bytes> bitmap = {graphicRecord()};
  for (const Bytes& r : picturetest::bitmapRecords(picturetest::BitmapSpec{})) bitmap.push_back(r);
  const std::vector<Case> cases = {
      {"photo.gif", picture("photo.gif"), "GIF", "161", "97", "1.6598", "pixels"},
      {"baseline.jpg", picture("baseline.jpg"), "JPEG", "203", "151", "1.3444", "pixels"},
      {"progressive.jpg", picture("progressive.jpg"), "JPEG", "187", "133", "1.4060", "pixels"},
      {"bitmap", bitmap, "Notes Bitmap", "5", "4", "1.2500", "pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storeAround(c.records);
    EXPECT_EQ(text("GraphicFormat"), c.format);
    EXPECT_EQ(text("GraphicWidth"), c.width);
    EXPECT_EQ(text("GraphicHeight"), c.height);
    EXPECT_EQ(number("GraphicWidth"), std::atof(c.width));
    EXPECT_EQ(text("GraphicRatio"), c.ratio);
    EXPECT_EQ(text("GraphicUnit"), c.unit);
    EXPECT_EQ(text("GraphicStorage"), "Inline");
    EXPECT_EQ(text("ImageInPixels"), "FALSE");
    EXPECT_EQ(number("ImageInPixels"), 0);
    // The picture's place in the stored item: piece 0, behind the text.
    EXPECT_EQ(text("GraphicOffset").rfind("0.", 0), 0u) << text("GraphicOffset");
  }
}

// A graphic resized to 2,880 twips reads 2.000 inches (the number 2);
// in pixels its value; a graphic followed by text is undetermined.
TEST_F(GraphicPropertiesTest, ResizedGraphicsAndUndeterminedStorage) {
  Bytes graphic = graphicRecord();
  put16(graphic, 6, 1440);
  put16(graphic, 8, 2880);
  put16(graphic, 22, 1);
  Bytes header = imageHeader();
  put16(header, 6, 1);
  put16(header, 8, 40);
  put16(header, 10, 30);
  storeAround({graphic, header, imageSegment(10)});
  EXPECT_EQ(text("GraphicHeight"), "2.000");
  EXPECT_EQ(number("GraphicHeight"), 2);
  EXPECT_EQ(text("GraphicUnit"), "inches");
  graphic[25] = 0x01;
  put16(graphic, 8, 120);
  storeAround({graphic, header, imageSegment(10)});
  EXPECT_EQ(text("GraphicHeight"), "120");
  EXPECT_EQ(text("GraphicUnit"), "pixels");
  EXPECT_EQ(text("ImageInPixels"), "TRUE");
  storeAround({graphicRecord(), textRecord("x")});
  EXPECT_EQ(text("GraphicStorage"), "Undetermined");
}

// The size and pixel setters change the graphic record in the stored item.
TEST_F(GraphicPropertiesTest, SizeAndPixelSettersRewriteTheGraphic) {
  const uint32_t id = storeAround(picture("photo.gif"));
  chunk("Graphic 1")->AlterRichText(30, 0, 2880, 0, 0, nullptr, nullptr, nullptr, nullptr);
  chunk("Graphic 1")->AlterRichText(40, 0, 1, 0, 0, nullptr, nullptr, nullptr, nullptr);
  std::vector<Bytes> stored = splitRecords(reloadBody(id));
  ASSERT_EQ(Sig(stored[1]), SIG_CD_GRAPHIC);
  EXPECT_EQ(get16(stored[1].data() + 8), 2880);
  EXPECT_EQ(get16(stored[1].data() + 22), 1);
  EXPECT_EQ(stored[1][24], 2);
  EXPECT_EQ(stored[1][25], 0x01);
  chunk("Graphic 1")->AlterRichText(30, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  stored = splitRecords(reloadBody(id));
  EXPECT_EQ(get16(stored[1].data() + 8), 0);
  EXPECT_EQ(get16(stored[1].data() + 22), 0);
  EXPECT_EQ(stored[1][25], 0);
}

// Bitmaps become GIF image records that identify reads at the bitmap's size.
TEST_F(GraphicPropertiesTest, ConvertBitmapsGivesAGif) {
  std::vector<Bytes> bitmap = {graphicRecord()};
  for (const Bytes& r : picturetest::bitmapRecords(picturetest::BitmapSpec{})) bitmap.push_back(r);
  const uint32_t id = storeAround(bitmap);
  QuelmRTChunk* c = chunk("Everything");
  c->ConvertBitmaps("");
  EXPECT_EQ(c->lastStatus, NOERROR);
  const std::vector<Bytes> stored = splitRecords(reloadBody(id));
  for (const Bytes& r : stored) {
    EXPECT_NE(Sig(r), SIG_CD_BITMAPHEADER);
    EXPECT_NE(Sig(r), SIG_CD_BITMAPSEGMENT);
    EXPECT_NE(Sig(r), SIG_CD_COLORTABLE);
  }
  EXPECT_EQ(identify(pictureData(stored)).substr(0, 8), "GIF 5 4 ");
  EXPECT_EQ(text("GraphicFormat"), "GIF");
}

// ExportGraphic without a path writes next to the item's export file.
TEST_F(GraphicPropertiesTest, ExportGraphicWritesGifAndJpegFiles) {
  for (const char* name : {"photo.gif", "baseline.jpg"}) {
    SCOPED_TRACE(name);
    storeAround(picture(name));
    item_->FreeItemText(item_->ImportExportFile);
    item_->ImportExportFile = strdup((dir_ / "default.cd").c_str());
    QuelmRTChunk* c = chunk("Everything");
    EXPECT_EQ(c->ExportGraphic("", ""), NOERROR);
    const bool gif = std::strstr(name, ".gif") != nullptr;
    const fs::path out = dir_ / (gif ? "default.gif" : "default.jpg");
    EXPECT_EQ(std::string(session_->ValueSlot1), out.string());
    EXPECT_EQ(picturetest::readBytes(out), Pictures::get()[name].bytes);
  }
  EXPECT_EQ(chunk("Everything")->ExportGraphic(nullptr, ""), STS_BAD_ARGUMENT);
}

// A file attachment's icon drawn again: a GIF that identify reads; a new
// shown name lengthens the hotspot and keeps the stored name.
TEST_F(GraphicPropertiesTest, AttachmentIconRefreshAndRename) {
  std::vector<Bytes> records = {textRecord("see"), beginRecord(0, 0xFFAD), FileHotspot("a1.txt", "report.txt")};
  for (const Bytes& r : picture("photo.gif")) records.push_back(r);
  records.push_back(hotspotEnd());
  records.push_back(endRecord(0, 0xAE));
  records.push_back(textRecord("end"));
  const uint32_t id = storeItem(records);
  connect(id);
  QuelmRTChunk* c = chunk("Everything");
  ASSERT_EQ(c->RefreshAttachmentIcon(0, "SuffixText='new'"), NOERROR);
  std::vector<Bytes> stored = splitRecords(reloadBody(id));
  Bytes gif = pictureData(stored);
  EXPECT_EQ(identify(gif).substr(0, 4), "GIF ") << identify(gif);
  EXPECT_NE(gif, Pictures::get()["photo.gif"].bytes);

  ASSERT_EQ(c->RenameAttachment("quarterly report.txt", 1, ""), NOERROR);
  stored = splitRecords(reloadBody(id));
  const Bytes* hotspot = nullptr;
  for (const Bytes& r : stored)
    if (Sig(r) == 0xFFA9 || Sig(r) == 0xFFAD) hotspot = &r;
  ASSERT_NE(hotspot, nullptr);
  const std::string data(hotspot->begin() + 12, hotspot->begin() + 12 + get16(hotspot->data() + 10));
  EXPECT_EQ(data, std::string("a1.txt\0quarterly report.txt\0", 28));
  EXPECT_EQ(text("FileName", "Everything"), "a1.txt");
  EXPECT_EQ(text("OriginalFileName", "Everything"), "quarterly report.txt");
  EXPECT_EQ(identify(pictureData(stored)).substr(0, 4), "GIF ");

  // A prefix text drawn first, then the caption under the captioned icon.
  ASSERT_EQ(c->RefreshAttachmentIcon(1, "PrefixText='Draft' PrefixColor='rgba(200,0,0,1)'"), NOERROR);
  stored = splitRecords(reloadBody(id));
  EXPECT_EQ(identify(pictureData(stored)).substr(0, 4), "GIF ");
  EXPECT_EQ(session_->WorkState->CallOptions, nullptr);
}

// FileSize sums the attachments of every file hotspot of the target.
TEST_F(GraphicPropertiesTest, FileSizeSumsTheTargetsAttachments) {
  const uint32_t id = storeItem({textRecord("a"), FileHotspot("one.bin", "one.bin"), hotspotEnd(), textRecord("b"),
                                 FileHotspot("two.bin", "two.bin"), hotspotEnd(), textRecord("c")});
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
  const std::string one(1000, 'a'), two(2500, 'b');
  ASSERT_EQ(AttachBufferAsFile(db, note, "one.bin", one.data(), 1000), NOERROR);
  ASSERT_EQ(AttachBufferAsFile(db, note, "two.bin", two.data(), 2500), NOERROR);
  ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
  HostNoteClose(note);
  connect(id);
  EXPECT_EQ(text("FileSize", "Everything"), "3500");
  EXPECT_EQ(number("FileSize", "Everything"), 3500);
}

}  // namespace
}  // namespace graphictest
