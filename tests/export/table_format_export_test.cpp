// Tables changed through the chunk engine's table and cell formatting, then
// exported: merged and split cells, cell colours and table properties as a
// browser and the HTML 4.01 validator see them.
#include <gtest/gtest.h>

#include <string>

#include "alteration_bench.h"
#include "core/session.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "core/alter_contract.h"
#include "record_fixtures.h"
#include "support/validators.h"

namespace altertest {
namespace {

using namespace testsupport;

// Changes a stored item through its table chunk, then exports it through another chunk, so that
// the page shows what was saved and not what the editing chunk held.
class TableFormatExportTest : public AlterationTest {
 protected:
  uint16_t run(uint32_t id, uint16_t action, uint16_t subCode = 0, uint16_t n1 = 0, uint16_t n2 = 0,
               uint16_t n3 = 0, const char* text = nullptr) {
    connect(id);
    QuelmRTChunk* c = chunk("Table 1");
    // Cleared first, so that the status returned belongs to this action and not to an earlier one.
    c->lastStatus = 0;
    c->AlterRichText(action, subCode, n1, n2, n3, text, nullptr, nullptr, nullptr);
    const uint16_t status = c->lastStatus;
    reloadBody(id);  // saved
    return status;
  }
  std::string html(uint32_t id) {
    connect(id);
    // The caller owns the returned text: it is copied into a string and then freed against the
    // session. On null the EXPECT fails and an empty page is returned, so the test goes on.
    char* text = chunk("Everything")->GenerateHTML(nullptr, "HTML", "", 0, nullptr, nullptr);
    EXPECT_NE(text, nullptr);
    std::string out = text ? text : "";
    TrackedFree(session_.get(), text);
    return out;
  }
};

TEST_F(TableFormatExportTest, MergedBlockSpansAndSplitsBack) {
  const uint32_t id = storeItem(walktest::BuiltGrid(3, 3));
  ASSERT_EQ(run(id, 2405, 1, 1, 2, 2), NOERROR);
  const std::string merged = html(id);
  // The grid stays 3x3 because spans count as the cells they cover.
  EXPECT_EQ(TableGrids(merged), "3x3\n") << merged;
  EXPECT_NE(merged.find("colspan='2' rowspan='2'"), std::string::npos) << merged;
  // The merged cell shows the text of the cell that carries the spans.
  EXPECT_NE(merged.find("r2c2"), std::string::npos) << merged;
  EXPECT_EQ(merged.find("r1c1"), std::string::npos) << merged;
  EXPECT_EQ(Html401ValidatorMessages(merged), "");

  // The split works on the saved merge. The text r1c1, absent from the merged page, must come
  // back, so merging has to keep the covered cells' contents in the item.
  ASSERT_EQ(run(id, 2406), NOERROR);
  const std::string split = html(id);
  EXPECT_EQ(TableGrids(split), "3x3\n") << split;
  EXPECT_EQ(split.find("rowspan"), std::string::npos) << split;
  for (const char* text : {"r1c1", "r1c2", "r2c1", "r2c2", "r3c3"}) EXPECT_NE(split.find(text), std::string::npos) << text;
  EXPECT_EQ(Html401ValidatorMessages(split), "");
}

TEST_F(TableFormatExportTest, CellColoursReachTheCells) {
  const uint32_t id = storeItem(walktest::BuiltGrid(2, 2));
  // The colour reaches the action through the session's work state and not through its arguments,
  // so it must be set before run().
  auto& parsed = session_->WorkState->ParsedColor;
  parsed.index = 0;
  parsed.rgb = 0x1E140A;  // red 0x0A, green 0x14, blue 0x1E
  ASSERT_EQ(run(id, 2394), NOERROR);
  const std::string page = html(id);
  size_t cells = 0;
  // The page writes red first, the reverse of the stored byte order. Four matches in a 2x2 table
  // mean one for each cell.
  for (size_t at = page.find("0a141e"); at != std::string::npos; at = page.find("0a141e", at + 1)) ++cells;
  EXPECT_EQ(cells, 4u) << page;
  EXPECT_EQ(Html401ValidatorMessages(page), "");
}

TEST_F(TableFormatExportTest, TablePropertiesReachTheTable) {
  const uint32_t id = storeItem(walktest::BuiltGrid(2, 2, true));
  // Both properties travel in the action's text argument, separated by a blank.
  ASSERT_EQ(run(id, ACT_CHANGE_TABLE, 0, 0, 0, 0, "CellBorderStyle=Ridge TableColor=RGB10,20,30"), NOERROR);
  const std::string page = html(id);
  EXPECT_EQ(TableGrids(page), "2x2\n");
  EXPECT_NE(page.find("ridge"), std::string::npos) << page;
  EXPECT_EQ(Html401ValidatorMessages(page), "");
}

}  // namespace
}  // namespace altertest
