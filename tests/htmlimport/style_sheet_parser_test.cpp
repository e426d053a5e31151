/*
 * Parses small style sheets and checks the rule lists that come out, then matches such rules
 * against hand-built node trees. A sheet becomes a linked list of rules in source order, which
 * Describe flattens into short strings so that a whole sheet compares at once. The matching tests
 * label rules by the digits in their blocks and look them up by that text, because a selector that
 * is not supported leaves no entry and would shift positions. Lists are released with
 * FreeCSSRuleList, through the Sheet holder or by hand.
 */
#include "htmlimport/style_sheet_parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_log.h"
#include "htmlparse/parser_setup.h"

namespace {

// "subject<parent<grandparent|text" per rule; a selector is element, then
// ".class" when it has one.
std::vector<std::string> Describe(const cssrule_info* rules) {
  std::vector<std::string> out;
  for (const cssrule_info* r = rules; r; r = r->next) {
    std::string s;
    for (const cssselector_info* sel = r->selector; sel; sel = sel->parent) {
      if (sel != r->selector) s += "<";
      s += sel->element;
      if (sel->class_name[0]) s += std::string(".") + sel->class_name;
      EXPECT_EQ(sel->flags, 1);
    }
    s += "|";
    // A null text and an empty one look alike here, so a test that cares about the difference must
    // look at the pointer, as BlockTextLimit does.
    if (r->text) s += r->text;
    out.push_back(s);
  }
  return out;
}

struct Sheet {
  cssrule_info* rules = nullptr;
  // The list starts out null and belongs to this object until the destructor frees it: strings
  // from Describe may outlive the Sheet, rule pointers may not.
  explicit Sheet(const std::string& css) { EXPECT_EQ(ParseCSSSheet(&rules, "Corvane", css.data(), css.size()), 0); }
  ~Sheet() { FreeCSSRuleList(&rules); }
};

using Rules = std::vector<std::string>;

// A comma list gives one rule per supported selector, each with the whole block text, blanks
// included. An unsupported selector drops out alone: "h2 > p, h1 { x }" leaves just h1. "a:link"
// counts as plain a, while "a:hover" is dropped, and "#id p" keeps p without its left part. A
// block that is never closed yields nothing.
TEST(StyleSheetParser, SelectorAndRuleTable) {
  const struct {
    const char* css;
    Rules expected;
  } cases[] = {
      {"h1, h2 { color: red }", {"h1| color: red ", "h2| color: red "}},
      {"p.note { x }", {"p.note| x "}},
      {".note{x}", {".note|x"}},
      {"p.note{x}", {"p.note|x"}},
      {"a:link { color: blue }", {"a| color: blue "}},
      {"A:LINK{c}", {"A|c"}},
      {"a:hover { x }", {}},
      {"p > b { x }", {}},
      {"p b[x] { x }", {}},
      {"* { x }", {}},
      {"p#id { x }", {}},
      {"#id { x }", {}},
      {"#id p { x }", {"p| x "}},
      {"#a, p {x}", {"p|x"}},
      {"h2 > p, h1 { x }", {"h1| x "}},
      {"h1, h2 > p { x }", {"h1| x "}},
      {"a:hover,b{x}", {"b|x"}},
      {"p {}", {"p|"}},
      {"<!-- p { color: red } -->", {}},
      {"<!--\np { color: red }\n--> q{y}", {"q|y"}},
      {"/* p { x } */ q { y }", {"q| y "}},
      {"@import url(a.css); p { x }", {"p| x "}},
      {"@media print { p { x } } q { y }", {"q| y "}},
      {"@charset \"utf-8\";\np{x}", {"p|x"}},
      {"ul.pabid3 LI { x }", {"LI<ul.pabid3| x "}},
      {"div p { x }", {"p<div| x "}},
      {"div\r\n\tp\r\n{x}", {"p<div|x"}},
      {"{ orphan } p{x}", {"p|x"}},
      {"p { x", {}},
      {"p, q", {}},
      {"p { a } q { b }", {"p| a ", "q| b "}},
      // The declaration block after a list is skipped: commas inside values are no selectors.
      {"p { font-family: x, b, serif } h1 { color: red }", {"p| font-family: x, b, serif ", "h1| color: red "}},
      {"h1, h2 { font-family: a, b } b { c }", {"h1| font-family: a, b ", "h2| font-family: a, b ", "b| c "}},
  };
  for (const auto& c : cases) {
    Sheet sheet(c.css);
    EXPECT_EQ(Describe(sheet.rules), c.expected) << c.css;
  }
}

TEST(StyleSheetParser, RulesAppendAcrossSheetsInOrder) {
  Sheet sheet("a{1}");
  std::string second = "b{2} c{3}";
  // Handing over a list that already has rules makes the parser add at its tail, so the one
  // destructor frees the rules of both sheets.
  ParseCSSSheet(&sheet.rules, "Corvane", second.data(), second.size());
  EXPECT_EQ(Describe(sheet.rules), (Rules{"a|1", "b|2", "c|3"}));
}

TEST(StyleSheetParser, LengthBoundsTheRead) {
  // Only the given length is read: the rest of the buffer is not there.
  const char css[] = "p{x} q{y}";
  cssrule_info* rules = nullptr;
  // Five characters cover "p{x} ", so the q rule is never reached.
  ParseCSSSheet(&rules, "Corvane", css, 5);
  EXPECT_EQ(Describe(rules), (Rules{"p|x"}));
  FreeCSSRuleList(&rules);
}

TEST(StyleSheetParser, BlockTextLimit) {
  std::string big(kCssRuleTextMax, 'x');
  Sheet fits("p{" + big + "}");
  ASSERT_NE(fits.rules, nullptr);
  EXPECT_EQ(std::strlen(fits.rules->text), kCssRuleTextMax);
  // One character over the limit keeps the rule in the list but leaves its text null, not
  // shortened.
  Sheet over("p{" + big + "x}");
  ASSERT_NE(over.rules, nullptr);
  EXPECT_EQ(over.rules->text, nullptr);
}

TEST(StyleSheetParser, LongNamesAreCut) {
  std::string name(300, 'e'), cls(300, 'c');
  Sheet sheet(name + "." + cls + "{x}");
  ASSERT_NE(sheet.rules, nullptr);
  // Cutting a name does not drop the rule. The two limits differ: of 300 characters the element
  // keeps 127 and the class 151.
  EXPECT_EQ(std::strlen(sheet.rules->selector->element), 127u);
  EXPECT_EQ(std::strlen(sheet.rules->selector->class_name), 151u);
}

// The echo routine receives only a text and a level, so the lines are gathered in a global that
// the test clears before use.
std::vector<std::string> gEchoed;
void Echo(const char* text, int level) { gEchoed.push_back(std::string(text) + "@" + std::to_string(level)); }

TEST(StyleSheetParser, IgnoredAtRulesAreShown) {
  gEchoed.clear();
  // This must come before the Sheet is built, because its constructor does the parsing and so
  // triggers the messages.
  host::setEchoRoutine(Echo);
  { Sheet sheet("@import url(a.css); @MEDIA print { p{x} } @font-face {a} @page {b} @charset 'x';"); }
  host::setEchoRoutine(nullptr);
  // Five at-rules go in and four lines come out: @page is skipped without a message. @MEDIA is
  // recognised in capitals and reported in lower case.
  EXPECT_EQ(gEchoed, (std::vector<std::string>{"Corvane: Ignoring @import rules for now@6",
                                               "Corvane: Ignoring @media rules for now@6",
                                               "Corvane: Ignoring @font-face rules for now@6",
                                               "Corvane: Ignoring @charset rules for now@6"}));
}

TEST(StyleSheetParser, ScannerHelpers) {
  const char text[] = "ab12-x  \n y";
  char out[4];
  // The result is the index where the scan stopped, not the number of characters copied: "ab12"
  // ends at 4 although the output has room for three and the terminator.
  EXPECT_EQ(ScanCSSIdentifier(0, text, std::strlen(text), out, sizeof out), 4u);
  EXPECT_STREQ(out, "ab1");  // cut to the output
  // Index 4 holds '-', which starts no identifier here: the position stays put and the output is
  // emptied, so the earlier "ab1" does not linger.
  EXPECT_EQ(ScanCSSIdentifier(4, text, std::strlen(text), out, sizeof out), 4u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(ScanCSSIdentifier(0, text, 2, out, sizeof out), 2u);
  EXPECT_EQ(SkipCSSBlanks(6, text, std::strlen(text)), 10u);
  EXPECT_EQ(SkipCSSBlanks(6, text, 8), 8u);
  // The skip ends just past whatever closes the rule: ';' at index 1 gives 2, and '}' at index 3
  // gives 4 below. With neither, it ends at the given length.
  EXPECT_EQ(SkipCSSAtRule(0, "a;b", 3), 2u);
  EXPECT_EQ(SkipCSSAtRule(0, "a{b}c}", 6), 4u);
  EXPECT_EQ(SkipCSSAtRule(0, "a{b", 3), 3u);
}

// No result is compared; each sheet of at least 1 MiB only has to be parsed and freed. The last
// one strings 524,288 names into a single descendant selector.
TEST(StyleSheetParser, HostileSheetsFinish) {
  std::string junk;
  for (int i = 0; junk.size() < (1 << 20); ++i) junk += "{{{<!-/*@#a,b.c:link >}}";
  std::string nested(1 << 20, '{');
  std::string commas;
  while (commas.size() < (1 << 20)) commas += "a,";
  commas += "{x}";
  std::string deep;
  while (deep.size() < (1 << 20)) deep += "a ";
  deep += "{x}";
  for (const std::string* css : {&junk, &nested, &commas, &deep}) {
    cssrule_info* rules = nullptr;
    ParseCSSSheet(&rules, "Corvane", css->data(), css->size());
    FreeCSSRuleList(&rules);
  }
}

// --- matching over small trees

struct Tree {
  htmlnode_info* root = NewHtmlNode();
  Tree() { root->Type = NodeRoot; }
  ~Tree() { FreeHtmlNodeChain(root); }
  // Appends a node as the last child of parent and keeps the parent, sibling and child links in
  // step.
  htmlnode_info* Add(htmlnode_info* parent, const char* name, const char* cls = nullptr, bool classNoValue = false,
                     HtmlNodeType type = NodeStart) {
    htmlnode_info* n = NewHtmlNode();
    n->Type = type;
    n->Element = name ? DupParserText(name) : nullptr;
    // Three cases stay distinct: no class attribute at all, an empty value, and an attribute whose
    // value is null.
    if (cls || classNoValue) AddNodeAttribute(n, "class", classNoValue ? nullptr : cls);
    n->Parent = parent;
    if (parent->LastChild) {
      parent->LastChild->Next = n;
      n->Previous = parent->LastChild;
    } else {
      parent->FirstChild = n;
    }
    // Set last, since the branch above still needs the old last child to link the siblings.
    parent->LastChild = n;
    return n;
  }
};

TEST(StyleSheetParser, SelectorMatching) {
  Tree t;
  htmlnode_info* ul = t.Add(t.root, "ul", "PABID3");
  htmlnode_info* li = t.Add(ul, "li");
  htmlnode_info* inner = t.Add(t.Add(li, "ol"), "li");
  htmlnode_info* pEmpty = t.Add(t.root, "p", "");
  htmlnode_info* pBare = t.Add(t.root, "p", nullptr, true);
  htmlnode_info* pX = t.Add(t.root, "P", "x");
  htmlnode_info* pAB = t.Add(t.root, "p", "a b");
  htmlnode_info* br = t.Add(t.root, "br", nullptr, false, NodeEmpty);
  htmlnode_info* end = t.Add(t.root, "p", nullptr, false, NodeEnd);
  htmlnode_info* text = t.Add(pX, nullptr, nullptr, false, NodeText);

  // The digit in each block is the rule's label. "*{6}" produces no rule, so counting positions
  // would go wrong after it.
  Sheet s("ul.pabid3 LI{1} p{2} .x{3} p.x{4} p.a{5} *{6} a b c d{7} br{8} div p{9}");
  auto rule = [&](int i) {
    const cssrule_info* r = s.rules;
    while (r && !(r->text && r->text[0] == '0' + i)) r = r->next;
    return r;
  };
  ASSERT_NE(rule(1), nullptr);
  // Strictly, a selector without a class fits only elements whose class is absent or empty, and
  // one with a class needs the same value, ignoring case. Loosely, the classless selector fits
  // whatever the class is, and a selector with a class does not fit even its own. The value is
  // compared whole, so "p.a" misses class "a b".
  const struct {
    int rule;
    const htmlnode_info* node;
    bool strict, loose;
  } cases[] = {
      {1, li, true, false},      {1, inner, true, false},   {1, ul, false, false},
      {2, pEmpty, true, true},   {2, pBare, false, true},   {2, pX, false, true},
      {2, pAB, false, true},     {2, end, false, false},    {2, text, false, false},
      {3, pX, true, false},      {3, pAB, false, false},    {3, li, false, false},
      {4, pX, true, false},      {5, pAB, false, false},    {7, inner, false, false},
      {8, br, true, true},       {9, pEmpty, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchCSSRule(rule(c.rule), c.node, false), c.strict) << c.rule << " strict";
    EXPECT_EQ(MatchCSSRule(rule(c.rule), c.node, true), c.loose) << c.rule << " loose";
  }
  cssrule_info any;  // a rule without selector applies to every element
  EXPECT_TRUE(MatchCSSRule(&any, pX, false));
  EXPECT_FALSE(MatchCSSRule(&any, text, true));
  EXPECT_TRUE(MatchCSSSelector(nullptr, li, false));
}

// A descendant selector matches an element any ancestor of which fits each
// selector further left, as a browser reads it (it matched only when the
// element's parent fitted).
TEST(StyleSheetParser, DescendantSelectorsMatchAnyAncestor) {
  Tree t;
  htmlnode_info* body = t.Add(t.root, "body");
  htmlnode_info* toc = t.Add(body, "div", "toc");
  htmlnode_info* u1 = t.Add(toc, "ul");
  htmlnode_info* l1 = t.Add(u1, "li");
  htmlnode_info* u2 = t.Add(l1, "ul");
  htmlnode_info* l2 = t.Add(u2, "li");
  htmlnode_info* a1 = t.Add(t.Add(l2, "p"), "a");
  htmlnode_info* nav = t.Add(body, "DIV", "nav");
  htmlnode_info* u3 = t.Add(nav, "ul");
  htmlnode_info* l3 = t.Add(u3, "li");
  htmlnode_info* a2 = t.Add(t.Add(l3, "span"), "a");
  // This list sits under a "toc" class yet fails rule 1 both ways: strictly its own class x rules
  // out plain "ul", loosely the ".toc" part does not fit.
  htmlnode_info* u4 = t.Add(t.Add(body, "blockquote", "toc"), "ul", "x");

  Sheet s(".toc ul{1} ul ul{2} div li{3} div.toc li a{4} body div ul li ul li{5} toc ul{6} "
          "div.toc div ul{7} li li li{8} html body ul{9} .toc a{10} body a{11}");
  // Labels reach 11 here, so the whole number is compared instead of the first digit.
  auto rule = [&](int i) {
    const cssrule_info* r = s.rules;
    while (r && !(r->text && std::atoi(r->text) == i)) r = r->next;
    return r;
  };
  // Rule 5 fits l2 by climbing u2, l1, u1, the toc div and body; l1 fails because no further li
  // lies above it. Rule 8 wants three nested li, and l2 has only l1 above it.
  const struct {
    int rule;
    const htmlnode_info* node;
    bool strict, loose;
  } cases[] = {
      {1, u1, true, false},   {1, u2, true, false},   {1, u3, false, false}, {1, u4, false, false},
      {2, u1, false, false},  {2, u2, true, true},    {2, u3, false, false}, {3, l1, false, true},
      {3, l2, false, true},   {3, l3, false, true},    {4, a1, true, false},  {4, a2, false, false},
      {5, l2, false, true},   {5, l1, false, false},  {6, u2, false, false}, {7, u2, false, false},
      {8, l2, false, false},  {9, u2, false, false},  {10, a1, true, false}, {10, a2, false, false},
      {11, a1, true, true},   {11, a2, true, true},
  };
  // (Strictly, a plain "div" fits no div with a class: those match loosely.)
  for (const auto& c : cases) {
    ASSERT_NE(rule(c.rule), nullptr) << c.rule;
    EXPECT_EQ(MatchCSSRule(rule(c.rule), c.node, false), c.strict) << c.rule << " strict";
    EXPECT_EQ(MatchCSSRule(rule(c.rule), c.node, true), c.loose) << c.rule << " loose";
  }
  // A chain far longer than the tree is deep ends at the root.
  std::string deep;
  // Only l2 and l1 are li on this path, so the third of the 20,000 selectors already runs out of
  // ancestors.
  for (int i = 0; i < 20000; ++i) deep += "li ";
  Sheet chain(deep + "{x}");
  ASSERT_NE(chain.rules, nullptr);
  EXPECT_FALSE(MatchCSSRule(chain.rules, l2, false));
}

}  // namespace
