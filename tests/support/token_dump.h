// Readable forms of the tokenizer's output and of a parse tree, for golden
// tests: tokens joined by '|', a tree as name(children) with texts quoted
// and implicit elements starred. Header only: the parser's tests use it.
#pragma once
#include <string>

#include "htmlparse/html_lexer.h"
#include "htmlparse/tokenizer.h"

namespace testsupport {

inline std::string DumpNode(const htmllexer_info* lexer, const htmlnode_info* n) {
  const std::string text(LexerNodeText(lexer, n));
  auto quoted = [&](const char* kind) { return std::string(kind) + "\"" + text + "\""; };
  switch (n->Type) {
    case NodeText: return quoted("");
    case NodeComment: return quoted("C");
    case NodeDoctype: return quoted("D");
    case NodeProcessing: return quoted("P");
    case NodeCdata: return quoted("X");
    case NodeSection: return quoted("S");
    case NodeAsp: return quoted("A");
    case NodeJste: return quoted("J");
    case NodePhp: return quoted("H");
    case NodeEnd: return std::string("</") + (n->Element ? n->Element : "") + ">";
    case NodeStart:
    case NodeEmpty: {
      std::string s = std::string(n->Implicit ? "*<" : "<") + (n->Element ? n->Element : "");
      for (const htmlattr_info* a = n->Attributes; a != nullptr; a = a->Next) {
        if (a->ServerNode && a->ServerNode->Type == NodeAsp)
          s += " A\"" + std::string(LexerNodeText(lexer, a->ServerNode)) + "\"";
        if (a->ServerNode && a->ServerNode->Type == NodePhp)
          s += " H\"" + std::string(LexerNodeText(lexer, a->ServerNode)) + "\"";
        if (a->Name == nullptr) continue;
        s += std::string(" ") + a->Name;
        if (a->Value) s += std::string("=") + static_cast<char>(a->Quote) + a->Value + static_cast<char>(a->Quote);
      }
      return s + (n->Type == NodeEmpty ? "/>" : ">");
    }
    default: return "?";
  }
}

// Every token of the lexer's input in one mode; the tokens are freed.
inline std::string DumpTokens(htmllexer_info* lexer, int mode) {
  std::string out;
  while (htmlnode_info* t = NextHtmlToken(lexer, mode)) {
    if (!out.empty()) out += "|";
    out += DumpNode(lexer, t);
    lexer->Token = nullptr;
    FreeHtmlNodeChain(t);
  }
  return out;
}

inline std::string DumpTree(const htmllexer_info* lexer, const htmlnode_info* node) {
  std::string out;
  for (const htmlnode_info* c = node->FirstChild; c != nullptr; c = c->Next) {
    if (c->Type == NodeStart || c->Type == NodeEmpty) {
      out += std::string(c->Implicit ? "*" : "") + (c->Element ? c->Element : "?") + "(" + DumpTree(lexer, c) + ")";
    } else {
      out += DumpNode(lexer, c);
    }
  }
  return out;
}

}  // namespace testsupport
