// The table renderer over record lists built in the test: the navigation
// over a table's cells and merged regions, and damaged or extreme tables.
#include <string>

#include "core/signatures.h"
#include "export/generator.h"
#include "export/table_render.h"
#include "generator_fixture.h"

namespace {

using namespace testsupport;

class TableNavigationTest : public GeneratorTest {
 protected:
  recnode_info* cell(uint8_t row, uint8_t column, uint8_t flags = 0, uint8_t rowSpan = 1, uint8_t columnSpan = 1,
                     bool nested = false) {
    Bytes b = tableCell(row, column, static_cast<uint16_t>(1440 * column), static_cast<uint16_t>(1440 * column + 1440),
                        nested);
    b[10] = 0x55;
    b[11] = flags;
    b[14] = rowSpan;
    b[15] = columnSpan;
    return add(b);
  }
};

// Rows 1-2 and columns 1-2 of a 3 x 3 table merged: the region's content
// cell comes last and its region starts at the covered cell (1,1).
TEST_F(TableNavigationTest, MergedRegionNavigation) {
  recnode_info* begin = add(tableBegin());
  recnode_info* c[3][3];
  for (uint8_t r = 0; r < 3; ++r)
    for (uint8_t col = 0; col < 3; ++col) {
      uint8_t flags = 0, span = 1;
      if (r == 1 && col >= 1) flags = 0x08;
      if (r == 2 && col == 1) flags = 0x04;
      if (r == 2 && col == 2) span = 2;
      c[r][col] = cell(r, col, flags, span, span);
      // A nested table inside a cell is not one of this table's cells.
      if (r == 0 && col == 0) {
        add(tableBegin(0, true));
        cell(0, 0, 0, 1, 1, true);
        add(byteRecord(0x57, 18));
        add(tableEnd(true));
      }
    }
  recnode_info* end = add(tableEnd());
  tablegrid_info grid;
  grid.Build(begin, nullptr);
  EXPECT_EQ(grid.cells.size(), 9u);
  EXPECT_EQ(grid.end, end);
  EXPECT_EQ(NextCellOfTable(grid, c[0][0]), c[0][1]);
  EXPECT_EQ(NextCellOfTable(grid, c[2][2]), end);
  EXPECT_EQ(PreviousCellOfTable(grid, c[0][0]), begin);
  EXPECT_EQ(PreviousCellOfTable(grid, c[1][0]), c[0][2]);
  EXPECT_EQ(NextCellOfTable(grid, begin), nullptr);  // not a cell
  EXPECT_EQ(FindTableEndRecord(grid), end);

  EXPECT_EQ(FindSpanningCell(grid, c[0][0]), c[0][0]);
  EXPECT_EQ(FindSpanningCell(grid, c[1][1]), c[2][2]);
  EXPECT_EQ(FindSpanningCell(grid, c[1][2]), nullptr);
  EXPECT_EQ(FindSpanningCell(grid, c[2][1]), nullptr);
  EXPECT_TRUE(SpanStartsAtCell(grid, c[1][1], c[2][2]));
  EXPECT_TRUE(SpanStartsAtCell(grid, c[0][1], c[0][1]));
  EXPECT_FALSE(SpanStartsAtCell(grid, c[2][2], c[2][2]));
  EXPECT_FALSE(SpanStartsAtCell(grid, c[1][2], c[2][2]));

  EXPECT_TRUE(IsFirstVisibleCellInRow(grid, c[1][0]));
  EXPECT_FALSE(IsFirstVisibleCellInRow(grid, c[0][2]));
  EXPECT_FALSE(IsFirstVisibleCellInRow(grid, c[1][1]));
  EXPECT_FALSE(CellHiddenBySpanAhead(grid, c[1][0]));  // not covered
  EXPECT_FALSE(CellHiddenBySpanAhead(grid, c[1][1]));  // not in column 0

  // The header-scope record of the nested table is not the outer cell's.
  EXPECT_EQ(ScanCellForFlaggedEntry(c[0][0]->next), 0u);
}

// A column-0 region with a row span covers the whole of its upper row.
TEST_F(TableNavigationTest, ARowWithNoVisibleCell) {
  recnode_info* begin = add(tableBegin());
  recnode_info* top = cell(0, 0, 0x08);
  recnode_info* content = cell(1, 0, 0, 2, 1);
  add(tableEnd());
  tablegrid_info grid;
  grid.Build(begin, nullptr);
  EXPECT_TRUE(CellHiddenBySpanAhead(grid, top));
  EXPECT_EQ(FindSpanningCell(grid, top), content);
  EXPECT_TRUE(IsFirstVisibleCellInRow(grid, content));
}

// Header-scope entries: the first with a scope bit; a record that claims
// more entries than it holds is read to its end only.
TEST_F(TableNavigationTest, HeaderScopeEntries) {
  Bytes row = byteRecord(0x57, 18);
  put16(row, 2, 2);
  row[10] = 0x02;
  Bytes overlong = byteRecord(0x57, 18);
  put16(overlong, 2, 60000);
  recnode_info* begin = add(tableBegin());
  recnode_info* first = cell(0, 0);
  add(row);
  recnode_info* second = cell(0, 1);
  add(overlong);
  add(tableEnd());
  tablegrid_info grid;
  grid.Build(begin, nullptr);
  EXPECT_EQ(ScanCellForFlaggedEntry(first->next), 0x02u);
  EXPECT_EQ(ScanCellForFlaggedEntry(second->next), 0u);
}

// Nesting far beyond the host's nine levels neither recurses without end
// nor loses the text.
TEST_F(TableNavigationTest, DeepNestingIsBounded) {
  const int levels = 40;
  for (int i = 0; i < levels; ++i) {
    add(tableBegin(0, i > 0));
    cell(0, 0, 0, 1, 1, i > 0);
    add(pabReference(1));
    text("level" + std::to_string(i));
  }
  for (int i = levels; i-- > 0;) add(tableEnd(i > 0));
  text("after");
  const std::string out = render("");
  for (int i = 0; i < levels; ++i) EXPECT_NE(out.find("level" + std::to_string(i)), std::string::npos) << i;
  EXPECT_NE(out.find("after"), std::string::npos);
  EXPECT_EQ(ctx_->tableDepth, 0);
  EXPECT_EQ(XmllintComplaint(out + "</body>"), "");
}

// A list that ends inside a table, and cells of no table, still close every
// element they open.
TEST_F(TableNavigationTest, DamagedTablesStillClose) {
  add(tableBegin());
  cell(0, 0);
  text("open");
  cell(0, 1, 0, 1, 3);  // claims a region that starts before the table
  text("wide");
  std::string out = render("");
  EXPECT_NE(out.find("open"), std::string::npos);
  EXPECT_EQ(XmllintComplaint(out + "</body>"), "");

  FreeRecordListContents(&session_, &list_);
  list_ = reclist_info{};
  cell(3, 4);
  text("stray");
  add(tableEnd());
  out = render("Generation=Fragment");
  EXPECT_NE(out.find("stray"), std::string::npos);
}

// The hide rules of a whole table, when the build has them, skip it.
TEST_F(TableNavigationTest, HiddenTableIsSkipped) {
  text("before");
  add(tableBegin());
  cell(0, 0);
  text("secret");
  add(tableEnd());
  text("after");
  generator_renderers r = BuiltinRenderers();
  r.tableHidden = [](xmlgen_info*, recnode_info** node) -> int {
    while (*node && (*node)->signature != SIG_CD_TABLEEND) *node = (*node)->next;
    if (*node) *node = (*node)->next;
    return 1;
  };
  prepare("Generation=Fragment");
  ctx_->renderers = &r;
  EXPECT_EQ(PrXMLStr(ctx_, 0, 0, GEN_MODE_LAST_RANGE), 0);
  EXPECT_EQ(output().find("secret"), std::string::npos) << output();
  EXPECT_EQ(output().find("<table"), std::string::npos) << output();
  EXPECT_NE(output().find("after"), std::string::npos);
  EXPECT_EQ(ctx_->tableDepth, 0);
}

}  // namespace
