// Image map areas added after a graphic, and a scaled graphic with a border
// stored, loaded back and its picture extracted.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../core/picture_fixture.h"
#include "builders/builder_common.h"
#include "builders/image_map_records.h"
#include "builders/table_records.h"
#include "core/picture_records.h"
#include "core/record_list.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "support/record_dump.h"

using namespace picturetest;
using testsupport::DumpHexRecords;
using testsupport::DumpRecords;
using testsupport::HexBytes;

namespace {

// Both sides are compared as dumps, so a mismatch can be read record by record. An empty golden
// list prints the actual records as string literals and fails, so a test without expected records
// cannot pass.
void expectGolden(const std::vector<Bytes>& actual, const std::vector<std::string>& golden) {
  if (golden.empty()) {  // while a golden sequence is being written
    for (const Bytes& r : actual) std::printf("      \"%s\",\n", HexBytes(r).c_str());
    ADD_FAILURE() << "no golden sequence";
    return;
  }
  EXPECT_EQ(DumpRecords(actual), DumpHexRecords(golden));
}

// Each byte takes three characters, two digits and a space, hence the step of 3. A literal
// continued on the next line has to end its first half with a space, or the later digits are read
// out of step.
Bytes hex(const std::string& text) {
  Bytes b;
  for (size_t i = 0; i + 1 < text.size(); i += 3) b.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return b;
}

class ImageMapTest : public PictureFixture {
 protected:
  void SetUp() override {
    PictureFixture::SetUp();
    context = std::make_unique<alterctx_info>();
    context->session = session.get();
    // The context works on a copy of the fixture's writer. Its state has to be copied back before
    // the fixture uses its own writer again, which records and TearDown do.
    context->writer = *writer;
  }
  void TearDown() override {
    *writer = context->writer;
    PictureFixture::TearDown();
  }

  // Input records linked as a record list would hold them.
  recnode_info* chain(const std::vector<std::string>& records) {
    nodes.clear();
    storage.clear();
    for (const std::string& r : records) storage.push_back(hex(r));
    for (Bytes& b : storage) {
      auto n = std::make_unique<recnode_info>();
      // Begin and end records have a one-byte signature and the length in the second byte: de 06
      // gives signature 0xDE and length 6. The others use a word for each: f4 ff 22 00 gives
      // 0xFFF4 and length 34.
      n->signature = b[1] == 0 || b[0] == 0xDD || b[0] == 0xDE ? b[0] : static_cast<uint16_t>(b[0] | (b[1] << 8));
      n->length = b[0] == 0xDD || b[0] == 0xDE ? b[1] : static_cast<uint32_t>(b[2] | (b[3] << 8));
      n->data = b.data();
      n->sequence = static_cast<uint32_t>(nodes.size() + 1);
      if (!nodes.empty()) {
        nodes.back()->next = n.get();
        n->prev = nodes.back().get();
      }
      // Only the owning pointer moves, not the node, so the links set above stay valid. The nodes
      // point into storage, and both are kept until the next call.
      nodes.push_back(std::move(n));
    }
    return nodes.front().get();
  }

  // The flags come from the session's work state, so a test that wants code on the area sets them
  // and the session's text length first.
  STATUS area(const char* shape, const char* options = nullptr) {
    return BuildImageMapRecords(0, session->WorkState->HotspotFlags, shape, options, 0, context.get());
  }
  std::vector<Bytes> records() {
    *writer = context->writer;
    std::vector<Bytes> out;
    for (const auto& r : written()) out.push_back(r.second);
    return out;
  }

  std::unique_ptr<alterctx_info> context;
  std::vector<Bytes> storage;
  std::vector<std::unique_ptr<recnode_info>> nodes;
};

const char* kGraphicEnd = "de 06 01 00 99 00";
const char* kMapBegin = "dd 06 01 00 f4 ff";
const char* kMapEnd = "de 06 01 00 f4 ff";

TEST_F(ImageMapTest, NewMapWithARectangle) {
  // The graphic's end is the last node, so there is no map to join and the builder writes a whole
  // one around the area.
  context->currentNode = chain({kGraphicEnd});
  ASSERT_EQ(area("rect left=10 top=5 width=100 height=50", "TabIndex=3 HotspotHTMLTitle=Über"), NOERROR);
  // The words from offset 10 of the map record are counters for default, rectangle, circle and
  // polygon areas. They start at 1, and the new rectangle moves its own to 2. The area record has
  // the tab index at offset 10 and the corners 10, 5, 110, 55 from offset 30. The title is five
  // bytes of UTF-8 and a pad byte.
  expectGolden(records(), {
      "dd 06 01 00 f4 ff",
      "f4 ff 22 00 00 00 00 00 00 00 01 00 02 00 01 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
      "dd 06 01 00 f5 ff",
      "f5 ff 2e 00 00 00 00 00 01 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0a 00 00 00 05 00 00 00 6e 00 00 00 37 00 00 00",
      "7a ff 1f 00 00 00 00 00 00 00 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 c3 9c 62 65 72 00",
      "de 06 01 00 f5 ff",
      "de 06 01 00 f4 ff",
  });
}

TEST_F(ImageMapTest, CircleAddedAtTheEndOfAMap) {
  // Three steps along the chain reach the map's end record. The area is added in front of it, so
  // neither the map record nor its begin and end are written again.
  context->currentNode = chain({kGraphicEnd, kMapBegin,
                                "f4 ff 22 00 00 00 00 00 00 00 01 00 02 00 01 00 01 00 00 00 00 00 00 00 00 00 00 00 "
                                "00 00 00 00 00 00",
                                kMapEnd})
                             ->next->next->next;
  ASSERT_EQ(area("circle left=50 top=50"), NOERROR);
  expectGolden(records(), {
      "dd 06 01 00 f5 ff",
      "f5 ff 2e 00 00 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 32 00 00 00 32 00 00 00 46 00 00 00 46 00 00 00",
      "de 06 01 00 f5 ff",
  });
}

TEST_F(ImageMapTest, PolygonWalksTheFollowingMapOnce) {
  // The current node is the graphic's end, but a map follows it. The area must join that map and
  // not open a second one, so the map's first records are copied to the output before the area.
  context->currentNode = chain({kGraphicEnd, kMapBegin,
                                "f4 ff 22 00 00 00 00 00 00 00 01 00 02 00 01 00 01 00 00 00 00 00 00 00 00 00 00 00 "
                                "00 00 00 00 00 00",
                                kMapEnd, "85 ff 08 00 01 00 00 0a"});
  session->WorkState->HotspotFlags = 1;
  const char code[] = "@Prompt";
  std::memcpy(session->TextBuffer, code, 7);
  // The count leaves out the terminator. An event record is 32 bytes and the code, here 39, so a
  // pad byte follows it.
  session->TextLength = 7;
  ASSERT_EQ(area("poly NumPoints=3 x1=0 y1=0 x2=40 y2=-5 x3=20 y3=30", "CommonJavaScript=yes"), NOERROR);
  // The walk stops before the map's END and leaves it to the caller; the
  // copied records are marked as written.
  EXPECT_EQ(context->currentNode, nodes[0].get());
  EXPECT_EQ(context->consumedThrough, nodes[2]->sequence);
  EXPECT_EQ(LoadWord(nodes[2]->data + 16), 2);  // the polygon counter of the input map
  // The copied map record already shows the raised polygon counter, so the count must change
  // before the copy is written. The area holds the number of points as a word and then signed
  // coordinates: -5 is fb ff ff ff. CommonJavaScript adds the second event record.
  expectGolden(records(), {
      "dd 06 01 00 f4 ff",
      "f4 ff 22 00 00 00 00 00 00 00 01 00 02 00 01 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
      "dd 06 01 00 f5 ff",
      "f5 ff 38 00 00 00 00 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 00 00 28 00 00 00 fb ff ff ff 14 00 00 00 1e 00 00 00",
      "f9 ff 27 00 00 00 00 00 01 00 01 00 07 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 40 50 72 6f 6d 70 74 00",
      "66 ff 27 00 00 00 00 00 01 00 01 00 07 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 40 50 72 6f 6d 70 74 00",
      "de 06 01 00 f5 ff",
  });
}

struct badshape_info {
  const char* shape;
  const char* options;
};

TEST_F(ImageMapTest, BadAreasWriteNothing) {
  // The cases cover an unknown shape, a point count that is missing, zero or too high, and values
  // that are a word, a fraction, empty or beyond 32 bits. The last has a good shape and a bad
  // option.
  const badshape_info kBad[] = {
      {"hexagon", nullptr},
      {"poly NumPoints=101", nullptr},
      {"poly", nullptr},
      {"poly NumPoints=0", nullptr},
      {"poly NumPoints=2 x1=1 y1=two", nullptr},
      {"rect left=1.5", nullptr},
      {"rect top=99999999999", nullptr},
      {"circle width=", nullptr},
      {"rect", "TabIndex=x"},
  };
  for (const badshape_info& b : kBad) {
    SCOPED_TRACE(b.shape);
    context->currentNode = chain({kGraphicEnd});
    EXPECT_EQ(area(b.shape, b.options), STS_BAD_ARGUMENT);
    // Not even a begin record may be out, so the shape and the options must be checked before the
    // first write.
    EXPECT_TRUE(records().empty());
  }
}

struct coords_info {
  const char* shape;
  std::vector<int32_t> expected;
};

TEST_F(ImageMapTest, CoordinateRules) {
  // The expected values are left, top, right and bottom. A missing side is set 20 from the given
  // one: right=10 puts left at -10 and overrules left=30, and bottom=-30 puts top at -50. A width
  // of -4 is replaced by 20. Without a shape word the area is a rectangle, and case does not
  // matter.
  const coords_info kCases[] = {
      {"rect left=10 top=5 width=100 height=50", {10, 5, 110, 55}},
      {"rect top=50", {0, 50, 20, 70}},
      {"rect left=30 right=10", {-10, 0, 10, 20}},
      {"rect left=30 width=-4", {30, 0, 50, 20}},
      {"left=7 bottom=3", {7, 0, 20, 3}},
      {"left=7 bottom=-30", {7, -50, 20, -30}},
      {"circle left=50 top=50", {50, 50, 70, 70}},
      {"RECT", {0, 0, 20, 20}},
  };
  // Room for the largest polygon: a word for the number of points and two 4-byte coordinates for
  // each.
  uint8_t dest[2 + 8 * kMaxAreaPoints];
  for (const coords_info& c : kCases) {
    SCOPED_TRACE(c.shape);
    // Starts as a failure value, so the check below proves that the parser sets it on success.
    STATUS status = 1;
    ASSERT_EQ(ParseAreaCoordinates(session.get(), c.shape, dest, &status), 16);
    EXPECT_EQ(status, NOERROR);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(static_cast<int32_t>(LoadLong(dest + 4 * i)), c.expected[i]);
  }
  STATUS status = 1;
  const char shape[] = "Poly NumPoints=2 x1=-3 y2=9";
  // The result is the number of bytes stored: 2 for the count and 8 for each of two points.
  // Coordinates that are not given, such as y1, become 0.
  ASSERT_EQ(ParseAreaCoordinates(session.get(), shape, dest, &status), 18);
  EXPECT_EQ(LoadWord(dest), 2);
  EXPECT_EQ(static_cast<int32_t>(LoadLong(dest + 2)), -3);
  EXPECT_EQ(LoadLong(dest + 6), 0u);
  EXPECT_EQ(LoadLong(dest + 14), 9u);
  // The parser must leave its input unchanged, as callers hand it string literals.
  EXPECT_STREQ(shape, "Poly NumPoints=2 x1=-3 y2=9");
}

// The default shape has no coordinates; script areas carry no event record.
TEST_F(ImageMapTest, DefaultAreaAndScriptArea) {
  context->currentNode = chain({kGraphicEnd});
  session->WorkState->HotspotFlags = 3;
  session->TextLength = 4;
  ASSERT_EQ(area("Default"), NOERROR);
  auto r = records();
  // Begin and end of the map and of the area, with one record inside each: the code length of 4
  // adds nothing here.
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(LoadWord(r[1].data() + 10), 2);  // default counter
  EXPECT_EQ(LoadWord(r[3].data()), SIG_CD_IMAGEMAP_AREA);
  EXPECT_EQ(LoadWord(r[3].data() + 2), kImageMapAreaLength);
  EXPECT_EQ(LoadWord(r[3].data() + 8), AREA_DEFAULT);
}

// A scaled picture with a border from options, after the table builders
// installed their border applier: stored, loaded and extracted unchanged,
// with an image map behind it.
TEST_F(ImageMapTest, ScaledGraphicWithABorderReloads) {
  InstallPictureBorderApplier();
  const Picture& pic = Pictures::get()["photo.gif"];
  ASSERT_EQ(GenerateCDRecordsFromDiskFile(pic.path.c_str(), pic.type, &context->writer, 120, 80, "Bild €", nullptr,
                                          nullptr, nullptr, "3", "BorderStyle=DOUBLE"),
            NOERROR);
  std::vector<Bytes> heads;
  for (const Bytes& r : records())
    if (LoadWord(r.data()) != SIG_CD_IMAGESEGMENT) heads.push_back(r);
  // The picture's byte and segment counts depend on the fixture made here.
  ASSERT_EQ(LoadWord(heads.at(2).data()), SIG_CD_IMAGEHEADER);
  EXPECT_EQ(LoadLong(heads[2].data() + 12), pic.bytes.size());
  // The division rounds up to whole segments of 10,240 bytes: 10,241 bytes would need 2.
  EXPECT_EQ(LoadLong(heads[2].data() + 16), (pic.bytes.size() + 10239) / 10240);
  // Both counts are zeroed once checked, so the golden records hold for a picture of any size.
  std::fill(heads[2].begin() + 12, heads[2].begin() + 20, 0);
  expectGolden(heads, {
      "dd 06 01 00 99 00",
      "99 00 1c 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 02 00 00 00",
      "7d 00 1c 00 00 00 01 00 78 00 50 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
      "ca ff 14 00 08 00 00 00 00 00 00 00 42 69 6c 64 20 e2 82 ac",
      "fc ff 3a 00 00 00 00 00 02 00 03 00 03 00 03 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
      "de 06 01 00 99 00",
  });
  context->currentNode = nullptr;
  ASSERT_EQ(area("rect left=1 top=2 width=3 height=4"), NOERROR);
  *writer = context->writer;
  storeAndReopen();
  reclist_info* list = load();
  const recnode_info* graphic = find(list, SIG_CD_GRAPHIC);
  ASSERT_NE(graphic, nullptr);
  const recnode_info* map = find(list, SIG_CD_IMAGEMAP);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->length, kImageMapLength);
  const fs::path out = temp("out.gif");
  ASSERT_EQ(ExtractPictureToFile(session.get(), out.c_str(), graphic), NOERROR);
  // cmp -s prints nothing and exits with 0 when the two files are the same byte for byte.
  const std::string cmp = "cmp -s '" + pic.path.string() + "' '" + out.string() + "'";
  EXPECT_EQ(std::system(cmp.c_str()), 0);
  // The graphic and map pointers lead into this list, so it is deleted after their last use.
  DeleteRecordList(session.get(), list);

  // A missing picture is refused before anything is written.
  newItem();
  // The context still holds the writer state of the finished item, so it needs a new copy after
  // newItem.
  context->writer = *writer;
  EXPECT_NE(GenerateCDRecordsFromDiskFile(temp("none.gif").c_str(), 1, &context->writer, 0, 0, nullptr, nullptr,
                                          nullptr, nullptr, "3", "BorderStyle=DOUBLE"),
            NOERROR);
  EXPECT_TRUE(records().empty());
}

}  // namespace
