// One run of the style sheet fuzz target: the input is read as a style
// sheet in two parts (as two style elements give it), every rule is checked
// for its bounds and matched against a small tree in both modes, and the
// cascade, its shorthands and the option strings are asked about the tree,
// with the input's second part as the inner element's inline style.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "htmlimport/block_strings.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/style_sheet_parser.h"
#include "htmlparse/parser_setup.h"

inline void StyleSheetFuzzCheck(bool ok) {
  if (!ok) std::abort();
}

inline int StyleSheetFuzzOne(const uint8_t* data, size_t size) {
  // An exact-size copy, so a read past the sheet is caught.
  std::unique_ptr<char[]> sheet(new char[size ? size : 1]);
  if (size) std::memcpy(sheet.get(), data, size);
  const size_t cut = size ? data[0] % (size + 1) : 0;
  cssrule_info* rules = nullptr;
  StyleSheetFuzzCheck(ParseCSSSheet(&rules, "Fuzz", sheet.get(), cut) == 0);
  StyleSheetFuzzCheck(ParseCSSSheet(&rules, "Fuzz", sheet.get() + cut, size - cut) == 0);

  htmlnode_info* root = NewHtmlNode();
  root->Type = NodeRoot;
  htmlnode_info* ul = NewHtmlNode();
  ul->Type = NodeStart;
  ul->Element = DupParserText("ul");
  AddNodeAttribute(ul, "class", "a");
  ul->Parent = root;
  root->FirstChild = root->LastChild = ul;
  htmlnode_info* li = NewHtmlNode();
  li->Type = NodeStart;
  li->Element = DupParserText("LI");
  AddNodeAttribute(li, "CLASS", nullptr);
  li->Parent = ul;
  ul->FirstChild = ul->LastChild = li;

  size_t count = 0;
  for (const cssrule_info* r = rules; r; r = r->next) {
    ++count;
    StyleSheetFuzzCheck(r->selector != nullptr);
    StyleSheetFuzzCheck(r->text == nullptr || (r->text[0] && std::strlen(r->text) <= kCssRuleTextMax));
    for (const cssselector_info* s = r->selector; s; s = s->parent) {
      StyleSheetFuzzCheck(s->flags == 1);
      StyleSheetFuzzCheck(std::strlen(s->element) <= 127 && std::strlen(s->class_name) <= 151);
      StyleSheetFuzzCheck(s->element[0] || s->class_name[0]);
    }
    for (const htmlnode_info* n : {root, ul, li}) {
      MatchCSSRule(r, n, false);
      MatchCSSRule(r, n, true);
    }
  }
  StyleSheetFuzzCheck(count <= size);  // every rule takes at least a character

  const std::string inlineStyle(sheet.get() + cut, size - cut);
  AddNodeAttribute(li, "style", inlineStyle.c_str());
  static const char* const kProperties[] = {
      "color", "margin-left", "padding-top", "background-color", "background-image", "border-width",
      "border-style", "border-color", "border-top", "border-top-width", "border-left-style",
      "border-bottom-color", "border-x-y-z", "font-size", "z-index", ""};
  for (htmlnode_info* n : {root, ul, li}) {
    for (const char* name : kProperties) {
      char* v = FindStyleValue(n, name, rules, nullptr);
      StyleSheetFuzzCheck(v == nullptr || std::strlen(v) <= size);
      FreeParserBlock(v);
    }
  }
  blockstyle_info style;
  style.rules1 = rules;
  char out[2048];
  BuildParagraphString(style, li, out, sizeof out);
  StyleSheetFuzzCheck(std::strlen(out) < sizeof out);
  CalcBorderSetFromHTML(style, li, out, sizeof out, size % 2 == 0);
  StyleSheetFuzzCheck(std::strlen(out) < sizeof out);
  AppendStyleProperties(li, kProperties, rules, nullptr, out, sizeof out);
  StyleSheetFuzzCheck(std::strlen(out) < sizeof out);
  FreeCSSRuleList(&rules);
  FreeHtmlNodeChain(root);
  return 0;
}
