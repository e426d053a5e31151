// The cascade asks only the rules whose subject's class or element fits a
// node. Its answers must be those of a walk over every rule in order, and
// the rules it examines per node must not grow with the style sheet.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "htmlimport/css_cascade.h"
#include "htmlparse/style_cleanup.h"
#include "support/css_fixture.h"

namespace {

using testsupport::StyledDocument;
using testsupport::TakeValue;

// Every element start at or below n and its later siblings, in document
// order (the documents here are shallow).
void CollectElements(htmlnode_info* n, std::vector<htmlnode_info*>& out) {
  for (; n; n = n->Next) {
    if (n->Element && (n->Type == NodeStart || n->Type == NodeEmpty)) out.push_back(n);
    CollectElements(n->FirstChild, out);
  }
}

std::vector<htmlnode_info*> Elements(htmlnode_info* root) {
  std::vector<htmlnode_info*> out;
  CollectElements(root, out);
  return out;
}

// The rules' answer by a walk over every rule: strict matches in the first
// list, then the second, then loose ones the same way.
std::string WalkEveryRule(const htmlnode_info* element, const char* name, cssrule_info* rules1,
                          cssrule_info* rules2) {
  for (bool loose : {false, true}) {
    for (cssrule_info* rules : {rules1, rules2}) {
      for (cssrule_info* rule = rules; rule; rule = rule->next) {
        if (!rule->text || !MatchCSSRule(rule, element, loose)) continue;
        styledecl_info* list = ParseStyleDeclarations(nullptr, rule->text);
        char* v = FindStyleValueInternal(list, name);
        FreeStyleDeclarations(list);
        if (v) return TakeValue(v);
      }
    }
  }
  return "<none>";
}

bool AnyRuleMatches(const htmlnode_info* element, cssrule_info* rules1, cssrule_info* rules2) {
  for (cssrule_info* rules : {rules1, rules2})
    for (cssrule_info* rule = rules; rule; rule = rule->next)
      if (rule->text && (MatchCSSRule(rule, element, false) || MatchCSSRule(rule, element, true))) return true;
  return false;
}

// A rule with no selector at all, which matches every element.
cssrule_info* RuleWithoutSelector(const char* text) {
  auto* rule = new cssrule_info;
  SetCSSRuleText(rule, text, std::strlen(text));
  return rule;
}

const char* const kSelectors[] = {
    ".a",     ".A",          "p",         "P",        "p.a",        "P.B",       "div p",   "div .a",
    "div.c p.a", "span",     "B",         ".b",       "#id",        "*",         "[title]", "p > b",
    "a:link", "td",          ".a .b",     "blockquote p", "p.a b", "span.A",    ".c",      "i.a",
};

const char kDocument[] =
    "<html><body>"
    "<p>plain</p><P class=a>upper</P><p class='a b'>two classes</p><p class=' a'>blank first</p>"
    "<p class='a '>blank last</p><p class=''>empty class</p><p class>bare class</p><p CLASS=b>b</p>"
    "<div class=c><p class=a>in c</p><p>in div</p><b>bold in div</b><span class=A>span</span></div>"
    "<div><p class=a>a in div <b class=b>b</b> <i class=a>i</i></p></div>"
    "<blockquote><p id=id title=t>quoted</p></blockquote>"
    "<a href=x>link</a><SPAN>upper span</SPAN>"
    "<table><tr><td class=a>cell</td><td>cell</td></tr></table>"
    "</body></html>";

// The answers of the cascade agree with the walk over every rule for each
// element, property and arrangement of the rules: all rules in one sheet
// (so that many answer each property), one rule a sheet, the sheet split
// over both lists, and with rules that match every element among them.
TEST(CssRuleIndex, AnswersAgreeWithTheWalkOverEveryRule) {
  std::string all;
  std::string firstHalf, secondHalf;
  const size_t count = std::size(kSelectors);
  for (size_t i = 0; i < count; ++i) {
    const std::string rule = std::string(kSelectors[i]) + " { color: c" + std::to_string(i) +
                             (i % 3 == 0 ? "; font-size: " + std::to_string(i) + "pt" : "") + " }\n";
    all += rule;
    (i % 2 ? secondHalf : firstHalf) += rule;
  }
  const char* const properties[] = {"color", "font-size", "margin-left"};

  auto check = [&](const std::string& css1, const std::string& css2, bool addUniversal, const std::string& what) {
    // The rules that match every element stand amid the others.
    const size_t middle = addUniversal ? css1.find('\n', css1.size() / 2) + 1 : css1.size();
    StyledDocument d(css1.substr(0, middle), kDocument);
    cssrule_info* second = nullptr;
    ParseCSSSheet(&second, "Corvane", css2.data(), css2.size());
    if (addUniversal) {
      AppendCSSRule(&d.rules, RuleWithoutSelector("color: everywhere; margin-left: 3pt"));
      const std::string more = css1.substr(middle) + "p { margin-left: 4pt } .a { margin-left: 5pt }";
      ParseCSSSheet(&d.rules, "Corvane", more.data(), more.size());
      AppendCSSRule(&d.rules, RuleWithoutSelector("font-size: 1pt"));
    }
    const std::vector<htmlnode_info*> elements = Elements(d.doc.root);
    ASSERT_GT(elements.size(), 20u);
    for (htmlnode_info* e : elements) {
      const std::string where = what + " / <" + e->Element + "> " + std::to_string(e->TextStart);
      for (const char* property : properties)
        EXPECT_EQ(TakeValue(FindStyleValue(e, property, d.rules, second)),
                  WalkEveryRule(e, property, d.rules, second))
            << where << " / " << property;
      EXPECT_EQ(MayHaveStyleValues(e, d.rules, second), AnyRuleMatches(e, d.rules, second)) << where;
      // A text node asks through its element.
      if (e->FirstChild && e->FirstChild->Type == NodeText) {
        EXPECT_EQ(TakeValue(FindStyleValue(e->FirstChild, "color", d.rules, second)),
                  WalkEveryRule(e, "color", d.rules, second))
            << where;
      }
    }
    FreeCSSRuleList(&second);
  };
  check(all, "", false, "one sheet");
  check(all, "", true, "one sheet and universal rules");
  check(firstHalf, secondHalf, false, "two lists");
  check(firstHalf, secondHalf, true, "two lists and universal rules");
  for (size_t i = 0; i < count; ++i) {
    const std::string one = std::string(kSelectors[i]) + " { color: red }";
    check(one, "", false, one);
  }
}

// The answers follow rules added after the first look-ups.
TEST(CssRuleIndex, RulesAddedLaterAreAsked) {
  std::string css;
  for (int i = 0; i < 10; ++i) css += ".k" + std::to_string(i) + " { color: c" + std::to_string(i) + " }";
  StyledDocument d(css, "<p id=p class=late>a</p><p id=q class=k3>b</p>");
  EXPECT_EQ(TakeValue(FindStyleValue(d.Id("p"), "color", d.rules, nullptr)), "<none>");
  EXPECT_FALSE(MayHaveStyleValues(d.Id("p"), d.rules, nullptr));
  EXPECT_EQ(TakeValue(FindStyleValue(d.Id("q"), "color", d.rules, nullptr)), "c3 ");
  const std::string more = ".LATE { color: navy } .k3 { color: teal }";
  ParseCSSSheet(&d.rules, "Corvane", more.data(), more.size());
  EXPECT_EQ(TakeValue(FindStyleValue(d.Id("p"), "color", d.rules, nullptr)), "navy ");
  EXPECT_TRUE(MayHaveStyleValues(d.Id("p"), d.rules, nullptr));
  EXPECT_EQ(TakeValue(FindStyleValue(d.Id("q"), "color", d.rules, nullptr)), "c3 ");
}

// 5,000 rules of their own class over 5,000 elements: each look-up
// examines a few rules, not the sheet.
TEST(CssRuleIndex, RulesExaminedPerElementStayFew) {
  constexpr int kCount = 5000;
  std::string css, html = "<html><body>";
  for (int i = 0; i < kCount; ++i) {
    const std::string name = std::string("c").append(std::to_string(i));
    // Some subjects name their element as well; every rule answers color.
    css += (i % 3 == 0 ? "p." : ".") + name + " { color: v" + std::to_string(i) + " }\n";
    html += "<p class=" + name + ">x</p>";
  }
  html += "<p>no class</p></body></html>";
  StyledDocument d(css, html);
  const std::vector<htmlnode_info*> elements = Elements(d.doc.root);
  size_t asked = 0;
  for (htmlnode_info* e : elements) {
    if (e->Type != NodeStart || std::string(e->Element) != "p") continue;
    const htmlattr_info* c = e->Attributes;
    while (c && std::string(c->Name) != "class") c = c->Next;
    const std::string want = c ? std::string("v").append(std::string(c->Value + 1)) + " " : "<none>";
    EXPECT_EQ(TakeValue(FindStyleValue(e, "color", d.rules, nullptr)), want);
    EXPECT_EQ(MayHaveStyleValues(e, d.rules, nullptr), c != nullptr);
    EXPECT_EQ(TakeValue(StyleAttrElem(e->FirstChild, "color", nullptr, nullptr, nullptr, nullptr, nullptr, true,
                                      d.rules, nullptr)),
              want);
    asked += 3;
  }
  ASSERT_EQ(asked, 3u * (kCount + 1));
  // At most two rules (strict and loose) for each question asked.
  EXPECT_LE(CSSRulesExamined(d.rules), 2 * asked);
  EXPECT_GT(CSSRulesExamined(d.rules), 0u);
}

}  // namespace
