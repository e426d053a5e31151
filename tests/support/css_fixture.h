// A parsed document with a style sheet, as the import's style lookups see
// them: the tree from the real parser, the rules from the real sheet
// parser, and elements found by their id attribute. Header only.
#pragma once
#include <cstring>
#include <string>

#include "htmlimport/style_sheet_parser.h"
#include "htmlparse/parser_setup.h"
#include "tree_parse.h"

namespace testsupport {

struct StyledDocument {
  ParsedDocument doc;
  cssrule_info* rules = nullptr;

  StyledDocument(const std::string& css, const std::string& html) : doc(html) {
    ParseCSSSheet(&rules, "Corvane", css.data(), css.size());
  }
  ~StyledDocument() { FreeCSSRuleList(&rules); }
  StyledDocument(const StyledDocument&) = delete;
  StyledDocument& operator=(const StyledDocument&) = delete;

  // The element whose id attribute is id, walked without recursion.
  htmlnode_info* Id(const char* id) const {
    htmlnode_info* n = doc.root;
    while (n) {
      for (const htmlattr_info* a = n->Attributes; a; a = a->Next)
        if (a->Name && a->Value && std::strcmp(a->Name, "id") == 0 && std::strcmp(a->Value, id) == 0) return n;
      if (n->FirstChild) {
        n = n->FirstChild;
        continue;
      }
      while (n && !n->Next) n = n->Parent;
      if (n) n = n->Next;
    }
    return nullptr;
  }
};

// A parser-heap value as a string ("<none>" for null), freed.
inline std::string TakeValue(char* value) {
  if (!value) return "<none>";
  std::string out(value);
  FreeParserBlock(value);
  return out;
}

}  // namespace testsupport
