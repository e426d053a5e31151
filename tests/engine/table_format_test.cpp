// Table and cell formatting over stored items: table option text, cell
// colours, cell borders, and merging and splitting cells, each read back
// from the stored item and through the chunk engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "builders/property_text.h"
#include "core/colors.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "core/alter_contract.h"
#include "record_fixtures.h"

namespace altertest {
namespace {

using namespace testsupport;

uint16_t sig(const Bytes& r) { return r[1] == 0xFF ? get16(r.data()) : r[0]; }
uint32_t get32(const uint8_t* p) { return get16(p) | static_cast<uint32_t>(get16(p + 2)) << 16; }

using walktest::BuiltGrid;

class TableFormatTest : public AlterationTest {
 protected:
  uint32_t store(const std::vector<Bytes>& records) {
    id_ = storeItem(records);
    connect(id_);
    return id_;
  }
  std::vector<Bytes> stored() { return splitRecords(reloadBody(id_)); }
  // One action over the chunk; the chunk's status.
  uint16_t run(const char* definition, uint16_t action, uint16_t subCode = 0, uint16_t n1 = 0, uint16_t n2 = 0,
               uint16_t n3 = 0, const char* text = nullptr) {
    QuelmRTChunk* c = chunk(definition);
    c->lastStatus = 0;
    c->AlterRichText(action, subCode, n1, n2, n3, text, nullptr, nullptr, nullptr);
    return c->lastStatus;
  }
  // The text of every cell, read through the chunk engine from a fresh connection.
  std::vector<std::string> cellTexts(int rows, int columns) {
    connect(id_);
    std::vector<std::string> out;
    for (int row = 1; row <= rows; ++row)
      for (int column = 1; column <= columns; ++column) {
        const std::string def = "Table 1; Row " + std::to_string(row) + "; Column " + std::to_string(column);
        char text[256] = {};
        chunk(def.c_str())->GetPropertyText("Text", text, sizeof text);
        out.push_back(text);
      }
    return out;
  }
  std::vector<Bytes> cells(const std::vector<Bytes>& records) {
    std::vector<Bytes> out;
    for (const Bytes& r : records)
      if (sig(r) == SIG_CD_TABLECELL) out.push_back(r);
    return out;
  }
  // A cell colour as the setter leaves it parsed in the work state, applied to the chunk.
  uint16_t colour(const char* definition, uint16_t index, uint32_t rgb) {
    session_->WorkState->ParsedColor.index = index;
    session_->WorkState->ParsedColor.rgb = rgb;
    return run(definition, 2394);
  }
  uint32_t id_ = 0;
};

// Merging rows 1-2, columns 1-2 of a 3 x 3 table and splitting it again.
TEST_F(TableFormatTest, MergeABlockAndSplitItBack) {
  store(BuiltGrid(3, 3));
  const std::vector<std::string> before = cellTexts(3, 3);
  ASSERT_EQ(before[4], "r2c2");

  ASSERT_EQ(run("Table 1", 2405, 1, 1, 2, 2), NOERROR);
  const std::vector<Bytes> merged = stored();
  const std::vector<Bytes> c = cells(merged);
  ASSERT_EQ(c.size(), 9u);
  EXPECT_EQ(c[0][11], 0x02 | 0x08);  // hidden by the merge above
  EXPECT_EQ(c[1][11], 0x02 | 0x08);
  EXPECT_EQ(c[3][11], 0x02 | 0x04);  // hidden by the merge to its left
  EXPECT_EQ(c[4][11], 0x02);
  EXPECT_EQ(c[4][14], 2);
  EXPECT_EQ(c[4][15], 2);
  for (int i : {2, 5, 6, 7, 8}) {
    EXPECT_EQ(c[i][11], 0x02) << i;
    EXPECT_EQ(c[i][14], 1) << i;
  }
  // Behind the merged cell: its own paragraph, definition and reference.
  const auto at = std::find(merged.begin(), merged.end(), c[4]);
  ASSERT_LT(at + 5, merged.end());
  EXPECT_EQ(sig(at[1]), SIG_CD_PARAGRAPH);
  ASSERT_EQ(sig(at[2]), SIG_CD_PABDEFINITION);
  EXPECT_EQ(sig(at[3]), SIG_CD_PABREFERENCE);
  EXPECT_EQ(get16(at[3].data() + 2), get16(at[2].data() + 4));
  EXPECT_GE(get16(at[2].data() + 4), 1000);
  EXPECT_EQ(get16(at[2].data() + 14), 0);       // the first cell's left edge
  EXPECT_EQ(get16(at[2].data() + 16), 1440);    // the last cell's right edge
  EXPECT_EQ(at[4], textRecord("r2c2"));         // its own paragraph records are gone
  EXPECT_EQ(at[2].size() % 2, 0u);

  // The chunk engine and the export see one cell over two rows and columns.
  EXPECT_EQ(cellTexts(3, 3), before);
  connect(id_);
  double mergedFlag = chunk("Table 1; Row 2; Column 2")->GetPropertyNumber("CellIsMerged");
  EXPECT_EQ(mergedFlag, 1);

  ASSERT_EQ(run("Table 1", 2406), NOERROR);
  const std::vector<Bytes> split = stored();
  for (const Bytes& cell : cells(split)) {
    EXPECT_EQ(cell[11], 0x02);
    EXPECT_EQ(cell[14], 1);
    EXPECT_EQ(cell[15], 1);
  }
  EXPECT_EQ(cellTexts(3, 3), before);
  connect(id_);
  EXPECT_EQ(chunk("Table 1; Row 2; Column 2")->GetPropertyNumber("CellIsMerged"), 0);
}

// A merge that cannot be made answers 257 and leaves the item as it was.
TEST_F(TableFormatTest, MergesThatCannotBeMadeChangeNothing) {
  store(BuiltGrid(3, 3));
  ASSERT_EQ(run("Table 1", 2405, 1, 1, 2, 2), NOERROR);
  const Bytes merged = reloadBody(id_);
  struct Case {
    uint16_t firstRow, firstColumn, lastRow, lastColumn;
  };
  for (const Case& k : {Case{2, 2, 3, 3},    // over the merged cell
                        Case{1, 2, 2, 3},    // over a hidden cell
                        Case{3, 3, 3, 3},    // a single cell
                        Case{3, 1, 4, 3},    // the last cell lies past the table
                        Case{3, 3, 1, 1}}) { // an empty range
    SCOPED_TRACE(k.firstRow * 1000 + k.firstColumn * 100 + k.lastRow * 10 + k.lastColumn);
    connect(id_);
    EXPECT_EQ(run("Table 1", 2405, k.firstRow, k.firstColumn, k.lastRow, k.lastColumn), STS_GENERIC_FAILURE);
    EXPECT_EQ(reloadBody(id_), merged);
  }
}

// Cells of a table inside the range are not the range's cells.
TEST_F(TableFormatTest, MergeLeavesANestedTableAlone) {
  const std::vector<Bytes> records = walktest::NestedTables();
  store(records);
  ASSERT_EQ(run("Table 1", 2405, 1, 1, 2, 1), NOERROR);
  const std::vector<Bytes> out = stored();
  std::vector<Bytes> outer, inner;
  for (const Bytes& r : out) {
    if (sig(r) == SIG_CD_TABLECELL) outer.push_back(r);
    if (sig(r) == SIG_CD_NESTEDTABLECELL) inner.push_back(r);
  }
  ASSERT_EQ(outer.size(), 4u);
  EXPECT_EQ(outer[0][11], 0x08);
  EXPECT_EQ(outer[1][14], 2);
  EXPECT_EQ(outer[1][15], 1);
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_EQ(inner[0], records[6]);
  EXPECT_EQ(inner[1], records[8]);
}

// A cell colour as an RGB value goes into one colour record per cell; a
// palette colour into the cells' index, without colour records.
TEST_F(TableFormatTest, CellColourByRgbAndByPalette) {
  store(BuiltGrid(2, 2));
  ASSERT_EQ(colour("Table 1", 0, 0x1E140A), NOERROR);
  std::vector<Bytes> out = stored();
  std::vector<uint16_t> sigs;
  for (const Bytes& r : out) sigs.push_back(sig(r));
  // One colour record ends each cell: ahead of the second, third and fourth
  // cells and of the table end.
  size_t colours = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (sig(out[i]) != SIG_CD_CELLCOLOR) continue;
    ++colours;
    ASSERT_EQ(out[i].size(), 8u);
    EXPECT_EQ(out[i][4], 0x0A);
    EXPECT_EQ(out[i][5], 0x14);
    EXPECT_EQ(out[i][6], 0x1E);
    ASSERT_LT(i + 1, out.size());
    EXPECT_TRUE(sig(out[i + 1]) == SIG_CD_TABLECELL || sig(out[i + 1]) == SIG_CD_TABLEEND);
  }
  EXPECT_EQ(colours, 4u);
  for (const Bytes& cell : cells(out)) {
    EXPECT_EQ(cell[11] & 0x01, 0x01);
    EXPECT_EQ(get16(cell.data() + 16), 0);
  }

  // Again with another colour: the records change, none is added.
  connect(id_);
  ASSERT_EQ(colour("Table 1", 0, 0x332211), NOERROR);
  out = stored();
  EXPECT_EQ(std::count_if(out.begin(), out.end(), [](const Bytes& r) { return sig(r) == SIG_CD_CELLCOLOR; }), 4);

  // A palette colour: every cell takes the index, the records go.
  connect(id_);
  uint16_t red = 0;
  uint32_t redRgb = 0;
  ASSERT_EQ(ParseColor("RED", &red, &redRgb), NOERROR);
  ASSERT_NE(red, 0);
  ASSERT_EQ(colour("Table 1", red, redRgb), NOERROR);
  out = stored();
  EXPECT_EQ(std::count_if(out.begin(), out.end(), [](const Bytes& r) { return sig(r) == SIG_CD_CELLCOLOR; }), 0);
  for (const Bytes& cell : cells(out)) {
    EXPECT_EQ(cell[11] & 0x01, 0x01);
    EXPECT_EQ(get16(cell.data() + 16), red);
  }
  EXPECT_EQ(out.back(), textRecord("after"));
}

// One cell as the target: its colour record closes it, inside the table.
TEST_F(TableFormatTest, CellColourOfOneCell) {
  store(BuiltGrid(2, 2));
  ASSERT_EQ(colour("Table 1; Row 1; Column 2", 0, 0x00FF00), NOERROR);
  const std::vector<Bytes> out = stored();
  std::vector<size_t> at;
  for (size_t i = 0; i < out.size(); ++i)
    if (sig(out[i]) == SIG_CD_CELLCOLOR) at.push_back(i);
  ASSERT_EQ(at.size(), 1u);
  EXPECT_EQ(out[at[0] - 1], textRecord("r1c2"));
  EXPECT_EQ(sig(out[at[0] + 1]), SIG_CD_TABLECELL);
  const std::vector<Bytes> c = cells(out);
  EXPECT_EQ(c[0][11] & 0x01, 0);
  EXPECT_EQ(c[1][11] & 0x01, 0x01);
  EXPECT_EQ(c[2][11] & 0x01, 0);
}

TEST_F(TableFormatTest, CellBordersReadFromEitherForm) {
  std::vector<Bytes> records = BuiltGrid(1, 2);
  for (Bytes& r : records)
    if (sig(r) == SIG_CD_TABLECELL && r[3] == 0) r[11] = 0;  // the border byte 0x55
    else if (sig(r) == SIG_CD_TABLECELL) put16(r, 12, 0x4321);
  store(records);
  struct Case {
    const char* chunk;
    uint16_t side;
    const char* text;
  };
  for (const Case& k : {Case{"Table 1", 0, "1,1,1,1"}, Case{"Table 1", 1, "1"},
                        Case{"Table 1; Row 1; Column 2", 0, "1,2,3,4"}, Case{"Table 1; Row 1; Column 2", 2, "2"},
                        Case{"Table 1; Row 1; Column 2", 4, "4"}, Case{"Table 1; Row 1; Column 2", 5, ""}}) {
    SCOPED_TRACE(std::string(k.chunk) + " " + std::to_string(k.side));
    session_->TextBuffer[0] = '\0';
    session_->TextLength = 0;
    EXPECT_EQ(run(k.chunk, ACT_GET_CELL_BORDER, k.side), NOERROR);
    EXPECT_EQ(std::string(session_->TextBuffer, session_->TextLength), k.text);
  }
  EXPECT_EQ(reloadBody(id_), storedBytes(records));
}

TEST_F(TableFormatTest, RowCycleAddsOrChangesTheTimer) {
  store(BuiltGrid(2, 2));
  ASSERT_EQ(run("Table 1", ACT_CHANGE_TABLE, 0, 0, 0, 0, "RowCycleMilliseconds=2000"), NOERROR);
  auto timers = [](const std::vector<Bytes>& out) {
    std::vector<size_t> at;
    for (size_t i = 0; i < out.size(); ++i)
      if (sig(out[i]) == SIG_CD_TIMER) at.push_back(i);
    return at;
  };
  std::vector<Bytes> out = stored();
  std::vector<size_t> at = timers(out);
  ASSERT_EQ(at.size(), 1u);
  EXPECT_EQ(out[at[0]].size(), 14u);
  EXPECT_EQ(get32(out[at[0]].data() + 2), 2000u);
  EXPECT_EQ(sig(out[at[0] + 1]), SIG_CD_TABLEEND);

  connect(id_);
  ASSERT_EQ(run("Table 1", ACT_CHANGE_TABLE, 0, 0, 0, 0, "RowCycleMilliseconds=3500"), NOERROR);
  out = stored();
  at = timers(out);
  ASSERT_EQ(at.size(), 1u);
  EXPECT_EQ(get32(out[at[0]].data() + 2), 3500u);
  connect(id_);
  session_->TextBuffer[0] = '\0';
  session_->TextLength = 0;
  ASSERT_EQ(run("Table 1", ACT_GET_TABLE_PROPERTIES, kTablePropertyCount), NOERROR);
  EXPECT_NE(std::string(session_->TextBuffer).find("RowCycleMilliseconds=3500"), std::string::npos)
      << session_->TextBuffer;
}

TEST_F(TableFormatTest, NestedTableBeginsKeepTheirSignatures) {
  store(walktest::NestedTables());
  ASSERT_EQ(run("Table 1", ACT_CHANGE_TABLE, 0, 0, 0, 0, "CellBorderStyle=Ridge"), NOERROR);
  const std::vector<Bytes> out = stored();
  ASSERT_EQ(sig(out[0]), SIG_CD_TABLEBEGIN);
  EXPECT_NE(get16(out[0].data() + 12) & 0x0008, 0);
  const auto inner = std::find_if(out.begin(), out.end(), [](const Bytes& r) { return sig(r) == 0xCF; });
  ASSERT_NE(inner, out.end());
  EXPECT_NE(get16(inner->data() + 12) & 0x0008, 0);
  EXPECT_EQ(std::count_if(out.begin(), out.end(), [](const Bytes& r) { return sig(r) == SIG_CD_TABLEBEGIN; }), 1);
}

// Table properties land in the stored records; a name
// longer than the pre-table record's first block grows the record.
TEST_F(TableFormatTest, TablePropertiesInTheStoredRecords) {
  store(BuiltGrid(2, 2, true));
  const std::string name(300, 'N');
  const std::string options = "BorderEffects=DROP_SHADOW TableName='" + name + "' CellBorderStyle=Ridge";
  ASSERT_EQ(run("Table 1", ACT_CHANGE_TABLE, 0, 0, 0, 0, options.c_str()), NOERROR);
  const std::vector<Bytes> out = stored();
  const auto pre = std::find_if(out.begin(), out.end(), [](const Bytes& r) { return sig(r) == SIG_CD_PRETABLEBEGIN; });
  ASSERT_NE(pre, out.end());
  ASSERT_EQ(pre->size(), 44u + name.size());
  EXPECT_EQ(get16(pre->data() + 2), 44u + name.size());
  EXPECT_EQ(get16(pre->data() + 38), name.size());
  EXPECT_EQ(std::string(pre->begin() + 44, pre->end()), name);
  EXPECT_NE(get32(pre->data() + 4) & 0x04, 0u);  // drop shadow
  EXPECT_EQ(sig(pre[1]), SIG_CD_TABLEBEGIN);
  EXPECT_NE(get16(pre[1].data() + 12) & 0x0008, 0);

  connect(id_);
  session_->TextBuffer[0] = '\0';
  session_->TextLength = 0;
  ASSERT_EQ(run("Table 1", ACT_GET_TABLE_PROPERTIES, kTablePropertyCount), NOERROR);
  const std::string properties = session_->TextBuffer;
  EXPECT_NE(properties.find("BorderEffects=DROP_SHADOW"), std::string::npos) << properties;
  EXPECT_NE(properties.find("CellBorderStyle=RIDGE"), std::string::npos) << properties;
}

}  // namespace
}  // namespace altertest
