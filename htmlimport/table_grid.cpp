// Counting a table, laying out its cell grid, finding a cell's records and
// recognising the tab rows of an exported tabbed table.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/record_list.h"
#include "core/signatures.h"
#include "core/status.h"
#include "htmlimport/node_lookups.h"
#include "htmlimport/paragraph_ops.h"
#include "htmlimport/pending_records.h"
#include "htmlimport/table_import.h"

namespace {

constexpr uint32_t kSpanRowsOffset = kGridRows * kGridColumns;
constexpr uint32_t kFlagsOffset = 2 * kGridRows * kGridColumns;
static_assert(kFlagsOffset + 2 * kGridRows * kGridColumns == kTableLevelStateSize, "the grid fills its level");
static_assert(kMaxImportTableRows <= kGridRows, "a table's rows fit its grid");
// Spans beyond any table's size are cut to this before arithmetic.
constexpr int kSpanLimit = 1000;

uint32_t position(int row, int column) { return static_cast<uint32_t>(row) * kGridColumns + static_cast<uint32_t>(column); }
bool onGrid(int row, int column) { return row >= 0 && row < kGridRows && column >= 0 && column < kGridColumns; }
// The level's grid for writing, made on first need; null when memory runs
// out. Only its first TableGridRows rows are ever read.
uint8_t* gridOf(htmlimport_info* im, int level) {
  uint8_t*& grid = im->TableLevelState[level];
  if (!grid) grid = static_cast<uint8_t*>(std::malloc(kTableLevelStateSize));
  return grid;
}

// Grows the level's readable rows to hold row end - 1, clearing the rows it
// adds: a table clears only the rows its spans reach.
void coverRows(htmlimport_info* im, int level, uint8_t* grid, int end) {
  const int from = im->TableGridRows[level];
  end = std::min(end, kGridRows);
  if (end <= from) return;
  const uint32_t first = position(from, 0), count = position(end, 0) - first;
  std::memset(grid + first, 0, count);
  std::memset(grid + kSpanRowsOffset + first, 0, count);
  std::memset(grid + kFlagsOffset + 2 * first, 0, 2 * count);
  im->TableGridRows[level] = static_cast<uint16_t>(end);
}

// A grid position that holds a mark or was cleared.
bool readable(const htmlimport_info* im, int level, int row, int column) {
  return im->TableLevelState[level] && onGrid(row, column) && row < im->TableGridRows[level];
}

void setFlags(uint8_t* grid, int row, int column, uint16_t flags) {
  std::memcpy(grid + kFlagsOffset + 2 * position(row, column), &flags, 2);
}

bool isStartElement(const htmlnode_info* n) { return n && (n->Type == NodeStart || n->Type == NodeEmpty) && n->Element; }
bool isCell(const htmlnode_info* n) { return IsTableElement(n, "td") || IsTableElement(n, "th"); }

// A cell's colspan and rowspan numbers, read in one pass over its
// attributes (the first of each name counts): 0 when absent, without value
// or not a number above 0.
struct Spans {
  int columnNumber = 0;
  int rowNumber = 0;
  int columns() const { return columnNumber ? columnNumber : 1; }
  int rows() const { return rowNumber ? rowNumber : 1; }
};

int spanNumber(const htmlattr_info* a) {
  if (!a || !a->Value) return 0;
  const long n = std::strtol(a->Value, nullptr, 10);
  return n < 1 ? 0 : static_cast<int>(std::min<long>(n, kSpanLimit));
}

Spans spansOf(const htmlnode_info* cell) {
  const htmlattr_info* colspan = nullptr;
  const htmlattr_info* rowspan = nullptr;
  for (const htmlattr_info* a = cell->Attributes; a; a = a->Next) {
    if (!a->Name) continue;
    const char first = static_cast<char>(a->Name[0] | 0x20);
    if (first == 'c' && !colspan && SameNameNoCase(a->Name, "colspan")) colspan = a;
    if (first == 'r' && !rowspan && SameNameNoCase(a->Name, "rowspan")) rowspan = a;
  }
  return {spanNumber(colspan), spanNumber(rowspan)};
}

// The next row of the table in grid order after row (the first when row is
// null): its own rows and those of its row groups (and colgroups), in
// document order.
htmlnode_info* nextGridRow(htmlnode_info* table, htmlnode_info* row) {
  htmlnode_info* n = row ? row->Next : table->FirstChild;
  if (!n && row && row->Parent != table) n = row->Parent->Next;
  while (n) {
    if (IsTableElement(n, "tr")) return n;
    if (n->Parent == table && n->FirstChild && (IsTableRowGroup(n) || IsTableElement(n, "colgroup"))) {
      n = n->FirstChild;
      continue;
    }
    if (n->Next)
      n = n->Next;
    else
      n = n->Parent != table ? n->Parent->Next : nullptr;
  }
  return nullptr;
}

htmlnode_info* nextCountedRow(htmlimport_info* im, htmlnode_info* table, htmlnode_info* row, bool tabbed) {
  do row = nextGridRow(table, row);
  while (row && tabbed && IsTabbedTable(im, row, nullptr));
  return row;
}

// Places cells from left to right as the HTML table model does, from first
// on with the column cursor at *cursor: each at the leftmost column from the
// cursor that no rowspan from a row above holds. Calls place(cell, column)
// for each (with its spans); stops when it answers true, returning that cell
// (the cursor then at its column).
template <class Place>
htmlnode_info* placeCells(htmlimport_info* im, int level, int row, htmlnode_info* first, int* cursor, Place place) {
  for (htmlnode_info* cell = first; cell; cell = cell->Next) {
    if (!isCell(cell)) continue;
    while (onGrid(row, *cursor) && (GridFlags(im, level, row, *cursor) & GRID_TAKEN)) ++*cursor;
    const Spans spans = spansOf(cell);
    if (place(cell, *cursor, spans)) return cell;
    *cursor = std::min(*cursor + spans.columns(), kSpanLimit * 2);
  }
  return nullptr;
}

// A cell's span as the grid holds it: cut at the table's last row and the
// grid's last column.
void effectiveSpan(const Spans& spans, int row, int column, int rows, int* columnSpan, int* rowSpan) {
  *columnSpan = column < kGridColumns ? std::min(spans.columns(), kGridColumns - column) : 1;
  *rowSpan = row < rows ? std::min(spans.rows(), rows - row) : 1;
}

bool emptyTdFirst(const htmlnode_info* tr) {
  return IsTableElement(tr, "tr") && !tr->Attributes && IsTableElement(tr->FirstChild, "td") &&
         !tr->FirstChild->FirstChild;
}

bool hasTabImage(htmlnode_info* under, htmlnode_info** image) {
  htmlnode_info* img = FindElementWithAttribute(under, "img", "src", "cid:_a_tabletab");
  if (!img) img = FindElementWithAttribute(under, "img", "alt", "TableTab");
  if (image) *image = img;
  return img != nullptr;
}

// Whether a node below node may be a table: false only when one walk of
// the subtree found none (most rows hold no table, and the search for a tab
// strip, which keeps a stack, is then left out).
bool mayHoldTable(const htmlnode_info* node) {
  for (const htmlnode_info* n = node->FirstChild; n;) {
    if (n->Element && SameNameNoCase(n->Element, "table")) return true;
    if (n->FirstChild) {
      n = n->FirstChild;
      continue;
    }
    while (!n->Next) {
      n = n->Parent;
      if (!n) return true;  // a subtree not linked back: searched as ever
      if (n == node) return false;
    }
    n = n->Next;
  }
  return false;
}

bool copyLabel(htmlimport_info* im, htmlnode_info* below, char* label) {
  htmlnode_info* text = FindTextNode(below, nullptr, 0);
  if (!text) return false;
  if (label) CopyTextNodeText(im, text, label, kTabLabelSize, "");
  return true;
}

}  // namespace

bool IsTableRowGroup(const htmlnode_info* n) {
  return IsTableElement(n, "tbody") || IsTableElement(n, "thead") || IsTableElement(n, "tfoot");
}

uint8_t GridSpanColumns(const htmlimport_info* im, int level, int row, int column) {
  return readable(im, level, row, column) ? im->TableLevelState[level][position(row, column)] : 0;
}
uint8_t GridSpanRows(const htmlimport_info* im, int level, int row, int column) {
  return readable(im, level, row, column) ? im->TableLevelState[level][kSpanRowsOffset + position(row, column)] : 0;
}
uint16_t GridFlags(const htmlimport_info* im, int level, int row, int column) {
  uint16_t flags = 0;
  if (readable(im, level, row, column))
    std::memcpy(&flags, im->TableLevelState[level] + kFlagsOffset + 2 * position(row, column), 2);
  return flags;
}

void FreeTableGrids(htmlimport_info* im) {
  for (uint8_t*& grid : im->TableLevelState) {
    std::free(grid);
    grid = nullptr;
  }
}

void ScanTableRow(htmlnode_info* first, int* smallest, int* largest, int* columns) {
  *smallest = *largest = *columns = 0;
  for (htmlnode_info* n = first; n; n = n->Next) {
    if (!isStartElement(n)) continue;
    if (IsTableElement(n, "table")) {
      if (n->Next) n = n->Next;
      continue;
    }
    if (IsTableElement(n, "tr")) return;
    if (!isCell(n)) continue;
    const Spans spans = spansOf(n);
    *columns = std::min(*columns + spans.columns(), kSpanLimit);
    if (const int rowspan = spans.rowNumber) {
      if (*smallest == 0 || rowspan < *smallest) *smallest = rowspan;
      if (rowspan > *largest) *largest = rowspan;
    } else {
      *smallest = 1;
    }
  }
  if (*smallest == 0) *smallest = 1;
  if (*largest == 0) *largest = 1;
}

void CountTableGrid(htmlimport_info* im, htmlnode_info* first, bool tabbed, int* rows, int* columns,
                    int* gridRows) {
  *columns = 1;
  *rows = 0;
  *gridRows = 0;
  int pending = 0;
  htmlnode_info* group = nullptr;
  // The node after n, leaving a row group after its last child.
  auto after = [&](htmlnode_info* n) -> htmlnode_info* {
    if (n->Next) return n->Next;
    if (!group) return nullptr;
    n = group;
    group = nullptr;
    return n->Next;
  };
  for (htmlnode_info* n = first; n;) {
    if (IsTableElement(n, "colgroup")) {
      // Passed over alone: a row group right after it holds rows.
      n = after(n);
    } else if (IsTableElement(n, "table")) {
      n = after(n->Next ? n->Next : n);
    } else if (!group && IsTableRowGroup(n) && n->FirstChild) {
      group = n;
      n = n->FirstChild;
    } else if (IsTableElement(n, "tr")) {
      if (!(tabbed && IsTabbedTable(im, n, nullptr))) {
        ++*gridRows;
        const htmlnode_info* only = n->FirstChild;
        if (pending > 0 && only && !only->Next && isStartElement(only) && !only->FirstChild) {
          --pending;
        } else {
          int smallest = 0, largest = 0, count = 0;
          ScanTableRow(n->FirstChild, &smallest, &largest, &count);
          *rows = std::min(*rows + smallest, kSpanLimit * 100);
          pending = std::max(smallest - 1, 0);
          *columns = std::max(*columns, count);
        }
      }
      n = after(n);
    } else {
      n = after(n);
    }
  }
}

int MarkCellSpans(htmlimport_info* im, htmlnode_info* first, bool tabbed, int rows) {
  const int level = im->TableLevel;
  // A table without spans leaves no marks: its level needs no grid, and
  // the marks of an earlier table at this level are no longer read.
  im->TableGridRows[level] = 0;
  if (!first || !first->Parent) return 0;
  htmlnode_info* table = first->Parent;
  int extent = 0;
  int row = 0;
  for (htmlnode_info* tr = nextCountedRow(im, table, nullptr, tabbed); tr;
       tr = nextCountedRow(im, table, tr, tabbed), ++row) {
    int cursor = 0;
    placeCells(im, level, row, tr->FirstChild, &cursor, [&](htmlnode_info*, int column, const Spans& spans) {
      extent = std::max(extent, std::min(column + spans.columns(), kGridColumns));
      // Cells past the table's rows or the grid's columns leave no marks.
      if (row >= rows || column >= kGridColumns) return false;
      int columnSpan = 1, rowSpan = 1;
      effectiveSpan(spans, row, column, rows, &columnSpan, &rowSpan);
      if (columnSpan < 2 && rowSpan < 2) return false;
      uint8_t* grid = gridOf(im, level);
      if (!grid) {
        NoteStatus(im, STS_OUT_OF_MEMORY);
        return true;
      }
      const int lastRow = row + rowSpan - 1, lastColumn = column + columnSpan - 1;
      coverRows(im, level, grid, lastRow + 1);
      setFlags(grid, row, column, static_cast<uint16_t>(GridFlags(im, level, row, column) | GRID_SPAN_FIRST));
      grid[position(lastRow, lastColumn)] = static_cast<uint8_t>(columnSpan);
      grid[kSpanRowsOffset + position(lastRow, lastColumn)] = static_cast<uint8_t>(rowSpan);
      for (int i = 0; i < rowSpan; ++i)
        for (int j = 0; j < columnSpan; ++j) {
          uint16_t flags = GridFlags(im, level, row + i, column + j);
          if (j < columnSpan - 1 && !(flags & GRID_HIDDEN_ABOVE)) flags |= GRID_HIDDEN_LAST_ROW;
          if (i < rowSpan - 1) flags = static_cast<uint16_t>((flags | GRID_HIDDEN_ABOVE) & ~GRID_HIDDEN_LAST_ROW);
          if (i > 0) flags |= GRID_TAKEN;
          setFlags(grid, row + i, column + j, flags);
        }
      return false;
    });
  }
  return extent;
}

// The index of a row of the level's table, going on from the row placed
// last when it lies ahead; it becomes the row placed last. -1 when tr is
// no row of the table.
[[gnu::noinline]] static int rowIndex(htmlimport_info* im, importtablelevel_info& state, htmlnode_info* tr,
                                      bool tabbed) {
  if (!IsTableElement(tr, "tr") || !tr->Parent) return -1;
  htmlnode_info* table = tr->Parent;
  if (!IsTableElement(table, "table") && isStartElement(table)) table = table->Parent;
  if (!IsTableElement(table, "table") || state.Table != table) return -1;
  auto indexFrom = [&](htmlnode_info* from, int index) {
    for (htmlnode_info* r = nextCountedRow(im, table, from, tabbed); r; r = nextCountedRow(im, table, r, tabbed)) {
      ++index;
      if (r == tr) return index;
    }
    return -1;
  };
  int row = state.LastRow ? indexFrom(state.LastRow, state.LastRowIndex) : -1;
  if (row < 0) row = indexFrom(nullptr, -1);
  if (row < 0) return -1;
  state.LastCell = nullptr;
  state.LastRow = tr;
  state.LastRowIndex = row;
  return row;
}

bool CellPosition(htmlnode_info* cell, htmlimport_info* im, bool tabbed, int* rowOut, int* columnOut,
                  bool* outside) {
  const int level = im->TableLevel;
  if (!isCell(cell) || level < 1 || level > kMaxImportTableLevel) return false;
  htmlnode_info* tr = cell->Parent;
  importtablelevel_info& state = im->TableLevels[level];
  // The row placed last was found to be one of the table's: its index
  // stands, and the cells of a row are not asked to find it again.
  int row = tr && tr == state.LastRow ? state.LastRowIndex : rowIndex(im, state, tr, tabbed);
  if (row < 0) return false;

  // The column, going on from the cell placed last in the row when it lies
  // ahead.
  int column = -1;
  Spans spans;
  auto find = [&](htmlnode_info* c, int at, const Spans& found) {
    if (c != cell) return false;
    column = at;
    spans = found;
    return true;
  };
  int cursor = 0;
  if (state.LastCell && state.LastCell != cell) {
    cursor = std::min(state.LastCellColumn + spansOf(state.LastCell).columns(), kSpanLimit * 2);
    placeCells(im, level, row, state.LastCell->Next, &cursor, find);
  }
  if (column < 0 && state.LastCell == cell) {
    column = state.LastCellColumn;
    spans = spansOf(cell);
  }
  if (column < 0) {
    cursor = 0;
    placeCells(im, level, row, tr->FirstChild, &cursor, find);
  }
  if (column < 0) return false;
  state.LastCell = cell;
  state.LastCellColumn = column;

  int columnSpan = 1, rowSpan = 1;
  effectiveSpan(spans, row, column, state.Rows, &columnSpan, &rowSpan);
  row += rowSpan - 1;
  column += columnSpan - 1;
  // Past the table's last row or column: the last row's or column's cell.
  const int lastRow = std::max<int>(state.Rows, 1) - 1, lastColumn = std::max<int>(state.Columns, 1) - 1;
  if (outside) *outside = row > lastRow || column > lastColumn;
  *rowOut = std::min(row, lastRow);
  *columnOut = std::min(column, lastColumn);
  return true;
}

pendrec_info* CellRecordAt(htmlimport_info* im, int row, int column) {
  const int level = im->TableLevel;
  if (level < 1 || level > kMaxImportTableLevel || row < 0 || row >= kGridRows) return nullptr;
  importtablelevel_info& state = im->TableLevels[level];
  pendrec_info* found = nullptr;
  if (pendrec_info* next = state.NextCell; next && next->data()[2] == row && next->data()[3] == column) found = next;
  // The row's cells lie at depth 1 from its first cell on.
  pendrec_info* n = found ? nullptr : state.RowCells[row];
  int depth = 1;
  if (!n && !found) {
    n = state.Table ? RecordAnchorOf(im, state.Table) : nullptr;
    depth = 0;
  }
  for (; n && !found; n = n->next()) {
    const uint16_t s = n->signature;
    if (IsTableBegin(s)) {
      ++depth;
    } else if (IsTableEnd(s)) {
      if (--depth <= 0) return nullptr;
    } else if (depth == 1 && IsTableCell(s) && n->length >= 4 && n->data()[2] == row && n->data()[3] == column) {
      found = n;
    }
  }
  if (!found) return nullptr;
  // The cell's last record: before the next cell or table end of its own
  // table (a nested table in the cell is passed whole).
  pendrec_info* last = found;
  depth = 1;
  for (pendrec_info* x = found->next(); x; x = x->next()) {
    const uint16_t s = x->signature;
    if (depth == 1 && (IsTableCell(s) || IsTableEnd(s))) break;
    if (IsTableBegin(s)) ++depth;
    if (IsTableEnd(s)) --depth;
    last = x;
  }
  state.Cell = found;
  pendrec_info* following = last->next();
  state.NextCell = following && IsTableCell(following->signature) && following->length >= 4 ? following : nullptr;
  return last;
}

pendrec_info* FindCellRecord(htmlnode_info* cell, htmlimport_info* im, uint8_t* rowOut, uint8_t* columnOut,
                             bool tabbed) {
  int row = 0, column = 0;
  if (!CellPosition(cell, im, tabbed, &row, &column, nullptr)) return nullptr;
  if (rowOut || columnOut) {
    if (rowOut) *rowOut = static_cast<uint8_t>(row);
    if (columnOut) *columnOut = static_cast<uint8_t>(column);
    return nullptr;
  }
  return CellRecordAt(im, row, column);
}

bool IsTabbedTable(htmlimport_info* im, htmlnode_info* node, char* label) {
  if (!node || !node->FirstChild) return false;
  htmlnode_info* chosen = node;
  htmlnode_info* candidate = IsTableElement(node, "table") ? node->FirstChild : node;
  if (emptyTdFirst(candidate) && candidate->Next && candidate->Next->FirstChild) chosen = candidate->Next;
  if (!mayHoldTable(chosen)) return false;
  htmlnode_info* strip = FindElement(chosen->FirstChild, "table", nullptr, nullptr, nullptr);
  if (!strip || !strip->Parent) return false;
  htmlnode_info* parent = strip->Parent;
  htmlnode_info* tabCell = nullptr;
  if (IsTableElement(parent, "td") && parent->FirstChild == strip)
    tabCell = parent;
  else if (IsTableElement(parent, "div") && parent->FirstChild == strip && IsTableElement(parent->Parent, "td") &&
           parent->Parent->FirstChild == parent)
    tabCell = parent->Parent;
  if (!tabCell || !hasTabImage(tabCell->FirstChild, nullptr) || !tabCell->Parent) return false;
  return copyLabel(im, tabCell->Parent, label);
}

bool IsTabStripTable(htmlimport_info* im, htmlnode_info* table, char* label) {
  if (!IsTableElement(table, "table") || !table->FirstChild) return false;
  htmlnode_info* image = nullptr;
  if (!hasTabImage(table->FirstChild, &image) || !image->Parent) return false;
  if (FindAncestor(image, "table", nullptr) != table) return false;
  return copyLabel(im, image->Parent, label);
}
