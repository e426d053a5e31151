// The HTML export of a whole item with the real generator: into a file
// (judged by onsgmls and xmllint), into a new rich text item, into one text
// record framed as passthru HTML, and the refusals that leave the note as
// it was. Item writes are judged by saving the note, opening it again from
// the database and reading the item's records back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/rt_item.h"
#include "core/session.h"
#include "core/status.h"
#include "core/rt_chunk.h"
#include "host/host_api.h"
#include "host/host_env.h"
#include "host/host_store.h"
#include "support/records.h"
#include "support/store_fixture.h"
#include "support/validators.h"

using namespace testsupport;

namespace {

constexpr uint16_t SIG_TEXT = 0xFF85;
constexpr uint16_t SIG_HTMLBEGIN = 0xFFCC;
constexpr uint16_t SIG_HTMLEND = 0xFFCD;

struct Record {
  uint16_t signature;
  Bytes bytes;  // the whole record, header included, as stored (pad byte included)
};

// The records of one item value (type word first): word records (0xFFnn)
// with a 16-bit length, byte records with an 8-bit one, long records
// (second byte 0) with a 32-bit one; each padded to even length.
std::vector<Record> records(const std::vector<uint8_t>& value) {
  std::vector<Record> out;
  size_t at = 2;
  while (at + 2 <= value.size()) {
    uint16_t sig = 0;
    uint32_t length = 0;
    if (value[at + 1] == 0xFF) {
      sig = get16(&value[at]);
      length = get16(&value[at + 2]);
    } else if (value[at + 1] == 0) {
      sig = value[at];
      length = get16(&value[at + 2]) | (uint32_t{get16(&value[at + 4])} << 16);
    } else {
      sig = value[at];
      length = value[at + 1];
    }
    if (length < 2 || at + length > value.size()) break;
    uint32_t stored = length + (length % 2);
    if (at + stored > value.size()) stored = length;
    out.push_back({sig, Bytes(value.begin() + at, value.begin() + at + stored)});
    at += stored;
  }
  return out;
}

std::string textOf(const Record& r) {
  uint16_t length = get16(&r.bytes[2]);
  return std::string(r.bytes.begin() + 8, r.bytes.begin() + length);
}

// The document's text decoded as its reader sees it: the bytes as UTF-8
// with every character reference resolved.
std::string decodedText(const std::string& document) {
  const char* script = R"PY(
import html, sys
data = open(sys.argv[1], "rb").read().decode("utf-8")
print(html.unescape(data).encode("utf-8").hex())
)PY";
  char path[] = "/tmp/corvane-html-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return "";
  ::close(fd);
  std::ofstream(path, std::ios::binary) << document;
  std::string hex = RunPythonScript(script, path);
  std::remove(path);
  std::string out;
  for (size_t i = 0; i + 1 < hex.size() && hex[i] != '\n'; i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const char* kWordsUtf8 = "Gr\u00FC\u00DFe \u20AC \u4E2D\u6587 \u041C\u0438\u0440";

class HtmlPackagingTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    session = std::make_unique<LSXLsiSession>();
    session->InitializeSettings();
  }
  void TearDown() override {
    host::clearFaults();
    items.clear();
    if (note) HostNoteClose(note);
    session.reset();
    StoreFixture::TearDown();
  }

  // A saved note whose Body holds two paragraphs, one of them non-ASCII.
  void makeNote() {
    const std::vector<Bytes> body = {pabDefinition(1), pabReference(1), textRecord("Hello <world> & friends"),
                                     paragraph(), pabReference(1), textRecord(HostTextFromUtf8(kWordsUtf8))};
    ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
    Bytes v = itemValue(body);
    ASSERT_EQ(HostItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, v.data() + 2, static_cast<uint32_t>(v.size() - 2)),
              NOERROR);
    ASSERT_EQ(appendText(note, "Existing", "keep me"), NOERROR);
    ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
    ASSERT_EQ(HostNoteGetInfo(note, NOTE_INFO_ID, &noteId), NOERROR);
  }

  QuelmRTItem* connect(const char* name = "Body") {
    items.push_back(std::make_unique<QuelmRTItem>(session.get()));
    QuelmRTItem* item = items.back().get();
    EXPECT_EQ(item->ConnectBackend(note, name, 0), NOERROR);
    return item;
  }

  // Saves the note, closes the database, opens both again.
  void reload() {
    ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
    items.clear();
    session = std::make_unique<LSXLsiSession>();
    session->InitializeSettings();
    HostNoteClose(note);
    note = 0;
    reopen();
    ASSERT_EQ(HostNoteOpen(db, noteId, 0, &note), NOERROR);
  }

  std::vector<std::vector<uint8_t>> valuesOf(const std::string& name) {
    std::vector<std::vector<uint8_t>> out;
    for (const ItemDump& d : dump(note))
      if (d.name == name) out.push_back(d.value);
    return out;
  }

  std::unique_ptr<LSXLsiSession> session;
  std::vector<std::unique_ptr<QuelmRTItem>> items;
  DHANDLE note = 0;
  uint32_t noteId = 0;
};

TEST_F(HtmlPackagingTest, ExportedFilesPassTheValidatorsWithTheirText) {
  makeNote();
  struct Case {
    const char* format;
    const char* options;
    bool xhtml;
  } cases[] = {{"HTML", "charset='utf-8'", false}, {"XHTML", "charset='utf-8'", true}, {"HTML 4.01", "", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.options);
    QuelmRTItem* item = connect();
    const std::string path = dataDir() + "/page.htm";
    item->ExportToHTML(path.c_str(), c.format, c.options, 0, nullptr);
    EXPECT_EQ(item->lastStatus, NOERROR);
    EXPECT_EQ(item->errorCode, 0);
    const std::string document = readFile(path);
    ASSERT_FALSE(document.empty());
    EXPECT_EQ(c.xhtml ? XhtmlValidatorMessages(document) : Html401ValidatorMessages(document), "") << document;
    const std::string text = decodedText(document);
    EXPECT_NE(text.find("Hello <world> & friends"), std::string::npos) << document;
    EXPECT_NE(text.find(kWordsUtf8), std::string::npos) << document;
  }
}

TEST_F(HtmlPackagingTest, AnInvalidFileNameIsReportedAndWritesNothing) {
  makeNote();
  QuelmRTItem* item = connect();
  EchoCapture echo;
  const std::string path = dataDir() + "/no such folder/page.htm";
  const std::vector<ItemDump> before = dump(note);
  item->ExportToHTML(path.c_str(), "HTML", "", 0, nullptr);
  EXPECT_EQ(item->lastStatus, ERR_HOST_IO);
  EXPECT_EQ(item->errorCode, 546);
  EXPECT_STREQ(session->ValueSlot1, ("TARNO: Export to HTML filename '" + path + "' invalid").c_str());
  ASSERT_EQ(echo.messages().size(), 1u);
  EXPECT_EQ(echo.messages()[0].rfind("TARNO: Export to HTML filename '" + path + "' invalid", 0), 0u);
  EXPECT_EQ(dump(note), before);
}

TEST_F(HtmlPackagingTest, AnEmptyFileNameWritesExportHtmInTheCurrentFolder) {
  makeNote();
  QuelmRTItem* item = connect();
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(dataDir().c_str()), 0);
  item->ExportToHTML("", "HTML", "", 0, nullptr);
  ASSERT_EQ(::chdir(previous), 0);
  EXPECT_EQ(item->lastStatus, NOERROR);
  const std::string document = readFile(dataDir() + "/export.htm");
  EXPECT_EQ(Html401ValidatorMessages(document), "") << document;
}

TEST_F(HtmlPackagingTest, NewItemHoldsEveryPieceOfTheHtmlAfterAReload) {
  makeNote();
  QuelmRTItem* item = connect();
  item->ConvertToHTML("HTMLBody", "HTML", "OutputToEvent=80 OutputAllToEvent='Yes' charset='utf-8'", 0, nullptr);
  EXPECT_EQ(item->lastStatus, NOERROR);
  EXPECT_EQ(item->errorCode, 0);
  EXPECT_EQ(session->WorkState->OutputChunk, nullptr);

  reload();
  std::vector<std::vector<uint8_t>> values = valuesOf("HTMLBody");
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(get16(values[0].data()), TYPE_COMPOSITE);
  // Each piece is text followed by a new paragraph; joined they give the document.
  std::string joined;
  size_t paragraphs = 0;
  for (const Record& r : records(values[0])) {
    if (r.signature == SIG_TEXT) joined += textOf(r);
    if (r.signature == 0x81) ++paragraphs;
  }
  EXPECT_GT(paragraphs, 1u);
  const std::string document = joined.substr(joined.find("<!DOCTYPE"));
  EXPECT_EQ(Html401ValidatorMessages(document), "") << joined;
  EXPECT_NE(decodedText(document).find(kWordsUtf8), std::string::npos) << joined;
  // The source item and the others are as they were.
  EXPECT_EQ(valuesOf("Existing").size(), 1u);
  EXPECT_EQ(valuesOf("Body").size(), 1u);
}

TEST_F(HtmlPackagingTest, WithoutOutputToEventTheNewItemIsEmpty) {
  makeNote();
  QuelmRTItem* item = connect();
  item->ConvertToHTML("HTMLBody", "HTML", "", 0, nullptr);
  EXPECT_EQ(item->lastStatus, NOERROR);
  reload();
  std::vector<std::vector<uint8_t>> values = valuesOf("HTMLBody");
  ASSERT_EQ(values.size(), 1u);
  for (const Record& r : records(values[0])) {
    if (r.signature == SIG_TEXT) {
      EXPECT_EQ(textOf(r), "");
    }
  }
}

TEST_F(HtmlPackagingTest, AnExistingTargetWithoutOverwriteIsRefused) {
  makeNote();
  QuelmRTItem* item = connect();
  const std::vector<ItemDump> before = dump(note);
  item->ConvertToHTML("Existing", "HTML", "OutputAllToEvent='Yes'", 0, nullptr);
  EXPECT_EQ(item->lastStatus, STS_TARGET_EXISTS);
  EXPECT_EQ(item->errorCode, ERRC_INSERT_FAILED);
  EXPECT_EQ(dump(note), before);
}

// One item value: passthru begin, the text record (the item's default
// header, the HTML, a pad byte when its length is odd), passthru end.
TEST_F(HtmlPackagingTest, SingleRecordFormFramesTheHtmlAsPassthru) {
  makeNote();
  for (const char* title : {"T", "TT"}) {  // the two lengths differ by one: one of them is odd
    SCOPED_TRACE(title);
    QuelmRTItem* item = connect();
    const std::string options = std::string("CreateRTItem='No' PassthruHTML='Yes' Overwrite='Yes' Title='") + title + "'";
    item->ConvertToHTML("HTMLText", "HTML", options.c_str(), 0, nullptr);
    EXPECT_EQ(item->lastStatus, NOERROR);
    reload();
    std::vector<std::vector<uint8_t>> values = valuesOf("HTMLText");
    ASSERT_EQ(values.size(), 1u);
    std::vector<Record> rs = records(values[0]);
    ASSERT_EQ(rs.size(), 3u);
    EXPECT_EQ(rs[0].bytes, (Bytes{0xCC, 0xFF, 8, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rs[2].bytes, (Bytes{0xCD, 0xFF, 8, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rs[1].signature, SIG_TEXT);
    const uint16_t length = get16(&rs[1].bytes[2]);
    const std::string html = textOf(rs[1]);
    EXPECT_EQ(length, 8 + html.size());
    EXPECT_EQ(rs[1].bytes.size(), length + length % 2u);
    if (length % 2) {
      EXPECT_EQ(rs[1].bytes.back(), 0);
    }
    EXPECT_EQ(Html401ValidatorMessages(html.substr(html.find("<!DOCTYPE"))), "") << html;
    EXPECT_NE(html.find("<title>" + std::string(title) + "</title>"), std::string::npos);
  }
}

TEST_F(HtmlPackagingTest, AnEmptyTargetWithOverwriteReplacesTheItemItself) {
  makeNote();
  QuelmRTItem* item = connect();
  item->ConvertToHTML("", "HTML", "CreateRTItem='No' Overwrite='Yes'", 0, nullptr);
  EXPECT_EQ(item->lastStatus, NOERROR);
  reload();
  std::vector<std::vector<uint8_t>> values = valuesOf("Body");
  ASSERT_EQ(values.size(), 1u);
  std::vector<Record> rs = records(values[0]);
  ASSERT_EQ(rs.size(), 1u);
  const std::string html = textOf(rs[0]);
  EXPECT_NE(html.find("Hello &lt;world&gt; &amp; friends"), std::string::npos) << html;
  EXPECT_EQ(Html401ValidatorMessages(html.substr(html.find("<!DOCTYPE"))), "") << html;
}

// The caller's buffer leaves room for the text header only: the framed
// value is built apart, and the buffer holds the HTML behind that room.
TEST_F(HtmlPackagingTest, CallersBufferGetsTheHtmlAndTheFrameStillFits) {
  makeNote();
  QuelmRTItem* item = connect();
  std::vector<char> buffer(65406, 'x');
  item->SaveAsHTMLInternal("HTMLText", "HTML", "CreateRTItem='No' PassthruHTML='Yes'", 0, buffer.data(), 0, nullptr,
                           nullptr);
  EXPECT_EQ(item->lastStatus, NOERROR);
  const std::string inBuffer(buffer.data() + 8);
  EXPECT_NE(inBuffer.find("<!DOCTYPE html PUBLIC"), std::string::npos);
  EXPECT_EQ(std::string(buffer.data(), 8), "xxxxxxxx");  // the header room is the caller's
  reload();
  std::vector<Record> rs = records(valuesOf("HTMLText").at(0));
  ASSERT_EQ(rs.size(), 3u);
  EXPECT_EQ(rs[0].signature, SIG_HTMLBEGIN);
  EXPECT_EQ(textOf(rs[1]), inBuffer);
  EXPECT_EQ(rs[2].signature, SIG_HTMLEND);
}

// A text longer than the generator's buffer: without output events the
// generation overflows and the note keeps its old item; with them every
// flush becomes text of the new item.
TEST_F(HtmlPackagingTest, LongTextGoesThroughEventsOrLeavesTheNoteAsItWas) {
  std::vector<Bytes> body = {pabDefinition(1)};
  for (int i = 0; i < 1150; ++i) {
    body.push_back(pabReference(1));
    body.push_back(textRecord("Paragraph " + std::to_string(i) + " " + HostTextFromUtf8(kWordsUtf8)));
    body.push_back(paragraph());
  }
  ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
  Bytes v = itemValue(body);
  ASSERT_LT(v.size(), 65000u);
  ASSERT_EQ(HostItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, v.data() + 2, static_cast<uint32_t>(v.size() - 2)),
            NOERROR);
  ASSERT_EQ(appendText(note, "Existing", "keep me"), NOERROR);
  ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
  ASSERT_EQ(HostNoteGetInfo(note, NOTE_INFO_ID, &noteId), NOERROR);

  for (const char* options : {"Overwrite='Yes'", "Overwrite='Yes' CreateRTItem='No'"}) {
    SCOPED_TRACE(options);
    QuelmRTItem* item = connect();
    const std::vector<ItemDump> before = dump(note);
    item->ConvertToHTML("Existing", "HTML", options, 0, nullptr);
    EXPECT_EQ(item->lastStatus, STS_OUT_OF_MEMORY);
    EXPECT_EQ(item->errorCode, ERRC_INSERT_FAILED);
    EXPECT_EQ(dump(note), before);
  }

  QuelmRTItem* item = connect();
  item->ConvertToHTML("Existing", "HTML", "Overwrite='Yes' OutputToEvent=4000 OutputAllToEvent='Yes' charset='utf-8'", 0,
                      nullptr);
  EXPECT_EQ(item->lastStatus, NOERROR);
  reload();
  std::string joined;
  for (const std::vector<uint8_t>& value : valuesOf("Existing"))
    for (const Record& r : records(value))
      if (r.signature == SIG_TEXT) joined += textOf(r);
  ASSERT_GT(joined.size(), 65406u);
  const std::string document = joined.substr(joined.find("<!DOCTYPE"));
  EXPECT_EQ(Html401ValidatorMessages(document), "") << document.substr(0, 300);
  const std::string text = decodedText(document);
  EXPECT_NE(text.find("Paragraph 0 " + std::string(kWordsUtf8)), std::string::npos);
  EXPECT_NE(text.find("Paragraph 1149 " + std::string(kWordsUtf8)), std::string::npos);
}

// A failed item append leaves the note as it was, the replaced item included.
TEST_F(HtmlPackagingTest, AFailedAppendPutsTheOldItemBack) {
  makeNote();
  QuelmRTItem* item = connect();
  const std::vector<ItemDump> before = dump(note);
  host::failNth(host::Fault::ItemAppend, 1);
  item->ConvertToHTML("Existing", "HTML", "CreateRTItem='No' Overwrite='Yes'", 0, nullptr);
  EXPECT_NE(item->lastStatus, NOERROR);
  EXPECT_EQ(item->errorCode, ERRC_INSERT_FAILED);
  EXPECT_EQ(dump(note), before);
}

// Marking delimited HTML runs the text highlight over the item first; the
// export then goes on and writes the whole document.
TEST_F(HtmlPackagingTest, MarkingDelimitedHtmlHighlightsAndWritesTheDocument) {
  makeNote();
  QuelmRTItem* item = connect();
  item->ConvertToHTML("HTMLBody", "HTML", "MarkDelimitedHTML='Yes' OutputToEvent=80 OutputAllToEvent='Yes'", 0,
                      nullptr);
  EXPECT_EQ(item->lastStatus, NOERROR);
  EXPECT_EQ(item->errorCode, 0);
  reload();
  std::vector<std::vector<uint8_t>> values = valuesOf("HTMLBody");
  ASSERT_EQ(values.size(), 1u);
  std::string joined;
  for (const Record& r : records(values[0]))
    if (r.signature == SIG_TEXT) joined += textOf(r);
  EXPECT_NE(joined.find("Hello &lt;world&gt; &amp; friends"), std::string::npos) << joined;
}

// The passthru switch of the new item runs through the chunk engine's
// passthru action and leaves a new item in the note.
TEST_F(HtmlPackagingTest, PassthruMarksOfTheNewItemAreWritten) {
  makeNote();
  for (const char* options : {"PassthruHTML='ALL' Overwrite='Yes'",
                              "PassthruHTML='Text' Overwrite='Yes' OutputToEvent=80 OutputAllToEvent='Yes'"}) {
    SCOPED_TRACE(options);
    QuelmRTItem* item = connect();
    const std::vector<ItemDump> before = dump(note);
    item->ConvertToHTML("Existing", "HTML", options, 0, nullptr);
    EXPECT_EQ(item->lastStatus, NOERROR);
    EXPECT_NE(dump(note), before);
  }
}

TEST_F(HtmlPackagingTest, TracesAtDebugLevelsAboveTwo) {
  makeNote();
  writeIni("ZorvEditDebug=3\n");
  QuelmRTItem* item = connect();
  item->ConvertToHTML("HTMLBody", "HTML", "", 0, nullptr);
  EXPECT_EQ(item->lastStatus, NOERROR);
  for (const char* line : {"ConvertToHTML - IN", "SaveAsHTMLInternal - IN", "SaveAsHTMLInternal - OUT",
                           "ConvertToHTML - OUT"})
    EXPECT_FALSE(logLinesContaining(line).empty()) << line;
  writeIni("");
  item->ConvertToHTML("HTMLBody2", "HTML", "", 0, nullptr);
}

}  // namespace
