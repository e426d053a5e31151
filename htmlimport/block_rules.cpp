// Paragraph blocks, breaks, headings, rules, pre and dl. Rich text does not
// nest paragraphs, so each rule decides where a new paragraph begins, whether
// it gets a definition of its own built from the element's HTML and CSS, and
// where a line break inside the running paragraph is enough.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "builders/table_records.h"
#include "core/font_specs.h"
#include "core/paragraphs.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/signatures.h"
#include "core/alter_contract.h"
#include "core/record_nodes.h"
#include "engine/engine_api.h"
#include "host/host_log.h"
#include "htmlimport/block_strings.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/element_rules.h"
#include "htmlimport/node_lookups.h"
#include "htmlimport/paragraph_ops.h"
#include "htmlimport/pending_records.h"
#include "htmlparse/dictionaries.h"
#include "htmlparse/html_lexer.h"
#include "htmlparse/parser_setup.h"

namespace {

// A long run of text broken only by line breaks is cut into paragraphs of
// about this many bytes.
constexpr int32_t kParagraphTextLimit = 16000;
constexpr uint16_t kBorderInfoLength = 58;
constexpr uint16_t kCellMargin = 1440;
// A description stands 40px in from its term, as browsers show it.
constexpr uint16_t kDescriptionIndent = 600;

bool named(const htmlnode_info* n, const char* name) {
  return n && n->Element && SameNameNoCase(n->Element, name);
}

bool isElement(const htmlnode_info* n) { return n && (n->Type == NodeStart || n->Type == NodeEmpty) && n->Element; }

bool isHeading(const htmlnode_info* n) {
  const char* e = n && n->Element ? n->Element : "";
  return (e[0] == 'h' || e[0] == 'H') && e[1] >= '1' && e[1] <= '6' && e[2] == '\0';
}

bool isFirstChild(const htmlnode_info* n) { return n->Parent && !n->Previous; }

bool firstChildOf(const htmlnode_info* n, const char* parent, const char* second = nullptr,
                  const char* third = nullptr) {
  if (!isFirstChild(n)) return false;
  const htmlnode_info* p = n->Parent;
  return named(p, parent) || (second && named(p, second)) || (third && named(p, third));
}

bool firstChildOfCell(const htmlnode_info* n) { return firstChildOf(n, "td", "th"); }

// As firstChildOf, past empty anchors, blanks and comments before it: a
// reader sees nothing of them.
bool firstShownChildOf(const htmlimport_info* im, const htmlnode_info* n, const char* parent, const char* second,
                       const char* third) {
  const htmlnode_info* p = n->Parent;
  if (!p || !(named(p, parent) || (second && named(p, second)) || (third && named(p, third)))) return false;
  for (const htmlnode_info* b = n->Previous; b; b = b->Previous)
    if (b->Type != NodeComment && !IsBlankText(im, b) && !IsEmptyAnchor(im, b)) return false;
  return true;
}

bool breaksParagraph(const htmlnode_info* n) { return n && n->Tag && (n->Tag->Model & BreaksParagraph); }

// No previous sibling and a body start tag as parent: the first block of the
// body, which needs no PARAGRAPH record before it.
bool firstInBody(const htmlnode_info* n) {
  return !n->Previous && n->Parent && n->Parent->Type == NodeStart && named(n->Parent, "body");
}

void trace(const htmlimport_info* im, const char* format, const char* text) {
  if (im->DebugLevel > 2) HostLogText(format, 0, text);
}

void setCurrentId(alterctx_info* c, uint16_t id) {
  c->currentPabRef[2] = static_cast<uint8_t>(id);
  c->currentPabRef[3] = static_cast<uint8_t>(id >> 8);
}

void writeParagraph(alterctx_info* c, htmlimport_info* im) {
  NoteStatus(im, WriteRecord(c->paragraphRecord, SIG_CD_PARAGRAPH, 2, &c->writer));
}


bool isCell(uint16_t s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }
bool isTextRecord(uint16_t s) { return s == SIG_CD_TEXT || s == SIG_CD_BIDI_TEXT; }

// In a cell (or a layer), the table import has laid down a definition for
// the cell's first paragraph; a block or heading that begins the cell
// brings its own, so the cell's is dropped and the new one goes in its
// place. The cell's
// reference to it and its empty text go too: left behind the block's
// content they would name a definition no longer there and show as an
// empty paragraph at the cell's end.
// Answers the second flag word of the definition dropped, 0 when none was.
uint16_t dropCellDefinition(htmlimport_info* im) {
  pendrec_info* at = InsertPointRecord(im);
  for (pendrec_info* n = at ? at->prev() : nullptr; n; n = n->prev()) {
    if (n->signature == SIG_CD_PABDEFINITION) {
      pendrec_info* before = n->prev();
      const uint16_t id = n->length >= 6 ? static_cast<uint16_t>(n->data()[4] | (n->data()[5] << 8)) : 0;
      constexpr size_t kFlags2 = offsetof(CDPABDEFINITION, flags2);
      const uint16_t flags2 =
          n->length >= kFlags2 + 2 ? static_cast<uint16_t>(n->data()[kFlags2] | (n->data()[kFlags2 + 1] << 8)) : 0;
      for (pendrec_info* next = n->next(); next;) {
        pendrec_info* gone = next;
        next = next == at ? nullptr : next->next();
        const bool reference = gone->signature == SIG_CD_PABREFERENCE && gone->length >= 4 &&
                               static_cast<uint16_t>(gone->data()[2] | (gone->data()[3] << 8)) == id;
        const bool emptyText = gone == at && isTextRecord(gone->signature) && gone->length <= 8;
        if (reference || emptyText) RemovePendingRecord(im, gone);
      }
      RemovePendingRecord(im, n);
      im->PendingInsert = before;
      return flags2;
    }
    if (isCell(n->signature) || isTextRecord(n->signature)) return 0;
  }
  return 0;
}

// The column of the cell the insert point is in, at the current table
// level: nested tables met on the way back are counted out. The walk stops
// early on the record the last search at this level began from, taking its
// answer: what lies behind that record has not changed it (tables go in
// whole, and only definitions are removed).
int cellColumn(htmlimport_info* im) {
  const int32_t level = im->TableLevel;
  const pendrec_info* from = InsertPointRecord(im);
  const bool kept = level >= 0 && level < kLookupTableLevels;
  pendinglookups_info& l = im->Lookups;
  auto answer = [&](int column) {
    if (kept) {
      l.ColumnFrom[level] = from;
      l.ColumnAnswer[level] = column;
    }
    return column;
  };
  int32_t count = level;
  for (const pendrec_info* n = from; n; n = n->prev()) {
    ++l.Visits;
    if (kept && n == l.ColumnFrom[level] && count == level) return answer(l.ColumnAnswer[level]);
    const uint16_t s = n->signature;
    if (s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND) {
      ++count;
    } else if (s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN) {
      // Past the begin of the cell's own table: not in a cell.
      if (--count < level) return answer(-1);
    } else if (isCell(s) && count == level) {
      return answer(n->length > 3 ? n->data()[3] : -1);
    }
  }
  return answer(-1);
}

// Where a paragraph in the cell of that column ends: the cell's right
// edge, as the cell's own definition has it. A right margin is an edge,
// not a width: read as one, the column's width put the paragraph's end
// left of the cell (an inch short in the first column, before the cell in
// the others), and a table in the paragraph took that for its room.
uint16_t cellRightEdge(const htmlimport_info* im, int column) {
  const int level = im->TableLevel;
  const pendrec_info* cell = level > 0 && level < kImportTableLevels ? im->TableLevels[level].Cell : nullptr;
  if (cell && isCell(cell->signature) && cell->length >= 8 && cell->data()[3] == column)
    return static_cast<uint16_t>(cell->data()[6] | (cell->data()[7] << 8));
  return StagedColumnWidth(im, level, column);
}

blockstyle_info blockStyle(const htmlimport_info* im) { return ImportBlockStyle(im); }

bool beginsNoCase(const char* text, const char* prefix) {
  return text && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// The element's direction: its dir attribute, else its CSS direction, else
// its parent's, up to the page's html element, as CSS inherits it (a page
// given as <html dir="rtl"> or <body dir="rtl"> runs right to left in every
// block).
bool rightToLeft(htmlimport_info* im, htmlnode_info* n) {
  const blockstyle_info style = blockStyle(im);
  for (; n; n = n->Parent) {
    if (n->Type != NodeStart || !n->Element) continue;
    if (const htmlattr_info* dir = FindAttribute(n, "dir"); dir && dir->Value) {
      if (strcasecmp(dir->Value, "rtl") == 0) return true;
      if (strcasecmp(dir->Value, "ltr") == 0) return false;
    }
    if (!NodeMayHaveStyleValues(style, n)) continue;
    char* direction = FindStyleValue(n, "direction", im->CssRules, im->CssRules2);
    const bool rtl = direction && strcasecmp(direction, "rtl") == 0;
    const bool ltr = direction && strcasecmp(direction, "ltr") == 0;
    FreeParserBlock(direction);
    if (rtl || ltr) return rtl;
  }
  return false;
}

// A heading's align attribute or its CSS text-align (its own or a sheet's).
bool alignedHeading(htmlimport_info* im, htmlnode_info* n) {
  if (const htmlattr_info* align = FindAttribute(n, "align"); align && align->Value && *align->Value) return true;
  if (!NodeMayHaveStyleValues(blockStyle(im), n)) return false;
  char* textAlign = FindStyleValue(n, "text-align", im->CssRules, im->CssRules2);
  const bool aligned = textAlign && *textAlign;
  FreeParserBlock(textAlign);
  return aligned;
}

bool hiddenLayer(htmlimport_info* im, htmlnode_info* n) {
  char* visibility = FindStyleValue(n, "visibility", im->CssRules, im->CssRules2);
  const bool hidden = beginsNoCase(visibility, "hid");
  FreeParserBlock(visibility);
  return hidden;
}

void writeBorder(alterctx_info* c, htmlimport_info* im, htmlnode_info* n) {
  char* text = im->Session->TextBuffer;
  CalcBorderSetFromHTML(blockStyle(im), n, text, kTextBufferSize, true);
  if (!*text) return;
  uint8_t* record = reinterpret_cast<uint8_t*>(im->Session->ValueSlot1);
  std::memset(record, 0, kBorderInfoLength);
  const uint16_t header[2] = {SIG_CD_BORDERINFO, kBorderInfoLength};
  std::memcpy(record, header, sizeof header);
  const STATUS status = ApplyBorderProperties(im->Session, SIG_CD_BORDERINFO, record, text, 1);
  NoteStatus(im, status);
  if (status == NOERROR) NoteStatus(im, WriteRecord(record, SIG_CD_BORDERINFO, kBorderInfoLength, &c->writer));
}

// The layer's text goes inside it: the insert point moves onto the empty
// text of the layer's own paragraph, before its end, and the div keeps the
// end record, where its end (as a section's) puts the insert point back.
void enterLayer(htmlimport_info* im, htmlnode_info* div) {
  pendrec_info* last = im->PendingLast;
  if (!last || last->signature != SIG_CD_END || !last->prev() || !isTextRecord(last->prev()->signature)) return;
  SetRecordAnchor(im, div, last);
  im->PendingInsert = last->prev();
}

// A block that opens a layer the walk is inside of.
bool firstInLayer(const htmlimport_info* im, const htmlnode_info* n) {
  const htmlnode_info* layer = n->Parent;
  return !n->Previous && named(layer, "div") && RecordAnchorOf(im, layer) &&
         IsPositionedLayer(const_cast<htmlnode_info*>(layer), im->CssRules, im->CssRules2);
}

// Moves a definition's left margins (the first line's too, and their
// offsets where the definition has them) in by add twips.
void shiftLeftMargins(_CDPABDEFEXT* pab, uint32_t add) {
  auto in = [add](uint16_t& w) { w = static_cast<uint16_t>(std::min<uint32_t>(w + add, 0xFFFF)); };
  in(pab->pab.leftMargin);
  in(pab->pab.firstLineLeftMargin);
  if (pab->pab.length > kPabBaseLength) {
    in(pab->leftMarginOffset);
    in(pab->firstLineLeftMarginOffset);
  }
}

// Moves a definition in by the descriptions open around it.
void indentForDescriptions(const htmlimport_info* im, _CDPABDEFEXT* pab) {
  if (im->DescriptionDepth == 0) return;
  shiftLeftMargins(pab, std::min<uint32_t>(im->DescriptionDepth, 20) * kDescriptionIndent);
}

// A new paragraph with its own definition from the element's HTML and CSS.
// Outside a list a paragraph is no list item, whatever definition ran before.
void noItemOutsideList(const htmlimport_info* im, _CDPABDEFEXT* pab) {
  if (im->ListDepth != 0) return;
  pab->pab.flags &= static_cast<uint16_t>(~PABFLAG_LIST_BITS);
  pab->pab.flags2 &= static_cast<uint16_t>(~PABFLAG2_LIST_BITS);
}

void newBlockParagraph(alterctx_info* c, htmlimport_info* im, htmlnode_info* n) {
  char* text = im->Session->TextBuffer;
  BuildParagraphString(blockStyle(im), n, text, kTextBufferSize);
  _CDPABDEFEXT* pab = NewImportDefinition(c, im);
  pab->pab.flags &= 0xF801;
  noItemOutsideList(im, pab);
  ParseAndApplyParagraph(c, im, text, pab, true);

  uint16_t cellFlags2 = 0;
  if (im->TableLevel > 0 && firstChildOfCell(n))
    cellFlags2 = dropCellDefinition(im);
  else if (firstInLayer(im, n))
    dropCellDefinition(im);

  if (firstInBody(n)) {
    im->BodyFirstBlock = 1;
  } else {
    const pendrec_info* at = InsertPointRecord(im);
    if (!at || at->signature != SIG_CD_PARAGRAPH) writeParagraph(c, im);
  }

  CellMarginFix(im, pab);
  if (pab->pab.rightMargin == 0 && im->TableLevel > 0) {
    const int column = cellColumn(im);
    if (column >= 0) pab->pab.rightMargin = cellRightEdge(im, column);
  }
  indentForDescriptions(im, pab);
  // A block in the place of the cell's own paragraph that asks for no
  // indent stands at the cell's edge, as that paragraph did: its left
  // margins stay the cell's default ones. The export writes such a block
  // as the cell's bare content, which comes back as the cell's own
  // paragraph: both then read the same.
  constexpr uint16_t kDefaultLeft = PABFLAG2_LM_DEFAULT | PABFLAG2_LMF_DEFAULT;
  if ((cellFlags2 & kDefaultLeft) && pab->pab.length > kPabBaseLength && (pab->pab.flags2 & PABFLAG2_LM_OFFSET) &&
      pab->leftMarginOffset == 0 && pab->firstLineLeftMarginOffset == 0)
    pab->pab.flags2 |= cellFlags2 & kDefaultLeft;
  WriteImportDefinition(c, im, pab);
  setCurrentId(c, pab->pab.id);
  WriteRunningReference(c, im);
  writeBorder(c, im, n);
  ResetRunFont(c, im, nullptr);
  AppendEmptyText(c, im);
  im->TextSinceParagraph = 0;
}

// The heading's font spec, and its size in points.
struct headingfont_info {
  const char* spec;
  uint16_t points;
};
constexpr headingfont_info kHeadingFonts[6] = {{"+Bold 20pt", 20}, {"+Bold 16pt", 16}, {"+Bold 12pt", 12},
                                               {"+Bold 10pt", 10}, {"+Bold 9pt", 9},   {"+Bold 7pt", 7}};

// Applies a font spec to the import's current font (the item's default text
// header).
void applyFontSpec(alterctx_info* c, htmlimport_info* im, const char* spec) {
  QuelmRTItem* item = c->writer.item;
  if (!item || !item->state) return;
  fontchange_info change[2] = {};
  fontmask_info mask[2] = {};
  NoteStatus(im, ParseFontSpec(spec, nullptr, item, change, mask));
  uint32_t rgb = 0;
  uint16_t flags = 0;
  NoteStatus(im, ApplyFontChangeToBytes(item->state->defaultTextHeader + 4, &rgb, &flags, change[0], mask[0]));
}

const fontid_info currentFont(const alterctx_info* c) {
  fontid_info font{1, 0, 0, 12};
  if (c->writer.item && c->writer.item->state) std::memcpy(&font, c->writer.item->state->defaultTextHeader + 4, 4);
  return font;
}

// A heading that begins a table cell: the cell's own definition gives way,
// or, when the cell already holds text, the heading takes that paragraph
// over. True when nothing more is to be written.
bool headingInCell(alterctx_info* c, htmlimport_info* im, htmlnode_info* n, const char* spec) {
  const pendrec_info* at = InsertPointRecord(im);
  pendrec_info* r = at ? at->prev() : nullptr;
  for (; r; r = r->prev()) {
    const uint16_t s = r->signature;
    if (isCell(s) || s == SIG_CD_PABDEFINITION || (isTextRecord(s) && r->length > 8)) break;
  }
  if (!r || isCell(r->signature)) return false;
  if (r->signature == SIG_CD_PABDEFINITION) {
    dropCellDefinition(im);
    return false;
  }
  applyFontSpec(c, im, spec);
  for (r = r->prev(); r && !isCell(r->signature) && r->signature != SIG_CD_PABDEFINITION; r = r->prev()) {
  }
  if (!r || r->signature != SIG_CD_PABDEFINITION) return false;
  char* text = im->Session->TextBuffer;
  BuildParagraphString(blockStyle(im), n, text, kTextBufferSize);
  if (*text) {
    _CDPABDEFEXT pab{};
    const uint32_t length = r->length < sizeof pab ? r->length : sizeof pab;
    std::memcpy(&pab, r->data(), length);
    c->paragraphChanges = parachange_info{0, 0, 0, 0, 4, 0};
    ParseAndApplyParagraph(c, im, text, &pab, false);
    // The definition may have grown its extension: give the record room.
    if (pab.pab.length > r->length && !GrowPendingRecord(r, pab.pab.length)) {
      NoteStatus(im, STS_OUT_OF_MEMORY);
      return true;
    }
    std::memcpy(r->data(), &pab, pab.pab.length < sizeof pab ? pab.pab.length : sizeof pab);
    NoteReturnStopChanged(im);
  }
  return true;
}

}  // namespace

bool BlockRightToLeft(htmlimport_info* im, htmlnode_info* n) { return rightToLeft(im, n); }

namespace {
// A text node of blanks only.
bool blankText(const htmllexer_info* lexer, const htmlnode_info* s) {
  if (!lexer) return true;
  for (uint32_t at = s->TextStart; at < s->TextEnd && at < lexer->BufferLength; ++at)
    if (!std::isspace(static_cast<unsigned char>(lexer->Buffer[at]))) return false;
  return true;
}
// Whether something a reader sees follows the node inside its parent: an
// element, or text other than blanks.
bool contentFollows(const htmllexer_info* lexer, const htmlnode_info* n) {
  for (const htmlnode_info* s = n->Next; s; s = s->Next) {
    if (isElement(s)) return true;
    if (s->Type == NodeText && !blankText(lexer, s)) return true;
  }
  return false;
}
// A break that ends the text of a line and the inline elements around it
// right before a block shows no line, as a break right before the block
// does. Lists, terms and tables are left out: their start ends the line
// before them itself. A break that is all its paragraph holds so far stays,
// with its run's face (a cell's first line).
bool endsRunBeforeBlock(const htmlimport_info* im, const htmlnode_info* n) {
  if (im->TextSinceParagraph == 0) return false;
  const htmlnode_info* outer = n;
  while (!outer->Next && outer->Parent && outer->Parent->Tag && (outer->Parent->Tag->Model & ModelInline))
    outer = outer->Parent;
  if (outer == n || !isElement(outer->Next)) return false;
  static constexpr const char* kBlocks[] = {"div", "p", "center", "blockquote", "pre", "h1", "h2", "h3", "h4", "h5", "h6"};
  for (const char* name : kBlocks)
    if (named(outer->Next, name)) return true;
  return false;
}

// A block inside a list item belongs to the item: its lines go on in the
// item's paragraph, as a paragraph of its own would end the list there
// (and the next item would count from 1 again).
bool insideListItem(const htmlimport_info* im, const htmlnode_info* n, bool* afterTable = nullptr) {
  if (im->ListDepth == 0) return false;
  bool table = false;
  for (const htmlnode_info* at = n, *p = n->Parent; p; at = p, p = p->Parent) {
    // A table has ended the item's paragraph already: what follows it
    // makes its own, at the item's text indent.
    const htmlnode_info* before = at->Previous;
    if (before && before->Type == NodeText && !isElement(before)) before = before->Previous;
    table = table || named(before, "table");
    if (named(p, "li")) {
      // Past a table the item's paragraph has ended, wherever the table
      // stood in the item.
      table = table || p == im->ItemTableItem;
      if (afterTable) *afterTable = table;
      return !table;
    }
    if (named(p, "ul") || named(p, "ol") || named(p, "td") || named(p, "th") || named(p, "body")) return false;
  }
  return false;
}

// The item's next line, unless its paragraph or its last line has just
// begun.
void newLineInItem(alterctx_info* c, htmlimport_info* im) {
  if (im->TextSinceParagraph == 0 || EndsWithLineBreak(im)) return;
  AppendLineBreakInRun(c, im, nullptr);
}

// A block after a table that stands in a list item, outside any cell: it
// stays in that item, in paragraphs at the item's text indent (the table's
// definition, without list bits).
bool afterTableInItem(const alterctx_info* c, const htmlimport_info* im, const htmlnode_info* n) {
  bool afterTable = false;
  return !insideListItem(im, n, &afterTable) && afterTable && im->TableLevel == 0 &&
         !(c->currentPab.pab.flags & PABFLAG_LIST_BITS) && !(c->currentPab.pab.flags2 & PABFLAG2_LIST_BITS);
}

uint16_t currentId(const alterctx_info* c) {
  return static_cast<uint16_t>(c->currentPabRef[2] | (c->currentPabRef[3] << 8));
}

// A new paragraph in the definition of the id, loaded as the running one.
void paragraphOfId(alterctx_info* c, htmlimport_info* im, uint16_t id) {
  NoteStatus(im, LoadDefaultPab(id, 0x1, c));
  setCurrentId(c, id);
  ImportParagraphBreak(c, im);
}

// The new definition written and in force for an empty paragraph after it.
void startDefinedParagraph(alterctx_info* c, htmlimport_info* im, _CDPABDEFEXT* pab) {
  WriteImportDefinition(c, im, pab);
  setCurrentId(c, pab->pab.id);
  WriteRunningReference(c, im);
  AppendEmptyText(c, im);
  im->TextSinceParagraph = 0;
}

// After a table in a list item, a block's paragraph: at the item's text
// indent, or further in by the descriptions open around it and the
// block's own left margin, as a browser shows a description there.
void paragraphInItem(alterctx_info* c, htmlimport_info* im, htmlnode_info* n) {
  const uint16_t base = im->ItemTextPabId;
  uint32_t in = std::min<uint32_t>(im->DescriptionDepth, 20) * kDescriptionIndent;
  if (base && n && !named(n, "dd")) {
    const blockstyle_info style = blockStyle(im);
    const float own = SumInheritedMargins(style, n, "margin-left", 2, true) -
                      (n->Parent ? SumInheritedMargins(style, n->Parent, "margin-left", 2, true) : 0.0f);
    if (own > 0 && own < 40) in += static_cast<uint32_t>(std::lround(own * 1440));
  }
  if (!base || (in == 0 && currentId(c) == base)) {
    ImportParagraphBreak(c, im);
    return;
  }
  if (in == 0) {
    paragraphOfId(c, im, base);
    return;
  }
  NoteStatus(im, LoadDefaultPab(base, 0x1, c));
  _CDPABDEFEXT* pab = NewImportDefinition(c, im);
  shiftLeftMargins(pab, in);
  writeParagraph(c, im);
  startDefinedParagraph(c, im, pab);
}

// After a block further in than the item's text, the item's text indent is
// back for what follows; false when it was in force.
bool backToItemText(alterctx_info* c, htmlimport_info* im) {
  if (!im->ItemTextPabId || currentId(c) == im->ItemTextPabId) return false;
  paragraphOfId(c, im, im->ItemTextPabId);
  return true;
}

// After a block inside an item, text or inline content of the item begins
// a line of its own (after a table there, back at the item's text indent);
// a following block, list or table makes its own.
void lineAfterBlockInItem(alterctx_info* c, htmlimport_info* im, const htmlnode_info* n, bool afterTable = false) {
  const htmlnode_info* s = NextShownSibling(im, n);
  if (!s) return;
  const bool ownLine =
      isElement(s) && (breaksParagraph(s) || named(s, "br") || named(s, "div") || named(s, "center") ||
                       named(s, "table") || named(s, "dl") || named(s, "dd") || named(s, "hr"));
  if (ownLine || (afterTable && backToItemText(c, im))) return;
  newLineInItem(c, im);
}

}  // namespace

void ImportLineBreak(alterctx_info* c, htmlimport_info* im, htmlnode_info* n) {
  if (im->TextSinceParagraph > kParagraphTextLimit) {
    // Each part of a long block has a definition of its own, the same as
    // the block's: the export writes a block for each part, which brings
    // one of its own on the next trip.
    const uint16_t id = static_cast<uint16_t>(c->currentPabRef[2] | (c->currentPabRef[3] << 8));
    if (im->LastWrittenPab.pab.id != id || id == 0 || im->UnwrittenPabId == id) {
      ImportParagraphBreak(c, im);
      return;
    }
    writeParagraph(c, im);
    RaiseToInputPabIds(c, im);
    _CDPABDEFEXT part = im->LastWrittenPab;
    part.pab.id = ++c->highestPabId;
    im->LastWrittenPab = part;
    NoteStatus(im, WriteRecord(reinterpret_cast<const uint8_t*>(&part), SIG_CD_PABDEFINITION, part.pab.length,
                               &c->writer));
    setCurrentId(c, part.pab.id);
    WriteRunningReference(c, im);
    AppendEmptyText(c, im);
    im->TextSinceParagraph = 0;
    return;
  }
  const htmlnode_info* parent = n->Parent;
  const bool spanFirstInDiv = named(parent, "span") && isFirstChild(n) && firstChildOf(parent, "div");
  // A break that opens a div stands for the div's empty line when nothing
  // follows it there; before text it ends a line of its own, empty, above
  // that text.
  const bool onlyInDiv = spanFirstInDiv ? !contentFollows(im->ParseLexer, n) && !contentFollows(im->ParseLexer, parent)
                                        : firstChildOf(n, "div") && !contentFollows(im->ParseLexer, n);
  // A break that ends an item's line right before its nested list is the
  // line break the export writes there: kept, the item reads back the same.
  const bool beforeNestedList = (named(n->Next, "ul") || named(n->Next, "ol")) && named(parent, "li");
  if (onlyInDiv || (isElement(n->Next) && breaksParagraph(n->Next) && !beforeNestedList) ||
      endsRunBeforeBlock(im, n)) {
    // The block around or after it makes the break; an insert point on a
    // non-text record still wants a text record after it.
    if (im->PendingInsert && !isTextRecord(im->PendingInsert->signature)) AppendEmptyText(c, im);
    return;
  }
  AppendLineBreakInRun(c, im, n);
}

// In a list item, or after a table there, a definition list begins a line
// unless one has just begun, and ends one only before what follows it in
// the item (a break at the item's end would show an empty line).
void ImportDefinitionList(alterctx_info* c, htmlimport_info* im, htmlnode_info* n) {
  if (insideListItem(im, n) || afterTableInItem(c, im, n)) {
    newLineInItem(c, im);
    return;
  }
  AppendLineBreakInRun(c, im, nullptr);
}

void EndDefinitionList(alterctx_info* c, htmlimport_info* im, htmlnode_info* n) {
  if (insideListItem(im, n) || afterTableInItem(c, im, n)) {
    lineAfterBlockInItem(c, im, n, !insideListItem(im, n));
    return;
  }
  AppendLineBreakInRun(c, im, nullptr);
}

// A term or its description begins a line: without it the last word of the
// one before runs into its first.
// A description is a paragraph of its own, indented from its term; a
// block that begins it brings its own paragraph, indented as well.
void ImportDefinitionItem(alterctx_info* c, htmlimport_info* im, htmlnode_info* n) {
  if (named(n, "dd") && n->Type == NodeStart && n->FirstChild) {
    ++im->DescriptionDepth;
    const htmlnode_info* first = n->FirstChild;
    if (isElement(first) && breaksParagraph(first)) return;
    // In a list item it is a line of the item: a paragraph of its own would
    // end the list there.
    if (insideListItem(im, n)) {
      newLineInItem(c, im);
      return;
    }
    // After a table in a list item it stays in that item, indented.
    if (afterTableInItem(c, im, n)) paragraphInItem(c, im, n);
    else newBlockParagraph(c, im, n);
    return;
  }
  if (im->TextSinceParagraph == 0) return;
  // Right after a line break a new line has begun already.
  if (EndsWithLineBreak(im)) return;
  AppendLineBreakInRun(c, im, nullptr);
}

void StartBlock(alterctx_info* c, htmlimport_info* im, htmlnode_info* n, int depth) {
  const bool div = named(n, "div"), p = named(n, "p");
  if (named(n, "blockquote") && IsQuotedReplyBlockquote(n)) return;
  if (div && IsSectionBody(im, n)) {
    im->SkipNode = 1;
    return;
  }
  trace(im, "%s: Step 1", n->Element);
  im->RightToLeft = rightToLeft(im, n) ? 1 : 0;
  if (div && IsPositionedLayer(n, im->CssRules, im->CssRules2)) {
    if (!hiddenLayer(im, n)) {
      const STATUS status = ImportLayer(c, im, n, depth + 1);
      NoteStatus(im, status);
      if (status == NOERROR) enterLayer(im, n);
    }
    return;
  }
  if (div && StartSectionDiv(c, im, n)) return;
  if (!n->FirstChild && firstChildOf(n, "body")) return;
  const bool bare = (div || p) && !n->Attributes;
  if (bare && firstShownChildOf(im, n, "div", "p", "center")) return;
  if (im->WordHtml && p && firstChildOf(n, "div")) return;
  if (bare && firstChildOfCell(n)) return;
  // The item's own paragraph holds it: a new one would show as an empty item.
  if ((div || p) && firstChildOf(n, "li")) return;
  if (insideListItem(im, n)) {
    newLineInItem(c, im);
    return;
  }
  // After a table that stands in the item, a paragraph in the table's
  // definition, the item's text indent without a marker.
  if (afterTableInItem(c, im, n)) {
    paragraphInItem(c, im, n);
    return;
  }
  // A block that opens with a list: the list's items are its paragraphs (an
  // own one before them would show as an empty line).
  if ((div || p || named(n, "center")) && OpensWithList(im, n)) return;
  newBlockParagraph(c, im, n);
}

namespace {

void returnToRunningParagraph(alterctx_info* c, htmlimport_info* im);
void paragraphAfterBlock(alterctx_info* c, htmlimport_info* im, htmlnode_info* n);

void endDiv(alterctx_info* c, htmlimport_info* im, htmlnode_info* n) {
  c->currentPab.pab.justification = 0;
  const htmlnode_info* next = n->Next;
  const bool atBody = named(n->Parent, "body");
  // The table writes its own paragraph; the one it closes with, which holds
  // what follows, names the id current here. At the body's level that is
  // the running one, as after a p, not the div's; inside another block it
  // stays that block's.
  if (named(next, "table") && atBody) setCurrentId(c, im->SavedPabId);
  if (!next || named(next, "table")) return;
  // After a table, at the body's level, what follows the div is a paragraph
  // of its own in the running look, as after a p.
  // Inside another block too: what follows the div's text is no more of it.
  const bool afterTable = n->Previous && named(n->Previous, "table");
  if (im->WordHtml && named(n->FirstChild, "p")) return;
  // Nothing shown after it (empty anchors at most): they end its paragraph.
  const htmlnode_info* shown = NextShownSibling(im, n);
  if (breaksParagraph(next) || breaksParagraph(shown) || !shown) return;
  if (named(next, "br") && breaksParagraph(next->Next)) return;
  if (afterTable && atBody) {
    setCurrentId(c, im->SavedPabId);
    returnToRunningParagraph(c, im);
    return;
  }
  writeParagraph(c, im);
  _CDPABDEFEXT* pab = NewImportDefinition(c, im);
  noItemOutsideList(im, pab);
  WriteImportDefinition(c, im, pab);
  setCurrentId(c, pab->pab.id);
  WriteRunningReference(c, im);
  // The text after a div starts in the plain default font.
  NoteStatus(im, AppendTextRecord("", 0, nullptr, im));
}

void endParagraphBlock(alterctx_info* c, htmlimport_info* im, htmlnode_info* n) {
  setCurrentId(c, im->SavedPabId);
  const htmlnode_info* next = n->Next;
  if (!next || named(next, "table") || breaksParagraph(next)) return;
  const htmlnode_info* shown = NextShownSibling(im, n);
  if (breaksParagraph(shown) || !shown) return;
  // Even the body's first block ends with a PARAGRAPH: what follows is a
  // paragraph of its own, not more of the block's text; after a table too.
  paragraphAfterBlock(c, im, n);
}

// What follows a block goes on in the running paragraph; in a
// right-to-left place, in a paragraph of the block around it, which runs
// right to left as CSS inherits the direction (the running one need not).
void paragraphAfterBlock(alterctx_info* c, htmlimport_info* im, htmlnode_info* n) {
  im->RightToLeft = n->Parent && rightToLeft(im, n->Parent) ? 1 : 0;
  if (im->RightToLeft && im->TableLevel == 0) newBlockParagraph(c, im, n->Parent);
  else returnToRunningParagraph(c, im);
}

// A PARAGRAPH, then the definition in force for what follows a block: the
// table level's own in a cell.
void returnToRunningParagraph(alterctx_info* c, htmlimport_info* im) {
  writeParagraph(c, im);
  const int level = im->TableLevel;
  if (level > 0 && level < kImportTableLevels) {
    const STATUS loaded = LoadDefaultPab(im->TablePabId[level], 0x1, c);
    _CDPABDEFEXT& tpl = c->currentPab;
    setCurrentId(c, tpl.pab.id);
    const bool extended = tpl.pab.length > kPabBaseLength;
    if ((loaded == NOERROR && extended && tpl.firstLineLeftMarginOffset >= kCellMargin) ||
        tpl.leftMarginOffset >= kCellMargin) {
      _CDPABDEFEXT* pab = NewImportDefinition(c, im);
      for (_CDPABDEFEXT* d : {&tpl, pab}) {
        if (d->firstLineLeftMarginOffset >= kCellMargin) d->firstLineLeftMarginOffset -= kCellMargin;
        if (d->leftMarginOffset >= kCellMargin) d->leftMarginOffset -= kCellMargin;
      }
      pab->pab.length = tpl.pab.length;
      WriteImportDefinition(c, im, pab);
      tpl.pab.id = pab->pab.id;
      im->TablePabId[level] = pab->pab.id;
      setCurrentId(c, pab->pab.id);
    }
  }
  WriteRunningReference(c, im);
  AppendEmptyText(c, im);
  im->TextSinceParagraph = 0;
}

// A blockquote ends with a paragraph shifted in by a quarter inch on each
// side.
void endBlockquote(alterctx_info* c, htmlimport_info* im) {
  _CDPABDEFEXT* pab = NewImportDefinition(c, im);
  noItemOutsideList(im, pab);
  ParseAndApplyParagraph(c, im, "ShiftLeftOffset='-0.25' ShiftRightOffset='0.25'", pab, false);
  writeParagraph(c, im);
  CellMarginFix(im, pab);
  startDefinedParagraph(c, im, pab);
}

}  // namespace

void EndBlock(alterctx_info* c, htmlimport_info* im, htmlnode_info* n) {
  const bool block = named(n, "div") || named(n, "center") || named(n, "p") || named(n, "blockquote");
  if (block && !IsQuotedReplyBlockquote(n) && !(named(n, "div") && IsPositionedLayer(n, im->CssRules, im->CssRules2)) &&
      (insideListItem(im, n) || afterTableInItem(c, im, n))) {
    // What follows stays in the item too (after a table there, the next
    // block brings its own paragraph at the item's text indent).
    lineAfterBlockInItem(c, im, n, !insideListItem(im, n));
    return;
  }
  if (named(n, "div")) {
    // A section's container: the div's end and what follows go behind the
    // section.
    EndSectionDiv(c, im, n);
    endDiv(c, im, n);
  } else if (named(n, "center")) {
    // What follows a centred block is a paragraph of its own, not centred.
    endDiv(c, im, n);
  } else if (named(n, "p")) {
    endParagraphBlock(c, im, n);
  } else if (named(n, "blockquote")) {
    if (IsQuotedReplyBlockquote(n)) EndQuotedReply(c, im, n);
    else endBlockquote(c, im);
  }
}

void StartCaption(alterctx_info* c, htmlimport_info* im, htmlnode_info* n) {
  im->RightToLeft = rightToLeft(im, n) ? 1 : 0;
  newBlockParagraph(c, im, n);
}

// The table (or what follows it) stands in the running paragraph again, as
// after a p.
void EndCaption(alterctx_info* c, htmlimport_info* im, htmlnode_info* n) { endParagraphBlock(c, im, n); }

void EndDefinitionItem(alterctx_info* c, htmlimport_info* im, htmlnode_info* n) {
  if (!named(n, "dd") || !n->FirstChild || im->DescriptionDepth == 0) return;
  --im->DescriptionDepth;
  // In a list item, what follows goes on in the item: on a line of its own.
  if (insideListItem(im, n)) {
    lineAfterBlockInItem(c, im, n);
    return;
  }
  // After a table in a list item what follows stays in that item: the next
  // term begins a line there, at the item's text indent.
  if (afterTableInItem(c, im, n)) {
    lineAfterBlockInItem(c, im, n, true);
    return;
  }
  // What follows the description is back at its term's margin.
  setCurrentId(c, im->SavedPabId);
  // In a right-to-left list it runs right to left, as the term before it.
  im->RightToLeft = rightToLeft(im, n) ? 1 : 0;
  if (im->RightToLeft) newBlockParagraph(c, im, n->Parent);
  else returnToRunningParagraph(c, im);
}

void StartHeading(alterctx_info* c, htmlimport_info* im, htmlnode_info* n) {
  const fontid_info font = currentFont(c);
  std::snprintf(im->HeadingFontSpec, sizeof im->HeadingFontSpec, "%dpt %s", font.pointSize,
                (font.attributes & 0x01) ? "" : "-BOLD");
  const headingfont_info& heading = kHeadingFonts[n->Element[1] - '1'];
  im->HeadingPointSize = heading.points;
  im->HeadingOwnParagraph = 0;
  if (im->TableLevel > 0 && firstChildOfCell(n) && headingInCell(c, im, n, heading.spec)) return;
  if (insideListItem(im, n)) {
    newLineInItem(c, im);
    applyFontSpec(c, im, heading.spec);
    return;
  }
  // A heading aligned by its attribute or its CSS, or in a right-to-left
  // page, shows as a browser shows it: a paragraph with a definition of its
  // own. Any other keeps the running definition: only its font changes.
  im->RightToLeft = rightToLeft(im, n) ? 1 : 0;
  if (im->ListDepth == 0 && (im->RightToLeft || alignedHeading(im, n))) {
    im->HeadingOwnParagraph = 1;
    newBlockParagraph(c, im, n);
    applyFontSpec(c, im, heading.spec);
  } else {
    writeParagraph(c, im);
    WriteRunningReference(c, im);
    applyFontSpec(c, im, heading.spec);
    AppendEmptyText(c, im);
    im->TextSinceParagraph = 0;
  }
  // In-page links land on the heading's id.
  NoteStatus(im, ImportIdAnchor(c, im, n));
}

void EndHeading(alterctx_info* c, htmlimport_info* im, htmlnode_info* n) {
  // In an item the heading's line ends in its own font, as a break right
  // after its run reads.
  const bool inItem = insideListItem(im, n);
  if (inItem) lineAfterBlockInItem(c, im, n);
  // The line a list ends before it, likewise.
  if (!inItem && (named(n->Next, "ul") || named(n->Next, "ol"))) AppendLineBreakInRun(c, im, nullptr);
  if (im->HeadingFontSpec[0]) applyFontSpec(c, im, im->HeadingFontSpec);
  im->HeadingFontSpec[0] = '\0';
  im->HeadingPointSize = 0;
  const bool own = im->HeadingOwnParagraph != 0;
  im->HeadingOwnParagraph = 0;
  if (inItem) return;
  // What follows a heading of its own definition is back in the running one.
  if (own) setCurrentId(c, im->SavedPabId);
  // (Empty anchors after it show nothing: they end its paragraph.)
  const htmlnode_info* next = NextShownSibling(im, n);
  if (!next) return;
  // (A pre makes its own paragraph, and a list's items theirs.)
  for (const char* block : {"div", "p", "blockquote", "table", "center", "pre", "ul", "ol"})
    if (named(next, block)) return;
  if (isHeading(next)) return;
  if (own) paragraphAfterBlock(c, im, n);
  else ImportParagraphBreak(c, im);
}

void ImportHorizontalRule(alterctx_info* c, htmlimport_info* im, htmlnode_info*) {
  // Every rule looks the same, whatever the element's attributes.
  const uint16_t words[8] = {SIG_CD_HRULE, 16, 13, 0, 100, 25, 0xFFFF, 0xFFFF};
  uint8_t record[16];
  std::memcpy(record, words, sizeof record);
  AppendEmptyText(c, im);
  NoteStatus(im, WriteRecord(record, SIG_CD_HRULE, sizeof record, &c->writer));
  AppendEmptyText(c, im);
}

void StartPre(alterctx_info* c, htmlimport_info* im, htmlnode_info* n) {
  im->InPre = 1;
  if (insideListItem(im, n)) newLineInItem(c, im);
  else ImportParagraphBreak(c, im);
}

// Text or an inline element right after the pre begins a line of its own,
// as a browser shows it; a block that follows makes its own paragraph.
void EndPre(alterctx_info* c, htmlimport_info* im, htmlnode_info* n) {
  im->InPre = 0;
  if (insideListItem(im, n)) {
    lineAfterBlockInItem(c, im, n);
    return;
  }
  for (const htmlnode_info* s = n->Next; s; s = s->Next) {
    if (isElement(s)) {
      if (!breaksParagraph(s) && !named(s, "br") && !named(s, "table")) ImportParagraphBreak(c, im);
      return;
    }
    if (s->Type == NodeText && !blankText(im->ParseLexer, s)) {
      ImportParagraphBreak(c, im);
      return;
    }
  }
}
