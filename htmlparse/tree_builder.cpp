// The tree builder's dispatch, its shared steps and the flat reading of
// content nested too deep.
#include "htmlparse/tree_builder.h"

#include "htmlparse/parse_arena.h"
#include "htmlparse/parser_steps.h"

using namespace treebuild;

namespace treebuild {

namespace {

// Anything but an end tag or a text of white space alone.
bool IsContent(const htmllexer_info* lexer, const htmlnode_info* token) {
  if (token->Type == NodeEnd) return false;
  if (token->Type != NodeText) return true;
  for (uint32_t i = token->TextStart; i < token->TextEnd && i < lexer->BufferLength; ++i)
    if (!IsWhiteChar(static_cast<unsigned char>(lexer->Buffer[i]))) return true;
  return false;
}

}  // namespace

htmlnode_info* NextToken(htmllexer_info* lexer, int mode) {
  if (lexer->Parser != nullptr && lexer->Parser->OutOfMemory) return nullptr;
  htmlnode_info* again = lexer->TokenPushed ? lexer->Token : nullptr;
  htmlnode_info* token = NextHtmlToken(lexer, mode);
  if (token != nullptr && token != again) {
    ++lexer->FreshTokens;
    if (lexer->HeldEmptyDiv != nullptr && IsContent(lexer, token)) ReleaseHeldEmptyDiv(lexer);
  }
  return token;
}

void FreeToken(htmllexer_info* lexer, htmlnode_info* token) {
  if (token == nullptr) return;
  if (lexer->Token == token) {
    lexer->Token = nullptr;
    lexer->TokenPushed = false;
  }
  if (lexer->DeferredNode == token) lexer->DeferredNode = nullptr;
  // A pooled token out of any tree (most are end tags) goes back to the
  // pool for the next token: a page's end tags then cost no memory.
  const bool recycle = lexer->Arena != nullptr && (token->Pooled & kPooledNode) != 0 && token->Arena == nullptr &&
                       token->Parent == nullptr && token->Previous == nullptr && token->Next == nullptr;
  // A bare end tag owns nothing but its pooled self: nothing to free.
  const bool bare = recycle && token->FirstChild == nullptr && token->Attributes == nullptr &&
                    (token->Pooled & kNodeHoldsStyle) == 0 &&
                    ((token->Pooled & kPooledElement) != 0 || token->Element == nullptr);
  if (!bare) FreeHtmlNodeChain(token);
  if (recycle) lexer->Arena->Recycle(token, sizeof(htmlnode_info));
}

void DropToken(htmllexer_info* lexer, const htmlnode_info* element, htmlnode_info* token) {
  ReportElementProblem(lexer, element, token, 3);
  FreeToken(lexer, token);
}

void DropUnknownKeepingId(htmllexer_info* lexer, htmlnode_info* container, htmlnode_info* token) {
  const htmlattr_info* id = IsStartish(token) && token->Tag == nullptr && !lexer->Parser->Options.InputXml
                                ? FindNodeAttribute(token, "id")
                                : nullptr;
  if (id && id->Value && id->Value[0]) {
    if (htmlnode_info* a = Infer(lexer, Tags(lexer).a)) {
      if (AddNodeAttribute(a, "id", id->Value, lexer->Parser)) {
        a->Closed = true;
        LinkLastChild(container, a);
      } else {
        FreeHtmlNodeChain(a);
      }
    }
  }
  DropToken(lexer, container, token);
}

htmlnode_info* Infer(htmllexer_info* lexer, const tagdef_info* tag) {
  return tag != nullptr ? InferHtmlElement(lexer, tag->Name.c_str()) : nullptr;
}

htmlnode_info* InferNoIndentList(htmllexer_info* lexer) {
  htmlnode_info* list = Infer(lexer, Tags(lexer).ul);
  if (list != nullptr) AddNodeAttribute(list, "class", "noindent", lexer->Parser);
  return list;
}

void ParseInferred(htmllexer_info* lexer, const htmlnode_info* container, htmlnode_info* element, int mode) {
  const uint64_t fresh = lexer->FreshTokens;
  htmlnode_info* pending = lexer->TokenPushed ? lexer->Token : nullptr;
  ParseElementContent(lexer, element, mode);
  if (pending != nullptr && lexer->TokenPushed && lexer->Token == pending && lexer->FreshTokens == fresh) {
    lexer->TokenPushed = false;
    DropToken(lexer, container, pending);
  }
}

void PopInlineToBase(htmllexer_info* lexer) {
  while (lexer->InlineDepth > lexer->InlineBase || (lexer->InlineOverflow > 0 && lexer->InlineDepth >= lexer->InlineBase))
    PopInlineElement(lexer, nullptr);
}

void MakeBreak(htmllexer_info* lexer, htmlnode_info* node) {
  char* name = DupParserText("br", lexer->Parser);
  if (name == nullptr) return;
  ReplaceNodeElement(node, name);
  node->Tag = Tags(lexer).br;
  node->Type = NodeStart;
}

}  // namespace treebuild

namespace {

using ElementParser = void (*)(htmllexer_info*, htmlnode_info*, int);

constexpr ElementParser kElementParsers[] = {
    nullptr,  // None
    ParseHtmlRoot,        ParseHeadContent,   ParseTitleText,       ParseScriptText,    ParseBodyContent,
    ParseFramesetContent, ParseInlineContent, ParseListItems,       ParseDefinitionList, ParsePreformatted,
    ParseBlockContent,    ParseTableContent,  ParseColumnGroup,     ParseTableSection,  ParseTableRow,
    ParseNoFramesContent, ParseSelectContent, ParseFieldText,       ParseOptionGroup,
};
static_assert(sizeof(kElementParsers) / sizeof(kElementParsers[0]) == static_cast<size_t>(ElementParserId::Count));

// Where flat content goes. Under a table, a row group or a row it keeps the
// table's shape (rows hold only cells, which the import reads): rows go
// under the table or group, cells under the open row, and texts and other
// elements into the open cell, each inferred when none is open.
struct FlatTarget {
  htmllexer_info* lexer;
  htmlnode_info* element;
  bool table;  // element is a table, a row group or a row
  htmlnode_info* row;
  htmlnode_info* cell;

  FlatTarget(htmllexer_info* l, htmlnode_info* e) : lexer(l), element(e), row(nullptr), cell(nullptr) {
    const ElementParserId parser = e->Tag->Parser;
    table = parser == ElementParserId::ParseTableContent || parser == ElementParserId::ParseTableSection ||
            parser == ElementParserId::ParseTableRow;
    if (parser == ElementParserId::ParseTableRow) row = e;
  }
  htmlnode_info* inferInto(htmlnode_info* parent, const tagdef_info* tag) {
    htmlnode_info* node = Infer(lexer, tag);
    if (node == nullptr) return nullptr;
    ReportElementProblem(lexer, parent, node, 7);
    LinkLastChild(parent, node);
    return node;
  }
  htmlnode_info* openRow() {
    if (row == nullptr) row = inferInto(element, Tags(lexer).tr);
    return row;
  }
  // The node that takes a text or a childless element; null when memory ran out.
  htmlnode_info* content() {
    if (!table) return element;
    if (cell == nullptr && openRow() != nullptr) cell = inferInto(row, Tags(lexer).td);
    return cell;
  }
  htmlnode_info* innermost() { return cell != nullptr ? cell : row != nullptr ? row : element; }
  // The end tag of a cell, or of a row inside a table or row group, closes
  // it here (as the row parser drops a cell's end tag), though an outer
  // element may carry the same tag.
  bool closeStructure(htmlnode_info* token) {
    if (!table || !IsEnd(token)) return false;
    const ParserTagGlobals& tags = Tags(lexer);
    if (Is(token, tags.td) || Is(token, tags.th)) {
      cell = nullptr;
    } else if (Is(token, tags.tr) && row != element) {
      row = cell = nullptr;
    } else {
      return false;
    }
    FreeToken(lexer, token);
    return true;
  }
  // A start tag of table structure met in a table part; false for any
  // other token.
  bool takeStructure(htmlnode_info* token) {
    if (!table || (!Has(token, ModelTable | ModelRowCell) && !Is(token, Tags(lexer).table))) return false;
    const ParserTagGlobals& tags = Tags(lexer);
    const bool cellTag = Is(token, tags.td) || Is(token, tags.th);
    if (IsEnd(token)) {
      DropToken(lexer, element, token);
    } else if (cellTag && openRow() != nullptr) {
      LinkLastChild(row, token);
      cell = token;
    } else if (Is(token, tags.tr) && row != element) {
      LinkLastChild(element, token);
      row = token;
      cell = nullptr;
    } else {
      ReportElementProblem(lexer, element, token, 6);
      FreeToken(lexer, token);
    }
    return true;
  }
};

// Content nested below the cap: texts, comments and childless elements
// under element, up to its own end tag. An end tag of an outer element
// ends it (once something was read, so the caller always moves on).
void ParseFlatContent(htmllexer_info* lexer, htmlnode_info* element, int mode) {
  const int readMode = mode == ModePre ? ModePre : ModeMixed;
  FlatTarget target(lexer, element);
  bool tookAny = false;
  while (htmlnode_info* token = NextToken(lexer, readMode)) {
    if (InsertMiscNode(target.innermost(), token)) {
      tookAny = true;
      continue;
    }
    if (IsOwnEnd(token, element)) {
      FreeToken(lexer, token);
      element->Closed = true;
      return;
    }
    if (target.closeStructure(token)) {
      tookAny = true;
      continue;
    }
    if (tookAny && EndMatchesAncestor(token, element)) {
      PushBackToken(lexer);
      return;
    }
    // A second row ends a row read flat, as it ends one read in full.
    if (IsStartish(token) && target.row == element && Is(token, Tags(lexer).tr)) {
      PushBackToken(lexer);
      return;
    }
    tookAny = true;
    if (target.takeStructure(token)) continue;
    if (IsText(token) || (IsStartish(token) && token->Tag != nullptr)) {
      htmlnode_info* into = target.content();
      if (into == nullptr) {
        FreeToken(lexer, token);
        continue;
      }
      if (!IsText(token)) ReportElementProblem(lexer, into, token, 6);
      LinkLastChild(into, token);
      continue;
    }
    DropToken(lexer, element, token);
  }
}

}  // namespace

void ParseElementContent(htmllexer_info* lexer, htmlnode_info* element, int mode) {
  if (lexer == nullptr || element == nullptr || element->Tag == nullptr) return;
  if (Has(element, ModelEmpty)) {
    lexer->AfterWhite = false;
    return;
  }
  if (!Has(element, ModelInline)) lexer->SpacePending = false;
  if (element->Type == NodeEmpty) return;
  ElementParser parse = kElementParsers[static_cast<size_t>(element->Tag->Parser)];
  if (parse == nullptr) return;
  if (lexer->ParseDepth >= kMaxElementNesting) {
    ParseFlatContent(lexer, element, mode);
    return;
  }
  ++lexer->ParseDepth;
  parse(lexer, element, mode);
  --lexer->ParseDepth;
}

void MoveToHead(htmllexer_info* lexer, htmlnode_info* element, htmlnode_info* node) {
  if (!IsStartish(node)) {
    DropToken(lexer, element, node);
    return;
  }
  ReportElementProblem(lexer, element, node, 6);
  const ParserTagGlobals& tags = Tags(lexer);
  htmlnode_info* html = element;
  while (html != nullptr && !Is(html, tags.html)) html = html->Parent;
  htmlnode_info* head = nullptr;
  if (html != nullptr) {
    if (lexer->HeadNode != nullptr && lexer->HeadNode->Parent == html) {
      head = lexer->HeadNode;
    } else {
      for (htmlnode_info* c = html->FirstChild; c != nullptr && head == nullptr; c = c->Next)
        if (Is(c, tags.head)) head = c;
    }
  }
  if (head == nullptr) {
    FreeToken(lexer, node);
    return;
  }
  LinkLastChild(head, node);
  ParseElementContent(lexer, node, ModeSkipWhite);
}

htmlnode_info* ParseHTML(htmllexer_info* lexer) {
  if (lexer == nullptr || lexer->Parser == nullptr) return nullptr;
  return lexer->Parser->Options.InputXml ? ParseXmlTree(lexer) : ParseHtmlTree(lexer);
}
