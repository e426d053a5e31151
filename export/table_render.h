// The table renderer: a rich text table as an HTML table element (or a
// tabbed table's navigation and tab strips, or an accordion), its rows and
// cells with merged regions, and the navigation over the cells of one table.
#pragma once
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/host_types.h"

struct xmlgen_info;
struct recnode_info;

// Renders the table whose pre-table begin, table begin or (for a range
// that starts inside a table) cell is under the record cursor, and leaves
// the cursor behind the table end or where the range ended. key and depth
// as the record dispatch passes them (depth is the dispatcher's plus 1).
// 0, or the first status of a renderer or output write.
STATUS RenderTable(xmlgen_info* ctx, uint16_t key, uint16_t depth);

// One cell of a table at the table's own level.
struct tablecell_entry {
  recnode_info* node;
  uint8_t row, column, rowSpan, columnSpan, flags;
};

// The cells of one table, taken in one pass over its records so that the
// questions the cell writer asks about neighbours and merged regions cost
// no walk of the record list each.
struct tablegrid_info {
  recnode_info* begin = nullptr;     // the table begin
  recnode_info* preTable = nullptr;  // its pre-table begin, or null
  recnode_info* end = nullptr;       // its table end, or null when the list ends first
  std::vector<tablecell_entry> cells;
  // (cell node, entry) ordered by node: a search, with no node of its own
  // per cell.
  std::vector<std::pair<const recnode_info*, uint32_t>> index;
  static constexpr uint32_t kNoCell = UINT32_MAX;
  // Content cells of merged regions by the cell their region starts at
  // (row << 8 | column), in list order.
  std::unordered_map<uint16_t, std::vector<uint32_t>> regionsByStart;
  uint8_t lastColumn = 0;  // the largest column number of the table
  // The set row labels at the table's level, each with the index of the
  // cell whose records hold it (0 for one before the first cell).
  std::vector<std::pair<const recnode_info*, uint32_t>> labels;

  // Takes the cells of the table that begins at begin (a table begin node),
  // in place of any it held (its room is kept).
  void Build(recnode_info* begin, recnode_info* preTable);
  // Empty, as a grid never built; the room of its tables stays.
  void Clear();
  const tablecell_entry* Cell(const recnode_info* node) const;
  // The entry of a cell node, or kNoCell.
  uint32_t IndexOf(const recnode_info* node) const;
};

// The navigation over a table's cells (none is null).
// The next cell at the table's level, or the table end after the last one.
recnode_info* NextCellOfTable(const tablegrid_info& grid, const recnode_info* cell);
// The previous cell at the table's level, or the table begin before the first.
recnode_info* PreviousCellOfTable(const tablegrid_info& grid, const recnode_info* cell);
recnode_info* FindTableEndRecord(const tablegrid_info& grid);
// A cell not covered by a merge: itself. A covered cell: the content cell of
// the region that starts at it, or none.
recnode_info* FindSpanningCell(const tablegrid_info& grid, const recnode_info* cell);
// other is the cell itself with spans of 1, or the content cell of a region
// that starts at the cell.
bool SpanStartsAtCell(const tablegrid_info& grid, const recnode_info* cell, const recnode_info* other);
// A covered cell in column 0 whose row holds no visible cell.
bool CellHiddenBySpanAhead(const tablegrid_info& grid, const recnode_info* cell);
// No visible cell stands before the cell in its row.
bool IsFirstVisibleCellInRow(const tablegrid_info& grid, const recnode_info* cell);
// From node (the record after a cell) up to the next cell or table end at
// that table's level: the first entry of a header-scope record with bit 0x1
// or 0x2, else 0.
uint32_t ScanCellForFlaggedEntry(const recnode_info* node);
