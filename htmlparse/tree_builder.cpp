// The tree builder's dispatch, its shared steps and the flat reading of
// content nested too deep.
#include "htmlparse/tree_builder.h"

#include "htmlparse/parser_steps.h"

using namespace treebuild;

namespace treebuild {

htmlnode_info* NextToken(htmllexer_info* lexer, int mode) {
  if (lexer->Parser != nullptr && lexer->Parser->OutOfMemory) return nullptr;
  htmlnode_info* again = lexer->TokenPushed ? lexer->Token : nullptr;
  htmlnode_info* token = NextHtmlToken(lexer, mode);
  if (token != nullptr && token != again) ++lexer->FreshTokens;
  return token;
}

void FreeToken(htmllexer_info* lexer, htmlnode_info* token) {
  if (token == nullptr) return;
  if (lexer->Token == token) {
    lexer->Token = nullptr;
    lexer->TokenPushed = false;
  }
  if (lexer->DeferredNode == token) lexer->DeferredNode = nullptr;
  FreeHtmlNodeChain(token);
}

void DropToken(htmllexer_info* lexer, const htmlnode_info* element, htmlnode_info* token) {
  ReportElementProblem(lexer, element, token, 3);
  FreeToken(lexer, token);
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

// Content nested below the cap: texts, comments and childless elements
// under element, up to its own end tag. An end tag of an outer element
// ends it (once something was read, so the caller always moves on).
void ParseFlatContent(htmllexer_info* lexer, htmlnode_info* element, int mode) {
  const int readMode = mode == ModePre ? ModePre : ModeMixed;
  bool tookAny = false;
  while (htmlnode_info* token = NextToken(lexer, readMode)) {
    if (InsertMiscNode(element, token) || IsText(token)) {
      if (IsText(token)) LinkLastChild(element, token);
      tookAny = true;
      continue;
    }
    if (IsOwnEnd(token, element)) {
      FreeToken(lexer, token);
      element->Closed = true;
      return;
    }
    if (tookAny && EndMatchesAncestor(token, element)) {
      PushBackToken(lexer);
      return;
    }
    tookAny = true;
    if (IsStartish(token) && token->Tag != nullptr) {
      ReportElementProblem(lexer, element, token, 6);
      LinkLastChild(element, token);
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
