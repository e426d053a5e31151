// HTML appended into a cell of a table that the chunk methods built: a list
// stands inside that cell, and what is appended to another cell afterwards
// is that cell's own paragraph, not an item of the list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alteration_bench.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "support/records.h"
#include "support/validators.h"

namespace importtest {
namespace {

using testsupport::Bytes;

uint16_t word(const Bytes& r, size_t at) { return static_cast<uint16_t>(r[at] | (r[at + 1] << 8)); }

class CellContentImportTest : public altertest::AlterationTest {
 protected:
  void SetUp() override {
    AlterationTest::SetUp();
    session_->InitializeSettings();
  }
  std::string render(uint32_t id) {
    connect(id);
    QuelmRTChunk* c = chunk("Everything");
    char* text = c->GenerateHTML(nullptr, "HTML", "", 0, nullptr, nullptr);
    EXPECT_EQ(c->lastStatus, NOERROR);
    const std::string out = text ? std::string(text, session_->TextLength) : "";
    TrackedFree(session_.get(), text);
    return out;
  }
};

// A list appended into the second cell of a table (plain and fit to the
// window), then a paragraph appended to the first cell of the second row:
// every list definition stands inside the list's cell (its bullets too),
// the page shows one list of two items, and the later paragraph is plain
// text at its own cell's inset.
TEST_F(CellContentImportTest, AListStandsInItsCellAndEndsThere) {
  for (const char* width : {"", "TableWidth=FIT_TO_WINDOW"}) {
    SCOPED_TRACE(*width ? width : "plain");
    Bytes body = testsupport::pabDefinition(1);
    body[14] = body[18] = 0xA0;  // the body's usual inch
    body[15] = body[19] = 0x05;
    const uint32_t id = storeItem({body, testsupport::pabReference(1), testsupport::textRecord("Before")});
    const char* const cells[2] = {"Text='left'", "Text='right'"};
    on(id, "Everything", [&](QuelmRTChunk* c) { return c->AppendTable(2, 2, 0, width, cells); });
    on(id, "Table 1; Row 1; Column 2",
       [](QuelmRTChunk* c) { return c->AppendHTML("IN", "<ul><li>one</li><li>two</li></ul>", ""); });
    on(id, "Table 1; Row 2; Column 1", [](QuelmRTChunk* c) { return c->AppendParagraph("", "", nullptr, 0); });
    on(id, "Table 1; Row 2; Column 1", [](QuelmRTChunk* c) { return c->AppendText("after", 5, nullptr); });

    // Each list definition referred to in a cell lies between its edges.
    int lists = 0;
    testsupport::ForEachCellReference(splitRecords(reloadBody(id)), [&](uint16_t ref, const Bytes& d, int cellLeft, int cellRight) {
      ASSERT_GE(d.size(), 64u) << ref;
      if (!(word(d, 62) & 0x1400)) return;
      ++lists;
      EXPECT_GE(word(d, 14), cellLeft + 40) << "cell " << cellLeft << "-" << cellRight;
      EXPECT_GE(word(d, 18), cellLeft + 40) << "cell " << cellLeft << "-" << cellRight;
      EXPECT_LE(word(d, 14), cellLeft + 1440) << "cell " << cellLeft << "-" << cellRight;
      EXPECT_LT(word(d, 14), cellRight) << "cell " << cellLeft << "-" << cellRight;
    });
    EXPECT_EQ(lists, 2);

    const std::string page = render(id);
    EXPECT_EQ(testsupport::ListItemCounts(page), "ul:2@1") << page;
    const std::string insets = testsupport::CellInsets(page);
    EXPECT_NE(insets.find("after 0.03"), std::string::npos) << insets << "\n" << page;
    for (const char* item : {"one ", "two "}) {
      const size_t at = insets.find(item);
      ASSERT_NE(at, std::string::npos) << item << insets;
      const double inset = std::stod(insets.substr(at + 4));
      EXPECT_GE(inset, 0.0) << item << insets << "\n" << page;
      EXPECT_LE(inset, 0.6) << item << insets << "\n" << page;
    }
  }
}

}  // namespace
}  // namespace importtest
