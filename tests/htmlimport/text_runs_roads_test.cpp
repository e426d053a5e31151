// Text runs over stored items: faces the item defines for font elements
// and style sheets, and attachment references that become the note's
// attachment icons, read back as a reader sees them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "alteration_bench.h"
#include "core/attachments.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/rt_chunk.h"
#include "host/host_store.h"
#include "support/records.h"
#include "support/validators.h"

namespace importtest {
namespace {

using testsupport::Bytes;
using testsupport::get16;
using testsupport::textRecord;

class TextRunRoadsTest : public altertest::AlterationTest {
 protected:
  uint32_t freshItem() {
    const uint32_t id = storeItem({textRecord("")});
    connect(id);
    return id;
  }
  // Plain text of the stored records: each text run, "[file]" for a file
  // hotspot.
  std::string storedShape(uint32_t id) {
    std::string out;
    for (const Bytes& r : splitRecords(reloadBody(id))) {
      const uint16_t signature = get16(r.data());
      if (signature == SIG_CD_TEXT && r.size() > 8) out.append(r.begin() + 8, r.begin() + get16(r.data() + 2));
      else if (signature == SIG_CD_HOTSPOTBEGIN) out += "[file]";
    }
    return out;
  }
};

// The faces of font elements and of CSS families reach the exported page.
TEST_F(TextRunRoadsTest, FacesAreDefinedInTheItem) {
  const char* page =
      "<html><head><style>.c { font-family: 'Courier New', monospace }</style></head><body>"
      "<p><font face=\"Arial, Helvetica\">Дом</font> <span class=\"c\">код</span> "
      "<font face=\"arial\">снова</font></p></body></html>";
  const uint32_t id = freshItem();
  ASSERT_EQ(chunk("Everything")->AppendHTML("IN", page, ""), NOERROR);
  reloadBody(id);
  connect(id);
  const std::string out = dataDir() + "/faces.htm";
  item_->ExportToHTML(out.c_str(), "HTML", "charset='utf-8'", 0, nullptr);
  ASSERT_EQ(item_->lastStatus, NOERROR);
  std::ifstream in(out, std::ios::binary);
  std::ostringstream exported;
  exported << in.rdbuf();
  const std::string html = exported.str();
  EXPECT_NE(html.find("Arial"), std::string::npos) << html;
  EXPECT_NE(html.find("Courier New"), std::string::npos) << html;
  EXPECT_EQ(html.find("Helvetica"), std::string::npos) << html;
  EXPECT_EQ(testsupport::BrowserText(html, "utf-8"), testsupport::BrowserText(page, "utf-8"));
}

// A reference to a file the note holds becomes its icon; text around it
// stays; a short name or a file the note lacks stays text.
TEST_F(TextRunRoadsTest, AttachmentReferencesBecomeIcons) {
  const uint32_t id = freshItem();
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
  ASSERT_EQ(AttachBufferAsFile(db, note, "report.pdf", "%PDF", 4), NOERROR);
  ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
  HostNoteClose(note);
  connect(id);
  const char* page =
      "<p>(See attached file: 'report.pdf')</p>"
      "<p>(See attached file: 'report.pdf') (See attached file: 'report.pdf') please read</p>"
      "<p>(See attached file: 'x')</p><p>(See attached file: 'missing.pdf')</p>";
  ASSERT_EQ(chunk("Everything")->AppendHTML("IN", page, ""), NOERROR);
  const std::string shape = storedShape(id);
  EXPECT_EQ(shape.find("See attached file: 'report.pdf'"), std::string::npos) << shape;
  EXPECT_NE(shape.find("[file][file] please read"), std::string::npos) << shape;
  EXPECT_NE(shape.find("(See attached file: 'x')"), std::string::npos) << shape;
  EXPECT_NE(shape.find("(See attached file: 'missing.pdf')"), std::string::npos) << shape;
  size_t icons = 0;
  for (size_t at = shape.find("[file]"); at != std::string::npos; at = shape.find("[file]", at + 1)) ++icons;
  EXPECT_EQ(icons, 3u) << shape;
}

}  // namespace
}  // namespace importtest
