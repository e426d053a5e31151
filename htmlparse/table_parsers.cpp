// Tables (rows hold only cells; content that cannot stand outside a cell is
// moved in front of the table and parsed there) and form controls.
#include "htmlparse/parser_steps.h"

using namespace treebuild;

namespace {

// Starts at the parent, so a table passed in as element is not found itself, only one around it. A
// table without a parent is passed over, since nothing could be linked in front of it.
htmlnode_info* NearestTable(htmlnode_info* element) {
  for (htmlnode_info* n = element->Parent; n != nullptr; n = n->Parent)
    if (n->Tag != nullptr && n->Tag->Parser == ElementParserId::ParseTableContent && n->Parent != nullptr) return n;
  return nullptr;
}

// Content met outside a cell goes in front of the table.
void MoveOutOfTable(htmllexer_info* lexer, htmlnode_info* element, htmlnode_info* node, bool fromTable) {
  // When element is the table itself it must be taken directly: NearestTable would answer with an
  // outer table, or with none.
  htmlnode_info* table = fromTable ? element : NearestTable(element);
  ReportElementProblem(lexer, element, node, 6);
  if (table == nullptr || table->Parent == nullptr) {
    FreeToken(lexer, node);
    return;
  }
  // Linked before its content is parsed, so that parse sees the node's real ancestors. Each node
  // lands directly before the table, so moved nodes keep their source order: a, then b, gives a,
  // b, table.
  LinkBeforeNode(table, node);
  if (IsText(node)) return;
  // Saved and put back rather than cleared, because moves can nest and the outer one must still
  // find the flag set.
  const bool outside = lexer->OutsideTable;
  lexer->OutsideTable = true;
  ParseElementContent(lexer, node, ModeSkipWhite);
  lexer->OutsideTable = outside;
}

// End tags do not move. ParseTableContent tests for cell and table start tags before it asks this,
// so they go to an inferred row instead.
bool MovesOut(const htmlnode_info* token) {
  return IsText(token) || (IsStartish(token) && Has(token, ModelBlock | ModelInline));
}

// True means the token was reported and freed, so the caller must read the next one without
// touching it.
bool DropFormEnd(htmllexer_info* lexer, htmlnode_info* element, htmlnode_info* token) {
  if (!IsEnd(token) || !Is(token, Tags(lexer).form)) return false;
  ReportElementProblem(lexer, element, token, 3);
  lexer->FormProblems = 1;
  FreeToken(lexer, token);
  return true;
}

// A row inferred in front of a pushed-back cell or other token.
void InferRow(htmllexer_info* lexer, htmlnode_info* parent) {
  // The caller has already pushed its token back, so the row's parser reads that token first.
  htmlnode_info* row = Infer(lexer, Tags(lexer).tr);
  if (row == nullptr) return;
  ReportElementProblem(lexer, parent, row, 7);
  LinkLastChild(parent, row);
  ParseInferred(lexer, parent, row, ModeSkipWhite);
}

}  // namespace

// Unlike MoveOutOfTable this reports nothing and parses no content. With no table around element,
// node and its chain are freed, so a caller must not use node afterwards.
void MoveBeforeTable(htmlnode_info* element, htmlnode_info* node) {
  if (element == nullptr || node == nullptr) return;
  if (htmlnode_info* table = NearestTable(element)) LinkBeforeNode(table, node);
  else FreeHtmlNodeChain(node);
}

// A child of any kind is enough to leave the row alone. Otherwise the row gets an empty td, which
// is linked but not parsed because the row's content is already over.
void EnsureRowHasCell(htmllexer_info* lexer, htmlnode_info* row) {
  if (row->FirstChild != nullptr) return;
  htmlnode_info* cell = Infer(lexer, Tags(lexer).td);
  if (cell == nullptr) return;
  ReportElementProblem(lexer, row, cell, 7);
  LinkLastChild(row, cell);
}

void ParseTableContent(htmllexer_info* lexer, htmlnode_info* table, int) {
  const ParserTagGlobals& tags = Tags(lexer);
  CancelInlineReplay(lexer);
  const uint32_t savedBase = lexer->InlineBase;
  // Inline elements opened before the table now lie below the base, so PopInlineToBase after a
  // cell stops short of them. Entered at depth 2, the table works with base 2 until endTable puts
  // the old base back.
  lexer->InlineBase = lexer->InlineDepth;
  // Inside a table of its own, content moved out of an outer table is no
  // longer outside a table.
  const bool savedOutside = lexer->OutsideTable;
  lexer->OutsideTable = false;
  // Every way out of the loop has to run this, or the outer content goes on with this table's
  // inline base and flag. Trimming comes last because it may remove the table.
  auto endTable = [&]() {
    lexer->InlineBase = savedBase;
    lexer->OutsideTable = savedOutside;
    TrimEmptyElement(lexer, table);
  };
  // Skipping leading white space keeps the blanks and line ends between table tags from becoming
  // texts that would be moved in front of the table.
  while (htmlnode_info* token = NextToken(lexer, ModeSkipWhite)) {
    if (InsertMiscNode(table, token)) continue;
    if (IsOwnEnd(token, table)) {
      FreeToken(lexer, token);
      table->Closed = true;
      endTable();
      return;
    }
    // The token goes back so that the inferred row reads it: "<table><td>x" becomes table, tr, td.
    // ParseTableRow drops a table start tag that reaches it this way.
    if (IsStartish(token) && (Is(token, tags.td) || Is(token, tags.th) || Is(token, tags.table))) {
      PushBackToken(lexer);
      InferRow(lexer, table);
      continue;
    }
    if (MovesOut(token)) {
      MoveOutOfTable(lexer, table, token, true);
      continue;
    }
    if (IsStartish(token) && Has(token, ModelHead)) {
      MoveToHead(lexer, table, token);
      continue;
    }
    if (DropFormEnd(lexer, table, token)) continue;
    // Stands before the ancestor test, so an end tag with one of these models is dropped even when
    // it names an element around this table, such as the cell that holds it.
    if (IsEnd(token) && Has(token, ModelTable | ModelRowCell)) {
      DropToken(lexer, table, token);
      continue;
    }
    // The end tag belongs to an element further out. It is pushed back for that element's parser,
    // and this table ends without Closed being set.
    if (EndMatchesAncestor(token, table)) {
      ReportElementProblem(lexer, table, token, 2);
      PushBackToken(lexer);
      endTable();
      return;
    }
    if (IsUnknownElement(token)) {
      DropToken(lexer, table, token);
      continue;
    }
    if (!Has(token, ModelTable)) {
      PushBackToken(lexer);
      ReportElementProblem(lexer, table, token, 6);
      endTable();
      return;
    }
    if (IsStartish(token)) {
      LinkLastChild(table, token);
      ParseElementContent(lexer, token, ModeSkipWhite);
      continue;
    }
    DropToken(lexer, table, token);
  }
  ReportElementProblem(lexer, table, nullptr, 1);
  endTable();
}

void ParseTableSection(htmllexer_info* lexer, htmlnode_info* section, int) {
  const ParserTagGlobals& tags = Tags(lexer);
  if (Has(section, ModelEmpty)) return;
  while (htmlnode_info* token = NextToken(lexer, ModeSkipWhite)) {
    if (InsertMiscNode(section, token)) continue;
    if (SameTag(token->Tag, section->Tag)) {
      if (IsEnd(token)) {
        FreeToken(lexer, token);
        section->Closed = true;
        TrimEmptyElement(lexer, section);
      } else {
        PushBackToken(lexer);  // the table starts the next section
      }
      return;
    }
    // Left for ParseTableContent, which takes it as the table's own end.
    if (Is(token, tags.table) && IsEnd(token)) {
      PushBackToken(lexer);
      TrimEmptyElement(lexer, section);
      return;
    }
    if (IsUnknownElement(token)) {
      DropToken(lexer, section, token);
      continue;
    }
    if (IsStartish(token) && (Is(token, tags.td) || Is(token, tags.th))) {
      PushBackToken(lexer);
      InferRow(lexer, section);
      continue;
    }
    if (MovesOut(token)) {
      MoveOutOfTable(lexer, section, token, false);
      continue;
    }
    if (IsStartish(token) && Has(token, ModelHead)) {
      ReportElementProblem(lexer, section, token, 6);
      MoveToHead(lexer, section, token);
      continue;
    }
    if (DropFormEnd(lexer, section, token)) continue;
    // Tested before the ancestors for the same reason as in ParseTableContent: in a nested table
    // these could match the outer row or cell and end the section too early.
    if (IsEnd(token) && (Is(token, tags.tr) || Is(token, tags.td) || Is(token, tags.th))) {
      DropToken(lexer, section, token);
      continue;
    }
    if (EndMatchesAncestor(token, section)) {
      PushBackToken(lexer);
      TrimEmptyElement(lexer, section);
      return;
    }
    if (!IsElementToken(token)) {
      DropToken(lexer, section, token);
      continue;
    }
    // Of the tokens left here, end tags are dropped, a tr becomes a child, and any other start tag
    // is handed to an inferred row to deal with.
    if (!Has(token, ModelRowGroup)) {
      if (IsEnd(token)) {
        DropToken(lexer, section, token);
        continue;
      }
      if (!Is(token, tags.tr)) {
        PushBackToken(lexer);
        InferRow(lexer, section);
        continue;
      }
      LinkLastChild(section, token);
      ParseElementContent(lexer, token, ModeSkipWhite);
      continue;
    }
    // Another row group ends this one.
    if (IsStartish(token)) PushBackToken(lexer);
    else FreeToken(lexer, token);
    // A start tag was pushed back for the table to open the next group. An end tag of a different
    // group was used up, and ends this section without setting Closed.
    TrimEmptyElement(lexer, section);
    return;
  }
  TrimEmptyElement(lexer, section);
}

void ParseTableRow(htmllexer_info* lexer, htmlnode_info* row, int) {
  const ParserTagGlobals& tags = Tags(lexer);
  if (Has(row, ModelEmpty)) return;
  while (htmlnode_info* token = NextToken(lexer, ModeSkipWhite)) {
    if (InsertMiscNode(row, token)) continue;
    // Both "<tr>" and "</tr>" end the row, and both give an empty one a td, so "<tr><tr>" leaves a
    // first row with one empty cell. The other ways out trim an empty row instead.
    if (Is(token, tags.tr)) {
      if (IsEnd(token)) {
        FreeToken(lexer, token);
        row->Closed = true;
      } else {
        PushBackToken(lexer);
      }
      EnsureRowHasCell(lexer, row);
      return;
    }
    if (DropFormEnd(lexer, row, token)) continue;
    if (IsEnd(token) && (Is(token, tags.td) || Is(token, tags.th))) {
      DropToken(lexer, row, token);
      continue;
    }
    if (EndMatchesAncestor(token, row)) {
      PushBackToken(lexer);
      TrimEmptyElement(lexer, row);
      return;
    }
    // A table directly in a row must be caught before MovesOut, which could otherwise move it in
    // front of the outer table.
    if (IsUnknownElement(token) || (IsStartish(token) && Is(token, tags.table))) {
      DropToken(lexer, row, token);
      continue;
    }
    if (Has(token, ModelRowGroup)) {
      PushBackToken(lexer);
      TrimEmptyElement(lexer, row);
      return;
    }
    // Past this test only texts and start tags remain.
    if (IsEnd(token) || !IsElementToken(token)) {
      if (!IsText(token)) {
        DropToken(lexer, row, token);
        continue;
      }
    }
    bool inferred = false;
    // Tested before MovesOut so that the form stays in the table. The form is pushed back and
    // token becomes an inferred td, which falls through to the cell branch: "<tr><form>" becomes
    // tr, td, form.
    if (IsStartish(token) && Is(token, tags.form)) {
      PushBackToken(lexer);
      token = Infer(lexer, tags.td);
      if (token == nullptr) return;
      ReportElementProblem(lexer, row, token, 7);
      inferred = true;
    } else if (MovesOut(token)) {
      MoveOutOfTable(lexer, row, token, false);
      continue;
    } else if (IsStartish(token) && Has(token, ModelHead)) {
      ReportElementProblem(lexer, row, token, 6);
      MoveToHead(lexer, row, token);
      continue;
    }
    if (Is(token, tags.td) || Is(token, tags.th)) {
      LinkLastChild(row, token);
      // A cell starts with the flag off whatever surrounds the table, and the old value returns
      // for the rest of the row.
      const bool keepBlocksOut = lexer->KeepBlocksOut;
      lexer->KeepBlocksOut = false;
      if (inferred) ParseInferred(lexer, row, token, ModeSkipWhite);
      else ParseElementContent(lexer, token, ModeSkipWhite);
      lexer->KeepBlocksOut = keepBlocksOut;
      // Inline elements the cell left open end with it: in "<td><b>x<td>y" the b does not carry
      // over to y.
      PopInlineToBase(lexer);
      continue;
    }
    // Only the tag itself goes. What follows it is read on by this loop, so its text would be
    // moved in front of the table.
    if (Has(token, ModelTable)) {
      ReportElementProblem(lexer, row, token, 6);
      FreeToken(lexer, token);
      continue;
    }
    DropToken(lexer, row, token);
  }
  TrimEmptyElement(lexer, row);
}

void ParseColumnGroup(htmllexer_info* lexer, htmlnode_info* colgroup, int) {
  const ParserTagGlobals& tags = Tags(lexer);
  if (Has(colgroup, ModelEmpty)) return;
  while (htmlnode_info* token = NextToken(lexer, ModeSkipWhite)) {
    if (InsertMiscNode(colgroup, token)) continue;
    if (IsOwnEnd(token, colgroup)) {
      FreeToken(lexer, token);
      colgroup->Closed = true;
      return;
    }
    if (DropFormEnd(lexer, colgroup, token)) continue;
    if (EndMatchesAncestor(token, colgroup)) {
      PushBackToken(lexer);
      return;
    }
    // Text or any known tag but col ends the group without an end tag and is left for the table.
    // An unknown tag has no Tag, so it reaches the drop below and the group goes on.
    if (IsText(token) || (IsElementToken(token) && token->Tag != nullptr && !Is(token, tags.col))) {
      PushBackToken(lexer);
      return;
    }
    if (Is(token, tags.col) && IsStartish(token)) {
      LinkLastChild(colgroup, token);
      ParseElementContent(lexer, token, ModeSkipWhite);
      continue;
    }
    DropToken(lexer, colgroup, token);
  }
}

// A select or optgroup whose end tag is missing ends at an end tag of an
// element around it, so the rest of the document is not dropped.
static bool EndsControl(htmllexer_info* lexer, htmlnode_info* control, htmlnode_info* token) {
  // The end tag is pushed back, not used up, so each control around it can end in turn:
  // "</select>" inside an optgroup ends the optgroup here and is then read by ParseSelectContent
  // as its own end.
  if (!EndMatchesAncestor(token, control)) return false;
  ReportElementProblem(lexer, control, token, 2);
  PushBackToken(lexer);
  TrimElementSpaces(lexer, control);
  return true;
}

void ParseSelectContent(htmllexer_info* lexer, htmlnode_info* select, int) {
  const ParserTagGlobals& tags = Tags(lexer);
  // With no replay armed, the tokenizer does not hand out copies of open inline elements inside
  // the control.
  lexer->ReplayCursor = nullptr;
  while (htmlnode_info* token = NextToken(lexer, ModeSkipWhite)) {
    if (InsertMiscNode(select, token)) continue;
    if (IsOwnEnd(token, select)) {
      FreeToken(lexer, token);
      select->Closed = true;
      TrimElementSpaces(lexer, select);
      return;
    }
    if (token->Type == NodeStart && (Is(token, tags.option) || Is(token, tags.optgroup) || Is(token, tags.script))) {
      LinkLastChild(select, token);
      ParseElementContent(lexer, token, ModeSkipWhite);
      continue;
    }
    if (EndsControl(lexer, select, token)) return;
    // Text directly in a select and tags of other elements are dropped one token at a time, so
    // "<b>x</b>" leaves nothing behind.
    DropToken(lexer, select, token);
  }
  ReportElementProblem(lexer, select, nullptr, 1);
}

void ParseOptionGroup(htmllexer_info* lexer, htmlnode_info* optgroup, int) {
  const ParserTagGlobals& tags = Tags(lexer);
  lexer->ReplayCursor = nullptr;
  while (htmlnode_info* token = NextToken(lexer, ModeSkipWhite)) {
    if (InsertMiscNode(optgroup, token)) continue;
    if (IsOwnEnd(token, optgroup)) {
      FreeToken(lexer, token);
      optgroup->Closed = true;
      TrimElementSpaces(lexer, optgroup);
      return;
    }
    if (token->Type == NodeStart && (Is(token, tags.option) || Is(token, tags.optgroup))) {
      // A nested optgroup is reported but kept as a child, and its own end tag closes only the
      // inner one.
      if (Is(token, tags.optgroup)) ReportElementProblem(lexer, optgroup, token, 14);
      LinkLastChild(optgroup, token);
      ParseElementContent(lexer, token, ModeMixed);
      continue;
    }
    if (EndsControl(lexer, optgroup, token)) return;
    DropToken(lexer, optgroup, token);
  }
}

void ParseFieldText(htmllexer_info* lexer, htmlnode_info* field, int mode) {
  const ParserTagGlobals& tags = Tags(lexer);
  lexer->ReplayCursor = nullptr;
  // A textarea's white space is content, so it is read as written whatever mode the caller passed.
  if (Is(field, tags.textarea)) mode = ModePre;
  const bool optionalEnd = Has(field, ModelOptEnd);
  while (htmlnode_info* token = NextToken(lexer, mode)) {
    if (InsertMiscNode(field, token)) continue;
    if (IsOwnEnd(token, field)) {
      FreeToken(lexer, token);
      field->Closed = true;
      TrimElementSpaces(lexer, field);
      return;
    }
    if (IsText(token)) {
      if (token->TextEnd > token->TextStart) LinkLastChild(field, token);
      else FreeToken(lexer, token);
      continue;
    }
    // Tested before the general element case, which would end the field: "<option>a<font>b" keeps
    // both texts in one option.
    if (Is(token, tags.font)) {
      DropToken(lexer, field, token);
      continue;
    }
    // Any other tag ends the field and goes back to the parser around it, so in
    // "<option>a<option>b" the second option becomes a sibling. This counts as a problem only
    // where the end tag is required.
    if (IsElementToken(token)) {
      if (!optionalEnd) ReportElementProblem(lexer, field, token, 2);
      PushBackToken(lexer);
      TrimElementSpaces(lexer, field);
      return;
    }
    DropToken(lexer, field, token);
  }
  if (!optionalEnd) ReportElementProblem(lexer, field, nullptr, 1);
}
