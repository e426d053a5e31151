// Graphics placed by reference: image resources (linked, as a cell
// background, or copied inline), and pictures held through storage links.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../core/picture_fixture.h"
#include "builders/builder_common.h"
#include "builders/graphic_records.h"
#include "core/picture_records.h"
#include "core/record_list.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "support/host_fixture.h"
#include "support/record_dump.h"

using namespace picturetest;
using testsupport::DumpHexRecords;
using testsupport::DumpRecords;
using testsupport::EchoCapture;
using testsupport::HexBytes;

namespace {

// Compares written records with a golden list of hex strings, one string for a record. With an
// empty list it prints what was written as quoted, comma-ended lines that can be pasted into the
// test, and fails so the gap cannot pass unnoticed.
void expectGolden(const std::vector<Bytes>& actual, const std::vector<std::string>& golden) {
  if (golden.empty()) {  // while a golden sequence is being written
    for (const Bytes& r : actual) std::printf("      \"%s\",\n", HexBytes(r).c_str());
    ADD_FAILURE() << "no golden sequence";
    return;
  }
  EXPECT_EQ(DumpRecords(actual), DumpHexRecords(golden));
}

// The second byte decides how the signature is read. In "fc ff 3a 00" it is FF, so the whole word
// 0xFFFC counts. In "dd 06" it is a length and in "99 00 1c 00 00 00" it is zero, so the low byte
// alone (0xDD, 0x99) is the signature. A record must have at least two bytes.
uint16_t signatureOf(const Bytes& r) { return r[1] == 0xFF ? LoadWord(r.data()) : r[0]; }

// Runs the builders through an alterctx_info that holds its own copy of the fixture's writer. The
// builders work on that copy, so it has to be copied back to *writer before the fixture reads the
// records, starts another item or tears down.
class GraphicRecordsTest : public PictureFixture {
 protected:
  void SetUp() override {
    PictureFixture::SetUp();
    fresh();
  }
  void TearDown() override {
    *writer = context->writer;
    // The item must let go of the borrowed handle before the base class tears down, because the
    // database is not the item's to close.
    lendDatabase(false);
    PictureFixture::TearDown();
  }
  // The item reads image resources from the fixture's database, which stays
  // the fixture's to close.
  void lendDatabase(bool lend) {
    if (item) item->dbHandle = lend ? db : 0;
  }
  // Starts an empty item in the middle of a test, so that a table of cases can check each row's
  // records alone. The order matters: the old item gives up the database before newItem(), the new
  // one borrows it, and the context copies *writer last so that it writes to the new item. On the
  // first call, from SetUp(), there is no context to copy back.
  void fresh() {
    if (context) *writer = context->writer;
    lendDatabase(false);
    newItem();
    lendDatabase(true);
    context = std::make_unique<alterctx_info>();
    context->session = session.get();
    context->writer = *writer;
  }
  // Copies the writer back first, since written() belongs to the fixture and knows nothing of the
  // context. The result is a copy of the records so far, and the builder can go on writing
  // afterwards.
  std::vector<Bytes> records() {
    *writer = context->writer;
    std::vector<Bytes> out;
    for (const auto& r : written()) out.push_back(r.second);
    return out;
  }
  // Shorthand for a linked, non-background resource (the 0 after the options) without alternative
  // text. Sizes left at 0 mean that the caller gives none.
  STATUS resource(const char* name, const char* options, uint16_t width = 0, uint16_t height = 0,
                  const char* align = nullptr, const char* hspace = nullptr, const char* border = nullptr) {
    return BuildGraphicRecords(3, GRAPHIC_TYPE_IMAGE_RESOURCE, name, options, 0, context.get(), width, height,
                               nullptr, align, hspace, nullptr, border);
  }
  using PictureFixture::find;
  // Returns the first match, or null. The pointer leads into the caller's vector, so records() has
  // to be kept in a local variable for as long as the result is used.
  const Bytes* find(const std::vector<Bytes>& records, uint16_t signature) {
    for (const Bytes& r : records)
      if (signatureOf(r) == signature) return &r;
    return nullptr;
  }

  std::unique_ptr<alterctx_info> context;
};

// A resource shown at 120 by 80 with a border, caption, float and spacing;
// the query part of the name is left out and the caller's text kept.
TEST_F(GraphicRecordsTest, ScaledResourceGraphicWithABorder) {
  const std::string name = "pics/logo.gif?Open";
  const std::string options =
      "ReplicaID=0011223344556677 Caption='Logo €' CaptionPosition=Center CaptionFont='RED 12pt +BOLD' "
      "ImageHTMLClass=|a b| ImageType=JPEG";
  ASSERT_EQ(BuildGraphicRecords(3, GRAPHIC_TYPE_IMAGE_RESOURCE, name.c_str(), options.c_str(), 0, context.get(), 120,
                                80, "Firmenlogo", "right", "5", nullptr, "3"),
            NOERROR);
  EXPECT_EQ(name, "pics/logo.gif?Open");
  // Lengths count UTF-8 bytes: "Logo €" is 8, since the euro sign takes three. The resource
  // record's length 0x2f is a 34-byte head plus the 13 bytes of "pics/logo.gif". Being odd, it is
  // followed by a zero byte that the length leaves out. The replica ID stands as two little-endian
  // words, its last eight digits first.
  expectGolden(records(), {
      "dd 06 01 00 99 00",
      "99 00 1c 00 00 00 78 00 50 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 02 03 00 00",
      "7d 00 1c 00 00 00 02 00 78 00 50 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
      "ca ff 16 00 0a 00 00 00 00 00 00 00 46 69 72 6d 65 6e 6c 6f 67 6f",
      "fc ff 3a 00 00 00 00 00 01 00 03 00 03 00 03 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
      "76 ff 24 00 08 00 01 00 01 02 0c 01 00 ff 00 00 00 00 00 00 00 00 00 00 00 00 00 00 4c 6f 67 6f 20 e2 82 ac",
      "e0 04 02 00",
      "f6 ff 2f 00 00 00 00 00 03 00 13 00 0d 00 00 00 00 00 00 00 00 00 00 00 00 00 77 66 55 44 33 22 11 00 70 69 63 73 2f 6c 6f 67 6f 2e 67 69 66 00",
      "7a ff 28 00 00 00 03 00 00 00 00 00 0b 00 00 00 00 00 00 00 00 00 00 00 00 00 61 20 62 68 73 70 61 63 65 3d 27 35 27 20",
      "de 06 01 00 99 00",
  });
}

// Without sizes the graphic shows 0 by 0 and the image header says 100 by
// 100; the size keys override the header only.
TEST_F(GraphicRecordsTest, DefaultAndOptionSizes) {
  ASSERT_EQ(resource("a.gif", nullptr), NOERROR);
  auto r = records();
  ASSERT_EQ(r.size(), 5u);
  // One long covers both 16-bit sizes, width at offset 6 and height at offset 8.
  EXPECT_EQ(LoadLong(r[1].data() + 6), 0u);
  EXPECT_EQ(LoadWord(r[2].data() + 8), 100);
  EXPECT_EQ(LoadWord(r[2].data() + 10), 100);
  EXPECT_EQ(LoadWord(r[3].data()), SIG_CD_RESOURCE);
  EXPECT_EQ(LoadWord(r[3].data() + 10), 19);  // class: image resource
  fresh();
  // The arguments 7 and 8 go to the graphic record, while the options set the image header.
  // GraphicWidth serves as the header's width when ImageWidth is missing, and ImageHeight=40 wins
  // over GraphicHeight=50.
  ASSERT_EQ(resource("a.gif", "GraphicWidth=30 ImageHeight=40 GraphicHeight=50 FilePath=img/a.nsf", 7, 8), NOERROR);
  r = records();
  EXPECT_EQ(LoadWord(r[1].data() + 6), 7);
  EXPECT_EQ(LoadWord(r[2].data() + 8), 30);
  EXPECT_EQ(LoadWord(r[2].data() + 10), 40);
  EXPECT_EQ(LoadLong(r[3].data() + 4), 0x08u);  // a file path
  EXPECT_EQ(LoadWord(r[3].data() + 10), 8);
  // A 34-byte head, then "img/a.nsf" (9 bytes) and "a.gif" (5 bytes), 48 in all.
  EXPECT_EQ(LoadWord(r[3].data() + 2), 34 + 9 + 5);
}

// One way to place a graphic and what it must write. graphicFlags is byte 25 of the graphic
// record, where a float adds the bit 0x02 to 0x01. Either align or options must be set, as the
// trace message is made from one of them.
struct align_info {
  const char* align;
  const char* options;
  uint8_t graphicFlags;
  uint16_t signature;  // 0: neither record
  uint16_t value;
};

TEST_F(GraphicRecordsTest, FloatAndVerticalAlignment) {
  // Keywords match in either case. In the "texttop" row the align argument chooses the record, a
  // vertical alignment of 2, yet the float in WrapText still sets the flag bit 0x02. "baseline" is
  // accepted but writes neither record.
  const align_info kCases[] = {
      {nullptr, "WrapText=WRAP_FLOAT_RIGHT", 0x03, SIG_CD_FLOAT, 2},
      {nullptr, "WrapText=wrap_float_left", 0x03, SIG_CD_FLOAT, 1},
      {nullptr, "WrapText=WRAP_INLINE", 0x03, SIG_CD_FLOAT, 0},
      {nullptr, "WrapText=WRAP_AROUND", 0x01, SIG_CD_VERTICALALIGN, 2},
      {nullptr, "WrapText=ALIGN_CENTER", 0x01, SIG_CD_VERTICALALIGN, 1},
      {nullptr, "WrapText=ALIGN_BOTTOM", 0x01, SIG_CD_VERTICALALIGN, 5},
      {"LEFT", nullptr, 0x03, SIG_CD_FLOAT, 1},
      {"absmiddle", nullptr, 0x01, SIG_CD_VERTICALALIGN, 1},
      {"texttop", "WrapText=WRAP_FLOAT_LEFT", 0x03, SIG_CD_VERTICALALIGN, 2},
      {"baseline", nullptr, 0x01, 0, 0},
  };
  for (const align_info& c : kCases) {
    SCOPED_TRACE(c.align ? c.align : c.options);
    fresh();
    ASSERT_EQ(resource("a.gif", c.options, 0, 0, c.align), NOERROR);
    const auto r = records();
    EXPECT_EQ(r[1][25], c.graphicFlags);
    const Bytes* f = find(r, SIG_CD_FLOAT);
    const Bytes* v = find(r, SIG_CD_VERTICALALIGN);
    EXPECT_EQ(f != nullptr, c.signature == SIG_CD_FLOAT);
    EXPECT_EQ(v != nullptr, c.signature == SIG_CD_VERTICALALIGN);
    // Both record types keep their value in the word at offset 2, as in "e0 04 02 00", so one
    // check serves for either.
    if (const Bytes* a = f ? f : v) { EXPECT_EQ(LoadWord(a->data() + 2), c.value); }
  }
}

struct attributes_info {
  const char* options;
  const char* hspace;
  std::string texts;    // the texts after the head
  // The record's own length, without padding; handed is the size really written, rounded up to an
  // even number.
  uint16_t lengthField;
  size_t handed;
};

TEST_F(GraphicRecordsTest, HtmlAttributes) {
  // The head is 26 bytes, so "hspace='5' " with its trailing space gives 26 + 11 = 37, written as
  // 38. The spacing takes the place of ImageHTMLOther: in the last row that option is given, and
  // the hspace of 9 does not appear. A value may be quoted by other characters, such as | or ~,
  // but the unclosed #x adds no text.
  const attributes_info kCases[] = {
      {nullptr, "5", "hspace='5' ", 37, 38},
      {"ImageHTMLClass=|a b|", nullptr, "a b", 29, 30},
      {"ImageHTMLClass=#x ImageHTMLId=(i(", nullptr, "i", 27, 28},
      {"ImageHTMLOther=\"data-x=1\" ImageHTMLName=~n~", "9", "data-x=1n", 35, 36},
  };
  for (const attributes_info& c : kCases) {
    SCOPED_TRACE(c.texts);
    fresh();
    ASSERT_EQ(resource("a.gif", c.options, 0, 0, nullptr, c.hspace), NOERROR);
    const auto r = records();
    const Bytes* a = find(r, SIG_CD_HTML_ATTRIBUTES);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(LoadWord(a->data() + 2), c.lengthField);
    EXPECT_EQ(a->size(), c.handed);
    // The range ends at the length field, which keeps the padding byte out of the text.
    EXPECT_EQ(std::string(a->begin() + 26, a->begin() + c.lengthField), c.texts);
  }
}

// An empty reference means that the row checks the repeat value alone.
struct background_info {
  const char* options;
  std::string reference;
  uint8_t repeat;
};

// Background mode: the reference and the repeat record only.
TEST_F(GraphicRecordsTest, BackgroundReferences) {
  // With BackgroundStorage=1 the head lacks the 8 bytes of the replica ID: 26 + 1 for "x" + 5 for
  // "bg.jp" = 32, or 0x20. Without it the length is 34 + 5 = 39, or 0x27. A missing or unknown
  // Repeat, such as "tiles", gives 4.
  const background_info kCases[] = {
      {"Repeat=REPEAT_VERTICAL",
       "5a ff 27 00 00 00 00 00 03 00 13 00 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 62 "
       "67 2e 6a 70 00",
       2},
      {nullptr,
       "5a ff 27 00 00 00 00 00 03 00 13 00 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 62 "
       "67 2e 6a 70 00",
       4},
      {"BackgroundStorage=1 Repeat=center FilePath=x",
       "5a ff 20 00 08 00 00 00 06 00 08 00 05 00 00 00 01 00 00 00 00 00 00 00 00 00 78 62 67 2e 6a 70",
       6},
      {"Repeat=Size_To_Fit ReplicaID=ABCDEF", "", 5},
      {"Repeat=REPEAT_ONCE", "", 1},
      {"Repeat=repeat_h", "", 3},
      {"Repeat=tiles", "", 4},
  };
  for (const background_info& c : kCases) {
    SCOPED_TRACE(c.options ? c.options : "none");
    fresh();
    ASSERT_EQ(BuildGraphicRecords(3, GRAPHIC_TYPE_IMAGE_RESOURCE, "bg.jp", c.options, 1, context.get(), 0, 0,
                                  nullptr, nullptr, nullptr, nullptr, nullptr),
              NOERROR);
    const auto r = records();
    ASSERT_EQ(r.size(), 2u);
    if (!c.reference.empty()) { EXPECT_EQ(HexBytes(r[0]), c.reference); }
    // The value is pasted behind a "0" to form one hex byte, which works for a single digit only.
    EXPECT_EQ(HexBytes(r[1]), "ee ff 0a 00 0" + std::to_string(c.repeat) + " 00 00 00 00 00");
  }
  // Replica digits 9 to 16 are the first word, 1 to 8 the second; a short
  // text gives what it has.
  fresh();
  ASSERT_EQ(BuildGraphicRecords(3, GRAPHIC_TYPE_IMAGE_RESOURCE, "b", "ReplicaID=1234ABCD5", 1, context.get(), 0, 0,
                                nullptr, nullptr, nullptr, nullptr, nullptr),
            NOERROR);
  const auto r = records();
  // The ninth digit alone makes this word 5; it is not shifted up as if zeros followed it.
  EXPECT_EQ(LoadLong(r[0].data() + 26), 5u);
  EXPECT_EQ(LoadLong(r[0].data() + 30), 0x1234ABCDu);
}

// A picture held through a storage link to a URL.
TEST_F(GraphicRecordsTest, StorageLinkGraphic) {
  ASSERT_EQ(BuildStorageLinkGraphic(2, "http://example.org/б.gif",
                                    "LoadType=Deferred ImageWidth=64 ImageHeight=32 AltText='Ä' WrapText=ALIGN_TOP "
                                    "ImageHTMLTitle='t'",
                                    context.get()),
            NOERROR);
  // The graphic record stays 0 by 0, and the sizes 64 and 32 go to the bitmap header (0x40 and
  // 0x20). The link's length 0x31 is a 24-byte head plus 25 bytes of URL, in which the Cyrillic
  // letter takes two.
  expectGolden(records(), {
      "85 ff 08 00 01 00 00 0a",
      "dd 06 01 00 99 00",
      "99 00 1c 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 02 00 00 00",
      "c4 ff 31 00 04 00 01 00 00 00 19 00 00 00 00 00 00 00 00 00 00 00 00 00 68 74 74 70 3a 2f 2f 65 78 61 6d 70 6c 65 2e 6f 72 67 2f d0 b1 2e 67 69 66 00",
      "95 00 26 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 40 00 20 00 00 00 00 00 00 00 00 00 00 00 00 00",
      "ca ff 0e 00 02 00 00 00 00 00 00 00 c3 84",
      "df 04 02 00",
      "7a ff 1b 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 74 00",
      "de 06 01 00 99 00",
  });
  // An attachment of another load type; "left" means nothing here.
  fresh();
  ASSERT_EQ(BuildStorageLinkGraphic(3, "pic.gif", "LoadType=Now WrapText=left", context.get()), NOERROR);
  const auto r = records();
  const Bytes* link = find(r, SIG_CD_STORAGELINK);
  ASSERT_NE(link, nullptr);
  // The word at offset 4 is 1 for an attachment and 4 for the URL above; the next word is the load
  // type, 2 for Now and 1 for Deferred.
  EXPECT_EQ(LoadWord(link->data() + 4), 1);
  EXPECT_EQ(LoadWord(link->data() + 6), 2);
  EXPECT_EQ(find(r, SIG_CD_FLOAT), nullptr);
  // Without size options the bitmap header falls back to a width of 100.
  EXPECT_EQ(LoadWord(find(r, SIG_CD_BITMAPHEADER)->data() + 22), 100);
}

// Other graphic types write nothing; names, resources and texts that
// cannot be placed are refused before the first record.
TEST_F(GraphicRecordsTest, RefusalsWriteNothing) {
  EXPECT_EQ(BuildGraphicRecords(3, 18, "a.gif", nullptr, 0, context.get(), 0, 0, nullptr, nullptr, nullptr, nullptr,
                                nullptr),
            NOERROR);
  EXPECT_TRUE(records().empty());
  const std::string longCaption = "Caption='" + std::string(4080, 'c') + "'";
  // In order: no name, a name that is empty once its query part is cut off, an inline copy of a
  // resource the database does not hold, a caption of 4080 bytes, and a quote that is never
  // closed. longCaption has to outlive this table, which keeps a pointer to its text.
  struct {
    const char* name;
    const char* options;
  } const kBad[] = {
      {"", nullptr},
      {"?Open", nullptr},
      {"missing.gif", "MakeInLine=yes"},
      {"a.gif", longCaption.c_str()},
      {"a.gif", "AltText='open end"},
  };
  for (const auto& b : kBad) {
    SCOPED_TRACE(b.name);
    fresh();
    // Set up before the call so that it catches the message; a refusal must report exactly once.
    EchoCapture echo;
    EXPECT_NE(resource(b.name, b.options), NOERROR);
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(echo.messages().size(), 1u);
  }
  fresh();
  EXPECT_NE(BuildStorageLinkGraphic(1, "", nullptr, context.get()), NOERROR);
  EXPECT_NE(BuildStorageLinkGraphic(1, nullptr, nullptr, context.get()), NOERROR);
  EXPECT_TRUE(records().empty());
}

// An image resource copied inline: stored, loaded back, and the picture
// extracted from it is the source file.
TEST_F(GraphicRecordsTest, InlineResourceReloadsAndExtracts) {
  const Picture& pic = Pictures::get()["photo.gif"];
  ASSERT_EQ(GenerateCDRecordsFromDiskFile(pic.path.c_str(), pic.type, writer.get(), 0, 0, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr),
            NOERROR);
  // Points into the current item's output list, so the resource note has to be created before
  // fresh() replaces that item.
  const recnode_info* source = nullptr;
  for (recnode_info* n = item->state->outputList->head; n && !source; n = n->next)
    if (n->signature == SIG_CD_GRAPHIC) source = n;
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(CreateImageResourceNote("pics/photo.gif", source, db, 0), NOERROR);

  fresh();
  // The query part is cut off here too, so the name finds the note stored as "pics/photo.gif". The
  // header's width comes from the option (60) and its height from the argument (45), as no option
  // names a height.
  ASSERT_EQ(resource("pics/photo.gif?OpenImageResource", "MakeInLine='Yes' ImageWidth=60 WrapText=WRAP_FLOAT_LEFT",
                     0, 45, nullptr, nullptr, "2"),
            NOERROR);
  const auto r = records();
  EXPECT_EQ(find(r, SIG_CD_RESOURCE), nullptr);  // a copy, not a reference
  const Bytes* border = find(r, SIG_CD_BORDERINFO);
  ASSERT_NE(border, nullptr);
  EXPECT_EQ(LoadWord(border->data() + 10), 2);
  *writer = context->writer;
  lendDatabase(false);
  storeAndReopen();
  reclist_info* list = load();
  const recnode_info* graphic = find(list, SIG_CD_GRAPHIC);
  ASSERT_NE(graphic, nullptr);
  // An inline copy carries 1 in this byte, where the graphics written by reference above carry 2.
  EXPECT_EQ(graphic->data[24], 1);
  // The float bit from the alignment table; the mask leaves the other flags open.
  EXPECT_EQ(graphic->data[25] & 0x02, 0x02);
  const recnode_info* header = find(list, SIG_CD_IMAGEHEADER);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(LoadWord(header->data + 8), 60);
  EXPECT_EQ(LoadWord(header->data + 10), 45);
  EXPECT_NE(find(list, SIG_CD_FLOAT), nullptr);
  const fs::path out = temp("inline.gif");
  ASSERT_EQ(ExtractPictureToFile(session.get(), out.c_str(), graphic), NOERROR);
  // cmp exits with 0 only when both files are the same byte for byte. The single quotes keep paths
  // with spaces in one piece.
  const std::string cmp = "cmp -s '" + pic.path.string() + "' '" + out.string() + "'";
  EXPECT_EQ(std::system(cmp.c_str()), 0);
  // graphic and header point into this list, so it is released only after the extraction.
  DeleteRecordList(session.get(), list);
}

}  // namespace
