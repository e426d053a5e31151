// The tree walker. The walk is iterative: parent links lead back up, so
// received HTML of any depth cannot exhaust the stack. The order of start
// actions, children and after-children actions is that of a recursive
// walk.
#include "htmlimport/tree_walker.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "builders/builder_common.h"
#include "core/colors.h"
#include "core/conversion_settings.h"
#include "core/rt_item.h"
#include "core/signatures.h"
#include "core/alter_contract.h"
#include "core/rt_chunk.h"
#include "host/host_ids.h"
#include "host/host_ini.h"
#include "host/host_log.h"
#include "host/host_store.h"
#include "htmlimport/element_rules.h"
#include "htmlimport/block_strings.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/editor_backend.h"
#include "htmlimport/font_stack.h"
#include "htmlimport/node_lookups.h"
#include "htmlimport/paragraph_ops.h"
#include "htmlimport/pending_records.h"
#include "htmlimport/style_sheet_parser.h"
#include "htmlparse/dictionaries.h"
#include "htmlparse/html_lexer.h"
#include "htmlparse/html_nodes.h"
#include "htmlparse/parser_setup.h"
#include "htmlparse/style_cleanup.h"
#include "htmlparse/tree_links.h"

namespace {

// The elements the walk acts on, in the order the start step tests them.
enum class Kind : uint8_t {
  Br, Font, Style, A, Link, Head, Body, Script, Block, Span, Heading, Img,
  Hr, Table, Tr, Cell, List, Li, Pre, Dl, DefinitionItem, Caption, Other
};

// The rest of a name against a lower-case tail, ASCII letters without case.
inline bool restIs(const char* rest, const char* tail) {
  for (; *tail; ++rest, ++tail) {
    unsigned char ch = static_cast<unsigned char>(*rest);
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<unsigned char>(ch + ('a' - 'A'));
    if (ch != static_cast<unsigned char>(*tail)) return false;
  }
  return *rest == '\0';
}

// An element the line runs through: inline, and able to hold text.
bool inlineContainer(const htmlnode_info* n) {
  return n && (n->Type == NodeStart || n->Type == NodeEmpty) && n->Tag && (n->Tag->Model & ModelInline) &&
         !(n->Tag->Model & (ModelEmpty | ModelImage));
}

// The text a reader sees right before (or after) a node on its line: the
// nearest non-empty text node, reached through inline elements only. The
// search is bounded, so deep markup does not make it costly.
const htmlnode_info* lineNeighbour(const htmlnode_info* n, bool before) {
  const htmlnode_info* at = n;
  for (int steps = 0; at && steps < 64; ++steps) {
    const htmlnode_info* side = before ? at->Previous : at->Next;
    if (!side) {
      at = at->Parent;
      if (!inlineContainer(at)) return nullptr;
      continue;
    }
    at = side;
    for (; steps < 64; ++steps) {
      if (at->Type == NodeText) {
        if (at->TextEnd > at->TextStart) return at;
        break;
      }
      if (at->Type == NodeComment) break;
      if (!inlineContainer(at)) return nullptr;
      const htmlnode_info* child = before ? at->LastChild : at->FirstChild;
      if (!child) break;
      at = child;
    }
  }
  return nullptr;
}

// True when the neighbouring text, on the side that touches the picture,
// is not already a blank (a no-break space counts as one).
bool touchesText(const htmllexer_info* lexer, const htmlnode_info* text, bool before) {
  if (!text || text->TextEnd > lexer->BufferLength) return false;
  const auto ch = static_cast<unsigned char>(lexer->Buffer[before ? text->TextEnd - 1 : text->TextStart]);
  if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == 0xA0) return false;
  return !(!before && ch == 0xC2 && text->TextEnd - text->TextStart > 1 &&
           static_cast<unsigned char>(lexer->Buffer[text->TextStart + 1]) == 0xA0);
}

// A picture that cannot be imported costs only itself: its alt text takes
// its place as a text node after it, and the log names it. As a browser
// shows the alt text in a box of its own, a blank parts it from text (or
// another alt text) that touches it. Running out of memory still fails the
// import.
void ImportPictureOrAlt(alterctx_info* c, htmlimport_info* im, htmlnode_info* n, int depth) {
  const STATUS status = ImportImage(c, im, n, depth);
  if (status == NOERROR || status == STS_OUT_OF_MEMORY) {
    NoteStatus(im, status);
    return;
  }
  const htmlattr_info* src = FindAttribute(n, "src");
  HostLogText("HTML import: picture '%s' not imported, its alt text stands in", status,
              src && src->Value ? src->Value : "");
  const htmlattr_info* alt = FindAttribute(n, "alt");
  htmllexer_info* lexer = im->ParseLexer;
  if (!alt || !alt->Value || !*alt->Value || !lexer) return;
  const bool blankBefore = touchesText(lexer, lineNeighbour(n, true), true);
  const bool blankAfter = touchesText(lexer, lineNeighbour(n, false), false);
  const uint32_t start = lexer->BufferLength;
  const std::string shown = std::string(blankBefore ? " " : "") + alt->Value + (blankAfter ? " " : "");
  for (const char ch : shown)
    if (!AppendLexerByte(lexer, static_cast<unsigned char>(ch))) return NoteStatus(im, STS_OUT_OF_MEMORY);
  htmlnode_info* text = NewSpanNode(lexer, NodeText, start, lexer->BufferLength);
  if (!text) return NoteStatus(im, STS_OUT_OF_MEMORY);
  LinkAfterNode(n, text);
}

// The kind of an element name, compared without case: one switch on the
// first letter, then the few names that start with it.
Kind kindOf(const char* e) {
  if (!e || !e[0]) return Kind::Other;
  const char* rest = e + 1;
  const auto is = [rest](const char* tail) { return restIs(rest, tail); };
  switch (static_cast<unsigned char>(e[0]) | 0x20) {
    case 'a':
      return is("") ? Kind::A : Kind::Other;
    case 'b':
      if (is("r")) return Kind::Br;
      if (is("ody")) return Kind::Body;
      return is("lockquote") ? Kind::Block : Kind::Other;
    case 'c':
      if (is("aption")) return Kind::Caption;
      return is("enter") ? Kind::Block : Kind::Other;
    case 'd':
      if (is("iv")) return Kind::Block;
      if (is("l")) return Kind::Dl;
      return is("t") || is("d") ? Kind::DefinitionItem : Kind::Other;
    case 'f':
      return is("ont") ? Kind::Font : Kind::Other;
    case 'h':
      if (rest[0] >= '1' && rest[0] <= '6' && rest[1] == '\0') return Kind::Heading;
      if (is("ead")) return Kind::Head;
      return is("r") ? Kind::Hr : Kind::Other;
    case 'i':
      return is("mg") ? Kind::Img : Kind::Other;
    case 'l':
      if (is("ink")) return Kind::Link;
      return is("i") ? Kind::Li : Kind::Other;
    case 'o':
      if (is("l")) return Kind::List;
      // A select's options read apart: each begins a line, as a term does.
      return is("ption") ? Kind::DefinitionItem : Kind::Other;
    case 'p':
      if (is("")) return Kind::Block;
      return is("re") ? Kind::Pre : Kind::Other;
    case 's':
      if (is("tyle")) return Kind::Style;
      if (is("cript")) return Kind::Script;
      return is("pan") ? Kind::Span : Kind::Other;
    case 't':
      if (is("able")) return Kind::Table;
      if (is("r")) return Kind::Tr;
      return is("d") || is("h") ? Kind::Cell : Kind::Other;
    case 'u':
      return is("l") ? Kind::List : Kind::Other;
    default:
      return Kind::Other;
  }
}

void trace(const htmlimport_info* im, const char* format, const char* text) {
  if (im->DebugLevel > 2) HostLogText(format, 0, text);
}

void traceLevel(const htmlimport_info* im, const char* format, int level) {
  if (im->DebugLevel > 2) HostLogText(format, 0, level);
}

void parseSheet(htmlimport_info* im, const char* text, size_t length) {
  NoteStatus(im, ParseCSSSheet(&im->CssRules, im->Session->ProductName, text, length));
}

// A style element is a style sheet unless its type names something other
// than CSS; an absent type means CSS.
bool isStyleSheet(const htmlnode_info* n) {
  const htmlattr_info* type = FindAttribute(n, "type");
  return !type || !type->Value || type->Value[0] == '\0' || strcasecmp(type->Value, "text/css") == 0;
}

void bodyStart(alterctx_info* c, htmlimport_info* im, htmlnode_info* n) {
  if (!FindAttribute(n, "class")) {
    char* slot = im->Session->ValueSlot2;
    std::snprintf(slot, kValueSlotSize, "RTF%s", c->itemName ? c->itemName : "");
    AppendClassName(n, slot);
  }
  char* bgcolor = GetAttributeValue(n, "bgcolor");
  if (!bgcolor) return;
  uint16_t index = 0;
  uint32_t rgb = 0;
  if (bgcolor[0] != '\0' && strcasecmp(bgcolor, "transparent") != 0 && ParseColor(bgcolor, &index, &rgb) == NOERROR &&
      c->writer.item) {
    const uint8_t record[8] = {static_cast<uint8_t>(SIG_CD_COLOR), 8, 1, 0, static_cast<uint8_t>(rgb),
                               static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb >> 16), 0};
    uint32_t length = sizeof record;
    const void* stored = c->writer.item->ConvertToCanonicalData(record, SIG_CD_COLOR, &length);
    if (!stored || length > sizeof im->PaperColorBytes) {
      NoteStatus(im, STS_GENERIC_FAILURE);
    } else {
      std::memcpy(im->PaperColorBytes, stored, length);
      im->PaperColorData = im->PaperColorBytes;
      im->PaperColorLength = length;
      im->PaperColorNumber = index;
      NoteStatus(im, HostItemAppend(c->noteHandle, ITEM_SUMMARY, "$PaperColorEx", 13, TYPE_COMPOSITE,
                                    im->PaperColorBytes, length));
      NoteStatus(im, HostItemSetNumber(c->noteHandle, "$PaperColor", &im->PaperColorNumber));
    }
  }
  FreeParserBlock(bgcolor);
}

// Blanks and no-break spaces only (the buffer's text is UTF-8 unless the
// parse read its input raw).
bool onlyBlanks(const htmlimport_info* im, const htmlnode_info* n) {
  if (!im->ParseLexer || !im->ParseLexer->Input || im->ParseLexer->Input->Encoding == EncodingRaw) return false;
  const std::string_view text = LexerNodeText(im->ParseLexer, const_cast<htmlnode_info*>(n));
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') continue;
    if (ch == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0) {
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

bool isCellNamed(const htmlnode_info* n) {
  return n && n->Type == NodeStart && n->Element && (n->Element[0] == 't' || n->Element[0] == 'T') &&
         (restIs(n->Element + 1, "d") || restIs(n->Element + 1, "h"));
}

// The only cell of its row, holding nothing but blanks: a separator row that
// pages size down to a pixel or so through their style sheets. Its text
// would stand as a blank line under the row above; the cell stays, empty.
bool separatorRowText(const htmlimport_info* im, const htmlnode_info* n) {
  const htmlnode_info* cell = n->Parent;
  if (n->Previous || n->Next || !isCellNamed(cell) || !onlyBlanks(im, n)) return false;
  for (const htmlnode_info* s = cell->Previous; s; s = s->Previous)
    if (s->Type != NodeText || !onlyBlanks(im, s)) return false;
  for (const htmlnode_info* s = cell->Next; s; s = s->Next)
    if (s->Type != NodeText || !onlyBlanks(im, s)) return false;
  return true;
}

void textNode(alterctx_info* c, htmlimport_info* im, htmlnode_info* n) {
  if (im->DebugLevel > 2) HostLogText("TextNode in", 0);
  if (n->TextEnd > 0 && (!im->InHead || im->InStyleElement)) {
    if (im->InStyleElement) {
      const std::string_view text = LexerNodeText(im->ParseLexer, n);
      parseSheet(im, text.data(), text.size());
    } else if (!im->LinkTextTaken && !(im->TableLevel > 0 && separatorRowText(im, n))) {
      // Shown text starts the content the waiting ids name.
      if (IdAnchorAwaited(im, nullptr) && (im->InPre || !onlyBlanks(im, n))) WriteAwaitedIdAnchors(c, im);
      NoteStatus(im, ImportTextNode(c, im, n));
      if (n->TextStart < n->TextEnd) im->PendingInsert = im->PendingLast;
    }
  }
  if (im->DebugLevel > 2) HostLogText("TextNode out", 0);
}

// A browser lands on any element's id. An a element and a heading write
// their own; any other shown element's waits for its content (a picture,
// a rule, a line break or a link is content). True when the element is
// only an id that waits: an element the parse did not know (section,
// article) stands as an empty a of its id, and its content follows it.
bool awaitIdAnchor(alterctx_info* c, htmlimport_info* im, htmlnode_info* n, Kind kind) {
  if (im->InHead) return false;
  if (kind == Kind::A && n->Implicit && !n->FirstChild && !FindAttribute(n, "href") && !FindAttribute(n, "name")) {
    AwaitIdAnchor(im, n);
    return true;
  }
  switch (kind) {
    case Kind::A:
    case Kind::Heading:
    case Kind::Head:
    case Kind::Style:
    case Kind::Script:
    case Kind::Link:
      break;
    default:
      AwaitIdAnchor(im, n);
  }
  if (kind == Kind::A || kind == Kind::Img || kind == Kind::Hr || kind == Kind::Br || n->Type == NodeEmpty)
    WriteAwaitedIdAnchors(c, im);
  return false;
}

// An element that ends with its id still waiting holds nothing shown: the
// anchor stands where it ends. (Tables and lists keep it for what follows:
// between their records it has no place; an a element writes its own.)
void endAwaitedIdAnchor(alterctx_info* c, htmlimport_info* im, htmlnode_info* n, Kind kind) {
  if (!IdAnchorAwaited(im, n)) return;
  switch (kind) {
    case Kind::A:
    case Kind::Table:
    case Kind::Tr:
    case Kind::Cell:
    case Kind::List:
    case Kind::Li:
    case Kind::Dl:
      return;
    default:
      WriteAwaitedIdAnchors(c, im);
  }
}

void elementStart(alterctx_info* c, htmlimport_info* im, htmlnode_info* n, int depth, Kind kind) {
  im->InStyleElement = 0;
  trace(im, "StartTag in with %s", n->Element);
  if (kind > Kind::Img && n->Tag && n->Tag == im->Parser->Dictionaries->Tags().v_imagedata) kind = Kind::Img;
  if (awaitIdAnchor(c, im, n, kind)) return;
  switch (kind) {
    case Kind::Br:
      ImportLineBreak(c, im, n);
      break;
    case Kind::Font:
      PushFont(c, im, n);
      break;
    case Kind::Style:
      // A style element's text is never body text.
      if (!isStyleSheet(n)) im->SkipChildren = 1;
      else if (n->Type == NodeStart) im->InStyleElement = 1;
      break;
    case Kind::A: {
      // An anchor inside one whose text was taken whole is part of that text.
      const bool nameOnly = (FindAttribute(n, "name") || FindAttribute(n, "id")) && !FindAttribute(n, "href");
      if ((!im->InLink && !im->LinkTextTaken) || nameOnly) {
        if (const uint8_t* font = CurrentImportFont(c); font && !im->InLink)
          std::memcpy(im->LinkStartFont, font, sizeof im->LinkStartFont);
        const bool taken = im->LinkTextTaken;
        NoteStatus(im, ImportAnchor(c, im, n, depth + 1));
        if (!taken && im->LinkTextTaken && n->Type == NodeStart) im->LinkTextOwner = n;
      }
      break;
    }
    case Kind::Head:
      im->InHead = 1;
      break;
    case Kind::Body:
      bodyStart(c, im, n);
      break;
    case Kind::Script:
      im->SkipChildren = 1;
      break;
    case Kind::Block:
      StartBlock(c, im, n, depth);
      break;
    case Kind::Span:
      StartPassthru(c, im, n);
      break;
    case Kind::Heading:
      StartHeading(c, im, n);
      break;
    case Kind::Img:
      if (im->LinkImageTaken) im->LinkImageTaken = 0;
      else ImportPictureOrAlt(c, im, n, depth + 1);
      break;
    case Kind::Hr:
      ImportHorizontalRule(c, im, n);
      break;
    case Kind::Table:
      StartTable(c, im, n);
      break;
    case Kind::Tr:
      StartTableRow(c, im, n);
      break;
    case Kind::Cell:
      StartTableCell(c, im, n);
      break;
    case Kind::List:
      StartList(c, im, n);
      break;
    case Kind::Li:
      ImportListItem(c, im, n);
      break;
    case Kind::Pre:
      StartPre(c, im, n);
      break;
    case Kind::Dl:
      ImportDefinitionList(c, im, n);
      break;
    case Kind::DefinitionItem:
      ImportDefinitionItem(c, im, n);
      break;
    case Kind::Caption:
      StartCaption(c, im, n);
      break;
    case Kind::Link:
    case Kind::Other:
      break;
  }
  trace(im, "StartTag done with %s", n->Element);
}

void elementEnd(alterctx_info* c, htmlimport_info* im, htmlnode_info* n, Kind kind) {
  trace(im, "POSTPROCESS StartTag in with %s", n->Element);
  endAwaitedIdAnchor(c, im, n, kind);
  switch (kind) {
    case Kind::A:
      if (im->InLink) {
        NoteStatus(im, EndHotspot(&c->writer));
        im->InLink = 0;
        // The link's text styling ends with it: what follows (a line
        // break, an empty paragraph) is in the font in force before it.
        uint8_t* font = CurrentImportFont(c);
        if (font && im->FontDepth == 0) std::memcpy(font, im->LinkStartFont, sizeof im->LinkStartFont);
        // Ids met inside the link are anchors right after it.
        WriteAwaitedIdAnchors(c, im);
      }
      if (!im->LinkTextOwner || im->LinkTextOwner == n) {
        im->FontColorText[0] = '\0';
        im->LinkTextTaken = 0;
        im->LinkTextOwner = nullptr;
      }
      break;
    case Kind::Font:
      PopFont(c, im, n);
      break;
    case Kind::Head:
      im->InHead = 0;
      break;
    case Kind::Style:
      // Text after the style element is body text again.
      im->InStyleElement = 0;
      break;
    case Kind::Table:
      EndTable(c, im, n);
      break;
    case Kind::List:
      EndList(c, im, n);
      break;
    case Kind::Block:
      EndBlock(c, im, n);
      break;
    case Kind::Heading:
      EndHeading(c, im, n);
      break;
    case Kind::Pre:
      EndPre(c, im, n);
      break;
    case Kind::Dl:
      EndDefinitionList(c, im, n);
      break;
    case Kind::DefinitionItem:
      EndDefinitionItem(c, im, n);
      break;
    case Kind::Span:
      EndPassthru(c, im, n);
      break;
    case Kind::Caption:
      EndCaption(c, im, n);
      break;
    default:
      break;
  }
  trace(im, "POSTPROCESS StartTag done with %s", n->Element);
}

bool hasAfterStep(const htmlnode_info* n) { return n->Type == NodeStart && n->Element; }

// Nothing a reader would see: no children, or blank text alone.
bool showsNothing(const htmlimport_info* im, const htmlnode_info* n) {
  for (const htmlnode_info* child = n->FirstChild; child; child = child->Next)
    if (child->Type != NodeText || !onlyBlanks(im, child)) return false;
  return true;
}

// The value, blanks around it left out, is the word (ASCII, any case).
bool valueIs(const char* value, const char* word) {
  std::string_view v(value ? value : "");
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v.size() == std::strlen(word) && strncasecmp(v.data(), word, v.size()) == 0;
}

// A caption's side as CSS gives it, else as its align attribute does.
bool captionBelow(htmlimport_info* im, htmlnode_info* caption) {
  char* side = FindStyleValue(caption, "caption-side", im->CssRules, im->CssRules2);
  bool below = false;
  if (side && !valueIs(side, "")) {
    below = valueIs(side, "bottom");
  } else if (const htmlattr_info* align = FindAttribute(caption, "align")) {
    below = valueIs(align->Value, "bottom");
  }
  FreeParserBlock(side);
  return below;
}

// A browser shows a table's captions above it (below it when the caption
// says so), while the table's records take everything that stands inside
// the table into its cells or after it. So the captions move out of the
// table, in front of it or behind it, where the walk meets them as blocks
// of their own; empty ones show nothing and are left out. Answers the
// first caption now in front of the table.
htmlnode_info* liftCaptions(htmlimport_info* im, htmlnode_info* table) {
  // Told by the first letter before the name: most elements are no table.
  if (table->Type != NodeStart || !table->Element || (table->Element[0] | 0x20) != 't' ||
      kindOf(table->Element) != Kind::Table)
    return nullptr;
  htmlnode_info* front = nullptr;
  htmlnode_info* behind = table;
  for (htmlnode_info* child = table->FirstChild; child;) {
    htmlnode_info* caption = child;
    child = child->Next;
    if ((caption->Type != NodeStart && caption->Type != NodeEmpty) || !caption->Element ||
        kindOf(caption->Element) != Kind::Caption)
      continue;
    const bool empty = showsNothing(im, caption);
    const bool below = !empty && captionBelow(im, caption);
    UnlinkHtmlNode(caption);
    if (empty) {
      FreeHtmlNodeChain(caption);
    } else if (below) {
      behind = LinkAfterNode(behind, caption);
    } else {
      LinkBeforeNode(table, caption);
      if (!front) front = caption;
    }
  }
  return front;
}

// The start pass of one node; true when its children are to be walked.
// An element's kind is handed back for its after-children step.
bool visit(alterctx_info* c, htmlimport_info* im, htmlnode_info* n, int depth, Kind* kind) {
  im->SkipChildren = 0;
  switch (n->Type) {
    case NodeComment:
    case NodeProcessing:
      im->SkipChildren = 1;
      break;
    case NodeText:
      textNode(c, im, n);
      break;
    case NodeStart:
    case NodeEmpty:
      if (n->Element) {
        *kind = kindOf(n->Element);
        elementStart(c, im, n, depth, *kind);
      }
      break;
    default:
      break;
  }
  return n->FirstChild && !im->SkipChildren;
}

// A node the walk has left: its parsed inline style goes (a later question
// parses it again), so that the parsed styles of a page are not all held
// at once beside its tree.
void leave(htmlnode_info* n) {
  if (n->Pooled & kNodeHoldsStyle) DropNodeStyle(n);
}

}  // namespace

void WalkHTMLTree(alterctx_info* c, htmlimport_info* im, htmlnode_info* first, int depth) {
  if (!c || !im || !first || !im->Parser) return;
  if (depth == 1) ParseChunkStyleSheet(c, im);
  im->DebugLevel = SettingNumber("ZorvEditDebug");

  // The kinds of the elements the walk is in, by level below depth: their
  // after-children steps need what their start steps found.
  struct Held {
    const htmlnode_info* node;
    Kind kind;
  };
  constexpr int kHeldLevels = 64;
  Held held[kHeldLevels];
  const auto heldKind = [&held, depth](const htmlnode_info* n, int level) {
    const int at = level - depth;
    return at < kHeldLevels && held[at].node == n ? held[at].kind : kindOf(n->Element);
  };

  htmlnode_info* n = first;
  int level = depth;
  while (n) {
    if (htmlnode_info* caption = liftCaptions(im, n)) n = caption;
    TrimStyleClimbs(im->StyleClimbs);
    im->SkipNode = 0;
    im->EndSiblingChain = 0;
    Kind kind = Kind::Other;
    const bool descend = visit(c, im, n, level, &kind);
    bool endChain = im->EndSiblingChain != 0;
    if (im->SkipNode || endChain) {
      im->SkipNode = 0;
    } else if (descend) {
      traceLevel(im, "Recursing to level=%d", level + 1);
      if (level - depth < kHeldLevels) held[level - depth] = {n, kind};
      n = n->FirstChild;
      ++level;
      continue;
    } else if (hasAfterStep(n)) {
      elementEnd(c, im, n, kind);
      endChain = im->EndSiblingChain != 0;
    }
    // Climb while the chain is done, running each parent's after-children
    // step.
    while (endChain || !n->Next) {
      if (level == depth) return;
      leave(n);
      n = n->Parent;
      --level;
      traceLevel(im, "Unrecursing from level=%d", level + 1);
      im->EndSiblingChain = 0;
      if (hasAfterStep(n)) elementEnd(c, im, n, heldKind(n, level));
      endChain = im->EndSiblingChain != 0;
    }
    leave(n);
    n = n->Next;
  }
}
