#include "htmlimport/css_cascade.h"

#include <gtest/gtest.h>

#include <string>

#include "core/option_strings.h"
#include "htmlparse/style_cleanup.h"
#include "support/css_fixture.h"

namespace {

using testsupport::StyledDocument;
using testsupport::TakeValue;

// Asks a bare declaration list, with no node and no rules, so a table row tests name matching and
// shorthand splitting alone. The value becomes a std::string before the list is freed, so the
// comparison does not depend on the list's lifetime.
std::string Lookup(const char* declarations, const char* property) {
  styledecl_info* list = ParseStyleDeclarations(nullptr, declarations);
  std::string value = TakeValue(FindStyleValueInternal(list, property));
  FreeStyleDeclarations(list);
  return value;
}

// Side words are dealt out by how many there are. For margin-left, "1pt 2pt" and "1pt 2pt 3pt"
// both give the second word, while "1pt 2pt 3pt 4pt" gives the fourth. The exact name beats its
// shorthand even when the shorthand is written later: "margin-left: 5pt; margin: 1pt" answers 5pt.
// A word is cut to 15 characters, as the row with the long number shows. Spaces and digits inside
// rgb(1, 2, 3) neither split the value nor pass for a width, so the width after it is still found
// as 4px.
TEST(CssCascade, ShorthandTable) {
  const struct {
    const char* style;
    const char* property;
    const char* expected;
  } cases[] = {
      {"color: red", "color", "red"},
      {"COLOR: red", "Color", "red"},
      {"color: red", "font", "<none>"},
      {"color: red", "font-size", "<none>"},
      {"margin-left: 5pt; margin: 1pt", "margin-left", "5pt"},
      // margin and padding: one to four side words.
      {"margin: 1pt 2pt", "margin-left", "2pt"},
      {"margin: 1pt 2pt", "margin-bottom", "1pt"},
      {"margin: 1pt 2pt", "margin-top", "1pt"},
      {"margin: 0 auto", "margin-right", "auto"},
      {"margin: 1pt", "margin-left", "1pt"},
      {"margin: 1pt 2pt 3pt", "margin-left", "2pt"},
      {"margin: 1pt 2pt 3pt", "margin-bottom", "3pt"},
      {"margin: 1pt 2pt 3pt 4pt", "margin-left", "4pt"},
      {"margin: 1pt", "margin-inline", "0in"},
      {"margin:  ", "margin-left", "<none>"},
      {"color: red", "margin-left", "<none>"},
      {"padding: 1px 2px 3px 4px", "padding-left", "4px"},
      {"padding: 1px 2px 3px 4px", "padding-top", "1px"},
      {"padding: 1px", "padding-x", "0in"},
      // Names in any case reach their shorthand; a part of no family has none.
      {"MARGIN: 1pt 2pt", "Margin-Left", "2pt"},
      {"Padding: 3px", "PADDING-TOP", "3px"},
      {"Background: red", "BACKGROUND-COLOR", "red"},
      {"font: bold 12pt serif", "font-weight", "<none>"},
      {"margin: 1234567890123456789pt", "margin-top", "123456789012345"},
      // The border shorthand, asked for one aspect.
      {"border: 2px solid #ff0000", "border-width", "2px"},
      {"border: 2px solid #ff0000", "border-style", "solid"},
      {"border: 2px solid #ff0000", "border-color", "#ff0000"},
      {"border: 2px solid #ff0000", "border-top-width", "2px"},
      {"border: 2px solid #ff0000", "border-top-style", "solid"},
      {"border: 2px solid #ff0000", "border-top-color", "#ff0000"},
      {"border: solid red", "border-width", "1px"},
      {"border: solid red", "border-style", "red"},
      {"border: solid red", "border-color", "<none>"},
      {"border: none", "border-width", "0px"},
      {"border: none", "border-style", "<none>"},
      {"border: none red solid", "border-color", ""},
      {"border: 1px solid red", "border-color", ""},
      {"border: solid 3px", "border-width", "3px"},
      {"border: 1px solid red", "border-top", "<none>"},
      {"border-left: 3px dotted blue", "border-style", "dotted"},
      {"border-width: 2px", "border-color", ""},
      {"border-width: 2px 3px", "border-right", "3px"},
      // border-width and its sides.
      {"border-width: 1px 2px 3px 4px", "border-left-width", "4px"},
      {"border-width: 1px 2px 3px 4px", "border-top-width", "1px"},
      {"border-width: 1px 2px", "border-left-width", "2px"},
      {"border-style: dotted dashed", "border-right-style", "dashed"},
      {"border-color: red blue green", "border-left-color", "blue"},
      // Side shorthands.
      {"border-top: thin solid", "border-top-width", "thin"},
      {"border-top: 5px solid", "border-top-width", "5px"},
      {"border-top: .5pt solid", "border-top-width", ".5pt"},
      {"border-top: 5px solid", "border-top-style", "solid"},
      {"border-top: 5px", "border-top-style", "<none>"},
      {"border-top: dotted blue", "border-top-width", "<none>"},
      {"border: dotted blue", "border-top-width", ""},
      {"border: #123456 3px", "border-bottom-width", "3px"},
      {"border-top: rgb(1, 2, 3) 4px solid", "border-top-width", "4px"},
      {"border-top: 1px solid rgb(1, 2, 3)", "border-top-color", "rgb(1, 2, 3)"},
      {"border-top: 1px dashed navy", "border-top-color", "navy"},
      {"border-top: 1px dashed", "border-top-color", "<none>"},
      {"border-top: red", "border-top-color", "red"},
      {"border-top: 1px solid", "border-top-spacing", "<none>"},
      {"font-size: 1px", "font-top-width", "<none>"},
      // The border family's own order when nothing decides; an aspect is
      // answered by the same aspect of a side only.
      {"border-top-color: red", "border-color", "red"},
      {"border-left-style: dotted; border-top-width: 3px", "border-style", "dotted"},
      {"border-color: blue", "border-style", "<none>"},
      {"border-color: blue", "border-width", "<none>"},
      {"border-right-width: 4px; border-color: blue", "border-width", "4px"},
      {"border-style: groove", "border-shadow", "groove"},
      // background.
      {"background: #fff url(x.gif)", "background-color", "#fff"},
      {"background: #fff url(x.gif)", "background-image", "#fff"},
      {"background: #fff url(x.gif)", "background-repeat", "url(x.gif)"},
      {"background: #fff url(x.gif)", "background-size", "0in"},
      // A declaration whose name begins the asked one decides its side
      // aspects, however short; one of another letter never answers.
      {"b: 4px", "border-right-color", "4px"},
      {"B: 4px", "Border-Top-Width", "4px"},
      {"bord: 1px solid", "border-left-style", "solid"},
      {"color: red; b: 4px", "border-top-width", "4px"},
      {"color: red; width: 4px", "border-top-width", "<none>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Lookup(c.style, c.property), c.expected) << c.style << " / " << c.property;
  }
}

// The asked name here has 122 characters and still matches the declared 119, because the
// comparison stops there. The second look-up asks for 118 characters and finds nothing, so a
// shorter name is not taken for the longer one it begins.
TEST(CssCascade, LongNamesCompareByTheirFirst119Characters) {
  std::string name(119, 'a');
  std::string style = name + ": yes";
  EXPECT_EQ(Lookup(style.c_str(), (name + "zzz").c_str()), "yes");
  EXPECT_EQ(Lookup(style.c_str(), name.substr(1).c_str()), "<none>");
}

TEST(CssCascade, ShorthandFamiliesAreInNameOrder) {
  // The loop starts at 1 because each entry is compared with the one before it. The comparison is
  // strict, so a family listed twice fails just as two swapped ones do.
  for (size_t i = 1; i < std::size(ShorthandFamilies); ++i)
    EXPECT_LT(std::string(ShorthandFamilies[i - 1].family), std::string(ShorthandFamilies[i].family));
}

// One sheet, one node of the shared page and one property. The expected text keeps the space that
// stands before a closing brace, so "p { color: red }" answers "red ", while a value ended by a
// semicolon, an inline value or a word cut from a shorthand has none.
struct CascadeCase {
  const char* css;
  const char* id;
  const char* property;
  const char* expected;
};

// The rows fix which rule answers when several could. Of two plain p rules the one written first
// does, but p.x goes before p for a node of class x, and an inline style goes before both. A
// selector such as "div p" needs the ancestor too: it answers for inner and not for plain. The
// font-family rows check that commas inside a value are not read as a list of selectors, since the
// b in "x, b, serif" must not give the b element a rule.
TEST(CssCascade, RuleTable) {
  const char* html =
      "<html><body>"
      "<p id=plain>a</p><p class=x id=px>b</p><p class=y id=py>c</p>"
      "<p id=inline style='color: green'>d</p>"
      "<div id=d><p id=inner>e<b id=innerb>f</b></p></div>"
      "<h1 id=h>g</h1><p id=pb>x <b id=b>y</b></p>"
      "</body></html>";
  const CascadeCase cases[] = {
      {"p { color: red } p { color: blue }", "plain", "color", "red "},
      {"p { color: red } p.x { color: blue }", "px", "color", "blue "},
      {"p { color: red } p.x { color: blue }", "py", "color", "red "},
      {"p { color: red } p.x { color: blue }", "plain", "color", "red "},
      {".x { color: blue }", "px", "color", "blue "},
      {".x { color: blue }", "py", "color", "<none>"},
      {"p { color: red }", "inline", "color", "green"},
      {"p { color: red } p { font-size: 12pt }", "plain", "font-size", "12pt "},
      {"p { margin: 1pt 2pt }", "plain", "margin-left", "2pt"},
      {"div p { color: red }", "inner", "color", "red "},
      {"div p { color: red }", "plain", "color", "<none>"},
      {"div.z p { color: red }", "inner", "color", "<none>"},
      // A text node asks through its nearest element; b has no rule of its own.
      {"b { color: red }", "innerb", "color", "red "},
      {"p { font-family: x, b, serif } h1 { color: red }", "h", "color", "red "},
      {"p { font-family: x, b, serif } h1 { color: red }", "b", "color", "<none>"},
      {"p { font-family: x, b, serif } h1 { color: red }", "pb", "font-family", "x, b, serif "},
  };
  for (const auto& c : cases) {
    // Parsed styles and rules are cached on the nodes and the rule list, so each row builds a
    // document of its own and nothing parsed for one row can answer the next.
    StyledDocument d(c.css, html);
    htmlnode_info* node = d.Id(c.id);
    ASSERT_NE(node, nullptr) << c.id;
    EXPECT_EQ(TakeValue(FindStyleValue(node, c.property, d.rules, nullptr)), c.expected) << c.css << " / " << c.id;
  }
}

// A rule answers a property as its declarations would inline, whatever
// other rules with other names stand before it: shorthands, sides and a
// declaration whose name is a prefix of the asked one.
TEST(CssCascade, RuleAnswersMatchTheirDeclarations) {
  const char* declarations[] = {"border: 2px solid red",    "border-top: 3px dotted blue", "b: 4px",
                                "border-width: 1px 5px",    "margin: 1pt 2pt 3pt",         "background: #fff url(x)",
                                "padding: 7px; color: red", "BORDER-LEFT: 6px dashed"};
  const char* properties[] = {"border-top-width", "border-left-style", "border-right-color", "border-width",
                              "margin-left",      "background-color",  "padding-top",        "color",
                              "border-left",      "font-size"};
  for (const char* decl : declarations) {
    // The rules for i and a stand around the tested one so that p has to be picked out by its
    // selector. There is deliberately no space before the closing brace: "b: 4px }" would answer
    // "4px " with a trailing space and no longer equal the inline "4px".
    const std::string css = std::string("i { font-size: 9pt } p {") + decl + "} a { z-index: 2 }";
    StyledDocument d(css.c_str(), "<p id=p>a</p>");
    // The expected value comes from Lookup rather than from a literal, so this test checks only
    // that the two roads agree. What the values themselves should be is settled by ShorthandTable.
    for (const char* property : properties)
      EXPECT_EQ(TakeValue(FindStyleValue(d.Id("p"), property, d.rules, nullptr)), Lookup(decl, property))
          << decl << " / " << property;
  }
}

// Whether a node may have values at all agrees with the look-ups: a rule
// of another element never counts, one of the node's element (any case) or
// of no element does, and rules added later are seen.
TEST(CssCascade, MayHaveStyleValuesFollowsTheRules) {
  StyledDocument d("H1 { color: red } .k { color: blue } div p { color: green }",
                   "<h1 id=h>a</h1><p id=p>b</p><p id=pk class=k>c</p><div><p id=dp>d</p></div>"
                   "<span id=s style='color: red'>e</span><em id=e>f</em>");
  // The plain p expects false although a rule ends in p, because "div p" needs a div above it; dp
  // has one. The span s has no rule at all and counts through its inline style alone.
  const struct {
    const char* id;
    bool may;
  } cases[] = {{"h", true}, {"p", false}, {"pk", true}, {"dp", true}, {"s", true}, {"e", false}};
  for (const auto& c : cases) {
    htmlnode_info* node = d.Id(c.id);
    EXPECT_EQ(MayHaveStyleValues(node, d.rules, nullptr), c.may) << c.id;
    // Only a false answer is a promise. A node that may have values can still lack the one asked
    // for, so the look-up is checked just for the nodes that are said to have none.
    if (!c.may) {
      EXPECT_EQ(TakeValue(FindStyleValue(node, "color", d.rules, nullptr)), "<none>") << c.id;
    }
  }
  // The text node asks through its element.
  EXPECT_TRUE(MayHaveStyleValues(d.Id("h")->FirstChild, d.rules, nullptr));
  const char more[] = "em { color: navy }";
  // Passing the address of the document's own list adds the new rule to the rules already there.
  // The length leaves out the terminating zero that sizeof counts.
  ParseCSSSheet(&d.rules, "Corvane", more, sizeof more - 1);
  EXPECT_TRUE(MayHaveStyleValues(d.Id("e"), d.rules, nullptr));
  // The added em rule must not widen the answer for other elements, so p stays false until a list
  // with a rule for p is passed.
  EXPECT_FALSE(MayHaveStyleValues(d.Id("p"), d.rules, nullptr));
  // The second list counts as well.
  cssrule_info* second = nullptr;
  const char css[] = "p { margin: 0 }";
  ParseCSSSheet(&second, "Corvane", css, sizeof css - 1);
  EXPECT_TRUE(MayHaveStyleValues(d.Id("p"), d.rules, second));
  // This list was built apart from the document, so the test has to free it itself.
  FreeCSSRuleList(&second);
}

// Several names asked at once answer as each asked alone: inline
// declarations in any case and repeated, shorthands, rules of both lists, a
// long name, and the names left out of the asked set.
TEST(CssCascade, ManyNamesAnswerAsEachAlone) {
  // The asked name has 130 characters while the style on node d declares its first 119, so the
  // batch look-up has to cut names at the same length as the single one.
  const std::string longName(130, 'f');
  // The position in this array is also the index into the answers and results and the bit number
  // in the wanted mask. The null and empty names hold slots of their own and must come back as no
  // value without shifting their neighbours.
  const char* names[] = {"font-weight",      "color", nullptr,       "direction",      "font",
                         "text-decoration",  "font-size",            "background-color", "",
                         "margin-left",      "border-top-width",     longName.c_str(), "width"};
  constexpr size_t kCount = std::size(names);
  const std::string longStyle = longName.substr(0, 119) + ": long";
  const std::string html =
      "<p id=a style='COLOR: red; color: blue; Font-Size: 9pt; background: #fff url(x)'>a</p>"
      "<p id=b style='font: bold 12pt serif; margin: 1pt 2pt; border: 2px solid'>b</p>"
      "<p id=c class=k>c</p><span id=d style='" + longStyle + "; direction: rtl'>d</span>"
      "<p id=e style=''>e</p><i id=f>f</i>";
  StyledDocument d("p { color: green; text-decoration: underline } .k { width: 5px; margin-left: 3pt }",
                   html.c_str());
  cssrule_info* second = nullptr;
  const char css[] = "p { font-weight: bold } span { background-color: red }";
  ParseCSSSheet(&second, "Corvane", css, sizeof css - 1);
  // The cast gives both entries of the braced list one type, without which the loop variable could
  // not be deduced. The first pass has no second list, the second pass has one.
  for (cssrule_info* rules2 : {static_cast<cssrule_info*>(nullptr), second}) {
    csspropertyanswers_info answers[kCount];
    // The prepared answers are made from the rule lists, so they are built again for each pair of
    // lists and must be used with the same pair in the look-up below.
    for (size_t i = 0; i < kCount; ++i) answers[i] = CSSPropertyAnswers(names[i], d.rules, rules2);
    for (const char* id : {"a", "b", "c", "d", "e", "f"}) {
      // The first mask asks for all names. 0x0F0F has bits 0 to 3 and 8 to 11 set, so it leaves
      // out font, text-decoration, font-size, background-color and width.
      for (const uint32_t wanted : {0xFFFFFFFFu, 0x0F0Fu}) {
        // The array is left uninitialised on purpose of the check below, which reads all its
        // slots: the look-up has to write the slots of unwanted names too, as no value.
        char* got[kCount];
        FindStyleValuesWith(d.Id(id), names, answers, kCount, wanted, d.rules, rules2, got);
        for (size_t i = 0; i < kCount; ++i) {
          const std::string alone =
              (wanted >> i & 1) ? TakeValue(FindStyleValue(d.Id(id), names[i], d.rules, rules2)) : "<none>";
          EXPECT_EQ(TakeValue(got[i]), alone) << id << " / " << (names[i] ? names[i] : "(null)") << " / "
                                              << (rules2 ? "two lists" : "one list");
        }
      }
    }
  }
  FreeCSSRuleList(&second);
}

TEST(CssCascade, TextNodeUsesItsElement) {
  StyledDocument d("p.x { color: blue }", "<p class=x id=p>text</p>");
  htmlnode_info* text = d.Id("p")->FirstChild;
  // Makes sure the child really is the text node; the look-up on it would prove nothing if it
  // landed on an element.
  ASSERT_EQ(text->Type, NodeText);
  EXPECT_EQ(TakeValue(FindStyleValue(text, "color", d.rules, nullptr)), "blue ");
}

// The first list is asked first, so color is "red " although the second list has one too, and
// width comes from the second because the first has none. With no first list the second answers
// alone. The last part shows the limit of that order: p.k in the second list goes before plain p
// in the first, so closeness of match outranks the order of the lists.
TEST(CssCascade, SecondListServesWhenTheFirstHasNothing) {
  StyledDocument d("p { color: red }", "<p id=p>a</p>");
  cssrule_info* other = nullptr;
  const char css[] = "p { color: blue; width: 5px }";
  ParseCSSSheet(&other, "Corvane", css, sizeof css - 1);
  htmlnode_info* p = d.Id("p");
  EXPECT_EQ(TakeValue(FindStyleValue(p, "color", d.rules, other)), "red ");
  EXPECT_EQ(TakeValue(FindStyleValue(p, "color", nullptr, other)), "blue");
  EXPECT_EQ(TakeValue(FindStyleValue(p, "width", d.rules, other)), "5px ");
  // A strict match in the second list is found before a loose one in the first.
  StyledDocument e("p { color: red }", "<p class=k id=p>a</p>");
  cssrule_info* strict = nullptr;
  const char css2[] = "p.k { color: blue }";
  ParseCSSSheet(&strict, "Corvane", css2, sizeof css2 - 1);
  EXPECT_EQ(TakeValue(FindStyleValue(e.Id("p"), "color", e.rules, strict)), "blue ");
  FreeCSSRuleList(&strict);
  FreeCSSRuleList(&other);
}

// A null node, a null name, an empty name and an empty declaration list each give a null pointer
// and not an empty string. Callers can therefore pass such input without checking it first, and
// can tell it from a value that is empty.
TEST(CssCascade, MissingNamesAndNodes) {
  StyledDocument d("p { color: red }", "<p id=p>a</p>");
  EXPECT_EQ(FindStyleValue(nullptr, "color", d.rules, nullptr), nullptr);
  EXPECT_EQ(FindStyleValue(d.Id("p"), nullptr, d.rules, nullptr), nullptr);
  EXPECT_EQ(FindStyleValue(d.Id("p"), "", d.rules, nullptr), nullptr);
  EXPECT_EQ(FindStyleValueInternal(nullptr, "color"), nullptr);
  EXPECT_EQ(TakeValue(FindStyleValue(d.Id("p"), "color", nullptr, nullptr)), "<none>");
}

TEST(CssCascade, InlineStyleAndRulesAreParsedOnce) {
  StyledDocument d("p { color: red }", "<p id=p style='width: 3px'>a</p><p id=q style='junk'>b</p>");
  htmlnode_info* p = d.Id("p");
  // This look-up has to come before the attribute is changed, since it is what parses the style
  // and fills the node's cache.
  EXPECT_EQ(TakeValue(FindStyleValue(p, "width", d.rules, nullptr)), "3px");
  ASSERT_NE(NodeStyle(p), nullptr);
  // The cache answers from now on, whatever the attribute says.
  for (htmlattr_info* a = p->Attributes; a; a = a->Next) {
    if (std::string(a->Name) != "style") continue;
    // The new text says 9px while the cached declarations say 3px. The look-up after it must still
    // give 3px, so a caller that changes a style attribute after the first look-up will not see
    // the change.
    ReplaceAttributeValue(a, DupParserText("width: 9px"));
  }
  EXPECT_EQ(TakeValue(FindStyleValue(p, "width", d.rules, nullptr)), "3px");
  EXPECT_EQ(TakeValue(FindStyleValue(p, "color", d.rules, nullptr)), "red ");
  styledecl_info* parsed = d.rules->declarations;
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(TakeValue(FindStyleValue(p, "color", d.rules, nullptr)), "red ");
  // Comparing the pointer, not the contents, shows that the second look-up used the same parsed
  // list; a fresh parse with equal contents could go unnoticed in the values.
  EXPECT_EQ(d.rules->declarations, parsed);
  // A style with no declaration is kept as parsed too, and answers nothing.
  htmlnode_info* q = d.Id("q");
  EXPECT_EQ(TakeValue(FindStyleValue(q, "width", d.rules, nullptr)), "<none>");
  EXPECT_NE(NodeStyle(q), nullptr);
  EXPECT_EQ(TakeValue(FindStyleValue(q, "color", d.rules, nullptr)), "red ");
}

TEST(CssCascade, RuleWithoutDeclarationsIsParsedOnceAndPassedOver) {
  StyledDocument d("p { junk } p { color: red }", "<p id=p>a</p>");
  // The rule with junk matches the node as well, so the look-up has to step past it to reach the
  // colour in the next one.
  EXPECT_EQ(TakeValue(FindStyleValue(d.Id("p"), "color", d.rules, nullptr)), "red ");
  styledecl_info* parsed = d.rules->declarations;
  ASSERT_NE(parsed, nullptr);
  // Asks for a property that neither rule has, so the search gets no early answer; the pointer
  // check after it shows that this too causes no new parse.
  EXPECT_EQ(TakeValue(FindStyleValue(d.Id("p"), "width", d.rules, nullptr)), "<none>");
  EXPECT_EQ(d.rules->declarations, parsed);
}

// The default of 999 is returned only when there is no value. A value that is not a number gives
// 0, as "abc" does, and the extra space before -3 is skipped.
TEST(CssCascade, StyleInteger) {
  StyledDocument d("", "<p id=a style='z-index: 5'>a</p><p id=b style='z-index: abc'>b</p>"
                       "<p id=c style='z-index:  -3'>c</p><p id=n>d</p>");
  EXPECT_EQ(FindStyleInteger(d.Id("a"), "z-index", d.rules, nullptr, 999), 5);
  EXPECT_EQ(FindStyleInteger(d.Id("b"), "z-index", d.rules, nullptr, 999), 0);
  EXPECT_EQ(FindStyleInteger(d.Id("c"), "z-index", d.rules, nullptr, 999), -3);
  EXPECT_EQ(FindStyleInteger(d.Id("n"), "z-index", d.rules, nullptr, 999), 999);
}

TEST(CssCascade, InheritedLookup) {
  const char* html =
      "<html><body style='color: red'>"
      "<p><b><span id=s>a</span></b></p>"
      "<div style='font-weight: bold'><span id=bold>b</span></div>"
      "<div style='color: blue'><p id=inblock>c</p></div>"
      "<p id=underbody>d</p><span id=spanbody>e</span>"
      "<div style='color: green'><table style='width: 5px' align=right><tr><td id=cell>f</td></tr></table></div>"
      "<table><tr><td align=center><span id=aligned>g</span><p id=cellp>h</p></td></tr></table>"
      "<p><span id=flag nowrap>i</span></p>"
      "</body></html>";
  StyledDocument d("", html);
  // Starts at a value that no expected result uses, so a look-up that failed to set the kind would
  // be noticed.
  uint16_t kind = 99;
  // Fixes the node lookup and the rules, and writes the source of the answer into kind. The checks
  // on kind must directly follow the call they belong to, since the next call overwrites it.
  auto ask = [&](const char* id, const char* prop, const char* attr, const char* e1, const char* e2, bool inherit) {
    return TakeValue(StyleAttrElem(d.Id(id), prop, attr, e1, e2, nullptr, &kind, inherit, d.rules, nullptr));
  };
  // The span has no weight of its own, so the climb reaches the b around it. What comes back for
  // an element is the name as the caller spelled it: asked with "B", the answer is "B" although
  // the page has a lower-case tag.
  EXPECT_EQ(ask("s", "font-weight", nullptr, "b", "strong", true), "b");
  EXPECT_EQ(kind, STYLE_FOUND_ELEMENT1);
  EXPECT_EQ(ask("s", "font-weight", nullptr, "i", "B", true), "B");
  EXPECT_EQ(kind, STYLE_FOUND_ELEMENT1 + 1);
  EXPECT_EQ(ask("bold", "font-weight", nullptr, "b", "strong", true), "bold");
  EXPECT_EQ(kind, STYLE_FOUND_PROPERTY);
  // Without inheritance only the node itself is looked at, so the b one level up no longer counts
  // and the kind is reset to none.
  EXPECT_EQ(ask("s", "font-weight", nullptr, "b", "strong", false), "<none>");
  EXPECT_EQ(kind, STYLE_FOUND_NONE);
  // Blocks climb through blocks only; other elements climb to the root.
  EXPECT_EQ(ask("inblock", "color", nullptr, nullptr, nullptr, true), "blue");
  // The body is red, but a paragraph directly below it does not take the colour from there,
  // whereas the span beside it does. The paragraph inside the blue div shows that a div does pass
  // its colour on.
  EXPECT_EQ(ask("underbody", "color", nullptr, nullptr, nullptr, true), "<none>");
  EXPECT_EQ(ask("spanbody", "color", nullptr, nullptr, nullptr, true), "red");
  // Table parts climb through table parts only.
  EXPECT_EQ(ask("cell", "width", nullptr, nullptr, nullptr, true), "5px");
  // The climb from the cell reaches the table, which gives the width above, and stops there, so
  // the green of the div around the table is not seen.
  EXPECT_EQ(ask("cell", "color", nullptr, nullptr, nullptr, true), "<none>");
  EXPECT_EQ(ask("cell", "text-align", "align", nullptr, nullptr, true), "right");
  EXPECT_EQ(kind, STYLE_FOUND_ATTRIBUTE);
  // A span is no table part, so it can climb into the cell and take its align value; the attribute
  // name is matched in any case. The paragraph in the same cell gets nothing, because a block does
  // not climb into a table part.
  EXPECT_EQ(ask("aligned", "text-align", "ALIGN", nullptr, nullptr, true), "center");
  EXPECT_EQ(kind, STYLE_FOUND_ATTRIBUTE);
  EXPECT_EQ(ask("cellp", "text-align", "align", nullptr, nullptr, true), "<none>");
  // An attribute written without a value answers with an empty string. Together with the kind this
  // tells a flag that is present from one that is missing.
  EXPECT_EQ(ask("flag", nullptr, "nowrap", nullptr, nullptr, false), "");
  EXPECT_EQ(kind, STYLE_FOUND_ATTRIBUTE);
  // Both the node and the place for the kind may be null.
  EXPECT_EQ(StyleAttrElem(nullptr, "color", nullptr, nullptr, nullptr, nullptr, nullptr, true, d.rules, nullptr),
            nullptr);
}

// The quote is chosen by what the value contains. Plain text gets single quotes, "it's" gets
// double quotes, a value with both gets bars, and one that holds a bar as well gets a tilde before
// and after. The value for right contains a tilde too, which leaves no delimiter, and the value
// for bottom contains "top=", which could be taken for another property, so neither is written.
TEST(CssCascade, StylePropertiesAreQuotedSoTheyReadBackWhole) {
  htmlnode_info* node = NewHtmlNode();
  node->Type = NodeStart;
  node->Element = DupParserText("div");
  AddNodeAttribute(node, "style",
                   "left: 10px ; top: it's; width: say \"it's\"; height: a'b\"c|d; right: a'b\"c|d~e; "
                   "bottom: x top=1; position: absolute");
  // The output follows this order and not that of the style text: position is written first
  // although it is declared last. Names without a value, such as z-index and the empty one, write
  // nothing.
  const char* const names[] = {"position", "left", "top", "width", "height", "right", "bottom", "z-index", ""};
  // Must start as an empty string, because the properties are appended to the text already in the
  // buffer.
  char out[512] = "";
  AppendStyleProperties(node, names, nullptr, nullptr, out, sizeof out);
  EXPECT_STREQ(out,
               "position='absolute' left='10px' top=\"it's\" width=|say \"it's\"| height=~a'b\"c|d~ ");
  char value[64];
  const struct {
    const char* name;
    const char* expected;
  } readBack[] = {{"position=", "absolute"}, {"left=", "10px"}, {"top=", "it's"}, {"width=", "say \"it's\""},
                  {"height=", "a'b\"c|d"}};
  for (const auto& r : readBack) {
    ASSERT_EQ(GetPropertyValue(out, r.name, value, sizeof value), 1) << r.name;
    EXPECT_STREQ(value, r.expected) << r.name;
  }
  // Values that could not be read back whole were left out.
  EXPECT_EQ(GetPropertyValue(out, "right=", value, sizeof value), 0);
  EXPECT_EQ(GetPropertyValue(out, "bottom=", value, sizeof value), 0);
  // A fragment that does not fit is left out whole.
  char small[24] = "";
  // The position fragment takes 20 characters and its terminating zero, which fits into 24. The
  // next one, for left, would need 12 more, so it is dropped entirely and not cut in the middle of
  // a quoted value.
  AppendStyleProperties(node, names, nullptr, nullptr, small, sizeof small);
  EXPECT_STREQ(small, "position='absolute' ");
  // The node was made by hand and belongs to no document, so the test frees it.
  FreeHtmlNodeChain(node);
}

// A z-index of 999 counts as none, while 5 makes a layer. A position makes one as well, static
// included, and so does a left that comes from a class rule instead of the inline style.
TEST(CssCascade, PositionedLayers) {
  StyledDocument d("div.l { left: 4px }",
                   "<div id=z style='z-index: 5'>a</div><div id=zz style='z-index: 999'>b</div>"
                   "<div id=pos style='position: static'>c</div><div id=plain>d</div><div class=l id=r>e</div>");
  EXPECT_TRUE(IsPositionedLayer(d.Id("z"), d.rules, nullptr));
  EXPECT_FALSE(IsPositionedLayer(d.Id("zz"), d.rules, nullptr));
  EXPECT_TRUE(IsPositionedLayer(d.Id("pos"), d.rules, nullptr));
  EXPECT_FALSE(IsPositionedLayer(d.Id("plain"), d.rules, nullptr));
  EXPECT_TRUE(IsPositionedLayer(d.Id("r"), d.rules, nullptr));
}

}  // namespace

namespace {

// Kept answers, asked of several nodes that share a style text, answer as
// each node's own look-up does: the inline style first, then the rules.
TEST(CssCascade, KeptAnswersAgreeWithEachNodesOwn) {
  // Cells a and b have the same style text, as have c and d, so each pair can share kept answers.
  // Cell e has an empty style and f has none, two cases the cache must keep from mixing up with
  // the others. The rules for td and .x take part as well, since kept inline answers must still
  // give way to the rules where the style is silent.
  StyledDocument d("td { color: #123456 } .x { border-top-width: 7px }",
                   "<table><tr>"
                   "<td id=a style='border:1px solid #999;font-family:\"Шрифт\"'>東京</td>"
                   "<td id=b style='border:1px solid #999;font-family:\"Шрифт\"'>€</td>"
                   "<td id=c class=x style='border-left:2pt dotted red;margin:1pt 2pt'>😀</td>"
                   "<td id=d class=x style='border-left:2pt dotted red;margin:1pt 2pt'>مرحبا</td>"
                   "<td id=e style=''>e</td><td id=f>f</td></tr></table>");
  const char* const names[] = {"border-top-width", "border-left-style", "border-bottom-color", "border-left",
                               "border-width",     "border-color",      "font-family",         "margin-left",
                               "margin-top",       "color",             "COLOR",               "Border-Top-Style",
                               "background-color", "text-align",        "width",               ""};
  inlineanswers_info* kept = NewInlineAnswers();
  ASSERT_NE(kept, nullptr);
  for (int round = 0; round < 2; ++round) {  // the second round is answered from what was kept
    for (const char* id : {"a", "b", "c", "d", "e", "f"}) {
      for (const char* name : names) {
        SCOPED_TRACE(std::string(id) + " " + name);
        EXPECT_EQ(TakeValue(FindKeptStyleValue(kept, d.Id(id), name, d.rules, nullptr)),
                  TakeValue(FindStyleValue(d.Id(id), name, d.rules, nullptr)));
      }
    }
  }
  // Nodes of one style text share its answers; a node without a style has none.
  bool servedA = false, servedB = false, servedF = false;
  const inlinestyleanswers_info* a = KeptInlineAnswers(kept, d.Id("a"), &servedA);
  EXPECT_TRUE(servedA);
  EXPECT_NE(a, nullptr);
  // Equal pointers show that b was served from the entry made for a, not from a second one with
  // the same contents.
  EXPECT_EQ(KeptInlineAnswers(kept, d.Id("b"), &servedB), a);
  EXPECT_TRUE(servedB);
  // A null result with served set to true is a finished answer: the node has no inline style. It
  // differs from the empty name below, where served is false and nothing has been answered.
  EXPECT_EQ(KeptInlineAnswers(kept, d.Id("f"), &servedF), nullptr);
  EXPECT_TRUE(servedF);
  bool served = false;
  // The text declares only the border shorthand, so the kept answers must resolve parts of it just
  // as a direct look-up does.
  EXPECT_STREQ(KeptAnswer(a, "border-top-style", &served), "solid");
  EXPECT_TRUE(served);
  EXPECT_EQ(KeptAnswer(a, "", &served), nullptr);
  EXPECT_FALSE(served);
  FreeInlineAnswers(kept);
  // Without kept answers the look-up is the node's own.
  EXPECT_EQ(TakeValue(FindKeptStyleValue(nullptr, d.Id("c"), "border-top-width", d.rules, nullptr)), "7px ");
}

// Several names asked at once of nodes that share a style text, without
// rules: the text's values are read once and each node gets copies of its
// own (the caller frees them), the same as each node's own look-up, for
// every set of names asked; other texts and nodes without a style keep theirs.
TEST(CssCascade, KeptValueListsAgreeWithEachNodesOwn) {
  // Cells a and b share one text, c and e another, and d has no style. There are no rules here, so
  // whatever comes back was read from the inline text.
  StyledDocument d("", "<table><tr>"
                       "<td id=a style='border:1px solid #999;font:italic 10pt \"Шрифт\";color:#336699'>東京</td>"
                       "<td id=b style='border:1px solid #999;font:italic 10pt \"Шрифт\";color:#336699'>€</td>"
                       "<td id=c style='text-decoration:underline;direction:rtl'>مرحبا</td>"
                       "<td id=d>😀</td>"
                       "<td id=e style='text-decoration:underline;direction:rtl'>Привет</td></tr></table>");
  const char* const names[] = {"font-weight", "font-style",  nullptr,      "color",        "direction",
                               "font",        "text-decoration", "font-size", "font-family", "background-color"};
  constexpr size_t kCount = std::size(names);
  csspropertyanswers_info answers[kCount];
  for (size_t i = 0; i < kCount; ++i) answers[i] = CSSPropertyAnswers(names[i], nullptr, nullptr);
  inlineanswers_info* kept = NewInlineAnswers();
  ASSERT_NE(kept, nullptr);
  for (int round = 0; round < 3; ++round) {
    // 0x3FF asks for all ten names. 0x1C7 has bits 0, 1, 2, 6, 7 and 8 set and so leaves out
    // color, direction, font and background-color. Asking for the full set again afterwards checks
    // that values kept for the smaller set do not stand in for the larger one.
    for (const uint32_t wanted : {0x3FFu, 0x1C7u, 0x3FFu}) {
      for (const char* id : {"a", "b", "c", "d", "e"}) {
        char* got[kCount];
        char* alone[kCount];
        FindKeptStyleValuesWith(kept, d.Id(id), names, answers, kCount, wanted, nullptr, nullptr, got);
        FindStyleValuesWith(d.Id(id), names, answers, kCount, wanted, nullptr, nullptr, alone);
        for (size_t i = 0; i < kCount; ++i) {
          SCOPED_TRACE(std::string(id) + " " + (names[i] ? names[i] : "(null)") + " round " + std::to_string(round));
          // Both results are taken on each pass, so the kept values have to survive the caller
          // consuming its copies. If a node were handed the stored text itself, later rounds would
          // read freed memory.
          EXPECT_EQ(TakeValue(got[i]), TakeValue(alone[i]));
        }
      }
    }
  }
  char* values[kCount];
  FindKeptStyleValuesWith(kept, d.Id("b"), names, answers, kCount, 0x3FF, nullptr, nullptr, values);
  std::string taken[kCount];
  for (size_t i = 0; i < kCount; ++i) taken[i] = TakeValue(values[i]);
  EXPECT_EQ(taken[3], "#336699");
  EXPECT_NE(taken[5].find("Шрифт"), std::string::npos);
  // The font shorthand is answered only under its own name. It is not split into weight or size,
  // so font-weight stays without a value although font is set.
  EXPECT_EQ(taken[0], "<none>");
  FreeInlineAnswers(kept);
}

}  // namespace
