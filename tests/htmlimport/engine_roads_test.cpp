// The engine's HTML roads over stored items: AppendHTML by file, text and a
// parse handed over, the "Quelm.htm" file import, and a document that goes
// in as HTML and comes out of the exporter with the text it went in with.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "alteration_bench.h"
#include "core/session.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "host/host_env.h"
#include "htmlimport/import_context.h"
#include "support/records.h"
#include "support/validators.h"

namespace importtest {
namespace {

using testsupport::Bytes;
using testsupport::textRecord;

const char* kPage =
    "<html><head><title>Hidden title</title><style>p { color: red }</style></head><body>"
    "<h1>Заголовок страницы</h1><p>中文段落 with € and 😀.</p>"
    "<div>First line<br>second line</div><p>Plain <b>bold</b> and <i>italic</i> words.</p>"
    "<ul><li>One</li><li>Two</li></ul></body></html>";

class HtmlRoadsTest : public altertest::AlterationTest {
 protected:
  std::string writeFile(const std::string& name, const std::string& content) {
    const std::string path = dataDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  uint32_t freshItem() {
    const uint32_t id = storeItem({textRecord("")});
    connect(id);
    return id;
  }
};

// Imported, saved, reloaded, walked and exported again: a browser reads the
// same text in the export as in the page.
TEST_F(HtmlRoadsTest, FileRoundTripKeepsTheText) {
  const std::string page = writeFile("page.htm", kPage);
  const uint32_t id = freshItem();
  EXPECT_EQ(chunk("Everything")->AppendHTML("FILE", page.c_str(), ""), NOERROR);
  const Bytes stored = reloadBody(id);
  ASSERT_FALSE(stored.empty());

  connect(id);
  EXPECT_GE(chunk("Everything")->GetCount("Paragraph"), 6);
  const std::string out = dataDir() + "/out.htm";
  item_->ExportToHTML(out.c_str(), "HTML", "charset='utf-8'", 0, nullptr);
  ASSERT_EQ(item_->lastStatus, NOERROR);
  const std::string exported = readFile(out);
  const std::string expected = testsupport::BrowserText(kPage, "utf-8");
  EXPECT_NE(expected.find("Заголовок страницы"), std::string::npos) << expected;
  EXPECT_EQ(testsupport::BrowserText(exported, "utf-8"), expected) << exported;
}

// The text road parses and converts in one call, or converts the parse a
// parse-only import left; a cached buffer holding anything else is not
// read as a parse.
TEST_F(HtmlRoadsTest, TextRoadAndHandedOverParse) {
  const uint32_t direct = freshItem();
  EXPECT_EQ(chunk("Everything")->AppendHTML("INLINE", kPage, ""), NOERROR);
  const Bytes once = reloadBody(direct);

  const uint32_t handed = freshItem();
  ASSERT_EQ(session_->CreateCachedStuff(), NOERROR);
  auto* buffer = reinterpret_cast<htmlimport_info*>(session_->WorkState->CachedBuffers->buffer);
  auto scratch = std::make_unique<alterctx_info>();
  scratch->session = session_.get();
  ASSERT_EQ(ImportHTMLText(kPage, 0, "", scratch.get(), buffer, IMPORT_PARSE_ONLY), NOERROR);
  EXPECT_EQ(chunk("Everything")->AppendHTML("IN", nullptr, ""), NOERROR);
  EXPECT_EQ(reloadBody(handed), once);

  // Other data in the buffer: the text given is imported.
  std::memcpy(session_->WorkState->CachedBuffers->buffer, "Content-Type: text/plain", 24);
  const uint32_t other = freshItem();
  EXPECT_EQ(chunk("Everything")->AppendHTML("IN", kPage, ""), NOERROR);
  EXPECT_EQ(reloadBody(other), once);
  session_->CleanUpCachedStuff();
}

TEST_F(HtmlRoadsTest, RefusalsLeaveTheItem) {
  const uint32_t id = freshItem();
  const Bytes before = reloadBody(id);
  connect(id);
  QuelmRTChunk* c = chunk("Everything");
  EXPECT_EQ(c->AppendHTML("IN", "<p><img src=\"http://example.com/x.gif\">x</p>", ""), STS_RENDERING_REFUSED);
  EXPECT_EQ(c->errorCode, STS_RENDERING_REFUSED);
  EXPECT_EQ(c->AppendHTML("IN", "<p>a</p><p <b>x</b></p>", ""), STS_GENERIC_FAILURE);
  EXPECT_EQ(c->errorCode, ERRC_INSERT_FAILED);
  EXPECT_EQ(c->AppendHTML("FILE", (dataDir() + "/missing.htm").c_str(), ""), STS_NOTHING_TO_WORK_ON);
  EXPECT_EQ(c->errorCode, ERRC_IMPORT_NO_SOURCE);
  EXPECT_EQ(c->AppendHTML("Spreadsheet", "x", ""), STS_BAD_ARGUMENT);
  EXPECT_EQ(c->AppendHTML("MIME", "<p>x</p>", nullptr), STS_BAD_ARGUMENT);
  EXPECT_EQ(c->AppendHTML("url", "http://example.org", nullptr), STS_NOT_SUPPORTED);  // no road of its own
  EXPECT_EQ(reloadBody(id), before);
}

// The text and file roads while a character set cannot be loaded, each
// load failing in turn: an import ends as the import without faults, or
// fails with a status and leaves the item as it was.
TEST_F(HtmlRoadsTest, EveryFailedCharsetLoadFailsOrLeavesTheItem) {
  const std::string sjis = writeFile("sjis.htm", "<html><head><meta charset=\"shift_jis\"></head><body><p>"
                                                 "\x97\x5C\x8E\x5A \x95\xF1\x8D\x90</p></body></html>");
  const struct {
    const char* name;
    const char* kind;
    std::string source;
  } roads[] = {
      {"UTF-8 text", "INLINE",
       "<p>Отчёт € 予算 😀 <a href=\"https://example.com/\" title=\"Заголовок\">ссылка</a></p><h1>Глава</h1>"},
      {"Shift_JIS file", "FILE", sjis},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    auto run = [&](uint32_t n, Bytes* before) {
      const uint32_t id = freshItem();
      *before = reloadBody(id);
      connect(id);
      if (n) host::failNth(host::Fault::CharsetLoad, n);
      const STATUS status = chunk("Everything")->AppendHTML(road.kind, road.source.c_str(), "");
      host::clearFaults();
      return std::make_pair(status, reloadBody(id));
    };
    Bytes before;
    const auto clean = run(0, &before);
    ASSERT_EQ(clean.first, NOERROR);
    ASSERT_NE(clean.second, before);
    size_t failed = 0;
    for (uint32_t n = 1; n <= 30; ++n) {
      SCOPED_TRACE("load " + std::to_string(n) + " fails");
      const auto got = run(n, &before);
      if (got.first == NOERROR) {
        EXPECT_EQ(got.second, clean.second);
      } else {
        ++failed;
        EXPECT_EQ(got.second, before);
      }
    }
    EXPECT_GE(failed, 1u) << "the road loads a translator";
  }
}

TEST_F(HtmlRoadsTest, ImportFileRoadReadsHtml) {
  const std::string page = writeFile("import.htm", "<p>Through the file import</p><p>Second</p>");
  const uint32_t id = freshItem();
  QuelmRTChunk* c = chunk("Everything");
  InstallHtmlImportHooks();
  c->AlterRichText(ACT_APPEND_IMPORT_FILE, 0, 0, 0, 0, page.c_str(), "Quelm.htm", nullptr, nullptr);
  EXPECT_EQ(c->lastStatus, NOERROR);
  std::string texts;
  for (const Bytes& r : splitRecords(reloadBody(id)))
    if (r.size() > 8 && testsupport::get16(r.data()) == 0xFF85)
      texts.append(r.begin() + 8, r.begin() + testsupport::get16(r.data() + 2)), texts += '|';
  EXPECT_EQ(texts, "Through the file import|Second|");
}

}  // namespace
}  // namespace importtest
