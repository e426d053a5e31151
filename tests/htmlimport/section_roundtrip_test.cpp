// Sections and pass-through HTML over stored items: what the export writes
// comes back through the HTML import as the same construct.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>

#include "alteration_bench.h"
#include "core/alter_contract.h"
#include "engine/engine_api.h"
#include "htmlimport/element_rules.h"
#include "htmlimport/node_lookups.h"
#include "htmlimport/parse_drivers.h"
#include "htmlimport/pending_records.h"
#include "import_fixture.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/rt_chunk.h"
#include "support/records.h"
#include "support/validators.h"

namespace importtest {
namespace {

using testsupport::Bytes;
using testsupport::get16;
using testsupport::textRecord;

class SectionRoundTripTest : public altertest::AlterationTest {
 protected:
  uint32_t freshItem() {
    const uint32_t id = storeItem({textRecord("")});
    connect(id);
    return id;
  }
  std::string exportBody(uint32_t id, const char* options) {
    connect(id);
    const std::string path = dataDir() + "/out.htm";
    item_->ExportToHTML(path.c_str(), "HTML", options, 0, nullptr);
    EXPECT_EQ(item_->lastStatus, NOERROR);
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // The stored records by kind: text runs in quotes, "[" and "]" for
  // pass-through HTML, "title(...)" and "end" for a section.
  std::string shape(uint32_t id) {
    std::string out;
    for (const Bytes& r : splitRecords(reloadBody(id))) {
      const uint16_t sig = r[1] == 0xFF ? get16(r.data()) : r[0];
      if (sig == SIG_CD_TEXT && get16(r.data() + 2) > 8) {
        std::string text(r.begin() + 8, r.begin() + get16(r.data() + 2));
        if (text.find('\0') != std::string::npos) text.resize(text.find('\0'));
        if (!text.empty()) out += "'" + text + "' ";
      } else if (sig == SIG_CD_HTMLBEGIN) {
        out += "[ ";
      } else if (sig == SIG_CD_HTMLEND) {
        out += "] ";
      } else if (sig == SIG_CD_SECTION_BAR) {
        out += "title(" + std::string(std::string(r.begin() + 14, r.end()).c_str()) + ") ";
      } else if (sig == SIG_CD_HOTSPOTEND2) {
        out += "end ";
      }
    }
    return out;
  }
};

// Imported, stored and reloaded, the span's content stays pass-through
// HTML; the export writes it out as markup again.
TEST_F(SectionRoundTripTest, PassthruSpanSurvivesTheRoundTrip) {
  const uint32_t id = freshItem();
  ASSERT_EQ(chunk("Everything")->AppendHTML(
                "INLINE", "<p>Before <span class=\"NotesPassthruHTML\">&lt;b&gt;жирный&lt;/b&gt;</span> after</p>", ""),
            NOERROR);
  EXPECT_EQ(shape(id), "'Before ' [ '" + HostText("<b>жирный</b>") + "' ] ' after' ");
  const std::string html = exportBody(id, "Generation=Fragment");
  EXPECT_NE(html.find("Before <b>"), std::string::npos) << html;
  EXPECT_NE(html.find("</b> after"), std::string::npos) << html;
  EXPECT_NE(testsupport::BrowserText(html, "utf-8").find("Before жирный after"), std::string::npos) << html;
}

// A stored reply section in the thread form (sender, date and subject in
// its title) exported as mail HTML: the section rules find its division,
// rebuild the same title, and hold the division's content inside the
// section; what follows the division goes behind it.
TEST_F(SectionRoundTripTest, ExportedSectionComesBackThroughTheSectionRules) {
  const std::string title = HostText("Анна Petrova---2024-01-02---Re: Отчёт €");
  Bytes bar = {0xAC, 0xFF, 0, 0};
  const uint32_t flags = 0x04000000 | 0x8000 | 0x10;  // always, reply quotation, expanded for reading
  for (int i = 0; i < 4; ++i) bar.push_back(static_cast<uint8_t>(flags >> (8 * i)));
  bar.insert(bar.end(), {1, 0, 0, 10, 0, 0});
  bar.insert(bar.end(), title.begin(), title.end());
  bar.push_back(0);
  testsupport::put16(bar, 2, static_cast<uint16_t>(bar.size()));
  if (bar.size() & 1) bar.push_back(0);
  Bytes style = testsupport::byteRecord(SIG_CD_SECTION_STYLE_EXT, 14);
  testsupport::put16(style, 2, 1);
  testsupport::put16(style, 4, 0x80);
  style[10] = 19;
  using testsupport::beginRecord;
  using testsupport::endRecord;
  const uint32_t source = storeItem(
      {textRecord("Intro"), beginRecord(0, SIG_CD_HOTSPOTBEGIN2), testsupport::hotspotBegin(12, 8),
       beginRecord(0, SIG_CD_SECTION_BAR), bar, style, endRecord(0, SIG_CD_SECTION_BAR), textRecord(""),
       testsupport::paragraph(), textRecord(HostText("Тело раздела")), testsupport::hotspotEnd(),
       endRecord(0, SIG_CD_HOTSPOTEND2), testsupport::paragraph(), textRecord("After")});
  const std::string html =
      exportBody(source, "iCorvaneSections=Yes Generation=Fragment CollapseGraphic='cid:_a_collapse'");

  // The import side as the block rules drive it at the division.
  QuelmRTItem target(session_.get());
  auto ctx = std::make_unique<alterctx_info>();
  ctx->session = session_.get();
  ctx->writer.session = session_.get();
  ctx->writer.item = &target;
  DefaultPabTemplate(&ctx->currentPab);
  const uint8_t paragraph[2] = {0x81, 2}, reference[4] = {0x83, 4, 1, 0};
  std::memcpy(ctx->paragraphRecord, paragraph, 2);
  std::memcpy(ctx->currentPabRef, reference, 4);
  struct Release {
    void operator()(htmlimport_info* im) const {
      ReleaseImportParse(im);
      FreePendingRecords(im);
      std::free(im);
    }
  };
  std::unique_ptr<htmlimport_info, Release> owned(
      static_cast<htmlimport_info*>(std::calloc(1, sizeof(htmlimport_info))));
  htmlimport_info* im = owned.get();
  im->Session = session_.get();
  ASSERT_EQ(ParseHTMLText(html.c_str(), 0, "", im), NOERROR);
  SetImportCapture(&ctx->writer, im);
  htmlnode_info* div = FindElementWithAttribute(im->ParseRoot, "div", "id", "sctn1p");
  ASSERT_NE(div, nullptr) << html;
  EXPECT_TRUE(IsCollapsedSection(im, FindElement(div, "table", nullptr, nullptr, nullptr), nullptr, nullptr,
                                 nullptr));
  EXPECT_TRUE(StartSectionDiv(ctx.get(), im, div));
  // The division's text, as the text runs would write it.
  htmlnode_info* text = div->FirstChild->Next;
  while (text && text->Type != NodeText) text = text->Next;
  ASSERT_NE(text, nullptr);
  char inside[64];
  const uint16_t length = CopyTextNodeText(im, text, inside, sizeof inside, "");
  ASSERT_EQ(AppendTextRecord(inside, length, nullptr, im), NOERROR);
  EndSectionDiv(ctx.get(), im, div);
  ASSERT_EQ(AppendTextRecord("After", 5, nullptr, im), NOERROR);
  EXPECT_EQ(im->WalkStatus, NOERROR);

  std::string got;
  for (pendrec_info* n = FirstPendingRecord(im); n; n = n->next()) {
    if (n->signature == SIG_CD_SECTION_BAR)
      got += "title(" + std::string(reinterpret_cast<const char*>(n->data()) + 14) + ") ";
    else if (n->signature == SIG_CD_TEXT && n->length > 8)
      got += std::string("'").append(std::string(reinterpret_cast<const char*>(n->data()) + 8, n->length - 8)) + "' ";
    else if (n->signature == SIG_CD_HOTSPOTEND2)
      got += "end ";
  }
  EXPECT_EQ(got, "title(" + title + ") '" + HostText("Тело раздела") + "' end 'After' ") << html;
  SetImportCapture(&ctx->writer, nullptr);
}

}  // namespace
}  // namespace importtest
