// A whole parse for the tree builder's tests: a document in memory, parsed
// with the parse's options, with the tree and the reports in compact forms.
// Header only: the parser's tests use it.
#pragma once
#include <memory>
#include <string>

#include "htmlparse/html_lexer.h"
#include "htmlparse/tree_builder.h"

namespace testsupport {

// name(children); implicit elements starred, attributes in brackets, texts
// quoted, comments as C"...", marked sections as S"...". The walk keeps its own stack.
inline std::string DumpParsedTree(const htmllexer_info* lexer, const htmlnode_info* root) {
  std::string out;
  const htmlnode_info* n = root->FirstChild;
  while (n != nullptr) {
    const std::string text(LexerNodeText(lexer, n));
    switch (n->Type) {
      case NodeText: out += "\"" + text + "\""; break;
      case NodeComment: out += "C\"" + text + "\""; break;
      case NodeDoctype: out += "D\"" + text + "\""; break;
      case NodeSection: out += "S\"" + text + "\""; break;
      case NodeStart:
      case NodeEmpty:
      case NodeEnd: {
        out += std::string(n->Implicit ? "*" : "") + (n->Element ? n->Element : "?");
        std::string attrs;
        for (const htmlattr_info* a = n->Attributes; a != nullptr; a = a->Next)
          if (a->Name) attrs = std::string(a->Name) + "=" + (a->Value ? a->Value : "") + (attrs.empty() ? "" : " ") + attrs;
        if (!attrs.empty()) out += "[" + attrs + "]";
        break;
      }
      default: out += "?"; break;
    }
    if (n->FirstChild != nullptr) {
      out += "(";
      n = n->FirstChild;
      continue;
    }
    while (n != root && n->Next == nullptr) {
      n = n->Parent;
      if (n != root) out += ")";
    }
    if (n == root) break;
    n = n->Next;
  }
  return out;
}

struct ParsedDocument {
  htmlparser_info parser;
  std::unique_ptr<htmlstream_info> stream;
  htmllexer_info* lexer = nullptr;
  htmlnode_info* root = nullptr;

  explicit ParsedDocument(const std::string& html, void (*setOptions)(parseroptions_info&) = nullptr) {
    if (setOptions) setOptions(parser.Options);
    stream = OpenHtmlMemoryStream(&parser, html.data(), html.size());
    lexer = CreateHtmlLexer(stream.get());
    stream->Lexer = lexer;
    root = ParseHTML(lexer);
  }
  ~ParsedDocument() {
    FreeHtmlNodeChain(root);
    DestroyHtmlLexer(lexer);
  }
  ParsedDocument(const ParsedDocument&) = delete;
  ParsedDocument& operator=(const ParsedDocument&) = delete;

  std::string Tree() const { return root ? DumpParsedTree(lexer, root) : "<null>"; }
  // The element and markup reports, by code: "2 18 E13".
  std::string Codes() const {
    std::string out;
    for (const parsermessage_info& m : parser.Messages) {
      if (m.kind != ParserMessageKind::Element && m.kind != ParserMessageKind::Markup) continue;
      if (!out.empty()) out += " ";
      out += std::string(m.kind == ParserMessageKind::Markup ? "E" : "").append(std::to_string(m.code));
    }
    return out;
  }
  std::string Texts() const {
    std::string out;
    for (const parsermessage_info& m : parser.Messages) out += m.text + "\n";
    return out;
  }
};

}  // namespace testsupport
