// The engine's graphic actions on stored items: image-map areas added at a
// graphic (a new map, or into the map that follows it, each record once),
// image resources and storage links appended behind a target.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "builders/graphic_records.h"
#include "core/attachments.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "host/host_store.h"
#include "record_fixtures.h"
#include "support/record_dump.h"

namespace altertest {
namespace {

using namespace testsupport;

uint16_t sig(const Bytes& r) { return r[1] == 0xFF ? get16(r.data()) : r[0]; }

// BEGIN and END records as "dd:f4ff" and "de:f4ff"; other records by
// signature.
std::vector<std::string> shape(const std::vector<Bytes>& records) {
  std::vector<std::string> out;
  char text[16];
  for (const Bytes& r : records) {
    if (r[0] == 0xDD || r[0] == 0xDE)
      std::snprintf(text, sizeof text, "%02x:%04x", r[0], get16(r.data() + 4));
    else
      std::snprintf(text, sizeof text, "%04x", sig(r));
    out.push_back(text);
  }
  return out;
}

Bytes imageMap(uint16_t rectangles) {
  Bytes b = wordRecord(SIG_CD_IMAGEMAP, 34);
  put16(b, 10, 1);
  put16(b, 12, rectangles);
  put16(b, 14, 1);
  put16(b, 16, 1);
  return b;
}

Bytes area(uint16_t kind, int32_t left) {
  Bytes b = wordRecord(SIG_CD_IMAGEMAP_AREA, 46);
  put16(b, 8, kind);
  put16(b, 30, static_cast<uint16_t>(left));
  return b;
}

std::vector<Bytes> graphic(const std::vector<Bytes>& map) {
  std::vector<Bytes> r = {textRecord("a"), beginRecord(1, 0x99), graphicRecord(), endRecord(1, 0x99)};
  r.insert(r.end(), map.begin(), map.end());
  r.push_back(textRecord("b"));
  return r;
}

class GraphicActionsTest : public AlterationTest {
 protected:
  // Adds an area as SetImageHotspot sends it; the stored records.
  std::vector<Bytes> addArea(const std::vector<Bytes>& records, const char* shapeText, const char* options,
                             const char* definition = "Graphic 1", STATUS expected = NOERROR) {
    noteId_ = storeItem(records);
    return addAreaAgain(shapeText, options, definition, expected);
  }
  std::vector<Bytes> addAreaAgain(const char* shapeText, const char* options, const char* definition = "Graphic 1",
                                  STATUS expected = NOERROR) {
    connect(noteId_);
    QuelmRTChunk* c = chunk(definition);
    session_->WorkState->HotspotFlags = 0;
    session_->TextLength = 0;
    c->AlterRichText(ACT_SET_IMAGE_HOTSPOT, 0, 0, 0, 0, options, shapeText, nullptr, nullptr);
    EXPECT_EQ(c->lastStatus, expected);
    return splitRecords(reloadBody(noteId_));
  }
  const Bytes* find(const std::vector<Bytes>& records, uint16_t signature) {
    for (const Bytes& r : records)
      if (sig(r) == signature) return &r;
    return nullptr;
  }
  uint32_t noteId_ = 0;
};

TEST_F(GraphicActionsTest, FirstAreaMakesAMapBehindTheGraphic) {
  const auto out = addArea(graphic({}), "circle left=50 top=50", "TabIndex=2");
  EXPECT_EQ(shape(out), (std::vector<std::string>{"ff85", "dd:0099", "0099", "de:0099", "dd:fff4", "fff4",
                                                  "dd:fff5", "fff5", "de:fff5", "de:fff4", "ff85"}));
  EXPECT_EQ(HexBytes(*find(out, SIG_CD_IMAGEMAP)),
            "f4 ff 22 00 00 00 00 00 00 00 01 00 01 00 02 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(get16(find(out, SIG_CD_IMAGEMAP_AREA)->data() + 10), 2);
  // At the end of the item too.
  const auto last = addArea({beginRecord(1, 0x99), graphicRecord(), endRecord(1, 0x99)}, "Default", nullptr);
  EXPECT_EQ(shape(last), (std::vector<std::string>{"dd:0099", "0099", "de:0099", "dd:fff4", "fff4", "dd:fff5",
                                                   "fff5", "de:fff5", "de:fff4", "ff85"}));
}

// Areas go into the map that follows the graphic, before its END; the
// map's records are written once and its counter of the shape grows.
TEST_F(GraphicActionsTest, AreasJoinTheFollowingMapOnce) {
  const std::vector<Bytes> map = {beginRecord(1, SIG_CD_IMAGEMAP), imageMap(2), beginRecord(1, SIG_CD_IMAGEMAP_AREA),
                                  area(1, 7), endRecord(1, SIG_CD_IMAGEMAP_AREA), endRecord(1, SIG_CD_IMAGEMAP)};
  auto out = addArea(graphic(map), "rect left=10 top=5 width=100 height=50", "HotspotHTMLTitle=t");
  const std::vector<std::string> once = {"ff85",    "dd:0099", "0099",    "de:0099", "dd:fff4", "fff4",
                                         "dd:fff5", "fff5",    "de:fff5", "dd:fff5", "fff5",    "ff7a",
                                         "de:fff5", "de:fff4", "ff85"};
  EXPECT_EQ(shape(out), once);
  // The existing area first, then the new one with its coordinates.
  std::vector<const Bytes*> areas;
  for (const Bytes& r : out)
    if (sig(r) == SIG_CD_IMAGEMAP_AREA) areas.push_back(&r);
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_EQ(get16(areas[0]->data() + 30), 7);
  EXPECT_EQ(HexBytes(Bytes(areas[1]->begin() + 30, areas[1]->end())),
            "0a 00 00 00 05 00 00 00 6e 00 00 00 37 00 00 00");

  // A third area: still one map.
  out = addAreaAgain("poly NumPoints=2 x1=1 y1=2 x2=3 y2=4", nullptr);
  const std::vector<std::string> kinds = shape(out);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "dd:fff4"), 1);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "fff4"), 1);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "fff5"), 3);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "de:fff4"), 1);
  EXPECT_EQ(kinds[kinds.size() - 2], "de:fff4");
}

// A bad area writes nothing: the item stays as it was.
TEST_F(GraphicActionsTest, BadAreasLeaveTheItem) {
  const std::vector<Bytes> records = graphic({});
  const Bytes before = storedBytes(records);
  for (const char* bad : {"hexagon", "poly NumPoints=0", "rect left=x"}) {
    SCOPED_TRACE(bad);
    addArea(records, bad, nullptr, "Graphic 1", STS_BAD_ARGUMENT);
    EXPECT_EQ(reloadBody(noteId_), before);
  }
}

// An image resource and a storage link behind a target; a storage link to
// an attachment the note does not hold writes nothing.
TEST_F(GraphicActionsTest, ResourceAndStorageLinkGraphics) {
  noteId_ = storeItem({textRecord("x")});
  connect(noteId_);
  QuelmRTChunk* c = chunk("Everything");
  c->AlterRichText(2424, 3, GRAPHIC_TYPE_IMAGE_RESOURCE, 0, 0, "logo.gif", "AltText=Logo ImageWidth=20", nullptr,
                   nullptr);
  EXPECT_EQ(c->lastStatus, NOERROR);
  auto out = splitRecords(reloadBody(noteId_));
  EXPECT_EQ(shape(out), (std::vector<std::string>{"ff85", "dd:0099", "0099", "007d", "ffca", "fff6", "de:0099",
                                                  "ff85"}));
  EXPECT_EQ(get16(find(out, SIG_CD_IMAGEHEADER)->data() + 8), 20);

  const Bytes before = reloadBody(noteId_);
  connect(noteId_);
  c = chunk("Everything");
  c->AlterRichText(ACT_APPEND_STORED_GRAPHIC, 1, 0, 0, 0, "absent.gif", nullptr, nullptr, nullptr);
  EXPECT_EQ(c->lastStatus, ERR_NOT_FOUND);
  EXPECT_EQ(reloadBody(noteId_), before);

  connect(noteId_);
  c = chunk("Everything");
  c->AlterRichText(ACT_APPEND_STORED_GRAPHIC, GRAPHIC_SOURCE_URL, 0, 0, 0, "http://example.org/p.gif",
                   "ImageWidth=10", nullptr, nullptr);
  EXPECT_EQ(c->lastStatus, NOERROR);
  out = splitRecords(reloadBody(noteId_));
  const Bytes* link = find(out, SIG_CD_STORAGELINK);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(get16(link->data() + 4), 4);
  EXPECT_EQ(get16(find(out, SIG_CD_BITMAPHEADER)->data() + 22), 10);
}

}  // namespace
}  // namespace altertest
