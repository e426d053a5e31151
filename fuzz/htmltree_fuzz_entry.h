// One run of the tokenizer and tree-operation fuzz target: the first byte
// chooses the options and the encoding, the rest is a document read from a
// memory stream. A small builder links every token into a tree with the
// tree operations and the inline stack (inline elements left open at a
// block start are replayed inside it); the tree's links are checked after
// the build and again after every element was trimmed.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "htmlparse/dictionaries.h"
#include "htmlparse/inline_stack.h"
#include "htmlparse/tokenizer.h"
#include "htmlparse/tree_links.h"

inline void HtmlTreeFuzzCheck(bool ok) {
  if (!ok) std::abort();
}

struct HtmlTreeBuild {
  htmlnode_info* Root = nullptr;
  size_t Tokens = 0;
  size_t Replayed = 0;  // implicit start tags handed out by the inline replay
};

inline bool HtmlTreeIsBlock(const htmlnode_info* n) {
  return n->Tag != nullptr && (n->Tag->Model & (ModelBlock | ModelListItem | ModelDefItem | ModelTable | ModelRowCell | ModelRowGroup)) != 0;
}
inline bool HtmlTreeIsInline(const htmlnode_info* n) { return n->Tag != nullptr && (n->Tag->Model & ModelInline) != 0; }
inline bool HtmlTreeIsScript(const htmlnode_info* n) {
  return n->Tag != nullptr && (n->Tag->Name == "script" || n->Tag->Name == "style");
}

// Ends an element as the element parsers do: blanks trimmed, empties removed.
inline void HtmlTreeEndElement(htmllexer_info* lexer, htmlnode_info* element) {
  TrimElementSpaces(lexer, element);
  if (element->FirstChild == nullptr) TrimEmptyElement(lexer, element);
}

// Builds the tree of the lexer's input. The builder is the test's, not the
// parser's: it only drives the tokenizer and the tree operations.
inline HtmlTreeBuild BuildHtmlTree(htmllexer_info* lexer) {
  HtmlTreeBuild build;
  build.Root = NewHtmlNode(lexer->Parser);
  if (build.Root == nullptr) return build;
  build.Root->Type = NodeRoot;
  htmlnode_info* current = build.Root;
  int pre = 0;
  for (;;) {
    const bool replaying = lexer->ReplayCursor != nullptr;
    htmlnode_info* token = NextHtmlToken(lexer, pre > 0 ? ModePre : ModeMixed);
    if (token == nullptr) break;
    ++build.Tokens;
    if (replaying && token->Implicit) ++build.Replayed;
    if (InsertMiscNode(current, token)) continue;
    switch (token->Type) {
      case NodeText:
        LinkLastChild(current, token);
        break;
      case NodeStart:
        if (HtmlTreeIsBlock(token)) {
          // Inline elements end at a block; they stay on the stack.
          while (current != build.Root && HtmlTreeIsInline(current)) {
            htmlnode_info* parent = current->Parent;
            HtmlTreeEndElement(lexer, current);
            current = parent;
          }
          LinkLastChild(current, token);
          current = token;
          if (token->Tag->Name == "pre") ++pre;
          StartInlineReplay(lexer, nullptr);
        } else if (HtmlTreeIsScript(token)) {
          LinkLastChild(current, token);
          if (htmlnode_info* text = ReadScriptContent(lexer, token)) LinkLastChild(token, text);
          lexer->State = ScanText;
        } else if (ExpectsContent(token)) {
          // a and span are never carried into the next block.
          if (token->Tag == nullptr || (token->Tag->Name != "a" && token->Tag->Name != "span"))
            PushInlineElement(lexer, token);
          LinkLastChild(current, token);
          current = token;
        } else {
          LinkLastChild(current, token);
        }
        break;
      case NodeEmpty:
        LinkLastChild(current, token);
        break;
      case NodeEnd: {
        htmlnode_info* open = current;
        while (open != build.Root && (open->Element == nullptr || token->Element == nullptr ||
                                      CompareParserTextNoCase(open->Element, token->Element) != 0))
          open = open->Parent;
        if (open != build.Root) {
          PopInlineElement(lexer, open);
          while (current != open) {
            htmlnode_info* parent = current->Parent;
            if (current->Tag != nullptr && current->Tag->Name == "pre" && pre > 0) --pre;
            HtmlTreeEndElement(lexer, current);
            current = parent;
          }
          if (open->Tag != nullptr && open->Tag->Name == "pre" && pre > 0) --pre;
          current = open->Parent;
          HtmlTreeEndElement(lexer, open);
        }
        FreeHtmlNodeChain(token);
        break;
      }
      default:  // a doctype
        LinkLastChild(build.Root, token);
        break;
    }
  }
  while (current != build.Root) {
    htmlnode_info* parent = current->Parent;
    HtmlTreeEndElement(lexer, current);
    current = parent;
  }
  return build;
}

inline int HtmlTreeFuzzOne(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  htmlparser_info parser;
  const uint8_t flags = data[0];
  parser.Options.CharEncoding = (flags & 3) == 0 ? EncodingLatin1 : EncodingUtf8;
  parser.Options.FixBadComments = (flags >> 2) & 1;
  parser.Options.AssumeXmlProcIns = (flags >> 3) & 1;
  parser.Options.LiteralAttributes = (flags >> 4) & 1;
  parser.Options.OutputXml = (flags >> 5) & 1;
  parser.Options.DropEmptyParas = (flags >> 6) & 1;
  ++data;
  --size;
  // An exact-size copy, so any read past the input is caught.
  std::unique_ptr<uint8_t[]> block(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(block.get(), data, size);
  auto stream = OpenHtmlSpanStream(&parser, block.get(), block.get() + size);
  HtmlTreeFuzzCheck(stream != nullptr);
  htmllexer_info* lexer = CreateHtmlLexer(stream.get());
  HtmlTreeFuzzCheck(lexer != nullptr);
  stream->Lexer = lexer;
  HtmlTreeBuild build = BuildHtmlTree(lexer);
  HtmlTreeFuzzCheck(build.Root != nullptr);
  HtmlTreeFuzzCheck(VerifyHtmlTreeLinks(build.Root));
  // Every replay hands out at most the stack's limit of elements.
  HtmlTreeFuzzCheck(build.Replayed <= (build.Tokens + 1) * kInlineStackLimit);
  HtmlTreeFuzzCheck(lexer->BufferLength <= lexer->BufferCapacity);
  FreeHtmlNodeChain(build.Root);
  DestroyHtmlLexer(lexer);
  return 0;
}
