// Layers appended through the engine's layer action: the records, the
// position and size rules, and the layer described back as option text
// that builds the same records again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "builders/builder_common.h"
#include "builders/css_length.h"
#include "builders/layer_records.h"
#include "builders/property_text.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "engine/chunk_types.h"
#include "support/record_dump.h"

namespace {

using namespace testsupport;
using altertest::AlterationTest;

// Both sides are turned into dump text before they are compared, so a mismatch shows as differing
// text. An empty golden list prints the actual records as quoted lines ready to paste, then fails,
// so an unfinished test cannot pass.
void expectGolden(const std::vector<Bytes>& actual, const std::vector<std::string>& golden) {
  if (golden.empty()) {  // while a golden sequence is being written
    for (const Bytes& r : actual) std::printf("      \"%s\",\n", HexBytes(r).c_str());
    ADD_FAILURE() << "no golden sequence";
    return;
  }
  EXPECT_EQ(DumpRecords(actual), DumpHexRecords(golden));
}

// A second byte of 0xFF marks a signature of two bytes, low byte first: "7a ff" gives 0xFF7A,
// while "dd 06" gives 0xDD, its 06 being the length. Records need at least two bytes here.
uint16_t sig(const Bytes& r) { return r[1] == 0xFF ? get16(r.data()) : r[0]; }

// Each call of layer() stores a new item and keeps its id in noteId_, so cases do not see each
// other's records and describe() reads the item built last.
class LayerRecordsTest : public AlterationTest {
 protected:
  // Appends a layer behind a text; the records the layer added.
  std::vector<Bytes> layer(const std::string& options, const char* position, uint16_t zIndex = 0,
                           const std::string& formula = "", STATUS expected = NOERROR) {
    noteId_ = storeItem({textRecord("x")});
    connect(noteId_);
    QuelmRTChunk* c = chunk("Everything");
    // The hide formula travels through the session's text buffer and length, not through an
    // argument. The length is set back to 0 after the call so that a later action does not take
    // the old formula for its own.
    std::memcpy(session_->TextBuffer, formula.data(), formula.size());
    session_->TextLength = static_cast<uint16_t>(formula.size());
    c->AlterRichText(ACT_APPEND_LAYER, zIndex, 0, 0, 0, options.c_str(), position, nullptr, nullptr);
    session_->TextLength = 0;
    EXPECT_EQ(c->lastStatus, expected) << options;
    std::vector<Bytes> all = splitRecords(reloadBody(noteId_));
    // The first record is the text "x" stored above, so it is left off. After a refusal the item
    // still holds that text and the result is empty.
    return std::vector<Bytes>(all.begin() + 1, all.end());
  }
  // Gives the first match as a pointer into the caller's vector, so the vector must outlive it; a
  // temporary passed here would leave it dangling. No match gives null.
  const Bytes* find(const std::vector<Bytes>& records, uint16_t signature) {
    for (const Bytes& r : records)
      if (sig(r) == signature) return &r;
    return nullptr;
  }
  std::string describe() {
    connect(noteId_);
    QuelmRTChunk* c = chunk("Layer 1");
    // The property number picks a single property, as 0 for Top and 9 for ZIndex in RoundTrip; the
    // count itself, one past the last, asks for the whole description.
    c->AlterRichText(ACT_GET_TARGET_PROPERTIES, kLayerPropertyCount, TARGET_LAYER, 0, 0, nullptr, nullptr, nullptr,
                     nullptr);
    EXPECT_EQ(c->lastStatus, NOERROR);
    return std::string(session_->TextBuffer, session_->TextLength);
  }
  uint32_t noteId_ = 0;
};

// A relative layer with a background, HTML attributes, a text in its own
// font and a hide formula of one byte.
TEST_F(LayerRecordsTest, GoldenLayer) {
  const auto out = layer("Scheme=RELATIVE LayerHTMLID=l1 BackgroundColor=RED BackgroundImage=bg.gif "
                         "BackgroundRepeat=vertical BrowserLeftOffset=12 Text='Hallo €' TextFont='+BOLD'",
                         "1in;2in;3in;4in;Justify='Center'", 7, "a");
  const Bytes* pab = find(out, SIG_CD_PABDEFINITION);
  ASSERT_NE(pab, nullptr);
  EXPECT_EQ(get16(pab->data() + 62) & 0x0800, 0x0800);  // hidden by its formula
  EXPECT_EQ(get16(pab->data() + 6), 3);                 // centred by the paragraph part
  // Lengths can be checked by hand: 'Hallo €' takes 9 bytes in UTF-8, so with 8 bytes ahead of it
  // the text record says 0x11. The left offset 12 is kept as a double, seen as "28 40" near the
  // end of the 6b record.
  expectGolden(out, {
      "dd 06 02 00 6c 00",
      "6c 12 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
      "7a ff 1c 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 6c 31",
      "6b 48 02 00 07 00 00 00 00 00 00 00 00 00 00 80 96 40 01 00 00 00 00 00 00 00 00 80 a6 40 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 28 40 00 00 00 00 00 00 00 00",
      "6a 5a 00 00 00 00 00 00 00 e0 b0 40 01 00 00 00 00 00 00 00 00 80 b6 40 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
      "dd 06 01 00 63 00",
      "72 08 01 00 ff 00 00 00",
      "f6 ff 28 00 00 00 00 00 03 00 13 00 06 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 62 67 2e 67 69 66",
      "63 2c 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
      "de 06 01 00 63 00",
      "81 02",
      "82 ff 52 00 01 00 03 00 00 00 00 00 00 00 a0 05 00 00 a0 05 00 00 d0 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 09 00 00 00 00 94 04 a0 05 00 00 a0 05 00 00 00 00 64 00",
      "bb ff 10 00 01 00 00 00 00 00 00 00 00 00 61 00",
      "83 04 01 00",
      "85 ff 11 00 01 01 00 0a 48 61 6c 6c 6f 20 e2 82 ac",
      "de 06 02 00 6c 00",
      "85 ff 08 00 01 01 00 0a",
  });
}

struct placement_info {
  const char* options;
  const char* position;
  CSSLENGTH top, left, width, height;
  uint8_t scheme;
};

// The braces follow the member order flags, value, unit and a last member left at 0. An automatic
// length is told by its flag, with value 0 and no unit.
constexpr CSSLENGTH px(double v) { return {0, v, CSSLENGTH_UNIT_PIXELS, 0}; }
constexpr CSSLENGTH twips(double v) { return {0, v, CSSLENGTH_UNIT_TWIPS, 0}; }
constexpr CSSLENGTH none(double v = 0, uint16_t flags = 0) { return {flags, v, CSSLENGTH_UNIT_NONE, 0}; }

TEST_F(LayerRecordsTest, PositionAndSize) {
  // An empty part between semicolons is skipped and does not hold its place: "10px;;30px;40px"
  // gives top 10, left 30, width 40, and the height falls back to 100px. An option beats the same
  // part of the position text: top=5px wins over 1in while the left of 2in stays 2880 twips.
  // Points are kept as a bare 12 without a unit.
  const placement_info kCases[] = {
      {"", "1in;2in;3in;4in", twips(1440), twips(2880), twips(4320), twips(5760), 1},
      {"", "10px;;30px;40px", px(10), px(30), px(40), px(100), 1},
      {"top=auto width=50% Scheme=absolute", nullptr, none(0, CSSLENGTH_AUTO), none(), {0, 50, 3, 0}, px(100), 1},
      {"left=12pt position=fixed", nullptr, none(), none(12), px(100), px(100), 3},
      {"Scheme=static top=5px height=2em", "1in;2in", px(5), twips(2880), px(100), {0, 2, 4, 0}, 0},
  };
  for (const placement_info& c : kCases) {
    SCOPED_TRACE(c.options);
    const auto out = layer(c.options, c.position);
    const Bytes* place = find(out, SIG_CD_POSITIONING);
    const Bytes* box = find(out, SIG_CD_BOXSIZE);
    ASSERT_TRUE(place && box);
    EXPECT_EQ((*place)[2], c.scheme);
    // A stored length takes 12 bytes, so left follows top at 8 + 12 = 20 and height follows width
    // at 2 + 12 = 14.
    const CSSLENGTH got[4] = {LoadCSSLength(place->data() + 8), LoadCSSLength(place->data() + 20),
                              LoadCSSLength(box->data() + 2), LoadCSSLength(box->data() + 14)};
    const CSSLENGTH want[4] = {c.top, c.left, c.width, c.height};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(got[i].flags, want[i].flags) << i;
      const double gotValue = got[i].value, wantValue = want[i].value;  // packed members
      EXPECT_EQ(gotValue, wantValue) << i;
      EXPECT_EQ(got[i].unit, want[i].unit) << i;
    }
  }
}

TEST_F(LayerRecordsTest, BackgroundRepeatAndImageOnly) {
  // "Tile" and "repeat" are two words for the same stored value 4, and the mixed spellings show
  // that case does not matter.
  const struct {
    const char* value;
    uint8_t repeat;
  } kRepeats[] = {{"vertical", 2}, {"centered", 6}, {"Tile", 4}, {"repeat", 4}, {"ONCE", 1}, {"horizontal", 3},
                  {"size", 5}};
  for (const auto& r : kRepeats) {
    SCOPED_TRACE(r.value);
    const auto out = layer(std::string("background-image=a.gif BackgroundRepeat=") + r.value, nullptr);
    const Bytes* background = find(out, SIG_CD_LAYER_BACKGROUND);
    ASSERT_NE(background, nullptr);
    EXPECT_EQ((*background)[2], r.repeat);
  }
  // The image alone: its block is bracketed, no colour record.
  const auto out = layer("background-image='a b.gif'", nullptr);
  const Bytes* link = find(out, SIG_CD_RESOURCE);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(find(out, SIG_CD_BACKGROUND_COLOR), nullptr);
  // The name begins after 34 fixed bytes, and the quotes in the option keep its blank: seven
  // bytes, 34 up to 41.
  EXPECT_EQ(std::string(link->begin() + 34, link->begin() + 41), "a b.gif");
  size_t i = 0;
  while (i < out.size() && sig(out[i]) != SIG_CD_RESOURCE) ++i;
  // Guards the look at out[i - 1]. The end record sits two places on because the layer's
  // background record comes between.
  ASSERT_GT(i, 0u);
  EXPECT_EQ(HexBytes(out[i - 1]), "dd 06 01 00 63 00");
  EXPECT_EQ(HexBytes(out[i + 2]), "de 06 01 00 63 00");
}

// Texts that do not fit one record are refused and the item stays.
TEST_F(LayerRecordsTest, RefusalsWriteNothing) {
  const std::string formula(4090, 'f');
  // layer() itself checks the status; an empty result adds that the item holds nothing but its
  // first text.
  EXPECT_TRUE(layer("", nullptr, 0, formula, STS_BAD_ARGUMENT).empty());
  EXPECT_TRUE(layer("Text='never closed", nullptr, 0, "", STS_BAD_ARGUMENT).empty());
  EXPECT_TRUE(layer("BackgroundImage='" + std::string(4080, 'i') + "' BackgroundServer=s", nullptr, 0, "",
                    STS_BAD_ARGUMENT)
                  .empty());
}

// Build from option text, describe, build again from the description:
// the same records.
TEST_F(LayerRecordsTest, RoundTrip) {
  // The values include quotes of both kinds, so the description has to quote each in a way the
  // option parser reads back, as with the apostrophe in it's.gif.
  const char* const kOptions[] = {
      "",
      "Scheme=relative top=1in left=0.5in width=2in height=1.25in",
      "Scheme=fixed top=auto left=30px width=50% height=3em BrowserLeftOffset=-7 BrowserRightOffset=9",
      "Scheme=static top=inherit left=2ex width=4ch height=120px",
      ("LayerHTMLID='a' LayerHTMLClass='b c' LayerHTMLStyle='color: red' LayerHTMLTitle='Цена €' "
       "LayerHTMLOther='data-x=\"1\"' LayerHTMLName='n'"),
      "BackgroundColor=RGB10,20,30 BackgroundImage='bg.gif' BackgroundRepeat=centered",
      "BackgroundColor=BLUE",
      "BackgroundImage=\"it's.gif\" BackgroundRepeat=once",
  };
  for (const char* options : kOptions) {
    SCOPED_TRACE(options);
    const std::vector<Bytes> first = layer(options, nullptr, 3);
    const std::string described = describe();
    ASSERT_FALSE(described.empty());
    // This layer goes into a new item, so the describe() below reads the second build. Its text
    // must equal the first description, which shows that describing and building settle at once.
    const std::vector<Bytes> second = layer(described, nullptr, 3);
    EXPECT_EQ(DumpRecords(second), DumpRecords(first)) << described;
    EXPECT_EQ(describe(), described);
  }
  layer("Scheme=relative top=2.5in", nullptr, 0xFFFF);
  connect(noteId_);
  QuelmRTChunk* c = chunk("Layer 1");
  c->AlterRichText(ACT_GET_TARGET_PROPERTIES, 9, TARGET_LAYER, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // The highest z-index comes back unsigned, as 65535 and not -1. Each property ends in a blank,
  // which parts it from the next one in a full description.
  EXPECT_EQ(std::string(session_->TextBuffer, session_->TextLength), "ZIndex=65535 ");
  c->AlterRichText(ACT_GET_TARGET_PROPERTIES, 0, TARGET_LAYER, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // Inches are stored as twips, 2.5 * 1440 = 3600, and are described as inches again with six
  // decimals.
  EXPECT_EQ(std::string(session_->TextBuffer, session_->TextLength), "Top='2.500000in' ");
}

}  // namespace
