// The steps of the table import that its files share: counting a table and
// laying out its cell grid, finding a cell's records, the tabbed-table
// markup of the program's own export, the table records with their column
// widths, and the cell properties.
//
// Limits: a table keeps at most 255 rows and 64 columns (the row and column
// bytes of the records), and tables nest 9 deep (the record writer's
// limit). Rows past the 255th go on in tables of their own right after it.
// The content of a cell placed past the last column (or, through row spans,
// past the last row) joins the cell of the last column or row it would have
// had, so no text is lost; a table nested deeper than 9 levels is written
// as the paragraphs of its cells inside the cell that holds it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/record_bytes.h"
#include "htmlimport/import_context.h"
#include "htmlimport/node_lookups.h"
#include "htmlparse/parser_setup.h"

struct alterctx_info;

constexpr int kMaxImportTableLevel = 9;
constexpr int kMaxImportTableRows = 255;
constexpr int kMaxImportTableColumns = kGridColumns;
// Bytes of a label taken from a tab strip (and its terminator).
constexpr uint16_t kTabLabelSize = 129;

// Flags of a grid position. GRID_TAKEN is the table import's own mark of a
// position that a rowspan from a row above holds; it never reaches a record.
constexpr uint16_t GRID_SPAN_FIRST = 0x0002;
constexpr uint16_t GRID_HIDDEN_LAST_ROW = 0x0004;
constexpr uint16_t GRID_HIDDEN_ABOVE = 0x0008;
constexpr uint16_t GRID_TAKEN = 0x8000;

// The grid of a level (1 to 9): span columns, span rows and flags of a
// position (row below 256, column below 64).
uint8_t GridSpanColumns(const htmlimport_info* import, int level, int row, int column);
uint8_t GridSpanRows(const htmlimport_info* import, int level, int row, int column);
uint16_t GridFlags(const htmlimport_info* import, int level, int row, int column);

// An attribute or style value handed back by the lookups, freed with it.
struct ParserTextFree {
  void operator()(char* p) const { FreeParserBlock(p); }
};
using ParserText = std::unique_ptr<char, ParserTextFree>;
// The value without the blanks around it ("" for none).
std::string TrimmedText(const char* text);
// The node's CSS value (FindStyleValue with the import's rules), trimmed;
// "" when it has none.
std::string CellStyle(const htmlimport_info* import, htmlnode_info* node, const char* property);

// Whether the table ends its list item and another item follows (blanks
// aside): the table then writes no closing paragraph of its own.
bool TableEndsItemBeforeItem(const htmlimport_info* im, const htmlnode_info* table);
// Asked of every row, cell and ancestor on the table's paths: inline.
inline bool IsTableElement(const htmlnode_info* node, const char* name) {
  return node && (node->Type == NodeStart || node->Type == NodeEmpty) && node->Element &&
         SameNameNoCase(node->Element, name);
}
bool IsTableRowGroup(const htmlnode_info* node);  // tbody, thead or tfoot

// Rows and columns as counted from the markup, and the number of rows the
// grid gives an index (tab rows of a tabbed table left out of both).
// tabbed: IsTabbedTable of first, asked once per table by the caller.
void CountTableGrid(htmlimport_info* import, htmlnode_info* first, bool tabbed, int* rows, int* columns,
                    int* gridRows);
void ScanTableRow(htmlnode_info* first, int* smallestRowspan, int* largestRowspan, int* columns);
// Fills the current level's grid (cleared first) for a table of rows rows;
// spans are cut at the last row and the grid's last column. Returns the
// number of columns the cells take.
int MarkCellSpans(htmlimport_info* import, htmlnode_info* first, bool tabbed, int rows);
// Frees the levels' grids (they go with the parse they were laid out from).
void FreeTableGrids(htmlimport_info* import);

// The cell's visible position (the last position of its span) in the table
// of the current level. With row or column given they receive it and the
// result is null; otherwise the cell's last pending record, or null.
pendrec_info* FindCellRecord(htmlnode_info* cell, htmlimport_info* import, uint8_t* row, uint8_t* column,
                             bool tabbed);
// The two halves of it. CellPosition: false when the cell is not one of the
// current level's table; outside tells that the markup places the cell past
// the table's last row or column (its position is then that row's or
// column's). CellRecordAt: the last pending record of the cell at a
// position, which also becomes the level's Cell.
bool CellPosition(htmlnode_info* cell, htmlimport_info* import, bool tabbed, int* row, int* column, bool* outside);
pendrec_info* CellRecordAt(htmlimport_info* import, int row, int column);

// The tab-row markup of an exported tabbed table; label (kTabLabelSize
// bytes) receives the tab's label when given.
bool IsTabbedTable(htmlimport_info* import, htmlnode_info* node, char* label);
bool IsTabStripTable(htmlimport_info* import, htmlnode_info* table, char* label);

// Writes the table skeleton of the current level into the pending list;
// the first failed append's status, else 0. noOptionText: the import was
// given no option text (the table then fits the window). The level's
// TabbedTableLevel is set by the caller.
STATUS ImportTable(int columns, int rows, htmlimport_info* import, alterctx_info* context, htmlnode_info* table,
                   bool noOptionText);
void CalcColumnWidths(htmlimport_info* import, htmlnode_info* table, int columns);

// Appends " CellBorderColor='..'" and " CellBorderStyle='..'" from the CSS of
// the table's rows and cells; true once output holds both.
bool BuildCellBorderString(htmlimport_info* import, htmlnode_info* node, char* output, size_t outputSize);
// Patches the records of the cell at the insert point from its attributes
// and CSS, and adds its colour, header scope and tab label records.
void SetCellProperties(alterctx_info* context, htmlimport_info* import, htmlnode_info* cell);
