// An item built by the chunk's append methods, stored, read back and
// rendered by the real generator: xmllint accepts the XHTML and onsgmls the
// HTML 4.01, and a reader sees the appended texts where they were put.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "alteration_bench.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "host/utf8_text.h"
#include "support/validators.h"

namespace altertest {
namespace {

using namespace testsupport;

class AppendedContentRenderTest : public AlterationTest {
 protected:
  void SetUp() override {
    AlterationTest::SetUp();
    session_->InitializeSettings();
  }

  // Connects to the item again, so the page comes from the stored body and not from a chunk still
  // in memory. The length comes from the session, and the text is copied before TrackedFree
  // releases it. A null result becomes an empty string, with the status already checked.
  std::string render(uint32_t id, const char* format) {
    connect(id);
    QuelmRTChunk* c = chunk("Everything");
    char* text = c->GenerateHTML(nullptr, format, "", 0, nullptr, nullptr);
    EXPECT_EQ(c->lastStatus, NOERROR);
    if (!text) return "";
    std::string out(text, session_->TextLength);
    TrackedFree(session_.get(), text);
    return out;
  }
};

// Runs the appends once for the whole item and once for paragraph 2, each working on the body the
// earlier ones left behind. The finished item is rendered in both formats, which must pass their
// validators without a message, and the text read from the XHTML is searched for the appended
// words.
TEST_F(AppendedContentRenderTest, EveryAppendRendersAsValidDocuments) {
  // Texts go into records in the host's character set; the reader sees them in UTF-8.
  const std::string cyrillic = "\xD0\x9C\xD0\xB8\xD1\x80 text";
  const std::string hostCyrillic = host::hostTextFromUtf8(cyrillic);
  const std::string file = (std::filesystem::path(dataDir()) / "notes.txt").string();
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // AppendImportFile reads the file.
  std::ofstream(file, std::ios::binary) << "imported text";
  const uint32_t source = storeItem({textRecord(host::hostTextFromUtf8("copied \xE2\x82\xAC"))});
  // Three paragraphs, so that the target "Paragraph 2" has text on both sides.
  const uint32_t id = storeItem({pabDefinition(1), pabReference(1), textRecord("one"), paragraph(), pabReference(1),
                                 textRecord("two"), paragraph(), pabReference(1), textRecord("three")});
  const std::string cell = host::hostTextFromUtf8("Text='cell \xE4\xB8\xAD'");
  // The first entry points into cell, which therefore has to stay a named string for as long as
  // tables are built from it.
  const char* const cells[2] = {cell.c_str(), "Width=25% Text='c2'"};
  // Each append on a fresh connection, saved, as a caller would make them one by one.
  for (const char* target : {"Everything", "Paragraph 2"}) {
    auto append = [&](const std::function<uint16_t(QuelmRTChunk*)>& call) {
      connect(id);
      EXPECT_EQ(call(chunk(target)), NOERROR);
      reloadBody(id);
    };
    append([&](QuelmRTChunk* c) {
      return c->AppendText(hostCyrillic.c_str(), static_cast<uint16_t>(hostCyrillic.size()), "#336699");
    });
    append([](QuelmRTChunk* c) { return c->AppendNewLines(2, 1); });
    append([](QuelmRTChunk* c) { return c->AppendTabs(2); });
    append([](QuelmRTChunk* c) { return c->AppendParagraph("Align=Center", "+ITALIC", nullptr, 0); });
    append([](QuelmRTChunk* c) { return c->AppendAnchor("part2", 5); });
    append([&](QuelmRTChunk* c) { return c->AppendTable(2, 2, 0, "TableWidth=FIT_TO_WINDOW", cells); });
    append([](QuelmRTChunk* c) {
      // The ampersand in the address has to come out as an entity: a bare one is not well-formed
      // XHTML, and the validator would report it.
      return c->AppendLink("Site", 4, "https://example.org/?a=1&b=2", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr,
                           0);
    });
    append([](QuelmRTChunk* c) { return c->AppendHotspot("ACTION FORMULA", "@True", 5, nullptr, "Press", 5); });
    append([](QuelmRTChunk* c) {
      return c->AppendGraphic("URL", "http://example.org/p.gif", "ImageWidth=10 ImageHeight=10");
    });
    append([](QuelmRTChunk* c) {
      return c->AppendLayer(nullptr, nullptr, nullptr, nullptr, 1, "Text='layer'", nullptr, nullptr, 0);
    });
    append([&](QuelmRTChunk* c) { return c->AppendImportFile(file.c_str(), "Quelm.txt"); });
    append([&](QuelmRTChunk* c) { return c->AppendRTItem("", dbPath.c_str(), source, "Body"); });
    append([](QuelmRTChunk* c) { return c->AppendPageBreak(); });
  }

  const std::string xhtml = render(id, "XHTML");
  EXPECT_EQ(XhtmlValidatorMessages(xhtml), "");
  const std::string html = render(id, "HTML");
  EXPECT_EQ(Html401ValidatorMessages(html), "");
  const std::string shown = BrowserText(xhtml, "utf-8");
  for (const char* text : {"one", "two", "three", cyrillic.c_str(), "cell \xE4\xB8\xAD", "Site", "Press", "layer",
                           "imported text", "copied \xE2\x82\xAC"})
    EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown;
  // The appends behind paragraph 2 stand before paragraph 3.
  EXPECT_LT(shown.find("two"), shown.find(cyrillic.c_str()));
  // find returns the first match. The text was also appended at the end, behind "three", so this
  // holds only if the copy meant for paragraph 2 really stands earlier.
  EXPECT_LT(shown.find(cyrillic.c_str()), shown.find("three"));
}

}  // namespace
}  // namespace altertest
