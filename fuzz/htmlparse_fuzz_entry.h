// One run of the whole-parse fuzz target: the first byte chooses the
// options and the encoding, the rest is a document parsed by the tree
// builder. The tree's links must hold, rows must hold only cells (and
// comments or other misc nodes), and the nesting must stay within the builder's cap.
// An HTML tree then goes through every clean-up pass, and its links must
// still hold.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "htmlparse/import_cleanup.h"
#include "htmlparse/style_cleanup.h"
#include "htmlparse/tree_builder.h"
#include "htmlparse/tree_links.h"

inline void HtmlParseFuzzCheck(bool ok) {
  if (!ok) std::abort();
}

// Calls visit(node, depth) for every node below root, in document order,
// without recursion (the tree under test may be deep).
template <class Visit>
inline void HtmlParseFuzzWalk(const htmlnode_info* root, Visit visit) {
  size_t depth = 0;
  for (const htmlnode_info* n = root; n != nullptr;) {
    visit(n, depth);
    if (n->FirstChild != nullptr) {
      n = n->FirstChild;
      ++depth;
      continue;
    }
    while (n != nullptr && n != root && n->Next == nullptr) {
      n = n->Parent;
      --depth;
    }
    if (n == nullptr || n == root) break;
    n = n->Next;
  }
}

// False when a tr of an HTML tree holds anything but cells and comments.
inline bool HtmlParseRowsHoldCells(const htmlnode_info* root) {
  bool ok = true;
  HtmlParseFuzzWalk(root, [&](const htmlnode_info* n, size_t) {
    if (n->Tag == nullptr || n->Tag->Name != "tr") return;
    for (const htmlnode_info* c = n->FirstChild; c != nullptr; c = c->Next) {
      const bool cell = c->Tag != nullptr && (c->Tag->Model & ModelRowCell) != 0;
      const bool misc = c->Type != NodeText && c->Type != NodeStart && c->Type != NodeEnd && c->Type != NodeEmpty;
      if (!cell && !misc) ok = false;
    }
  });
  return ok;
}

// False when the tree nests deeper than the builder's cap allows.
inline bool HtmlParseNestingWithinCap(const htmlnode_info* root) {
  size_t deepest = 0;
  HtmlParseFuzzWalk(root, [&](const htmlnode_info*, size_t depth) { deepest = depth > deepest ? depth : deepest; });
  return deepest <= kMaxElementNesting + 4;
}

inline int HtmlParseFuzzOne(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  htmlparser_info parser;
  const uint8_t flags = data[0];
  parser.Options.CharEncoding = (flags & 3) == 0 ? EncodingLatin1 : EncodingUtf8;
  parser.Options.InputXml = (flags >> 2) & 1;
  parser.Options.EncloseText = (flags >> 3) & 1;
  parser.Options.EncloseBlockText = (flags >> 4) & 1;
  parser.Options.DropEmptyParas = (flags >> 5) & 1;
  parser.Options.OutputXml = (flags >> 6) & 1;
  parser.Options.AddXmlPi = (flags >> 7) & 1;
  const bool xml = parser.Options.InputXml != 0;
  ++data;
  --size;
  // An exact-size copy, so any read past the input is caught.
  std::unique_ptr<uint8_t[]> block(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(block.get(), data, size);
  auto stream = OpenHtmlSpanStream(&parser, block.get(), block.get() + size);
  HtmlParseFuzzCheck(stream != nullptr);
  htmllexer_info* lexer = CreateHtmlLexer(stream.get());
  HtmlParseFuzzCheck(lexer != nullptr);
  stream->Lexer = lexer;
  htmlnode_info* root = ParseHTML(lexer);
  HtmlParseFuzzCheck(root != nullptr);
  HtmlParseFuzzCheck(VerifyHtmlTreeLinks(root));
  HtmlParseFuzzCheck(lexer->ParseDepth == 0);
  if (!xml) HtmlParseFuzzCheck(HtmlParseRowsHoldCells(root));
  if (!xml) HtmlParseFuzzCheck(HtmlParseNestingWithinCap(root));
  if (!xml) {
    // The clean-up options reuse bits of the first byte.
    parser.Options.Clean = (flags >> 3) & 1;
    parser.Options.DropFontTags = (flags >> 4) & 1;
    parser.Options.LogicalEmphasis = (flags >> 5) & 1;
    DropConditionalSections(lexer, root);
    if (IsWordHtml(root)) CleanWordHtml(lexer, root);
    StripNestedBoldItalic(root);
    UnwrapParagraphDivs(root);
    UnwrapRowGroups(root);
    RemoveStrayLineBreaks(lexer, root);
    if (parser.Options.LogicalEmphasis) UseLogicalEmphasis(root);
    IndentListsToBlockquotes(root);
    BlockquotesToIndentedDivs(root);
    ClampCellRowspans(lexer, root);
    UnwrapFormControls(lexer, root);
    ConvertPresentationToCss(lexer, root);
    HtmlParseFuzzCheck(VerifyHtmlTreeLinks(root));
  }
  HtmlParseFuzzCheck(lexer->BufferLength <= lexer->BufferCapacity);
  FreeHtmlNodeChain(root);
  DestroyHtmlLexer(lexer);
  return 0;
}
