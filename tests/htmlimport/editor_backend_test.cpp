// The web editor's back end over stored notes: the editor's HTML item and
// its style sheet resource become the records of the connected item; and
// the item reader that takes the style sheet's file data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "core/record_list.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "host/host_env.h"
#include "host/host_ids.h"
#include "host/utf8_text.h"
#include "htmlimport/editor_backend.h"
#include "htmlimport/style_sheet_parser.h"
#include "import_fixture.h"
#include "support/golden_files.h"
#include "support/record_dump.h"
#include "support/records.h"

namespace importtest {
namespace {

using testsupport::Bytes;
using testsupport::longRecord;
using testsupport::paragraph;
using testsupport::textRecord;

const char* kEditorHtml =
    "<html><head><style>p.note { font-style: italic }</style></head><body>"
    "<h2 class=\"title\">Заголовок</h2><p class=\"lead\">Lead words with € and 日本.</p>"
    "<p class=\"note\">A note<br>on two lines</p><span class=\"mark\">marked</span></body></html>";

// Line breaks and tabs inside rules, as editors save their sheets.
const char* kEditorSheet =
    "p.lead\r\n{\tcolor: #ff0000;\r\n\tfont-weight: bold }\n"
    "h2.title { font-size: 24pt;\tcolor: #0000ff }\n"
    "span.mark { text-decoration: underline }\n";

class EditorBackendTest : public altertest::AlterationTest {
 protected:
  // A note with a rich text Body and the editor's HTML in EditorHTML, held
  // in text records of at most 200 bytes as an editor's field stores it.
  uint32_t storeNote(const std::string& html, const std::vector<Bytes>& body = {textRecord("old body")}) {
    std::vector<Bytes> pieces;
    const std::string host = host::hostTextFromUtf8(html);
    for (size_t at = 0; at < host.size(); at += 200) pieces.push_back(textRecord(host.substr(at, 200)));
    DHANDLE note = 0;
    EXPECT_EQ(HostNoteCreate(db, &note), NOERROR);
    appendComposite(note, "Body", body);
    if (!html.empty()) appendComposite(note, "EditorHTML", pieces);
    EXPECT_EQ(HostNoteUpdate(note, 0), NOERROR);
    uint32_t id = 0;
    HostNoteGetInfo(note, NOTE_INFO_ID, &id);
    HostNoteClose(note);
    return id;
  }
  static void appendComposite(DHANDLE note, const char* name, const std::vector<Bytes>& records) {
    const Bytes v = altertest::storedBytes(records);
    EXPECT_EQ(HostItemAppend(note, 0, name, static_cast<uint16_t>(std::strlen(name)), TYPE_COMPOSITE, v.data(),
                             static_cast<uint32_t>(v.size())),
              NOERROR);
  }
  void storeSheet(const std::string& name, const std::string& bytes) {
    const std::string file = dataDir() + "/" + name;
    { std::ofstream(file, std::ios::binary) << bytes; }
    std::unique_ptr<QuelmRTItem> resource(session_->CreateDesignElement("File Resource", "", dbPath.c_str(),
                                                                         name.c_str(), ("SourceFile=" + file).c_str()));
    ASSERT_TRUE(resource);
  }
  // The Body's text once the note is saved, a blank for each paragraph.
  std::string bodyText(uint32_t id) {
    EXPECT_EQ(item_->Save(), NOERROR);
    DHANDLE note = 0;
    EXPECT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
    char* text = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(ReadItemText(note, "Body", &text, &length, 1, 0), NOERROR);
    std::string out(text ? text : "", length);
    std::free(text);
    HostNoteClose(note);
    return out;
  }
};

// The styled records of an editor document with its style sheet resource;
// the old body is gone. CORVANE_UPDATE_GOLDEN writes the golden anew.
TEST_F(EditorBackendTest, HtmlWithStyleSheetResourceGivesTheStyledRecords) {
  storeSheet("fck_editorarea.css", kEditorSheet);
  const uint32_t id = storeNote(kEditorHtml);
  connect(id);
  EXPECT_EQ(item_->ConvertFromHTMLBackend(nullptr, "EditorHTML", "", 0, nullptr, 0), NOERROR);
  const std::string dump = testsupport::DumpRecords(splitRecords(reloadBody(id)));
  const std::string golden = testsupport::GoldenPath("editor_backend.records");
  if (std::getenv("CORVANE_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << dump;
  EXPECT_EQ(dump, testsupport::ReadFileBytes(golden));

  const std::string text = bodyText(id);
  EXPECT_EQ(text.find("old body"), std::string::npos) << text;
  EXPECT_NE(text.find("Lead words with"), std::string::npos) << text;
  EXPECT_NE(text.find(host::hostTextFromUtf8("Заголовок")), std::string::npos) << text;
  EXPECT_NE(text.find("marked"), std::string::npos) << text;
  // No reference to the sheet stays with the chunk.
  ASSERT_NE(item_->defaultChunk, nullptr);
  EXPECT_EQ(item_->defaultChunk->state->cssText, nullptr);
  EXPECT_EQ(item_->defaultChunk->state->cssLength, 0u);
}

// Above debug level 2 the steps are traced to the host log.
TEST_F(EditorBackendTest, StepsAreTracedAboveLevelTwo) {
  const uint32_t id = storeNote(kEditorHtml);
  connect(id);
  writeIni("ZorvEditDebug=3\n");
  EXPECT_EQ(item_->ConvertFromHTMLBackend(nullptr, "EditorHTML", "", 0, nullptr, 0), NOERROR);
  for (const char* line :
       {"#1 Before ConnebdBackends", "#2 Before StoreItemsAndRecords", "#3 After StoreItemsandRecords",
        "#4 Before CreateBlankRichTextItem", "#5 After CreateBlankRichTextItem", "#6 Before AppendHTML(BodyContext)",
        "#7 Before ReleaseItems"})
    EXPECT_EQ(testsupport::logLinesContaining(std::string("Debug CvtFromHtmlBckEnd: ") + line).size(), 1u) << line;
  writeIni("");
  EngineDebugLevel = 0;
}

// The sheet reaches the style parser as one line; a sheet named empty, or
// one the database lacks, is no sheet, and the import runs without it.
TEST_F(EditorBackendTest, StyleSheetIsReadAsOneLine) {
  storeSheet("site.css", std::string("p\r\n{\tcolor: red;\n}\0x", 20));
  connect(storeNote(kEditorHtml));
  uint32_t length = 99;
  char* sheet = ReadEditorStyleSheet(item_, "site.css", &length);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(std::string(sheet, length), std::string("p  { color: red; } x"));
  std::free(sheet);
  EXPECT_EQ(ReadEditorStyleSheet(item_, "", &length), nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(ReadEditorStyleSheet(item_, "absent.css", &length), nullptr);
  EXPECT_EQ(length, 0u);

  // Without any sheet (the default name is not in the database, and an
  // empty UseCSSFile= reads none) the document still comes in.
  for (const char* options : {"", "UseCSSFile=''"}) {
    const uint32_t id = storeNote(kEditorHtml);
    connect(id);
    EXPECT_EQ(item_->ConvertFromHTMLBackend(nullptr, "EditorHTML", options, 0, nullptr, 0), NOERROR) << options;
    const std::string text = bodyText(id);
    EXPECT_NE(text.find("Lead words"), std::string::npos) << options << ": " << text;
    EXPECT_EQ(text.find("old body"), std::string::npos) << options << ": " << text;
  }
}

// The local resource prefix goes behind the caller's options, cut to its
// length; an options length cuts the options.
TEST(EditorImportOptionsTest, PrefixFollowsTheOptions) {
  struct Case {
    const char* options;
    uint32_t optionsLength;
    const char* prefix;
    uint16_t prefixLength;
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, 0, "images/more", 5, "LocalResourcePrefix='image'"},
      {"Mode='quiet'", 0, "images/more", 5, "Mode='quiet' LocalResourcePrefix='image'"},
      {"A=1 B=2", 3, "images/more", 5, "A=1 LocalResourcePrefix='image'"},
      {"A=1 B=2", 3, nullptr, 0, "A=1"},
      {"A=1 B=2", 0, "img", 0, "A=1 B=2"},
      {nullptr, 0, "ab", 9, "LocalResourcePrefix='ab'"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EditorImportOptions(c.options, c.optionsLength, c.prefix, c.prefixLength), c.expected)
        << (c.options ? c.options : "(none)");
}

// The old entry does nothing; an HTML item that is missing fails before
// the item is touched; an import that fails leaves the old body.
TEST_F(EditorBackendTest, FailuresKeepTheItem) {
  const uint32_t id = storeNote(kEditorHtml);
  connect(id);
  const Bytes before = reloadBody(id);
  EXPECT_EQ(item_->ConvertFromHTML("a", "b", 7, "c", "d", 3), 0);
  EXPECT_EQ(reloadBody(id), before);
  EXPECT_EQ(item_->ConvertFromHTMLBackend(nullptr, "NoSuchItem", "", 0, nullptr, 0), STS_GENERIC_FAILURE);
  EXPECT_EQ(reloadBody(id), before);

  // The import's write into the item fails (the blank item was the first
  // append of the call): the old body comes back.
  host::failNth(host::Fault::ItemAppend, 2);
  EXPECT_NE(item_->ConvertFromHTMLBackend(nullptr, "EditorHTML", "", 0, nullptr, 0), NOERROR);
  host::clearFaults();
  EXPECT_EQ(reloadBody(id), before);
  EXPECT_EQ(bodyText(id), "old body");
}

// Text and file data of every item of a name, and the refusals.
TEST_F(EditorBackendTest, ReadItemTextReadsEveryItemOfTheName) {
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
  appendComposite(note, "T", {textRecord("one"), paragraph(), textRecord("two")});
  appendComposite(note, "T", {paragraph(), textRecord("three")});
  ASSERT_EQ(HostItemAppend(note, 0, "Plain", 5, TYPE_TEXT, "abc", 3), NOERROR);
  // A file whose header announces 5 bytes and whose segments hold 7.
  Bytes header = longRecord(0x61, 24);
  header[8] = 5;
  auto segment = [](const std::string& data) {
    Bytes s = longRecord(0x60, static_cast<uint32_t>(18 + data.size()));
    s[6] = static_cast<uint8_t>(data.size());
    std::memcpy(s.data() + 18, data.data(), data.size());
    return s;
  };
  appendComposite(note, "F", {header, segment("abcd"), segment("efg")});

  struct Case {
    const char* name;
    int blanks, fileMode;
    const char* expected;
  };
  const Case cases[] = {
      {"T", 0, 0, "onetwothree"}, {"T", 1, 0, "one two three"}, {"F", 0, 1, "abcde"}, {"F", 0, 0, ""},
      {"T", 0, 1, ""},
  };
  for (const Case& c : cases) {
    char* text = nullptr;
    uint32_t length = 77;
    ASSERT_EQ(ReadItemText(note, c.name, &text, &length, c.blanks, c.fileMode), NOERROR) << c.name;
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, length), c.expected) << c.name << c.blanks << c.fileMode;
    EXPECT_EQ(text[length], '\0');
    std::free(text);
  }
  char* text = reinterpret_cast<char*>(1);
  uint32_t length = 5;
  EXPECT_EQ(ReadItemText(note, "Missing", &text, &length, 0, 0), NOERROR);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(ReadItemText(note, "Plain", &text, &length, 0, 0), STS_GENERIC_FAILURE);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(ReadItemText(note, "T", nullptr, &length, 0, 0), STS_OUT_OF_MEMORY);
  EXPECT_EQ(ReadItemText(note, "T", &text, nullptr, 0, 0), STS_OUT_OF_MEMORY);
  HostNoteClose(note);
}

}  // namespace
}  // namespace importtest

namespace importtest {
namespace {

// The sheet a back end attached to the chunk becomes the import's first
// rule list, parsed once; a chunk without one adds no rule.
class ChunkSheetTest : public ImportTest {};

TEST_F(ChunkSheetTest, AttachedSheetBecomesTheFirstRuleList) {
  htmlimport_info* im = context();
  ctx_->chunk = chunk_;
  ParseChunkStyleSheet(ctx_.get(), im);
  EXPECT_EQ(im->CssRules, nullptr);

  std::string sheet = "p.lead { color: red }  h2 { font-size: 24pt }";
  chunk_->state->cssText = sheet.data();
  chunk_->state->cssLength = static_cast<uint32_t>(sheet.size());
  im->WalkStatus = 7;
  ParseChunkStyleSheet(ctx_.get(), im);
  chunk_->state->cssText = nullptr;
  chunk_->state->cssLength = 0;
  EXPECT_EQ(im->WalkStatus, NOERROR);
  ASSERT_NE(im->CssRules, nullptr);
  ASSERT_NE(im->CssRules->next, nullptr);
  EXPECT_EQ(im->CssRules->next->next, nullptr);
  EXPECT_STREQ(im->CssRules->selector->element, "p");
  EXPECT_STREQ(im->CssRules->selector->class_name, "lead");
  EXPECT_STREQ(im->CssRules->next->selector->element, "h2");
  FreeCSSRuleList(&im->CssRules);
}

}  // namespace
}  // namespace importtest
