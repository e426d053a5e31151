// Tables: the walker's table, row and cell rules. A table's whole skeleton
// is written when the table starts; each cell then points the insert point
// at its own records, so that its content lands inside it.
#include <algorithm>
#include <cstring>
#include <string>

#include "builders/builder_common.h"
#include "core/option_strings.h"
#include "core/record_writer.h"
#include "core/signatures.h"
#include "core/alter_contract.h"
#include "htmlimport/element_rules.h"
#include "htmlimport/node_lookups.h"
#include "htmlimport/paragraph_ops.h"
#include "htmlimport/pending_records.h"
#include "htmlimport/table_import.h"
#include "htmlparse/dictionaries.h"
#include "htmlparse/html_lexer.h"
#include "htmlparse/tree_links.h"

namespace {

void endParagraph(alterctx_info* c, htmlimport_info* im) {
  if (im->TextSinceParagraph != 0) ImportParagraphBreak(c, im);
}

// Tables nested deeper than the record writer allows are not built: their
// cells become paragraphs inside the cell that holds them.
bool tooDeep(const htmlimport_info* im) { return im->TableLevel > kMaxImportTableLevel; }

bool breaksParagraph(const htmlnode_info* n) {
  return n && n->Tag && (n->Tag->Model & BreaksParagraph) != 0;
}

// The option text a table's records are built from: the caller's, with the
// cell border options of the table's border attribute and CSS.
std::string tableOptions(htmlimport_info* im, htmlnode_info* table) {
  LSXLsiSession* s = im->Session;
  const char* caller = im->ImportOptions ? im->ImportOptions : "";
  s->ValueSlot2[0] = '\0';
  BuildCellBorderString(im, table, s->ValueSlot2, kValueSlotSize);
  const char* cellBorder = s->ValueSlot2;
  std::string options;
  options.reserve(std::strlen(caller) + std::strlen(cellBorder) + 32);
  options = caller;
  if (const htmlattr_info* border = FindAttribute(table, "border")) {
    if (GetPropertyValue(caller, "CellBorder=", s->ValueSlot3, kValueSlotSize)) {
      options += ' ';
      options += s->ValueSlot3;
    } else {
      // The sides are the attribute's first character four times; one that
      // is no side value gives no sides (and cannot end the quoted value
      // early).
      char side = border->Value && border->Value[0] ? border->Value[0] : '1';
      if (!((side >= '0' && side <= '9') || (side >= 'A' && side <= 'Z') || (side >= 'a' && side <= 'z'))) side = 'x';
      options += " CellBorder='";
      options.append(4, side);
      options += '\'';
    }
  }
  options += ' ';
  options += cellBorder;
  return options;
}

// The table's TABLEEND record, found from the first cell of its last row.
pendrec_info* tableEndRecord(const htmlimport_info* im, int level) {
  const importtablelevel_info& state = im->TableLevels[level];
  pendrec_info* n = state.Rows > 0 ? state.RowCells[state.Rows - 1] : nullptr;
  for (int depth = 1; n; n = n->next()) {
    if (IsTableBegin(n->signature)) ++depth;
    if (IsTableEnd(n->signature) && --depth == 0) return n;
  }
  return nullptr;
}

// The last record that follows a table inside whatever holds it (its own
// closing paragraph), before the next cell or table end.
pendrec_info* pastTable(pendrec_info* end) {
  while (end && end->next() && !IsTableCell(end->next()->signature) && !IsTableEnd(end->next()->signature))
    end = end->next();
  return end;
}

// The records number a table's rows in a byte: rows past the limit go on in
// tables of their own right after this one, in their order, rather than
// pile into the last row. All continuations are made at once, so a long
// table is walked once.
void splitLongTable(htmlimport_info* im, htmlnode_info* table, bool tabbed) {
  if (!table->Parent || !im->ParseLexer || tabbed) return;
  int count = 0;
  htmlnode_info* last = table;
  htmlnode_info* continuation = nullptr;
  auto place = [&](htmlnode_info* row) {
    if (++count <= kMaxImportTableRows) return true;
    if ((count - 1) % kMaxImportTableRows == 0) {
      continuation = CloneHtmlNode(im->ParseLexer, table);
      if (!continuation) return false;
      LinkAfterNode(last, continuation);
      last = continuation;
    }
    UnlinkHtmlNode(row);
    LinkLastChild(continuation, row);
    return true;
  };
  for (htmlnode_info* n = table->FirstChild; n;) {
    htmlnode_info* next = n->Next;
    if (IsTableRowGroup(n)) {
      for (htmlnode_info* r = n->FirstChild; r;) {
        htmlnode_info* following = r->Next;
        if (IsTableElement(r, "tr") && !place(r)) return;
        r = following;
      }
    } else if (IsTableElement(n, "tr") && !place(n)) {
      return;
    }
    n = next;
  }
}

// The list item the table stands in, outside any cell; or null.
const htmlnode_info* itemOf(const htmlnode_info* table) {
  for (const htmlnode_info* p = table ? table->Parent : nullptr; p; p = p->Parent) {
    if (IsTableElement(p, "td") || IsTableElement(p, "th")) return nullptr;
    if (IsTableElement(p, "li")) return p;
  }
  return nullptr;
}

// A list's look stops at a cell's edge: the blocks of a cell of a table in a
// list item are made from the cell's own definition (the one before its
// insert point), not from the list's, which would make them items of the list.
void takeCellDefinition(alterctx_info* c, importtablelevel_info& state, const pendrec_info* at) {
  if (!state.ListPabSaved && !state.InListItem) return;
  const pendrec_info* def = at;
  for (int steps = 0; def && def->signature != SIG_CD_PABDEFINITION && steps < 3; ++steps) def = def->prev();
  _CDPABDEFEXT own{};
  if (!def || def->signature != SIG_CD_PABDEFINITION || !def->data() ||
      !ReadPabRecord(def->data(), def->data() + def->length, &own))
    return;
  if (!state.ListPabSaved) {
    state.ListPab = c->currentPab;
    state.ListPabId = LoadWord(c->currentPabRef + 2);
    state.ListPabSaved = true;
  }
  c->currentPab = own;
  StoreWord(c->currentPabRef + 2, own.pab.id);
}
}  // namespace

void StartTable(alterctx_info* c, htmlimport_info* im, htmlnode_info* table) {
  if (tooDeep(im) || im->TableLevel == kMaxImportTableLevel) {
    endParagraph(c, im);
    ++im->TableLevel;
    return;
  }
  if ((im->TableLevel > 0 && IsTabStripTable(im, table, nullptr)) ||
      IsCollapsedSection(im, table, nullptr, nullptr, nullptr)) {
    im->SkipNode = 1;
    return;
  }
  // Whether it is tabbed is asked once: moving rows past the limit into
  // tables of their own does not change the answer for its first rows.
  const bool tabbed = IsTabbedTable(im, table->FirstChild, nullptr);
  splitLongTable(im, table, tabbed);
  im->Width100Flag = 0;
  int rows = 0, columns = 0, gridRows = 0;
  CountTableGrid(im, table->FirstChild, tabbed, &rows, &columns, &gridRows);
  // The table's closing paragraph names the running id.
  WriteRunningDefinition(c, im);
  // A table in a list item stays in that item: its paragraph and the one
  // closing it take the item's definition without its marker (a list
  // paragraph holds no table), so the item's text indent and the count go
  // on around it.
  const htmlnode_info* item = itemOf(table);
  const bool inItem = im->TableLevel == 0 && im->ListDepth > 0 && item;
  if (inItem) {
    // After a block in the item the running definition is no more the
    // item's: the list's own is.
    const pendrec_info* list = im->ListDepth < kImportListDepth ? im->ListPabNode[im->ListDepth] : nullptr;
    _CDPABDEFEXT own{};
    if (!(c->currentPab.pab.flags & PABFLAG_LIST_BITS) && !(c->currentPab.pab.flags2 & PABFLAG2_LIST_BITS) && list &&
        list->signature == SIG_CD_PABDEFINITION && list->data() &&
        ReadPabRecord(list->data(), list->data() + list->length, &own))
      c->currentPab = own;
    RaiseToInputPabIds(c, im);
    c->currentPab.pab.id = ++c->highestPabId;
    c->currentPab.pab.flags &= static_cast<uint16_t>(~PABFLAG_LIST_BITS);
    c->currentPab.pab.flags2 &= static_cast<uint16_t>(~PABFLAG2_LIST_BITS);
    WriteImportDefinition(c, im, &c->currentPab);
    im->ItemTextPabId = c->currentPab.pab.id;
    im->ItemTableItem = item;
    StoreWord(c->currentPabRef + 2, c->currentPab.pab.id);
  }
  const int level = ++im->TableLevel;
  im->TablePabId[level] = LoadWord(c->currentPabRef + 2);
  importtablelevel_info& state = im->TableLevels[level];
  state = importtablelevel_info{};
  state.Table = table;
  state.InListItem = item != nullptr;
  if (inItem) {
    // What follows the table in the item stands at its text indent too;
    // the next item takes the list's definition back itself.
    state.InItem = true;
    state.ListPab = c->currentPab;
    state.ListPabId = c->currentPab.pab.id;
    state.ListPabSaved = true;
  }
  state.PlacedRow = state.PlacedColumn = -1;
  // A row of the markup always has a record row of its own, up to the
  // records' limit; cells never fall outside the table.
  rows = std::clamp(std::max(rows, gridRows), 1, kMaxImportTableRows);
  const int extent = MarkCellSpans(im, table->FirstChild, tabbed, rows);
  columns = std::clamp(std::max(columns, extent), 1, kMaxImportTableColumns);
  state.Rows = static_cast<uint16_t>(rows);
  state.Columns = static_cast<uint16_t>(columns);
  im->GridRows = static_cast<uint8_t>(rows);
  im->GridColumns = static_cast<uint8_t>(columns);
  im->TabbedTableLevel[level] = tabbed ? 1 : 0;

  // The option text is extended for this table alone.
  char* callerOptions = im->ImportOptions;
  std::string options = tableOptions(im, table);
  im->ImportOptions = options.data();
  NoteStatus(im, ImportTable(columns, rows, im, c, table, callerOptions == nullptr));
  im->ImportOptions = callerOptions;
  im->PendingInsert = im->PendingLast;
  im->TextSinceParagraph = 0;
}

void StartTableRow(alterctx_info* c, htmlimport_info* im, htmlnode_info* row) {
  if (tooDeep(im)) {
    endParagraph(c, im);
    return;
  }
  if (IsTabbedTable(im, row, nullptr)) im->SkipNode = 1;
}

void StartTableCell(alterctx_info* c, htmlimport_info* im, htmlnode_info* cell) {
  const int level = im->TableLevel;
  if (tooDeep(im)) {
    endParagraph(c, im);
    return;
  }
  if (level < 1) return;
  htmlnode_info* tr = cell->Parent;
  if ((im->TabbedTableLevel[level] && IsTabbedTable(im, tr, nullptr)) ||
      (level > 1 && im->TabbedTableLevel[level - 1] && IsTabbedTable(im, tr, nullptr))) {
    im->EndSiblingChain = 1;
    return;
  }
  // A cell whose records cannot be found keeps the insert point where it
  // is, so its content stays in the flow rather than leave the table.
  int row = 0, column = 0;
  bool outside = false;
  if (!CellPosition(cell, im, im->TabbedTableLevel[level] != 0, &row, &column, &outside)) return;
  importtablelevel_info& state = im->TableLevels[level];
  // The content of the cell placed last ends at the insert point. A cell
  // past the table's edge joins the cell that gathers it there, found
  // without a search when that cell was placed last or lies in the last row.
  pendrec_info* here = im->PendingInsert;
  const int lastRow = state.Rows - 1;
  if (state.PlacedRow == lastRow && state.PlacedColumn >= 0 && here) state.LastRowEnds[state.PlacedColumn] = here;
  pendrec_info* at = nullptr;
  if (outside && row == state.PlacedRow && column == state.PlacedColumn && here)
    at = here;
  else if (outside && row == lastRow && state.LastRowEnds[column])
    at = state.LastRowEnds[column];
  else
    at = CellRecordAt(im, row, column);
  if (!at) return;
  if (at->signature == SIG_CD_CELLCOLOR && at->prev()) at = at->prev();
  im->PendingInsert = at;
  state.PlacedRow = row;
  state.PlacedColumn = column;
  im->TextSinceParagraph = 0;
  if (outside) {
    // A paragraph of its own; the gathering cell keeps its own properties.
    ImportParagraphBreak(c, im);
    return;
  }
  SetCellProperties(c, im, cell);
  takeCellDefinition(c, state, at);
}

void EndTable(alterctx_info* c, htmlimport_info* im, htmlnode_info* table) {
  if (tooDeep(im)) {
    --im->TableLevel;
    endParagraph(c, im);
    return;
  }
  if (im->TableLevel < 1) return;
  const int level = im->TableLevel--;
  if (importtablelevel_info& state = im->TableLevels[level]; state.ListPabSaved) {
    c->currentPab = state.ListPab;
    StoreWord(c->currentPabRef + 2, state.ListPabId);
    state.ListPabSaved = false;
  }
  // Whatever follows the table in its parent goes after the table's own
  // closing paragraph.
  pendrec_info* const end = tableEndRecord(im, level);
  pendrec_info* after = pastTable(end);
  if (im->TableLevel == 0) {
    im->PendingInsert = after && after->next() ? after : nullptr;
    if (im->TablePabId[level] != 0) {
      // The table's own closing paragraph, when it wrote one, already
      // takes what follows: a second would stand as an empty line.
      const pendrec_info* closing = end && end->next() && end->next()->signature == SIG_CD_PARAGRAPH ? end->next()->next() : nullptr;
      const bool closed = closing && closing->signature == SIG_CD_PABREFERENCE && closing->length >= 4 &&
                          LoadWord(closing->data() + 2) == im->TablePabId[level];
      // A caption shown below the table brings its own paragraph.
      const bool captionBelow = table->Next && IsTableElement(table->Next, "caption");
      if (!closed && !breaksParagraph(table->Parent) && !breaksParagraph(table->Next) && !captionBelow &&
          !TableEndsItemBeforeItem(im, table)) {
        NoteStatus(im, WriteRecord(c->paragraphRecord, SIG_CD_PARAGRAPH, 2, &c->writer));
        uint8_t reference[4] = {static_cast<uint8_t>(SIG_CD_PABREFERENCE), 4};
        StoreWord(reference + 2, im->TablePabId[level]);
        NoteStatus(im, WriteRecord(reference, SIG_CD_PABREFERENCE, 4, &c->writer));
        AppendEmptyText(c, im);
      }
      im->TablePabId[level] = 0;
    }
  } else if (after) {
    im->PendingLast = after;
    im->PendingInsert = after;
  } else {
    im->PendingInsert = nullptr;
  }
  im->TextSinceParagraph = 0;
}
