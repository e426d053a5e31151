// Lists: ul and ol become paragraphs whose definitions carry a list type
// and an indentation that grows with the nesting; li items refer to their
// list's definition, or to a variant when an item asks for another type.
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "builders/builder_common.h"
#include "core/option_strings.h"
#include "core/paragraph_text.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/signatures.h"
#include "core/alter_contract.h"
#include "htmlimport/block_strings.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/element_rules.h"
#include "htmlimport/font_stack.h"
#include "htmlimport/node_lookups.h"
#include "htmlimport/paragraph_ops.h"
#include "htmlimport/pending_records.h"
#include "htmlparse/dictionaries.h"
#include "htmlparse/parser_setup.h"

namespace {

constexpr size_t kStringSize = 512;
// The list strings' words kept with the climbs (the paragraph strings'
// are 1).
constexpr uint64_t kListWords = 2;
constexpr const char* kNoListType = "-NUMBERED_LIST -BULLET";

// The names asked are in lower case: a first byte that differs in every
// case rules the name out before the whole comparison.
bool named(const htmlnode_info* n, const char* name) {
  return n && n->Element && (n->Element[0] | 0x20) == (name[0] | 0x20) && strcasecmp(n->Element, name) == 0;
}
bool isList(const htmlnode_info* n) { return named(n, "ul") || named(n, "ol"); }

// list-style-type, else list-style, else the type attribute.
char* listStyleValue(htmlimport_info* im, htmlnode_info* e) {
  // Most lists and items have no style value at all: one test for both.
  if (!MayHaveStyleValues(e, im->CssRules, im->CssRules2)) return GetAttributeValue(e, "type");
  if (char* v = FindStyleValue(e, "list-style-type", im->CssRules, im->CssRules2)) {
    if (v[0]) return v;
    FreeParserBlock(v);
  }
  if (char* v = FindStyleValue(e, "list-style", im->CssRules, im->CssRules2)) {
    if (v[0]) return v;
    FreeParserBlock(v);
  }
  return GetAttributeValue(e, "type");
}

const char* typeByDepth(uint16_t depth) {
  switch (depth) {
    case 2: return "+CIRCLE_LIST";
    case 3: return "+SQUARE_LIST";
    default: return "+BULLET";
  }
}

// The list type of an ol, ul or li at a depth; null for an li without a
// style value of its own.
const char* listType(const htmlnode_info* e, const char* value, uint16_t depth) {
  if (value && value[0]) {
    static const struct {
      const char* word;
      const char* type;
    } kWords[] = {{"_a_checked", "+CHECKED_LIST"},       {"_a_unchecked", "+UNCHECKED_LIST"},
                  {"disc", "+BULLET"},                   {"circle", "+CIRCLE_LIST"},
                  {"square", "+SQUARE_LIST"},            {"decimal", "+NUMBERED_LIST"},
                  {"upper-roman", "+UPPER_ROMAN_LIST"},  {"lower-roman", "+LOWER_ROMAN_LIST"},
                  {"upper-latin", "+UPPER_ALPHA_LIST"},  {"upper-alpha", "+UPPER_ALPHA_LIST"},
                  {"lower-latin", "+LOWER_ALPHA_LIST"},  {"lower-alpha", "+LOWER_ALPHA_LIST"}};
    for (const auto& w : kWords)
      if (FindTextNoCase(value, w.word)) return w.type;
    // A list without markers: its items are plain lines at its indent.
    if (FindTextNoCase(value, "none")) return kNoListType;
    if (named(e, "ol") || (named(e, "li") && named(e->Parent, "ol"))) {
      if (std::strcmp(value, "a") == 0) return "+LOWER_ALPHA_LIST";
      if (std::strcmp(value, "A") == 0) return "+UPPER_ALPHA_LIST";
      if (std::strcmp(value, "i") == 0) return "+LOWER_ROMAN_LIST";
      if (std::strcmp(value, "I") == 0) return "+UPPER_ROMAN_LIST";
      return "+NUMBERED_LIST";
    }
    return typeByDepth(depth);
  }
  if (named(e, "ol")) return "+NUMBERED_LIST";
  if (named(e, "ul")) return typeByDepth(depth);
  return nullptr;
}

void append(char* out, const char* fragment) {
  const size_t used = std::strlen(out);
  if (used + std::strlen(fragment) < kStringSize) std::memcpy(out + used, fragment, std::strlen(fragment) + 1);
}

// The parts one after another, cut where the buffer ends, as a formatted
// print into it would be.
void joinInto(char* out, size_t size, std::initializer_list<const char*> parts) {
  size_t used = 0;
  for (const char* part : parts) {
    const size_t n = strnlen(part, size - 1 - used);
    std::memcpy(out + used, part, n);
    used += n;
  }
  out[used] = '\0';
}

bool isEmptyText(const pendrec_info* n) { return n && n->signature == SIG_CD_TEXT && n->length == 8; }

uint16_t pabFlags(const pendrec_info* n) { return n->length >= 64 && n->data() ? LoadWord(n->data() + 62) : 0; }
uint16_t pabId(const pendrec_info* n) { return n->length >= 6 && n->data() ? LoadWord(n->data() + 4) : 0; }
uint16_t currentId(const alterctx_info* c) { return LoadWord(c->currentPabRef + 2); }
void setCurrentId(alterctx_info* c, uint16_t id) { StoreWord(c->currentPabRef + 2, id); }

// A stored definition into the full form.
bool readPab(const pendrec_info* n, _CDPABDEFEXT* out) {
  return n && n->signature == SIG_CD_PABDEFINITION && n->data() && ReadPabRecord(n->data(), n->data() + n->length, out);
}

bool breaksParagraph(const htmlnode_info* n) { return n->Tag && (n->Tag->Model & BreaksParagraph); }

// Elements that open their paragraph under the id current before them.
bool takesRunningId(const htmlnode_info* n) {
  static constexpr const char* kNames[] = {"pre", "h1", "h2", "h3", "h4", "h5", "h6"};
  for (const char* name : kNames)
    if (named(n, name)) return true;
  return false;
}

bool hasOwnValue(htmlimport_info* im, htmlnode_info* n, const char* property) {
  if (!MayHaveStyleValues(n, im->CssRules, im->CssRules2)) return false;
  HeapText v(FindStyleValue(n, property, im->CssRules, im->CssRules2));
  return v.filled();
}

// A list that sets its own left margin or padding (the look-up only reads
// the node).
bool ownIndent(htmlimport_info* im, const htmlnode_info* n) {
  auto* e = const_cast<htmlnode_info*>(n);
  return hasOwnValue(im, e, "margin-left") || hasOwnValue(im, e, "padding-left");
}

bool showsNothing(const htmlimport_info* im, const htmlnode_info* n);

// Two lists that set the same left margin and padding of their own (or
// none): they stand at one indent.
bool sameOwnIndent(htmlimport_info* im, const htmlnode_info* a, const htmlnode_info* b) {
  for (const char* property : {"margin-left", "padding-left"}) {
    auto value = [&](const htmlnode_info* n) {
      auto* e = const_cast<htmlnode_info*>(n);
      if (!MayHaveStyleValues(e, im->CssRules, im->CssRules2)) return std::string();
      HeapText v(FindStyleValue(e, property, im->CssRules, im->CssRules2));
      return v.filled() ? std::string(v.text) : std::string();
    };
    if (value(a) != value(b)) return false;
  }
  return true;
}

// The list's last item shows more after a nested list of its own: that goes
// on in the item as a paragraph that is no item, and the export begins an
// ordered list of another definition after it as a list of its own (no
// paragraph need stand between them).
bool lastItemGoesOnAfterNestedList(const htmlimport_info* im, const htmlnode_info* e) {
  const htmlnode_info* li = e->LastChild;
  while (li && showsNothing(im, li)) li = li->Previous;
  if (!named(li, "li")) return false;
  const htmlnode_info* last = li->LastChild;
  while (last && showsNothing(im, last)) last = last->Previous;
  if (!last || isList(last)) return false;
  for (const htmlnode_info* n = last->Previous; n; n = n->Previous)
    if (isList(n)) return true;
  return false;
}

// A list right after this outermost one, or a block that opens with one,
// stands apart from it: a paragraph that is no item stands between the two
// (a browser leaves a line's room between them), or the next would go out
// as more items of this list, or nested in its last item (an ordered list
// there counted on from this one).
bool standsApart(htmlimport_info* im, const htmlnode_info* e) {
  if (!isList(e) || FindAncestor(e, "ol", "ul")) return false;
  // Blocks that end with the list end there too.
  const htmlnode_info* at = e;
  const htmlnode_info* next = NextShownSibling(im, at);
  while (!next && at->Parent && (named(at->Parent, "div") || named(at->Parent, "center"))) {
    at = at->Parent;
    next = NextShownSibling(im, at);
  }
  // Lists side by side at one indent go out apart already; an ordered one
  // would count on.
  if (isList(next)) {
    if (at == e && named(e, "ol") && named(next, "ol") && sameOwnIndent(im, e, next) &&
        lastItemGoesOnAfterNestedList(im, e))
      return false;
    return (named(e, "ol") && named(next, "ol")) || at != e || ownIndent(im, e) || ownIndent(im, next);
  }
  return (named(next, "div") || named(next, "p") || named(next, "center")) && OpensWithList(im, next);
}

// A nested list that a block of its item follows: the block goes on in
// the item, after the nested list (a table or list makes its own
// paragraphs).
bool itemGoesOn(const htmlimport_info* im, const htmlnode_info* e, const htmlnode_info* n) {
  if (n != e || !named(e->Parent, "li") || im->ListDepth < 2) return false;
  const htmlnode_info* next = e->Next;
  return next && next->Element && breaksParagraph(next) && !isList(next) && !named(next, "table") &&
         !named(next, "li");
}

bool isReturnCandidate(const pendrec_info* n) {
  return n->signature == SIG_CD_PABDEFINITION && n->length >= kPabBaseLength && (pabFlags(n) & PABFLAG_LIST_BITS) == 0;
}

// The earliest definition of the list that is no list, kept until one may
// have come before it.
pendrec_info* firstReturnCandidate(htmlimport_info* im) {
  pendinglookups_info& l = im->Lookups;
  if (l.FirstKnown && l.FirstStamp == l.StopChanges && (l.FirstCandidate || l.FirstLinks == l.CandidateLinks))
    return l.FirstCandidate;
  pendrec_info* found = nullptr;
  for (pendrec_info* first = FirstPendingRecord(im); first && !found; first = first->next()) {
    ++l.Visits;
    if (isReturnCandidate(first)) found = first;
  }
  l.FirstCandidate = found;
  l.FirstKnown = 1;
  l.FirstStamp = l.StopChanges;
  l.FirstLinks = l.CandidateLinks;
  return found;
}

// The return definition: the nearest definition that is no list, or, past
// a cell or layer, the earliest such definition of the list (looked for
// from the head, where it lies). The walk stops early on the record the
// last search began from while no stop has come or changed behind it.
pendrec_info* returnDefinition(htmlimport_info* im) {
  pendinglookups_info& l = im->Lookups;
  pendrec_info* from = InsertPointRecord(im);
  const bool kept = l.ReturnFrom && l.ReturnStamp == l.StopChanges;
  auto answer = [&](pendrec_info* found, bool pastCell) {
    l.ReturnFrom = from;
    l.ReturnAnswer = found;
    l.ReturnPastCell = pastCell ? 1 : 0;
    l.ReturnStamp = l.StopChanges;
    return pastCell ? firstReturnCandidate(im) : found;
  };
  for (pendrec_info* n = from; n; n = n->prev()) {
    ++l.Visits;
    if (kept && n == l.ReturnFrom) return answer(l.ReturnAnswer, l.ReturnPastCell != 0);
    if (n->signature == SIG_CD_TABLECELL || n->signature == SIG_CD_NESTEDTABLECELL || n->signature == SIG_CD_LAYER)
      return answer(nullptr, true);
    if (isReturnCandidate(n)) return answer(n, false);
  }
  return answer(nullptr, false);
}

void appendSpacing(htmlimport_info* im, htmlnode_info* e, char* out, const char* property, const char* doubleWord,
                   const char* halfWord, const char* name, float doubleAbove, float halfAbove) {
  HeapText v(InheritedStyleValue(ImportBlockStyle(im), e, property));
  if (!v.filled()) return;
  char fragment[64];
  const char* value = nullptr;
  if (std::strcmp(v.text, doubleWord) == 0) {
    value = "DOUBLE";
  } else if (std::strcmp(v.text, halfWord) == 0) {
    value = "'1.5'";
  } else {
    const float inches = CSSLengthToInches(im->Units, v.text, 0);
    if (inches > doubleAbove) value = "DOUBLE";
    else if (inches > halfAbove) value = "'1.5'";
  }
  if (!value) return;
  joinInto(fragment, sizeof fragment, {" ", name, "=", value});
  append(out, fragment);
}

// A whole number of quarters as "%f" writes it, without the formatted
// print (each list start writes four of them); other values go through it.
void formatQuarters(char* out, size_t size, double v) {
  const double quarters = v * 4;
  if (!(v >= 0 && v < 1e15) || std::signbit(v) ||
      quarters != static_cast<double>(static_cast<long long>(quarters))) {
    std::snprintf(out, size, "%f", v);
    return;
  }
  const auto q = static_cast<long long>(quarters);
  static const char* const kFractions[4] = {".000000", ".250000", ".500000", ".750000"};
  char digits[24];
  size_t n = 0;
  for (long long whole = q / 4; n == 0 || whole > 0; whole /= 10) digits[n++] = static_cast<char>('0' + whole % 10);
  char text[40];
  size_t at = 0;
  while (n > 0) text[at++] = digits[--n];
  std::memcpy(text + at, kFractions[q % 4], 8);
  joinInto(out, size, {text});
}

// The room of the list and of the lists around it (up to a cell) that set
// no left padding of their own: a browser indents each such level by its
// default padding, which the margins summed from the style sheets do not
// hold, also where the list sets a left margin (that margin adds to it).
// The lists' own quarter-inch steps, as without any margin.
double defaultListRoom(htmlimport_info* im, htmlnode_info* e) {
  int levels = 0;
  for (htmlnode_info* n = e; n; n = n->Parent) {
    if (named(n, "td") || named(n, "th")) break;
    if (isList(n) && !hasOwnValue(im, n, "padding-left")) ++levels;
  }
  return levels > 0 ? levels * 0.25 + 0.25 : 0;
}

// Spacing and indentation of a list start. False when the indentation
// came from margins summed over the list's ancestors.
bool appendListLayout(htmlimport_info* im, htmlnode_info* e, char* out) {
  appendSpacing(im, e, out, "margin-bottom", "1em", "0.5em", "Below", 0.1f, 0);
  appendSpacing(im, e, out, "margin-top", "1em", "0.5em", "Above", 0.1f, 0);
  appendSpacing(im, e, out, "line-height", "2em", "1.5em", "InterLine", 0.25f, 0);

  const bool inTable = im->TableLevel > 0;
  char fragment[256];
  const blockstyle_info style = ImportBlockStyle(im);
  // A left margin is no inherited property: a page margin set on the body
  // or a block around the list moves the list with it, but each nested
  // list still stands further in.
  HeapText margin(InheritedStyleValue(style, e, "margin-left"));
  bool climbed = true;
  if (margin.filled() && std::strchr(margin.text, '%') && hasOwnValue(im, e, "margin-left")) {
    HeapText padding(InheritedStyleValue(style, e, "padding-left"));
    const double p = padding.filled() && std::strchr(padding.text, '%') ? CssLeadingDecimal(padding.text) : 0.25;
    const double v = CssLeadingDecimal(margin.text) + p;
    std::snprintf(fragment, sizeof fragment, " LeftMarginPercent='%3.0f%%' FirstLineLeftMarginPercent='%3.0f%%'", v,
                  v);
  } else if (margin.filled()) {
    climbed = false;
    const double m = static_cast<double>(SumInheritedMargins(style, e, "margin-left", 2, true)) +
                     SumInheritedMargins(style, e, "padding-left", 2, true) + defaultListRoom(im, e);
    const double offset = inTable ? m : m + 1;
    std::snprintf(fragment, sizeof fragment,
                  " LeftMargin='%3.2fin' LeftMarginFirst='%3.2fin' LeftMarginOffset='%3.2fin' "
                  "FirstLineLeftMarginOffset='%3.2fin'",
                  m + 1, m + 1, offset, offset);
  } else {
    const double n = CountAncestors(e, "ol", "ul") + 1;
    const double left = n * 0.25 + 1.25;
    const double offset = inTable ? n * 0.25 + 0.25 : left;
    char leftText[40], offsetText[40];
    formatQuarters(leftText, sizeof leftText, left);
    formatQuarters(offsetText, sizeof offsetText, offset);
    joinInto(fragment, sizeof fragment,
             {" LeftMargin='", leftText, "' LeftMarginFirst='", leftText, "' LeftMarginOffset='", offsetText,
              "' FirstLineLeftMarginOffset='", offsetText, "'"});
  }
  append(out, fragment);
  return climbed;
}

// The paragraph string of a list start: its type and layout. That of a
// list without attributes is kept by what it reads besides the climbs:
// its kind, the type its depth gives, the lists around it and whether it
// stands in a table.
void listString(htmlimport_info* im, htmlnode_info* e, uint16_t depth, char* string) {
  string[0] = '\0';
  const blockstyle_info style = ImportBlockStyle(im);
  const uint64_t words = kListWords | uint64_t{named(e, "ol")} << 8 | uint64_t{named(e, "ul")} << 9 |
                         uint64_t{depth == 2 ? 2u : depth == 3 ? 3u : 0u} << 10 | uint64_t{im->TableLevel > 0} << 12 |
                         uint64_t{CountAncestors(e, "ol", "ul")} << 16;
  // The type attribute is read: kept without any attribute.
  const bool keyed = !e->Attributes;
  if (keyed && RecallNodeString(style, e, words, string, kStringSize)) return;
  {
    HeapText value(listStyleValue(im, e));
    append(string, listType(e, value.text, depth));
  }
  if (appendListLayout(im, e, string) && keyed) KeepNodeString(style, e, words, string, kStringSize);
}

void writeParagraph(alterctx_info* c, htmlimport_info* im) {
  NoteStatus(im, WriteRecord(c->paragraphRecord, SIG_CD_PARAGRAPH, 2, &c->writer));
}

pendrec_info* listNode(const htmlimport_info* im, uint16_t depth) {
  return depth < kImportListDepth ? im->ListPabNode[depth] : nullptr;
}

// A table cell's own paragraph that a list takes over: an empty text at
// the insert point after the cell's reference and full definition.
pendrec_info* cellDefinition(const htmlimport_info* im) {
  pendrec_info* text = InsertPointRecord(im);
  if (!isEmptyText(text)) return nullptr;
  pendrec_info* reference = text->prev();
  if (!reference || reference->signature != SIG_CD_PABREFERENCE) return nullptr;
  pendrec_info* definition = reference->prev();
  if (!definition || definition->signature != SIG_CD_PABDEFINITION || definition->length < kPabFullLength)
    return nullptr;
  return definition;
}

// A table ends just before the insert point (empty texts aside): no line
// is open there for a list to end.
bool followsTable(const htmlimport_info* im) {
  const pendrec_info* n = InsertPointRecord(im);
  while (isEmptyText(n)) n = n->prev();
  return n && (n->signature == SIG_CD_TABLEEND || n->signature == SIG_CD_NESTEDTABLEEND);
}

bool showsNothing(const htmlimport_info* im, const htmlnode_info* n) {
  return n->Type == NodeComment || IsBlankText(im, n) || IsEmptyAnchor(im, n);
}

// The line of the item before li is still open: li follows an item whose
// last content is no list or table (which end its line).
bool itemLineOpen(const htmlimport_info* im, const htmlnode_info* li) {
  const htmlnode_info* before = li->Previous;
  while (before && showsNothing(im, before)) before = before->Previous;
  if (!named(before, "li") || im->TextSinceParagraph == 0) return false;
  const htmlnode_info* last = before->LastChild;
  while (last && showsNothing(im, last)) last = last->Previous;
  return last && !isList(last) && !named(last, "table");
}

// An item without a marker in a list with markers. A browser shows it at
// its siblings' indent and counts it. A stored item always shows its
// marker, and a paragraph that is no item between two items ends the list
// there (the next item counts from 1 again): so the item goes on as a line
// of the item before it, at that item's indent, and the count goes on after
// it (one less than a browser counts, as it takes no number). Where no
// item's line is open (a first item, one after a nested list), it is a
// paragraph of its own at the list's indent.
void importItemWithoutMarker(alterctx_info* c, htmlimport_info* im, htmlnode_info* li, const _CDPABDEFEXT& listPab) {
  const htmlnode_info* first = li->FirstChild;
  while (first && showsNothing(im, first)) first = first->Next;
  if (isList(first)) return;  // the nested list's items make its lines
  if (itemLineOpen(im, li)) {
    if (!EndsWithLineBreak(im)) AppendLineBreakInRun(c, im, nullptr);
    ResetRunFont(c, im, li);
    return;
  }
  RaiseToInputPabIds(c, im);
  c->currentPab = listPab;
  c->currentPab.pab.id = ++c->highestPabId;
  c->currentPab.pab.flags &= static_cast<uint16_t>(~PABFLAG_LIST_BITS);
  c->currentPab.pab.flags2 &= static_cast<uint16_t>(~PABFLAG2_LIST_BITS);
  if (pendrec_info* at = InsertPointRecord(im); !at || at->signature != SIG_CD_PARAGRAPH) writeParagraph(c, im);
  WriteImportDefinition(c, im, &c->currentPab);
  setCurrentId(c, c->currentPab.pab.id);
  WriteRunningReference(c, im);
  ResetRunFont(c, im, li);
  AppendEmptyText(c, im);
  im->TextSinceParagraph = 0;
}

}  // namespace

void StartList(alterctx_info* c, htmlimport_info* im, htmlnode_info* e) {
  if (!c->writer.item) return;
  if (im->ListDepth == 0) {
    im->ListPabNode[0] = returnDefinition(im);
    im->ListCellPabKept = 0;
  }
  if (im->ListDepth < 0xFFFF) ++im->ListDepth;
  const uint16_t depth = im->ListDepth;

  char* string = im->Session->ValueSlot1;
  listString(im, e, depth, string);
  // A list runs in its own direction (right to left in a right-to-left
  // page), not in that of the paragraph before it.
  append(string, BlockRightToLeft(im, e) ? " +RTL" : " -RTL");

  if (im->TableLevel > 0) {
    if (pendrec_info* cell = cellDefinition(im)) {
      _CDPABDEFEXT pab{};
      if (readPab(cell, &pab)) {
        // The list's end returns to the cell's definition as it is now.
        if (depth == 1 && im->ListPabNode[0] == cell) {
          im->ListCellPab = pab;
          im->ListCellPabKept = 1;
        }
        RaiseToInputPabIds(c, im);
        pab.pab.id = ++c->highestPabId;
        ParseAndApplyParagraph(c, im, string, &pab, true, false);
        std::memcpy(cell->data(), &pab, cell->length < kPabFullLength ? cell->length : kPabFullLength);
        NoteReturnStopChanged(im);
        // The cell's reference follows its definition under the new id.
        StoreWord(cell->next()->data() + 2, pab.pab.id);
        im->ListPabMerged = 1;
        if (depth < kImportListDepth) im->ListPabNode[depth] = cell;
        c->currentPab = pab;
        std::memcpy(string, &pab, sizeof pab);
        std::memcpy(c->currentPabRef, cell->next()->data(), 4);
        im->PendingInsert = cell;
        setCurrentId(c, pab.pab.id);
        return;
      }
    }
  }

  _CDPABDEFEXT* pab = NewImportDefinition(c, im);
  ParseAndApplyParagraph(c, im, string, pab, true);
  CellMarginFix(im, pab);
  // A list that opens the body has no line before it to end.
  const bool opensBody = !e->Previous && named(e->Parent, "body") && !FirstPendingRecord(im);
  // A line that ended with a line break already (a br before the list, as
  // the export writes one) needs none more: each would add an empty line.
  // Nor does a paragraph that holds nothing yet (a list that opens a block).
  if (!named(e->Parent, "td") && !named(e->Parent, "th") && !named(e->Parent, "li") && !opensBody &&
      im->TextSinceParagraph != 0 && !EndsWithLineBreak(im) && !followsTable(im))
    AppendLineBreakInRun(c, im, nullptr);
  WriteImportDefinition(c, im, pab);
  if (depth < kImportListDepth) im->ListPabNode[depth] = im->PendingLast;
  if (pendrec_info* at = InsertPointRecord(im); at && at->next() && at->next()->signature == SIG_CD_PABREFERENCE &&
                                           at->next()->length >= 4)
    StoreWord(at->next()->data() + 2, pab->pab.id);
  c->currentPab = *pab;
  setCurrentId(c, pab->pab.id);
  im->TextSinceParagraph = 0;
}

void ImportListItem(alterctx_info* c, htmlimport_info* im, htmlnode_info* li) {
  if (!c->writer.item) return;
  char string[kStringSize] = "";
  if (im->ListPabMerged) {
    im->ListPabMerged = 0;
  } else {
    HeapText value(listStyleValue(im, li));
    const char* type = value.filled() ? listType(li, value.text, im->ListDepth) : nullptr;
    _CDPABDEFEXT listPab{};
    if (type == kNoListType && readPab(listNode(im, im->ListDepth), &listPab) &&
        (listPab.pab.flags & PABFLAG_LIST_BITS)) {
      importItemWithoutMarker(c, im, li, listPab);
      return;
    }
    if (value.filled()) {
      append(string, type);
    } else if (!li->FirstChild || !isList(li->FirstChild)) {
      // The common item: a paragraph under the list's own definition, also
      // after a nested list whose end made another one current.
      _CDPABDEFEXT listPab{};
      if (readPab(listNode(im, im->ListDepth), &listPab)) {
        c->currentPab = listPab;
        setCurrentId(c, listPab.pab.id);
      }
      writeParagraph(c, im);
      WriteRunningReference(c, im);
      // An item left empty (its lone break went) still shows its marker
      // on a line of its own: that line is an empty text, which goes out as
      // a break. Without it the item went out as a bare tag, which the
      // parse drops as an empty element.
      if (!li->FirstChild) {
        ResetRunFont(c, im, li);
        AppendEmptyText(c, im);
      }
      im->TextSinceParagraph = 0;
      c->writer.item->Modified = 1;
      return;
    }
  }

  // A refused string leaves an empty filter: the item keeps its list's type.
  if (!ParseImportParagraph(c, im, string, true)) ParseImportParagraph(c, im, "", true);
  const _CDPABDEFEXT& filter = c->paragraphChange[0];
  auto matches = [&](const _CDPABDEFEXT& pab) {
    return PabMatchesFilter(pab, filter, c->paragraphInclude[0], c->paragraphExclude[0], c->paragraphChangeMask[0]) !=
           0;
  };
  pendrec_info* at = InsertPointRecord(im);
  _CDPABDEFEXT pab{};
  bool continueCell = false;
  if (at && at->signature == SIG_CD_PABDEFINITION && pabId(at) == currentId(c) && readPab(at, &pab)) {
    c->currentPab = pab;
    // The definition's own reference opens the item's paragraph.
    continueCell = at->next() && at->next()->signature == SIG_CD_PABREFERENCE;
  }
  _CDPABDEFEXT listPab{};
  pendrec_info* listDefinition = listNode(im, im->ListDepth);
  const bool haveList = readPab(listDefinition, &listPab);
  // A definition serves this list's items only with the list's own
  // indentation: after a nested list the current one is the nested
  // list's, which would pull the item in by a level.
  auto indentedAsList = [&](const _CDPABDEFEXT& pab) {
    return pab.pab.leftMargin == listPab.pab.leftMargin && pab.leftMarginOffset == listPab.leftMarginOffset &&
           pab.firstLineLeftMarginOffset == listPab.firstLineLeftMarginOffset;
  };
  if (continueCell) {
  } else if (matches(c->currentPab) && (!haveList || indentedAsList(c->currentPab))) {
    setCurrentId(c, c->currentPab.pab.id);
  } else if (haveList && listPab.pab.id != c->currentPab.pab.id && matches(listPab)) {
    c->currentPab = listPab;
    setCurrentId(c, listPab.pab.id);
  } else {
    bool reused = false;
    if (haveList) {
      // The nearest such definition back to the list's own; the search
      // stops on the record the last one for this type began from while
      // no definition has come or changed behind it.
      pendinglookups_info& l = im->Lookups;
      pendinglookups_info::reuse_info* kept = ReuseSlot(im, listDefinition, string);
      const bool valid = kept && kept->From && kept->Stamp == l.DefinitionChanges;
      pendrec_info* found = nullptr;
      for (pendrec_info* n = at; n && n != listDefinition->prev(); n = n->prev()) {
        ++l.Visits;
        if (valid && n == kept->From) {
          found = kept->Answer;
          break;
        }
        _CDPABDEFEXT candidate{};
        if (!readPab(n, &candidate) || !matches(candidate) || !indentedAsList(candidate)) continue;
        found = n;
        break;
      }
      if (kept) {
        kept->From = at;
        kept->Answer = found;
        kept->Stamp = l.DefinitionChanges;
      }
      _CDPABDEFEXT candidate{};
      if (found && readPab(found, &candidate)) {
        c->currentPab = candidate;
        setCurrentId(c, candidate.pab.id);
        reused = true;
      }
    }
    if (!reused) {
      // A variant of the list's own definition: the current one may be a
      // nested list's.
      if (haveList) c->currentPab = listPab;
      RaiseToInputPabIds(c, im);
      ApplyParagraphChanges(&c->currentPab, &c->paragraphChange[0], &c->paragraphChanges, c->paragraphInclude[0],
                            c->paragraphExclude[0], c->paragraphShifts, &c->paragraphChangeMask[0], true, false);
      c->currentPab.pab.id = ++c->highestPabId;
      WriteImportDefinition(c, im, &c->currentPab);
      setCurrentId(c, c->currentPab.pab.id);
    }
  }

  at = InsertPointRecord(im);
  if (at && at->signature == SIG_CD_PABDEFINITION && pabId(at) == currentId(c) && at->next() &&
      at->next()->signature == SIG_CD_PABREFERENCE) {
    im->PendingInsert = at->next();
    pendrec_info* text = at->next()->next();
    if (text && (text->signature == SIG_CD_TEXT || text->signature == SIG_CD_BIDI_TEXT)) {
      im->PendingInsert = text;
      // The cell's empty line, which the item now begins with, takes the
      // item's face as an item's own empty line does.
      ResetRunFont(c, im, li);
      const uint8_t* font = CurrentImportFont(c);
      if (font && text->length == 8 && text->data()) std::memcpy(text->data() + 4, font, 4);
    }
    return;
  }
  if (!at || at->signature != SIG_CD_PARAGRAPH) writeParagraph(c, im);
  WriteRunningReference(c, im);
  ResetRunFont(c, im, li);
  AppendEmptyText(c, im);
  im->TextSinceParagraph = 0;
  im->ListPabMerged = 0;
}

void EndList(alterctx_info* c, htmlimport_info* im, htmlnode_info* e) {
  if (!c->writer.item) return;
  htmlnode_info* n = e;
  while ((named(n, "li") || isList(n)) && !n->Next && n->Parent) n = n->Parent;

  const bool apart = standsApart(im, e);
  _CDPABDEFEXT back{};
  const bool cellKept = im->ListDepth < 2 && im->ListCellPabKept;
  if (cellKept) {
    // The cell's own definition now is the list's: the one it was goes in
    // again under a new id, with the first paragraph that names it.
    back = im->ListCellPab;
    im->ListCellPabKept = 0;
    RaiseToInputPabIds(c, im);
    back.pab.id = ++c->highestPabId;
    im->UnwrittenPabId = back.pab.id;
  }
  if (cellKept || (im->ListDepth < 2 && readPab(im->ListPabNode[0], &back))) {
    c->currentPab = back;
    setCurrentId(c, back.pab.id);
    if ((e->Next && !breaksParagraph(e->Next)) || apart) {
      writeParagraph(c, im);
      WriteRunningReference(c, im);
      AppendEmptyText(c, im);
      im->TextSinceParagraph = 0;
    }
    im->ListPabMerged = 0;
  } else if (apart || (n->Next && !named(n->Next, "li") &&
                       (!breaksParagraph(n->Next) || takesRunningId(n->Next) || itemGoesOn(im, e, n)) &&
                       (n == e || !isList(n)))) {
    // (A following item writes its own paragraph: a closing one before it
    // would only show as an empty line. An enclosing list that ends with
    // this one ends the line there itself.)
    char string[kStringSize] = "";
    char fragment[160];
    _CDPABDEFEXT outer{};
    htmlnode_info* enclosing = FindAncestor(e, "ol", "ul");
    const bool inItem = itemGoesOn(im, e, n);
    if (enclosing && readPab(listNode(im, im->ListDepth - 1), &outer)) {
      // What follows the nested list in its item goes on at the item's
      // indent, as a browser shows it, with no marker of its own.
      RaiseToInputPabIds(c, im);
      c->currentPab = outer;
      c->currentPab.pab.id = ++c->highestPabId;
      c->currentPab.pab.flags &= static_cast<uint16_t>(~PABFLAG_LIST_BITS);
      c->currentPab.pab.flags2 &= static_cast<uint16_t>(~PABFLAG2_LIST_BITS);
    } else {
      if (enclosing) {
        HeapText value(listStyleValue(im, enclosing));
        append(string, listType(enclosing, value.text, im->ListDepth));
        std::snprintf(fragment, sizeof fragment, " LeftMarginOffset='%f'",
                      CountAncestors(enclosing, "ol", "ul") * 0.25 + 1.25);
      } else {
        append(string, "-NUMBERED_LIST -BULLET");
        std::snprintf(fragment, sizeof fragment,
                      " LeftMargin='%f'  FirstLineLeftMargin='%f' LeftMarginOffset='%f' FirstLeftMarginOffset='%f'",
                      1.0, 1.0, 1.0, 1.0);
      }
      append(string, fragment);
      RaiseToInputPabIds(c, im);
      c->currentPab.pab.id = ++c->highestPabId;
      ParseAndApplyParagraph(c, im, string, &c->currentPab, true);
    }
    // A heading or pre writes its own paragraph, under the id current
    // here: the list's type ends before it. Inside the item, the item's
    // paragraph holds it.
    const bool ownParagraph = !inItem && !apart && takesRunningId(n->Next);
    const bool block = !inItem && !apart && (named(n->Next, "div") || named(n->Next, "table") || ownParagraph);
    // The table's closing paragraph, which holds what follows it, names the
    // id current here: at the body's level the running one, not the list's.
    if (named(n->Next, "table") && named(n->Parent, "body")) setCurrentId(c, im->SavedPabId);
    if (!block) writeParagraph(c, im);
    CellMarginFix(im, &c->currentPab);
    if (!block) {
      c->currentPab.pab.flags &= 0xF801;
      c->currentPab.pab.flags2 &= 0xC7FD;
      std::memcpy(im->Session->ValueSlot1, &c->currentPab, sizeof c->currentPab);
      WriteImportDefinition(c, im, &c->currentPab);
      setCurrentId(c, c->currentPab.pab.id);
      WriteRunningReference(c, im);
      AppendEmptyText(c, im);
      im->TextSinceParagraph = 0;
      im->ListPabMerged = 0;
    } else if (ownParagraph) {
      c->currentPab.pab.flags &= 0xF801;
      c->currentPab.pab.flags2 &= 0xC7FD;
      WriteImportDefinition(c, im, &c->currentPab);
      setCurrentId(c, c->currentPab.pab.id);
    }
  }
  if (im->ListDepth > 0) --im->ListDepth;
}
