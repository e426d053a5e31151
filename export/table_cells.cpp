// Rows and cells of the table renderer: where a cell stands in the HTML grid
// (merged regions, wholly covered rows), the row element, and the cell
// element with its attributes; and the navigation over a table's cells.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "core/colors.h"
#include "core/option_strings.h"
#include "core/session.h"
#include "core/status.h"
#include "export/attribute_emitters.h"
#include "export/computed_text.h"
#include "export/font_runs.h"
#include "export/list_definitions.h"
#include "export/table_call.h"
#include "host/host_log.h"

namespace {
using namespace tablerender;

constexpr uint32_t kPabAlignment = 6;
constexpr uint16_t kTargetColumn = 6;

uint8_t span(uint8_t v) { return v ? v : 1; }

// Twips to pixels at 96 per inch, to the nearest pixel.
int TwipsToPixels(int twips) { return (twips * 96 + 720) / 1440; }

tablecell_entry entryOf(recnode_info* n) {
  return {n,
          RecordByte(n, kCellRow),
          RecordByte(n, kCellColumn),
          span(RecordByte(n, kCellRowSpan)),
          span(RecordByte(n, kCellColumnSpan)),
          RecordByte(n, kCellFlags)};
}
bool covered(const tablecell_entry& c) { return (c.flags & (CELL_COVERED_LEFT | CELL_COVERED_ABOVE)) != 0; }
bool spans(const tablecell_entry& c) { return c.rowSpan > 1 || c.columnSpan > 1; }
int startRow(const tablecell_entry& c) { return c.row - c.rowSpan + 1; }
int startColumn(const tablecell_entry& c) { return c.column - c.columnSpan + 1; }

std::string format(const char* f, long a = 0, long b = 0, long c = 0, long d = 0) {
  char t[160];
  QuickFormat(t, sizeof t, f, a, b, c, d);
  return t;
}

// Walks a cell's records: those after the cell up to the next cell or table
// end of any level.
template <typename F>
void forCellRecords(const recnode_info* cell, F&& f) {
  for (const recnode_info* n = cell->next; n; n = n->next) {
    if (IsTableCell(n->signature) || IsTableEnd(n->signature)) return;
    if (!f(n)) return;
  }
}
// The same at the table's own level: nested tables passed over, up to the
// next cell or table end of the table.
template <typename F>
void forCellRecordsAtLevel(const recnode_info* cell, F&& f) {
  int level = 0;
  for (const recnode_info* n = cell->next; n; n = n->next) {
    const uint16_t s = n->signature;
    if (level == 0 && (IsTableCell(s) || IsTableEnd(s))) return;
    if (IsTableBegin(s)) ++level;
    if (IsTableEnd(s)) --level;
    if (level == 0 && !f(n)) return;
  }
}

const recnode_info* cellAttributeRecord(const recnode_info* cell) {
  const recnode_info* found = nullptr;
  forCellRecords(cell, [&](const recnode_info* n) {
    if (n->signature != SIG_CD_CELL_HTML_ATTRIBUTES) return true;
    found = n;
    return false;
  });
  return found;
}

// A copy of the other text of a cell's attribute record, trailing blanks
// removed; empty when there is none.
std::string otherTextOf(const recnode_info* attr) {
  std::string other(ReadHtmlAttributeTexts(attr).other);
  while (!other.empty() && other.back() == ' ') other.pop_back();
  return other;
}

// Takes a Yes/No property out of text: true when its value was "Yes".
bool takeMark(std::string& text, const char* name) {
  if (text.empty()) return false;
  std::string value(text.size() + 1, '\0');
  if (!GetPropertyValue(text.c_str(), name, value.data(), value.size())) return false;
  const bool yes = EqualsNoCase(value.c_str(), "Yes");
  RemoveProperty(text.data(), name);
  text.resize(std::strlen(text.c_str()));
  return yes;
}

void trimTrailing(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

// The name of a cell's background image with what would leave the url or
// the attribute taken out.
std::string imageName(xmlgen_info* ctx, const recnode_info* r) {
  const uint32_t nameLength = RecordWord(r, 12);
  const uint32_t at = 34u + RecordWord(r, 14) + RecordWord(r, 16);
  if (!r->data || at >= r->length) return {};
  std::string name(reinterpret_cast<const char*>(r->data + at), std::min<uint32_t>(nameLength, r->length - at));
  if (RecordDword(r, 4) & 1) {
    std::string value;
    if (EvaluateComputedText(ctx, name.data(), name.size(), value)) name = value;
  }
  if (const size_t bar = name.find('|'); bar != std::string::npos) name.resize(bar);
  if (const size_t nul = name.find('\0'); nul != std::string::npos) name.resize(nul);
  for (char& c : name)
    if (c == '\\' || c == '/' || c == '(' || c == ')' || c == ';' || c == '"' || c == '\'' || c == '<' || c == '>' ||
        c == '&' || static_cast<unsigned char>(c) < 0x20)
      c = '_';
  return name;
}
}  // namespace

void tablegrid_info::Clear() {
  begin = preTable = end = nullptr;
  cells.clear();
  index.clear();
  regionsByStart.clear();
  lastColumn = 0;
  labels.clear();
}

void tablegrid_info::Build(recnode_info* tableBegin, recnode_info* pre) {
  Clear();
  begin = tableBegin;
  preTable = pre;
  // The cells counted first, so that the tables are sized once.
  size_t count = 0;
  int level = 1;
  for (const recnode_info* n = tableBegin ? tableBegin->next : nullptr; n; n = n->next) {
    const uint16_t s = n->signature;
    if (IsTableBegin(s))
      ++level;
    else if (IsTableEnd(s) && --level == 0)
      break;
    else if (level == 1 && IsTableCell(s))
      ++count;
  }
  cells.reserve(count);
  index.reserve(count);
  level = 1;
  for (recnode_info* n = tableBegin ? tableBegin->next : nullptr; n; n = n->next) {
    const uint16_t s = n->signature;
    if (IsTableBegin(s)) {
      ++level;
    } else if (IsTableEnd(s)) {
      if (--level == 0) {
        end = n;
        break;
      }
    } else if (level == 1 && IsTableCell(s)) {
      index.emplace_back(n, static_cast<uint32_t>(cells.size()));
      const tablecell_entry e = entryOf(n);
      if (e.column > lastColumn) lastColumn = e.column;
      if (spans(e) && startRow(e) >= 0 && startColumn(e) >= 0)
        regionsByStart[static_cast<uint16_t>(startRow(e) << 8 | startColumn(e))].push_back(
            static_cast<uint32_t>(cells.size()));
      cells.push_back(e);
    } else if (level == 1 && s == SIG_CD_TABLELABEL && (RecordWord(n, 138) & 0x2)) {
      labels.emplace_back(n, cells.empty() ? 0u : static_cast<uint32_t>(cells.size() - 1));
    }
  }
  std::sort(index.begin(), index.end(),
            [](const auto& a, const auto& b) { return std::less<const recnode_info*>()(a.first, b.first); });
}

uint32_t tablegrid_info::IndexOf(const recnode_info* node) const {
  const auto at = std::lower_bound(index.begin(), index.end(), node, [](const auto& entry, const recnode_info* key) {
    return std::less<const recnode_info*>()(entry.first, key);
  });
  return at != index.end() && at->first == node ? at->second : kNoCell;
}

const tablecell_entry* tablegrid_info::Cell(const recnode_info* node) const {
  const uint32_t at = IndexOf(node);
  return at == kNoCell ? nullptr : &cells[at];
}

recnode_info* NextCellOfTable(const tablegrid_info& grid, const recnode_info* cell) {
  const uint32_t at = grid.IndexOf(cell);
  if (at == tablegrid_info::kNoCell) return nullptr;
  return at + 1 < grid.cells.size() ? grid.cells[at + 1].node : grid.end;
}

recnode_info* PreviousCellOfTable(const tablegrid_info& grid, const recnode_info* cell) {
  const uint32_t at = grid.IndexOf(cell);
  if (at == tablegrid_info::kNoCell) return nullptr;
  return at > 0 ? grid.cells[at - 1].node : grid.begin;
}

recnode_info* FindTableEndRecord(const tablegrid_info& grid) { return grid.end; }

recnode_info* FindSpanningCell(const tablegrid_info& grid, const recnode_info* cell) {
  const uint32_t at = grid.IndexOf(cell);
  if (at == tablegrid_info::kNoCell) return nullptr;
  const tablecell_entry& c = grid.cells[at];
  if (!covered(c)) return c.node;
  const auto regions = grid.regionsByStart.find(static_cast<uint16_t>(c.row << 8 | c.column));
  if (regions == grid.regionsByStart.end()) return nullptr;
  for (uint32_t i : regions->second)
    if (i > at) return grid.cells[i].node;
  return nullptr;
}

bool SpanStartsAtCell(const tablegrid_info& grid, const recnode_info* cell, const recnode_info* other) {
  const tablecell_entry* c = grid.Cell(cell);
  const tablecell_entry* o = grid.Cell(other);
  if (!c || !o) return false;
  if (o == c) return !spans(*c);
  return spans(*o) && startRow(*o) == c->row && startColumn(*o) == c->column;
}

bool CellHiddenBySpanAhead(const tablegrid_info& grid, const recnode_info* cell) {
  const uint32_t at = grid.IndexOf(cell);
  if (at == tablegrid_info::kNoCell) return false;
  const tablecell_entry& c = grid.cells[at];
  if (c.column != 0 || !covered(c)) return false;
  const tablecell_entry* pending = (c.flags & CELL_COVERED_LEFT) && !(c.flags & CELL_COVERED_ABOVE) ? &c : nullptr;
  for (size_t i = at + 1; i < grid.cells.size(); ++i) {
    const tablecell_entry& x = grid.cells[i];
    if (x.row > c.row) return true;
    if (!pending && (x.flags & CELL_COVERED_LEFT) && !(x.flags & CELL_COVERED_ABOVE)) pending = &x;
    if (spans(x)) {
      if (!pending || (startRow(x) == pending->row && startColumn(x) == pending->column)) return false;
    }
    if (x.columnSpan > 1) pending = nullptr;
  }
  return false;
}

bool IsFirstVisibleCellInRow(const tablegrid_info& grid, const recnode_info* cell) {
  const uint32_t at = grid.IndexOf(cell);
  if (at == tablegrid_info::kNoCell) return false;
  const tablecell_entry& c = grid.cells[at];
  if (c.column == 0) return true;
  for (size_t i = at; i-- > 0;) {
    const tablecell_entry& x = grid.cells[i];
    if (x.row < c.row) return true;
    if (x.row != c.row) continue;
    const bool hidden = (x.flags & CELL_COVERED_ABOVE) && !FindSpanningCell(grid, x.node);
    if (x.rowSpan > 1 && x.column + x.columnSpan - 1 < c.column) continue;
    if (!(x.flags & CELL_COVERED_LEFT) && !hidden && x.rowSpan == 1) return false;
    if (x.column != 0 && x.columnSpan > 1 && x.rowSpan < 2) return false;
  }
  return true;
}

uint32_t ScanCellForFlaggedEntry(const recnode_info* node) {
  int level = 0;
  for (const recnode_info* n = node; n; n = n->next) {
    const uint16_t s = n->signature;
    if (level == 0 && (IsTableCell(s) || IsTableEnd(s))) break;
    if (IsTableBegin(s)) ++level;
    if (IsTableEnd(s)) --level;
    if (level != 0 || s != SIG_CD_HEADER_SCOPE) continue;
    const uint32_t count = RecordWord(n, 2);
    for (uint32_t i = 0; i < count && 10 + 4 * i + 4 <= n->length; ++i) {
      const uint32_t entry = RecordDword(n, 10 + 4 * i);
      if (entry & 0x3) return entry;
    }
  }
  return 0;
}

namespace tablerender {

void TableCall::closePreviousCell() {
  while (true) {
    const bool ul = HasCloseTagBefore(ctx_, "</ul>", "</td>", "</th>");
    const bool ol = HasCloseTagBefore(ctx_, "</ol>", "</td>", "</th>");
    if (!ul && !ol) break;
    if (!CloseTagsUntil(ctx_, ol ? "</ol>" : "</ul>", true, true, false, false, false)) break;
    if (ctx_->listLevelCount) ctx_->listStack[ctx_->listLevelCount--] = nullptr;
  }
  if (option(ctx_->flags2, GEN2_FILL_EMPTY_CELLS) && ctx_->cellEmpty[slot()]) {
    append(br());
    ctx_->cellEmpty[slot()] = 0;
  }
  if (HasCloseTagBefore(ctx_, "</th>", "</td>", "</table>"))
    closeDown("</th>");
  else if (HasCloseTagBefore(ctx_, "</td>", "</table>"))
    closeDown("</td>");
}

void TableCall::writeCell() {
  recnode_info* cell = ctx_->currentRecord;
  if (!ensureGrid(cell)) {
    ctx_->currentRecord = cell->next;  // a cell of no table: nothing to place
    return;
  }
  // Closes this table's cell and row (never those of an enclosing table).
  auto closeRow = [&] {
    if (HasCloseTagBefore(ctx_, "</td>", "</table>")) closeDown("</td>");
    if (HasCloseTagBefore(ctx_, "</tr>", "</table>")) closeDown("</tr>");
  };
  ctx_->markedRecord = cell;
  const tablecell_entry* c = grid_.Cell(cell);
  const int expectedRow = c->column == 0 ? c->row : -1;
  recnode_info* s = FindSpanningCell(grid_, cell);
  if (!SpanStartsAtCell(grid_, cell, s)) {
    while (true) {
      recnode_info* n = NextCellOfTable(grid_, cell);
      if (!n) {
        ctx_->currentRecord = FindTableEndRecord(grid_);
        freeCopies("2a");
        return;
      }
      const tablecell_entry* next = grid_.Cell(n);
      if (expectedRow >= 0 && (!next || (next->column == 0 && next->row == expectedRow + 1))) {
        closeRow();
        append("<tr></tr>");
      }
      ctx_->currentRecord = n;
      cell = n;
      if (!next) {
        freeCopies("2b");
        return;
      }
      if (SpanStartsAtCell(grid_, n, n)) break;
    }
    c = grid_.Cell(cell);
    s = FindSpanningCell(grid_, cell);
  }
  ctx_->markedRecord = cell;
  const tablecell_entry& position = *c;

  if (!(position.row == 0 && position.column == 0) && !covered(position)) closePreviousCell();

  if (!s) {
    if (position.column == 0 && CellHiddenBySpanAhead(grid_, cell)) {
      closeRow();
      append("<tr></tr>");
    }
    recnode_info* next = NextCellOfTable(grid_, cell);
    ctx_->currentRecord = next ? next : cell->next;
    return;
  }
  const size_t d = slot();
  if (s != cell) {
    recnode_info* resume = NextCellOfTable(grid_, cell);
    ctx_->resumeCell[d] = resume ? resume : FindTableEndRecord(grid_);
    ctx_->rowSpanWritten[d] = 0;
    ctx_->currentRecord = s;
  }
  const tablecell_entry& content = *grid_.Cell(s);

  if (IsFirstVisibleCellInRow(grid_, cell) && ctx_->targetType != kTargetColumn) startRow(position, content);
  if (status_) return;
  openCell(content);
}

void TableCall::startRow(const tablecell_entry& position, const tablecell_entry& content) {
  std::string other = otherTextOf(cellAttributeRecord(content.node));
  if (!other.empty() && otherHeld_ && EngineDebugLevel != 0)
    HostLogText("Cleaned up html_other_buffer #%s", 0, "3");
  const bool thead = takeMark(other, "TarnoTHEAD=");
  const bool tfoot = takeMark(other, "TarnoTFOOT=");
  const bool tbody = takeMark(other, "TarnoTBODY=");
  trimTrailing(other);
  other_ = other;
  otherHeld_ = !other_.empty();

  if (position.row != 0) {
    if (HasCloseTagBefore(ctx_, "</tr>", "</table>")) closeDown("</tr>");
    if (accordion()) accordionRowStart(position.node, false);
  } else if (accordion()) {
    accordionRowStart(position.node, true);
  }
  if (thead) {
    append("<thead>");
    push("</thead>");
  } else if (tfoot) {
    closeDown("</thead>");
    append("<tfoot>");
    push("</tfoot>");
  } else if (tbody) {
    closeDown("</thead>");
    closeDown("</tfoot>");
    closeDown("</tbody>");
    append("<tbody>");
    push("</tbody>");
  }
  if (ctx_->tabbedTable[slot()] && option(ctx_->flags4, GEN4_TABS)) tabStripRow(content);

  std::string& tr = tag_;
  tr.assign("<tr");
  if (option(ctx_->flags3, GEN3_AUTO_TAG_ROW)) {
    const long t = ctx_->tableIds[slot()];
    if (ctx_->tableDepth <= 1)
      AppendFormat(tr, " id='tbl%ld_r%ld'", t, position.row + 1L);
    else
      AppendFormat(tr, " id='n%ldtbl%ld_r%ld'", ctx_->tableDepth, t, position.row + 1L);
  }
  rowFlags_ = -1;
  if (!otherHas("valign=") && !sparse()) {
    rowFlags_ = content.flags;
    tr += content.flags & CELL_BOTTOM ? " valign='bottom'" : content.flags & CELL_VCENTER ? " valign='middle'" : " valign='top'";
  }
  tr += '>';
  append(tr);
  push("</tr>");
}

void TableCall::openCell(const tablecell_entry& content) {
  if (!ctx_->currentRecord) {
    status_ = 257;
    return;
  }
  const size_t d = slot();
  const recnode_info* attr = cellAttributeRecord(content.node);
  const bool header = takeCellOther(content, attr);
  closeCellBefore();
  const tablecell_entry& position = *grid_.Cell(ctx_->markedRecord);
  const bool th = startCellTag(content, position, header);
  ctx_->cellEmpty[d] = 1;
  const CellSides sides = CellBorderSides(content.node);
  const CellWidth width = cellWidth(content, position, sides);
  // The record's own attributes, and the alignment of the first paragraph.
  append(tag_);
  tag_.clear();
  const bool recordId = !ReadHtmlAttributeTexts(attr).id.empty();
  if (attr && !status_) status_ = WriteIdNameAttributes(attr, ctx_, nullptr);
  const int alignment = firstParagraphAlignment(content, attr);
  appendCellWidth(content, width);
  appendCellIds(content, recordId);
  const CellLook look = cellLook();
  writeCellBorders(content, sides, look);
  appendCellAlignment(alignment);
  appendCellColor(content);
  appendCellPlacement(content);
  finishCellTag(content, look, th);
}

// The cell's html_other_buffer text, from its attribute record; answers
// whether the cell is a header cell by its "TarnoTH=" mark or, with the
// automatic header font given, by the font of its last text run.
bool TableCall::takeCellOther(const tablecell_entry& content, const recnode_info* attr) {
  // The cell's text font: its last text run before the attribute record.
  const recnode_info* lastText = nullptr;
  forCellRecords(content.node, [&](const recnode_info* n) {
    if (n == attr) return false;
    if (IsTextRecord(n)) lastText = n;
    return true;
  });
  if (otherHeld_ && attr && EngineDebugLevel != 0) HostLogText("Cleaned up html_other_buffer #%s", 0, "3");
  other_ = otherTextOf(attr);
  bool header = false;
  if (!ctx_->autoTHFontGiven) header = takeMark(other_, "TarnoTH=");
  trimTrailing(other_);
  otherHeld_ = !other_.empty();
  if (!ctx_->autoTHFontGiven) return header;
  if (!lastText || lastText->length < 8) return false;
  fontid_info font{};
  std::memcpy(&font, lastText->data + 4, sizeof font);  // the font spec is held in the second entry
  return FontMatchesSpec(font, ctx_->autoTHFontChange[1], ctx_->autoTHFontMask[1]) != 0;
}

// The row's previous cell element ends here.
void TableCall::closeCellBefore() {
  if (HasCloseTagBefore(ctx_, "</td>", "</tr>"))
    closeDown("</td>");
  else if (HasCloseTagBefore(ctx_, "</th>", "</tr>"))
    closeDown("</th>");
}

// Starts the cell's tag in tag_ (the call keeps it from cell to cell): a
// header cell by its mark or font, its flagged scope entry, or the data
// table's first row or column; answers whether it is a header cell.
bool TableCall::startCellTag(const tablecell_entry& content, const tablecell_entry& position, bool header) {
  std::string& s = tag_;
  s.clear();
  if (header) {
    s = "<th";
  } else if (const uint32_t scope = ScanCellForFlaggedEntry(content.node->next)) {
    s = "<th";
    if (scope & 0x2)
      s += " scope=\"row\"";
    else if (scope & 0x1)
      s += " scope=\"col\"";
  } else if (((dataTableMode_ == 1 || dataTableMode_ == 2) && position.row == 0) ||
             ((dataTableMode_ == 3 || dataTableMode_ == 4) && position.column == 0)) {
    s = "<th";
  } else {
    s = "<td";
    return false;
  }
  return true;
}

// The cell's width in pixels, less its left border, and as a share of the
// table's width when the table fits the window.
TableCall::CellWidth TableCall::cellWidth(const tablecell_entry& content, const tablecell_entry& position,
                                          const CellSides& sides) const {
  const size_t d = slot();
  const int right = RecordWord(content.node, kCellRight);
  int left = RecordWord(content.node, kCellLeft);
  // A merged cell is as wide as its region: from the left edge of the
  // region's first cell, where the cell stands in the grid, to its own
  // right edge. Its record's edges are those of its last column only.
  if (content.columnSpan > 1 && position.node)
    left = std::min(left, static_cast<int>(RecordWord(position.node, kCellLeft)));
  const int extent = std::max(right - left, 0);
  // Widths go out rounded to the nearest pixel, as the import reads them
  // back to the nearest twip: a width survives a trip.
  unsigned p = static_cast<unsigned>(TwipsToPixels(extent));
  if (static_cast<unsigned>(sides.left) < p) p -= static_cast<unsigned>(sides.left);
  const double q = ctx_->fitToWindow && ctx_->tableWidth[d] > 0 ? extent * 100.0 / ctx_->tableWidth[d] : 0.0;
  return {p, q};
}

// The alignment of the cell's first paragraph (-1: none found).
int TableCall::firstParagraphAlignment(const tablecell_entry& content, const recnode_info* attr) const {
  const recnode_info* def = nullptr;
  forCellRecords(content.node, [&](const recnode_info* n) {
    if (n == attr) return false;
    if (n->signature == SIG_CD_PABDEFINITION) {
      def = n;
    } else if (n->signature == SIG_CD_PABREFERENCE) {
      def = FindEarlierPabDefinition(ctx_, n, RemapPabId(ctx_, RecordWord(n, 2)));
      if (!def) return true;
    } else {
      return true;
    }
    return false;
  });
  // Every cell takes the alignment of its first paragraph. A merged
  // cell's width is not taken from it: a paragraph's margins say where
  // its text stands, and one defined outside the table (or by the import
  // against the body's inch) says nothing about the cell.
  return def ? RecordWord(def, kPabAlignment) : -1;
}

// The width attribute: pixels for a fixed column or a table not fitted to
// the window, else a share of the table.
void TableCall::appendCellWidth(const tablecell_entry& content, const CellWidth& width) {
  if (otherHas("width=") || (sparse() && !option(ctx_->flags3, GEN3_SPARSE_WIDTH))) return;
  std::string& s = tag_;
  bool fixed = false;
  if (ctx_->fitToWindow && preTableNode_) {
    const uint8_t col = content.column;
    if (col < 32)
      fixed = (RecordDword(preTableNode_, kPreFixedColumns) >> col) & 1;
    else if (col < 64)
      fixed = (RecordDword(preTableNode_, kPreFixedColumns2) >> (col - 32)) & 1;
  }
  if (ctx_->fitToWindow && fixed) {
    AppendFormat(s, " width='%ld'", static_cast<long>(width.pixels));
  } else if (ctx_->fitToWindow && ctx_->tableWidth[slot()] > 0 && width.share > 0) {
    char w[32];
    QuickFormat(w, sizeof w, " width='%2.0f%%'", width.share);
    s += w;
  } else {
    AppendFormat(s, " width='%ld'", static_cast<long>(width.pixels));
  }
}

// A data table's header ids, headers and scopes, and the automatic cell id
// where the record gave none.
void TableCall::appendCellIds(const tablecell_entry& content, bool recordId) {
  std::string& s = tag_;
  bool idWritten = recordId;
  const long row1 = content.row + 1L, column1 = content.column + 1L;
  switch (dataTableMode_) {
    case 1:
      if (content.row == 0) {
        if (!recordId) AppendFormat(s, " id='c%ld'", column1), idWritten = true;
      } else if (!otherHas("headers=")) {
        AppendFormat(s, " headers='c%ld'", column1);
      }
      break;
    case 2:
      if (content.row == 0 && !otherHas("scope=")) s += " scope='col'";
      break;
    case 3:
      if (content.column == 0 && !otherHas("scope=")) s += " scope='row'";
      break;
    case 4:
      if (content.column == 0) {
        if (!recordId) AppendFormat(s, " id='r%ld'", row1), idWritten = true;
      } else if (!otherHas("headers=")) {
        AppendFormat(s, " headers='r%ld'", row1);
      }
      break;
    default:
      break;
  }
  if (!idWritten && option(ctx_->flags3, GEN3_AUTO_TAG_CELL)) {
    const long t = ctx_->tableIds[slot()];
    if (ctx_->tableDepth <= 1)
      AppendFormat(s, " id='tbl%ld_r%ld_c%ld'", t, row1, column1);
    else
      AppendFormat(s, " id='n%ldtbl%ld_r%ld_c%ld'", ctx_->tableDepth, t, row1, column1);
  }
}

// The cell's background picture as style rules ("" when it has none, or
// standard font tags are asked for).
std::string TableCall::cellBackgroundImage(const tablecell_entry& content) const {
  std::string background;
  if (option(ctx_->flags, GEN_STANDARD_FONT_TAGS)) return background;
  forCellRecordsAtLevel(content.node, [&](const recnode_info* n) {
    if ((n->signature != SIG_CD_REC_FF78 && n->signature != SIG_CD_LINK_DATA) || RecordWord(n, 8) != 3 ||
        RecordWord(n, 10) != 19)
      return true;
    const std::string name = imageName(ctx_, n);
    background = "background-image: url(cid:" + escaped(name) + ");";
    const recnode_info* repeat = n->next;
    if (repeat && repeat->signature == SIG_CD_BACKGROUND_REPEAT) {
      const uint8_t mode = RecordByte(repeat, 4);
      background += mode == 4 ? "background-repeat:repeat;" : mode == 2 ? "background-repeat:repeat-y;"
                    : mode == 3 ? "background-repeat:repeat-x;" : mode == 5 ? "" : "background-repeat:no-repeat;";
      background += mode == 6 ? "background-position:center;" : "background-position:left top;";
      if (mode == 5) background += "background-size:100%;";
    } else {
      background += "background-repeat:repeat;";
    }
    return false;
  });
  return background;
}

// How the table draws its cell borders: plain black or grooved, ridged or in
// the inner colour; and the cell padding rule from the table's spacing.
TableCall::CellLook TableCall::cellLook() const {
  const size_t d = slot();
  CellLook look;
  const uint16_t tableFlags = RecordWord(grid_.begin, 12);
  const bool innerColor = grid_.preTable && (RecordWord(grid_.preTable, kPreInnerColor) & 1);
  look.plain = !(tableFlags & (TABLE_GROOVED | TABLE_RIDGED)) && !innerColor;
  look.styleName = tableFlags & TABLE_RIDGED ? "ridge" : tableFlags & TABLE_GROOVED ? "groove" : "solid";
  look.color = innerColor ? format("#%02x%02x%02x", RecordByte(grid_.preTable, 34), RecordByte(grid_.preTable, 35),
                                   RecordByte(grid_.preTable, 36))
                          : std::string("black");
  if (ctx_->vSpacing[d] || ctx_->hSpacing[d])
    QuickFormat(look.padding, sizeof look.padding, "padding: %6.4fin %6.4fin; ", ctx_->vSpacing[d] / 1440.0,
                ctx_->hSpacing[d] / 1440.0);
  return look;
}

// A border rule, appended in place to style_: "name: 2px solid black; ".
void TableCall::appendBorderRule(const char* name, int w, const char* kind, std::string_view shade) {
  char n[16];
  style_.append(name).append(": ").append(n, std::to_chars(n, n + sizeof n, w).ptr).append("px ");
  style_.append(kind).append(" ").append(shade).append("; ");
}

// The cell's background picture and borders: into style_, or as a border
// class on the tag.
void TableCall::writeCellBorders(const tablecell_entry& content, const CellSides& sides, const CellLook& look) {
  std::string& style = style_;
  style.clear();
  const std::string background = cellBackgroundImage(content);
  if (ctx_->borderMode[slot()] != -1) {
    // The width goes in the style alone: cells have no border attribute.
    style.append(background);
    if (look.plain) {
      appendBorderRule("border", sides.left, "solid", "black");
    } else {
      style.append(look.padding);
      appendBorderRule("border", sides.left, look.styleName, look.color);
    }
    return;
  }
  if (!cssBorders() || sparse() || ctx_->sectionDividerOpen || ctx_->noCellBorders || otherHas("class=")) return;
  const int top = std::min(sides.top, 9), rgt = std::min(sides.right, 9), bottom = std::min(sides.bottom, 9),
            lft = std::min(sides.left, 9);
  if (look.plain) {
    appendBorderClass(format("%ld%ld%ld%ld", top, rgt, bottom, lft));
    return;
  }
  style.append(background).append(look.padding);
  auto side = [&](const char* name, int w) {
    if (w)
      appendBorderRule(name, w, look.styleName, look.color);
    else
      style.append(name).append(": none; ");
  };
  if (top == rgt && rgt == bottom && bottom == lft) {
    side("border", top);
  } else {
    side("border-top", top);
    side("border-left", lft);
    side("border-right", rgt);
    side("border-bottom", bottom);
  }
  if (!style.empty()) style.pop_back();
}

// Plain borders of the sides key ("1010"): a class on the tag, or with
// styles moved inline the class's rule in style_.
void TableCall::appendBorderClass(const std::string& key) {
  if (!option(ctx_->flags1, GEN1_MOVE_STYLES_INLINE)) {
    tag_.append(" class='brdr").append(key).append("'");
    return;
  }
  if (ctx_->borderRuleCount == 0) return;
  uint16_t rule = 0;
  for (uint16_t i = 0; i < ctx_->borderRuleCount; ++i)
    if (std::strncmp(ctx_->borderKeys[i], key.c_str(), 4) == 0) {
      rule = i;
      break;
    }
  if (ctx_->borderRules[rule]) style_ += ctx_->borderRules[rule];
}

// The first paragraph's alignment as the cell's align attribute.
void TableCall::appendCellAlignment(int alignment) {
  if (alignment >= 1 && alignment <= 3 && !otherHas("align=") && !sparse() &&
      !option(ctx_->flags, GEN_FORCE_PARAGRAPHS))
    tag_.append(" align='").append(alignment == 1 ? "right" : alignment == 2 ? "justify" : "center").append("'");
}

// The cell's background colour: from its colour record, its palette entry
// or its row; kept alone too, for the tab strips of tables inside the cell.
void TableCall::appendCellColor(const tablecell_entry& content) {
  if (otherHas("bgcolor=") || sparse()) return;
  std::string& s = tag_;
  const size_t d = slot();
  const size_t at = s.size();
  bool fromRecord = false;
  forCellRecordsAtLevel(content.node, [&](const recnode_info* n) {
    if (n->signature != SIG_CD_CELLCOLOR) return true;
    AppendFormat(s, " bgcolor=\"#%02x%02x%02x\"", RecordByte(n, 4), RecordByte(n, 5), RecordByte(n, 6));
    fromRecord = true;
    return false;
  });
  const uint16_t index = RecordWord(content.node, kCellColor);
  if (!fromRecord && index >= 1 && index <= 239) {
    const uint32_t rgb = ColorPalette[index];
    AppendFormat(s, " bgcolor='#%06lx'", RGBRed(rgb) * 65536L + RGBGreen(rgb) * 256L + RGBBlue(rgb));
  } else if (!fromRecord) {
    s += rowColor(content);
  }
  // The value alone, for the tab strips of tables inside this cell.
  const std::string_view bg = std::string_view(s).substr(at);
  const std::string_view value = bg.size() > 11 ? bg.substr(10, bg.size() - 11) : std::string_view();
  if (value.size() < sizeof ctx_->tabBackground[d]) {
    if (!value.empty()) std::memcpy(ctx_->tabBackground[d], value.data(), value.size());
    ctx_->tabBackground[d][value.size()] = '\0';
  } else
    ctx_->tabBackground[d][0] = '\0';
}

// The cell's vertical alignment where it differs from the row's, and its
// spans.
void TableCall::appendCellPlacement(const tablecell_entry& content) {
  std::string& s = tag_;
  const int rowFlags = rowFlags_ < 0 ? 0 : rowFlags_;
  if (content.column != 0 && content.flags != rowFlags && !otherHas("valign=") && !sparse())
    s.append(" valign='")
        .append(content.flags & CELL_BOTTOM ? "bottom" : content.flags & CELL_VCENTER ? "middle" : "top")
        .append("'");
  if (content.columnSpan > 1) AppendFormat(s, " colspan='%ld'", content.columnSpan);
  if (content.rowSpan > 1) {
    AppendFormat(s, " rowspan='%ld'", content.rowSpan);
    ctx_->rowSpanWritten[slot()] = 1;
  }
}

// The style attribute and the tag's end go out; the cell's element stays
// open, its tab panel started, and the walk goes on after the cell record.
void TableCall::finishCellTag(const tablecell_entry& content, const CellLook& look, bool th) {
  std::string& s = tag_;
  if (look.plain) style_ += look.padding;
  if (!style_.empty())
    s.append(" style=\"").append(ctx_->inlineOpen).append(style_).append(ctx_->inlineClose).append("\"");
  s += ">";
  append(s);
  push(th ? "</th>" : "</td>");
  tabPanel(content);
  other_.clear();
  otherHeld_ = false;
  ctx_->currentRecord = content.node->next;
}

}  // namespace tablerender
