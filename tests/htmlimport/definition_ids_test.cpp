// Paragraph definitions that an import appends to an item which holds
// definitions of its own: read back from the saved note, every definition
// has an id of its own, above those the item held.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "core/signatures.h"
#include "support/records.h"

namespace importtest {
namespace {

using testsupport::Bytes;
using testsupport::get16;

class DefinitionIdsTest : public altertest::AlterationTest {
 protected:
  // The definitions' ids in the order stored.
  std::vector<uint16_t> definitionIds(uint32_t id) {
    std::vector<uint16_t> out;
    for (const Bytes& r : splitRecords(reloadBody(id)))
      if (get16(r.data()) == SIG_CD_PABDEFINITION) out.push_back(get16(r.data() + 4));
    return out;
  }
};

TEST_F(DefinitionIdsTest, AppendedDefinitionsTakeIdsAboveTheItems) {
  std::vector<Bytes> records;
  for (uint16_t pab : {7, 900, 40}) {
    records.push_back(testsupport::pabDefinition(pab));
    for (int i = 0; i < 50; ++i) {
      records.push_back(testsupport::paragraph());
      records.push_back(testsupport::pabReference(pab));
      records.push_back(testsupport::textRecord("line " + std::to_string(i)));
    }
  }
  const uint32_t id = storeItem(records);
  const std::string html =
      "<p style=\"margin-left: 1in\">a</p><div align=\"center\">b</div><blockquote>c</blockquote>"
      "<ul><li>d<ol><li>e</li></ol></li></ul><table><tr><td><p>f</p></td><td><ul><li>g</li></ul></td></tr></table>"
      "<p>h</p>";
  // Twice: the second import finds the first one's definitions in the item.
  for (int round = 0; round < 2; ++round) {
    connect(id);
    ASSERT_EQ(chunk("Everything")->AppendHTML("INLINE", html.c_str(), ""), NOERROR);
  }
  const std::vector<uint16_t> ids = definitionIds(id);
  ASSERT_GT(ids.size(), 6u);
  EXPECT_EQ(std::vector<uint16_t>(ids.begin(), ids.begin() + 3), (std::vector<uint16_t>{7, 900, 40}));
  std::set<uint16_t> seen;
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_TRUE(seen.insert(ids[i]).second) << "id " << ids[i] << " twice";
    if (i >= 3) {
      EXPECT_GT(ids[i], 900) << i;
    }
  }
}

}  // namespace
}  // namespace importtest
