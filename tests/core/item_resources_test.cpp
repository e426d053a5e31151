// Formula items, header and footer, file resources, export, and design
// element creation through the session, read back from the stored notes.
#include <gtest/gtest.h>

#include <cstdlib>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/edit_filters.h"
#include "core/notes_db.h"
#include "core/picture_records.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/status.h"
#include "host/host_env.h"
#include "host/host_formula.h"
#include "host/host_mem.h"
#include "host/host_store.h"
#include "support/programs.h"
#include "support/records.h"
#include "support/store_fixture.h"

using namespace testsupport;

namespace {

// Returns a copy of an item's raw value, two leading bytes included, which is why the tests step
// over them with + 2. A failed lookup and a zero-length value both give an empty vector. The type
// is written only after a successful lookup, so a caller's starting value survives a miss.
Bytes valueOf(DHANDLE note, const char* name, uint16_t* type = nullptr) {
  BLOCKID item, value;
  uint32_t length = 0;
  uint16_t t = 0;
  if (NSFItemInfo(note, name, static_cast<uint16_t>(std::strlen(name)), &item, &t, &value, &length)) return {};
  if (type) *type = t;
  // The bytes are copied out before the unlock, because the pointer may be used only while the
  // block is locked. The value starts at value.offset inside that block, not at its beginning.
  const auto* base = static_cast<const uint8_t*>(HostMemLock(value.handle));
  Bytes out(base + value.offset, base + value.offset + length);
  HostMemUnlock(value.handle);
  return out;
}

// Assembles a little-endian value, so the bytes 01 00 00 0A give 0x0A000001. The top byte is
// widened to unsigned first, since shifting an int of 0x80 or more by 24 would run into the sign
// bit.
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test a new note that has not been saved and an item object pointed at its "Body". The
// tests change the note through the item and then read it back through host calls on the same
// handle, so no save is needed in between.
class ItemResourceTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
    session = std::make_unique<LSXLsiSession>();
    session->InitializeSettings();
    item = std::make_unique<QuelmRTItem>(session.get());
    item->Handle = note;
    item->dbHandle = db;
    item->itemName = strdup("Body");
  }
  // Faults are cleared first, so one armed by a test that stopped early cannot hit the cleanup or
  // the next test. The item goes before the session it was built with, and the note is closed
  // before the base fixture takes the store down.
  void TearDown() override {
    host::clearFaults();
    item.reset();
    session.reset();
    if (note) HostNoteClose(note);
    StoreFixture::TearDown();
  }
  std::string path(const std::string& leaf) const { return dataDir() + "/" + leaf; }
  // The stream is a temporary that dies at the end of the statement, so the file is flushed and
  // closed before the function returns and can be read at once.
  void writeFile(const std::string& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

  DHANDLE note = 0;
  std::unique_ptr<LSXLsiSession> session;
  std::unique_ptr<QuelmRTItem> item;
};

TEST_F(ItemResourceTest, FormulaItemsCompileOrReportWhere) {
  EchoCapture echo;
  // A compile error shows in three places: the returned status, errorCode, and one echoed line.
  // The empty value read afterwards proves that no half-made item was left behind.
  EXPECT_EQ(item->SetFormulaItem("$Title", "@If(a; \"да\"; \"€\"", 0x12), STS_GENERIC_FAILURE);
  EXPECT_EQ(item->errorCode, ERRC_FORMULA);
  EXPECT_EQ(echo.messages(), (std::vector<std::string>{"Tarno: Formula does not parse|6"}));
  uint16_t type = 0;
  EXPECT_TRUE(valueOf(note, "$Title", &type).empty());

  const char* text = "@UpperCase(Subject) + \" — 件名\"";
  const auto length = static_cast<uint16_t>(std::strlen(text));
  ASSERT_EQ(item->SetFormulaItem("$Title", text, length), NOERROR);
  valueOf(note, "$Title", &type);
  EXPECT_EQ(type, TYPE_FORMULA);
  char out[200];
  // The result is a length in bytes, not characters: the dash and the two ideographs take three
  // bytes each, and the count must still equal strlen of the source.
  EXPECT_EQ(item->GetFormulaItem("$Title", out, sizeof out), length);
  EXPECT_STREQ(out, text);
  // A failing compile keeps the formula that was there.
  EXPECT_EQ(item->SetFormulaItem("$Title", "1 +", 3), STS_GENERIC_FAILURE);
  EXPECT_EQ(item->GetFormulaItem("$Title", out, sizeof out), length);
  // A text item is no formula; length 0 removes, even when there is none.
  ASSERT_EQ(HostItemSetText(note, "Subject", "plain", 5), NOERROR);
  EXPECT_EQ(item->GetFormulaItem("Subject", out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(item->SetFormulaItem("$Title", "", 0), NOERROR);
  EXPECT_EQ(item->SetFormulaItem("$Title", "", 0), NOERROR);
  EXPECT_EQ(item->GetFormulaItem("$Title", out, sizeof out), 0);

  // The host names where the text stops parsing.
  struct Case {
    const char* text;
    uint16_t offset;
  } cases[] = {{"1 + )", 4}, {"\"open", 5}, {"a := ; b", 3}, {"@Text(1; 2", 10}};
  // Offsets count bytes from zero. In "1 + )" the 4 is the bracket itself; for the open string and
  // the open call, 5 and 10 are the text's full length, meaning that it ended too early. In "a :=
  // ; b" the 3 is the equals sign, not the semicolon at 5.
  for (const Case& c : cases) {
    DHANDLE compiled = 0;
    // Starting at 0xFFFF makes an offset that was never written fail the comparison. The handle
    // starts at 0 and must stay 0, so after a failed compile there is nothing to free.
    uint16_t compiledLength = 0, at = 0xFFFF;
    EXPECT_EQ(HostFormulaCompile(nullptr, c.text, static_cast<uint16_t>(std::strlen(c.text)), &compiled,
                                 &compiledLength, &at),
              ERR_HOST_FORMULA_SYNTAX)
        << c.text;
    EXPECT_EQ(at, c.offset) << c.text;
    EXPECT_EQ(compiled, 0u);
  }
}

TEST_F(ItemResourceTest, HeaderAndFooterRecords) {
  // The first argument picks the item: 1 writes $Header, 0 writes $Footer.
  ASSERT_EQ(item->ResetHeaderFooter(1, "Seite €", 0x0A000001, "Arial"), NOERROR);
  uint16_t type = 0;
  Bytes v = valueOf(note, "$Header", &type);
  EXPECT_EQ(type, TYPE_COMPOSITE);
  const std::string text = "Seite €";
  // The record is 43 fixed bytes, the text and its NUL. "Seite €" is 9 bytes in UTF-8, so the
  // length is 53. That is odd, so one pad byte follows and the whole value is 2 + 53 + 1 = 56
  // bytes, while the length stored in the record stays 53.
  const size_t length = 43 + text.size() + 1;
  ASSERT_EQ(v.size(), 2 + length + (length & 1));
  const uint8_t* r = v.data() + 2;
  EXPECT_EQ(get16(r), 0xFF8E);
  EXPECT_EQ(get16(r + 2), length);
  EXPECT_EQ(r[4], 0x20);
  EXPECT_STREQ(reinterpret_cast<const char*>(r + 5), "Arial");
  EXPECT_EQ(get32(r + 37), 0x0A000001u);
  EXPECT_EQ(get16(r + 41), text.size() + 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 43)), text);
  // A long face name is cut to the field; the footer is its own item.
  ASSERT_EQ(item->ResetHeaderFooter(0, "", 0, std::string(40, 'F').c_str()), NOERROR);
  v = valueOf(note, "$Footer");
  // Offset 7 is the 2 leading bytes plus 5 into the record. The name field runs from 5 up to 37,
  // which is 32 bytes, so 31 of the 40 letters fit beside the NUL.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.data() + 7)), std::string(31, 'F'));
  EXPECT_FALSE(valueOf(note, "$Header").empty());
  // A failed append keeps the old header.
  const Bytes before = valueOf(note, "$Header");
  // The count starts at this call, not at the start of the test, so the next append is the one
  // that fails even though earlier ones went through.
  host::failNth(host::Fault::ItemAppend, 1);
  EXPECT_NE(item->ResetHeaderFooter(1, "new", 0, "Arial"), NOERROR);
  EXPECT_EQ(valueOf(note, "$Header"), before);
}

TEST_F(ItemResourceTest, FileResourceInSegmentsReassemblesToTheFile) {
  // This is the largest size the call accepts; the check further down adds one byte and is
  // refused.
  std::string bytes(64382, '\0');
  // The first term alone repeats every 256 bytes, and 10240 is a multiple of 256, so all full
  // segments would look alike. Mixing in i >> 8 makes them differ, and a swapped or repeated
  // segment then breaks the comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 8));
  const std::string in = path("big.bin");
  writeFile(in, bytes);
  ASSERT_EQ(item->CreateFileResourceRichTextItem("css", in.c_str()), NOERROR);
  uint16_t type = 0;
  const Bytes v = valueOf(note, "Body", &type);
  ASSERT_EQ(type, TYPE_COMPOSITE);
  const uint8_t* p = v.data() + 2;
  ASSERT_EQ(get16(p), 0x61);
  EXPECT_EQ(get32(p + 2), 24u + 4u);  // "css" and its pad byte
  EXPECT_EQ(get16(p + 6), 3u);
  EXPECT_EQ(get32(p + 8), 64382u);
  // The header announces the number of segments that follow: 64382 is 6 * 10240 + 2942, hence 7.
  EXPECT_EQ(get32(p + 12), 7u);
  EXPECT_EQ(std::memcmp(p + 24, "css\0", 4), 0);
  p += 28;
  std::string joined;
  std::vector<uint32_t> pieces;
  // Walks the segment records to the end of the value. Each has 18 fixed bytes, then data, then a
  // pad byte if the data is odd. The length at + 2 leaves the pad out, while the one at + 8 counts
  // it. All sizes here are even, so no pad occurs in this file.
  while (p < v.data() + v.size()) {
    ASSERT_EQ(get16(p), 0x60);
    const uint16_t size = get16(p + 6);
    EXPECT_EQ(get32(p + 2), 18u + size);
    EXPECT_EQ(get16(p + 8), size + (size & 1));
    joined.append(reinterpret_cast<const char*>(p + 18), size);
    pieces.push_back(size);
    p += 18 + size + (size & 1);
  }
  EXPECT_EQ(pieces, (std::vector<uint32_t>{10240, 10240, 10240, 10240, 10240, 10240, 2942}));
  const std::string out = path("joined.bin");
  writeFile(out, joined);
  EXPECT_TRUE(RunProgram({"cmp", in, out}, "", ""));
  char size[32];
  HostItemConvertToText(note, "$FileSize", size, sizeof size, ',');
  EXPECT_STREQ(size, "64382");

  // One byte more: 263, and the stored resource stays.
  writeFile(in, bytes + "x");
  EXPECT_EQ(item->CreateFileResourceRichTextItem("css", in.c_str()), STS_OUT_OF_MEMORY);
  EXPECT_EQ(valueOf(note, "Body"), v);
  EXPECT_EQ(item->CreateFileResourceRichTextItem("css", path("none.css").c_str()), STS_NOTHING_TO_WORK_ON);
  // A failing append keeps data and size as they were.
  writeFile(in, "small");
  // Failing the second append means that one has already succeeded, so the call must undo a
  // half-finished replacement. Body and $FileSize are both checked because a new value in just one
  // of them would leave the pair inconsistent.
  host::failNth(host::Fault::ItemAppend, 2);
  EXPECT_NE(item->CreateFileResourceRichTextItem("txt", in.c_str()), NOERROR);
  EXPECT_EQ(valueOf(note, "Body"), v);
  HostItemConvertToText(note, "$FileSize", size, sizeof size, ',');
  EXPECT_STREQ(size, "64382");
}

TEST_F(ItemResourceTest, ExportToACdFileOrThroughNothing) {
  const Bytes body = itemValue({textRecord("Привет, 世界 €")});
  // The type is passed as an argument of its own, so the value's first two bytes are left off both
  // the pointer and the length.
  ASSERT_EQ(HostItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, body.data() + 2,
                           static_cast<uint32_t>(body.size() - 2)),
            NOERROR);
  const std::string cd = path("out.CD");
  // The upper-case extension is deliberate input: ".CD" must be recognised just like the ".cd"
  // used below.
  ASSERT_EQ(item->Export(cd.c_str(), nullptr), NOERROR);
  const std::string file = readFile(cd);
  ASSERT_GE(file.size(), 2u);
  // The explicit length is needed because the second byte is NUL and would otherwise end the
  // expected string after one byte.
  EXPECT_EQ(file.substr(0, 2), std::string("\x01\x00", 2));
  EXPECT_NE(file.find("Привет, 世界 €"), std::string::npos);
  // The filter name's extension decides too.
  const std::string other = path("out.bin");
  EXPECT_EQ(item->Export(other.c_str(), "raw.cd"), NOERROR);
  EXPECT_EQ(readFile(other), file);
  // Nothing to write with: said so, and no file.
  const std::string txt = path("out.txt");
  EXPECT_EQ(item->Export(txt.c_str(), nullptr), STS_BAD_ARGUMENT);
  EXPECT_FALSE(std::ifstream(txt).good());
  // A CD file that cannot be made.
  EXPECT_EQ(item->Export(path("missing/dir/x.cd").c_str(), nullptr), STS_NOTHING_TO_WORK_ON);
}

// Holds only a session, since these tests have the session create the items. Items are locals of
// the test body and so are destroyed before TearDown drops the session they refer to.
class DesignElementTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    session = std::make_unique<LSXLsiSession>();
    session->InitializeSettings();
  }
  void TearDown() override {
    session.reset();
    StoreFixture::TearDown();
  }
  std::string path(const std::string& leaf) const { return dataDir() + "/" + leaf; }
  std::unique_ptr<LSXLsiSession> session;
};

TEST_F(DesignElementTest, EachKindIsCreatedAndFoundByName) {
  struct Case {
    const char* kind;
    const char* name;
    const char* pattern;
    const char* content;
    // A pointer to member lets one loop reach the connect method that belongs to each kind, all of
    // which share this signature.
    STATUS (QuelmRTItem::*connect)(const char*, const char*, const char*, const char*);
  } cases[] = {
      {"Form", "Memo", kPatternForm, "$Body", &QuelmRTItem::ConnectForm},
      {"page", "Домой", kPatternPage, "$Body", &QuelmRTItem::ConnectPage},
      {"Shared Field", "Footer", kPatternSharedField, "$Body", &QuelmRTItem::ConnectSharedField},
      {"Subform", "Header", kPatternSubform, "$Body", &QuelmRTItem::ConnectSubform},
      {"Image Resource", "logo.gif", kPatternImageResource, "$ImageData", &QuelmRTItem::ConnectImageResource},
  };
  for (const Case& c : cases) {
    std::unique_ptr<QuelmRTItem> made(session->CreateDesignElement(c.kind, "", dbPath.c_str(), c.name, ""));
    ASSERT_TRUE(made) << c.kind;
    EXPECT_EQ(made->IsConnected, 1) << c.kind;
    EXPECT_STREQ(made->itemName, c.content);
    ASSERT_EQ(made->Save(), NOERROR);
    // The creating item is released before the lookup, so what is found next comes from the stored
    // note and not from an object still in memory.
    made.reset();
    QuelmRTItem found(session.get());
    ASSERT_EQ((found.*(c.connect))("", dbPath.c_str(), c.name, nullptr), NOERROR) << c.kind;
    EXPECT_EQ(found.IsConnected, 1);
    EXPECT_EQ(GetItemType(found.Handle, c.content), TYPE_COMPOSITE) << c.kind;
  }
  // The shared field is found again, not created twice.
  std::unique_ptr<QuelmRTItem> again(session->CreateDesignElement("Shared Field", "", dbPath.c_str(), "Footer", ""));
  ASSERT_TRUE(again);
  again.reset();
  uint32_t id = 0;
  EXPECT_EQ(HostDesignFindByName(db, "Footer", 1024, kPatternSharedField, &id), NOERROR);

  // A kind outside the table: null and no item left registered.
  EXPECT_EQ(session->CreateDesignElement("View", "", dbPath.c_str(), "V", ""), nullptr);
  // The list can be empty only if earlier items took themselves off it: found dies with each pass
  // of the loop and again was reset above. Anything left here would come from the refused call.
  EXPECT_EQ(session->ItemList, nullptr);
}

TEST_F(DesignElementTest, NameEncodingAndResourcesFromFiles) {
  std::unique_ptr<QuelmRTItem> page(
      session->CreateDesignElement("Page", "", dbPath.c_str(), "My Page:1\\a", "Overwrite=No URLEncode=Yes"));
  ASSERT_TRUE(page);
  ASSERT_EQ(page->Save(), NOERROR);
  page.reset();
  QuelmRTItem found(session.get());
  // With URLEncode=Yes the blank became a plus sign, the colon an underscore and the backslash a
  // slash, so the page is looked up under its encoded name.
  EXPECT_EQ(found.ConnectPage("", dbPath.c_str(), "My+Page_1/a", nullptr), NOERROR);
  EXPECT_EQ(found.IsConnected, 1);

  // An image resource from a GIF given as the whole option text.
  const std::string gif = path("logo.gif");
  ASSERT_TRUE(RunProgram({"convert", "-size", "7x5", "xc:blue", gif}, "", ""));
  std::unique_ptr<QuelmRTItem> image(
      session->CreateDesignElement("Image Resource", "", dbPath.c_str(), "logo.gif", gif.c_str()));
  ASSERT_TRUE(image);
  ASSERT_EQ(image->Save(), NOERROR);
  image.reset();
  const std::string out = path("out.gif");
  ASSERT_EQ(ExportImageResourceToFile(session.get(), "", dbPath.c_str(), "logo.gif", out.c_str()), NOERROR);
  EXPECT_EQ(IdentifyPictures({out}), std::vector<std::string>{"7 5 GIF"});

  // PNG and BMP go through the host's picture filters and are stored as GIF;
  // without ImageMagick the element is not made and the reason is shown.
  for (const auto& [name, size] : std::vector<std::pair<std::string, std::string>>{{"icon.png", "11x6"},
                                                                                   {"icon.bmp", "9x13"}}) {
    SCOPED_TRACE(name);
    const std::string source = path("source-" + name);
    ASSERT_TRUE(RunProgram({"convert", "-size", size, "gradient:red-blue", source}, "", ""));
    std::unique_ptr<QuelmRTItem> made(session->CreateDesignElement("Image Resource", "", dbPath.c_str(),
                                                                   name.c_str(), ("SourceFile=" + source).c_str()));
    ASSERT_TRUE(made);
    ASSERT_EQ(made->Save(), NOERROR);
    made.reset();
    const std::string exported = path("out-" + name + ".gif");
    ASSERT_EQ(ExportImageResourceToFile(session.get(), "", dbPath.c_str(), name.c_str(), exported.c_str()), NOERROR);
    std::string expected = size;
    // IdentifyPictures separates width and height with a blank, so "11x6" becomes "11 6" and the
    // expected line is "11 6 GIF".
    expected[expected.find('x')] = ' ';
    EXPECT_EQ(IdentifyPictures({exported}), std::vector<std::string>{expected + " GIF"});
  }
  {
    const std::string source = path("late.png");
    // The picture has to be made before PATH is changed, because this step needs the convert
    // program itself.
    ASSERT_TRUE(RunProgram({"convert", "-size", "4x4", "xc:red", source}, "", ""));
    // Kept as a string because the pointer from getenv may go stale once setenv runs. PATH belongs
    // to the whole process, so it is put back straight after the one call that needs it broken,
    // before any result is examined.
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", path("").c_str(), 1);
    EchoCapture echo;
    EXPECT_EQ(session->CreateDesignElement("Image Resource", "", dbPath.c_str(), "late.png", source.c_str()), nullptr);
    ::setenv("PATH", saved.c_str(), 1);
    bool told = false;
    for (const std::string& m : echo.messages()) told = told || m.find("ImageMagick is not installed") != std::string::npos;
    EXPECT_TRUE(told);
  }

  // A file resource from SourceFile=, saved with its data.
  const std::string css = path("site.css");
  { std::ofstream(css, std::ios::binary) << "body { content: \"€ 日本\"; }\n"; }
  std::unique_ptr<QuelmRTItem> resource(session->CreateDesignElement(
      "File Resource", "", dbPath.c_str(), "site.css", ("SourceFile=" + css).c_str()));
  ASSERT_TRUE(resource);
  // Unlike the images above, this element gets no Save call; the connect below must find the data
  // in the store all the same.
  resource.reset();
  QuelmRTItem file(session.get());
  ASSERT_EQ(file.ConnectFileResource("", dbPath.c_str(), "site.css", nullptr), NOERROR);
  const Bytes v = valueOf(file.Handle, "$FileData");
  // 2 leading bytes and a 28-byte file header make 30, so anything longer holds at least the start
  // of a segment.
  ASSERT_GT(v.size(), 30u);
  EXPECT_EQ(get16(v.data() + 8), 3u);  // "css"
  char size[16];
  HostItemConvertToText(file.Handle, "$FileSize", size, sizeof size, ',');
  EXPECT_STREQ(size, std::to_string(readFile(css).size()).c_str());

  // A source that is missing is reported and fails the call.
  EchoCapture echo;
  EXPECT_EQ(session->CreateDesignElement("Image Resource", "", dbPath.c_str(), "gone.gif",
                                         ("SourceFile=" + path("gone.gif")).c_str()),
            nullptr);
  EXPECT_EQ(session->CreateDesignElement("File Resource", "", dbPath.c_str(), "gone.js",
                                         ("SourceFile=" + path("gone.js")).c_str()),
            nullptr);
  // Two failed calls, one message each.
  EXPECT_EQ(echo.messages().size(), 2u);
  // A file resource without a source comes back unconnected.
  std::unique_ptr<QuelmRTItem> bare(session->CreateDesignElement("File Resource", "", dbPath.c_str(), "x.js", ""));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->IsConnected, 0);
}

}  // namespace
