// The navigation table run against the alteration engine over stored items
// built to the shape each case describes.
#include <gtest/gtest.h>

#include <string>

#include "alteration_bench.h"
#include "core/status.h"
#include "core/chunk_definitions.h"
#include "navigation_cases.h"

namespace altertest {
namespace {

using namespace testsupport;

// Text, the tables (one cell per row), text, then the sections.
std::vector<Bytes> itemOfShape(const NavigationItem& shape) {
  std::vector<Bytes> records = {textRecord("start")};
  int table = 0;
  for (int rows : shape.rowsPerTable) {
    ++table;
    records.push_back(tableBegin());
    // Stored row numbers start at 0 while definitions count from 1: r = 4 in the second table is
    // the cell "Table 2; Row 5" names, and its text is "t2r5".
    for (int r = 0; r < rows; ++r) {
      records.push_back(tableCell(static_cast<uint8_t>(r), 0));
      records.push_back(textRecord(std::string("t").append(std::to_string(table)) + "r" + std::to_string(r + 1)));
    }
    records.push_back(tableEnd());
    records.push_back(textRecord("between"));
  }
  for (int s = 0; s < shape.sections; ++s) {
    // 0xC is 12, the hotspot type that the navigation table gives for plain sections.
    records.push_back(hotspotBegin(0xC));
    records.push_back(textRecord("Section title"));
    records.push_back(textRecord("section body"));
    records.push_back(hotspotEnd());
    records.push_back(textRecord("after section"));
  }
  return records;
}

TEST_F(AlterationTest, NavigationTableAgainstTheEngine) {
  for (const NavigationCase& c : NavigationTable()) {
    // Only Count cases carry a name; the check keeps a null pointer from being appended to the
    // string.
    const std::string label = std::string(c.definition) + (c.countName ? std::string(" count ") + c.countName : "");
    SCOPED_TRACE(label);
    const std::vector<Bytes> records = itemOfShape(c.item);
    // A fresh item for each case, so a definition moved by one case cannot reach the next.
    uint32_t id = storeItem(records);
    connect(id);
    QuelmRTChunk* chunk = item_->DefineChunk(c.definition);
    ASSERT_NE(chunk, nullptr);
    // No case expects -99, so a move the switch does not handle fails the comparison below.
    int result = -99;
    switch (c.move) {
      case NavigationMove::Exists: result = chunk->Exists(); break;
      case NavigationMove::Next: result = chunk->GetNextTarget(0); break;
      case NavigationMove::Previous: result = chunk->GetPreviousTarget(0); break;
      case NavigationMove::Last: result = chunk->GetLastTarget(0); break;
      case NavigationMove::Count: result = chunk->GetCount(c.countName); break;
    }
    EXPECT_EQ(result, c.result);
    // Checked for failed moves too, since they may still rewrite the definition: Next from "Table
    // 3" gives 0 and leaves "Table 4", while "Table *" stays as it was.
    EXPECT_STREQ(chunk->Definition, c.after);
    // Holds even where the result is -1, as for counting "Foo": an unsuitable count name is
    // reported by the result alone.
    EXPECT_EQ(chunk->lastStatus, NOERROR);
    // Queries only: the stored item is as it was.
    EXPECT_EQ(item_->Modified, 0);
    EXPECT_EQ(reloadBody(id), storedBytes(records));
  }
}

}  // namespace
}  // namespace altertest
