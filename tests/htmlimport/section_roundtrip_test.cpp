// Sections and pass-through HTML over stored items: what the export writes
// comes back through the HTML import as the same construct.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "alteration_bench.h"
#include "import_fixture.h"
#include "core/signatures.h"
#include "core/status.h"
#include "engine/rt_chunk.h"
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

}  // namespace
}  // namespace importtest
