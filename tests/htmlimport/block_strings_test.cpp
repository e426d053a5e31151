/*
 * Checks the option strings built for an HTML element's paragraph and border settings, for pages
 * parsed together with a style sheet. Most tests compare a builder's text with a literal, or
 * compare the answers of a plain blockstyle_info with those of one that carries climbs, the store
 * that lets the builders pass over nodes without style. Two tests measure how much room that store
 * holds for a large tree. The fixture tests at the end feed the strings to the paragraph parser
 * and the border builder and look at the resulting fields. A store may serve several passes over
 * one page, so the order of the passes is part of what is tested.
 */
#include "htmlimport/block_strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "builders/builder_common.h"
#include "builders/table_records.h"
#include "core/option_strings.h"
#include "core/paragraphs.h"
#include "core/record_list.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "htmlimport/css_cascade.h"
#include "support/css_fixture.h"
#include "support/host_fixture.h"

namespace {

using testsupport::StyledDocument;

// One expected paragraph string. For five of the ids the loop below appends the shared default
// tail, so their expected text holds only the options that come before Justify.
struct ElementCase {
  const char* id;
  uint16_t tableLevel;
  const char* expected;
};

// Builds the string without climbs, so this is the plain path through the ancestors. The buffer
// starts as "stale" so that a builder that leaves it untouched fails the comparison instead of
// passing as empty. A missing id is reported, but the call still goes ahead with a null node.
std::string Paragraph(const StyledDocument& d, const char* id, uint16_t tableLevel = 0, bool rtl = false) {
  blockstyle_info style;
  style.rules1 = d.rules;
  style.tableLevel = tableLevel;
  style.rightToLeft = rtl;
  char out[1024] = "stale";
  htmlnode_info* node = d.Id(id);
  EXPECT_NE(node, nullptr) << id;
  BuildParagraphString(style, node, out, sizeof out);
  return out;
}

// The border counterpart of Paragraph. With omitZero set, sides of zero width are left out of the
// result; without it they appear as '0'.
std::string Border(const StyledDocument& d, const char* id, bool omitZero) {
  blockstyle_info style;
  style.rules1 = d.rules;
  char out[1024] = "stale";
  htmlnode_info* node = d.Id(id);
  EXPECT_NE(node, nullptr) << id;
  CalcBorderSetFromHTML(style, node, out, sizeof out, omitZero);
  return out;
}

const char kParagraphSheet[] =
    "p.rule { text-align: center; margin-bottom: 0.5em }\n"
    "li { margin-left: 12px }\n";

// Each id isolates one source of a value: a default of the tag, an inline style, an attribute, a
// rule of the sheet or an enclosing element. Changing the markup around an id can change its
// expected string, since margins and padding are also taken from ancestors.
const char kParagraphPage[] =
    "<html><body>"
    "<p id=plain>a</p>"
    "<table><tr><td><p id=incell>b</p></td></tr></table>"
    "<p id=mso class=MSONORMAL>c</p>"
    "<p id=below style='margin-bottom: 1em'>d</p>"
    "<p id=halves style='margin-top: 0.5em; margin-bottom: 2pt; line-height: 0.3in'>e</p>"
    "<p id=zero style='margin-top: 0; line-height: 2em'>f</p>"
    "<blockquote id=bq>g</blockquote>"
    "<p id=right20 style='margin-right: 20%'>h</p>"
    "<p id=right2 style='margin-right: 2in'>i</p>"
    "<p id=rightsmall style='margin-right: 0.5in'>j</p>"
    "<center id=c>k</center>"
    "<div style='margin-left: 0.5in; padding-left: 6px'>"
    "<p id=nested style='margin-left: 0.25in; text-indent: 0.5in'>l</p></div>"
    "<p id=pct style='text-indent: 20%'>m</p>"
    "<p id=aligned align=right style='text-align: center'>n</p>"
    "<h1 id=justify style='text-align: justify'>o</h1>"
    "<p id=rule class=rule>p</p>"
    "<ul><li id=li>q</li></ul>"
    "</body></html>";

TEST(BlockStrings, ParagraphStringsOfElements) {
  StyledDocument d(kParagraphSheet, kParagraphPage);
  // The margins of a block outside tables with no left or right margin of its own: one inch on the
  // left for all four left options and the full width on the right.
  const std::string plainTail =
      " Justify='left' -RTL LeftMargin='1.00in' LeftMarginOffset='1.00in' LeftMarginFirst='1.00in'"
      " FirstLeftMarginOffset='1.00in' RightMarginPercent='100%'";
  // Spacing comes out in steps: 1em or 2em gives double, 0.5em, 2pt and 0.3in give 1.5, and a
  // margin-top of 0 removes the Above a p otherwise gets. A right margin in percent is written as
  // what remains, so 20% gives '80'. One of 2in is added to the base inch and gives 3.00in, while
  // 0.5in writes no right option at all. In a cell the offsets start from 0 instead of one inch,
  // and a blockquote adds 0.25in to the left.
  const ElementCase cases[] = {
      {"plain", 0, " Above='double'"},
      {"incell", 1,
       " Justify='left' -RTL LeftMargin='1.00in' LeftMarginOffset='0.00in' LeftMarginFirst='1.00in'"
       " FirstLeftMarginOffset='0.00in' RightMarginPercent='100%'"},
      {"mso", 0, ""},
      {"below", 0, " Below=DOUBLE Above='double'"},
      {"halves", 0, " Below='1.5' Above='1.5' InterLine='1.5'"},
      {"zero", 0, " InterLine=DOUBLE"},
      {"bq", 0,
       " Justify='left' -RTL LeftMargin='1.25in' LeftMarginOffset='1.25in' LeftMarginFirst='1.25in'"
       " FirstLeftMarginOffset='1.25in' RightMarginPercent='100%'"},
      {"right20", 0,
       " Above='double' Justify='left' -RTL LeftMargin='1.00in' LeftMarginOffset='1.00in' LeftMarginFirst='1.00in'"
       " FirstLeftMarginOffset='1.00in' RightMarginPercent='80'"},
      {"right2", 0,
       " Above='double' Justify='left' -RTL LeftMargin='1.00in' LeftMarginOffset='1.00in' LeftMarginFirst='1.00in'"
       " FirstLeftMarginOffset='1.00in' RightMarginOffset='3.00in'"},
      {"rightsmall", 0,
       " Above='double' Justify='left' -RTL LeftMargin='1.00in' LeftMarginOffset='1.00in' LeftMarginFirst='1.00in'"
       " FirstLeftMarginOffset='1.00in'"},
      {"c", 0,
       " Justify='center' -RTL LeftMargin='1.00in' LeftMarginOffset='1.00in' LeftMarginFirst='1.00in'"
       " FirstLeftMarginOffset='1.00in' RightMarginPercent='100%'"},
      // 0.25in own, 0.5in from the div, 6px padding from the div (0.0625in).
      {"nested", 0,
       " Above='double' Justify='left' -RTL LeftMargin='1.81in' LeftMarginOffset='1.31in' LeftMarginFirst='2.31in'"
       " FirstLeftMarginOffset='1.81in' RightMarginPercent='100%'"},
      {"pct", 0,
       " Above='double' Justify='left' -RTL LeftMargin='1.00in' LeftMarginOffset='1.00in'"
       " FirstLeftMarginPercent='21%' RightMarginPercent='100%'"},
      {"aligned", 0,
       " Above='double' Justify='right' -RTL LeftMargin='1.00in' LeftMarginOffset='1.00in' LeftMarginFirst='1.00in'"
       " FirstLeftMarginOffset='1.00in' RightMarginPercent='100%'"},
      {"justify", 0,
       " Justify='justify' -RTL LeftMargin='1.00in' LeftMarginOffset='1.00in' LeftMarginFirst='1.00in'"
       " FirstLeftMarginOffset='1.00in' RightMarginPercent='100%'"},
      // From the style sheet: the blank before the rule's '}' is not part of the value.
      {"rule", 0,
       " Below='1.5' Above='double' Justify='center' -RTL LeftMargin='1.00in' LeftMarginOffset='1.00in'"
       " LeftMarginFirst='1.00in' FirstLeftMarginOffset='1.00in' RightMarginPercent='100%'"},
      // 12px is 0.125in.
      {"li", 0,
       " Justify='left' -RTL LeftMargin='1.12in' LeftMarginOffset='1.12in' LeftMarginFirst='1.12in'"
       " FirstLeftMarginOffset='1.12in' RightMarginPercent='100%'"},
  };
  // The nested case shows how the left options differ. LeftMarginOffset takes the base inch, the
  // p's own 0.25in and the 0.0625in padding, 1.3125in, printed 1.31. LeftMargin adds the div's
  // 0.5in as well, giving 1.81. The text-indent of 0.5in is then added to each for the first line:
  // 2.31 and 1.81.
  for (const auto& c : cases) {
    std::string expected = c.expected;
    if (std::string(c.id) == "plain" || std::string(c.id) == "mso" || std::string(c.id) == "below" ||
        std::string(c.id) == "halves" || std::string(c.id) == "zero")
      expected += plainTail;
    EXPECT_EQ(Paragraph(d, c.id, c.tableLevel), expected) << c.id;
  }
  // Direction changes only the RTL flag here: the margins stay on the left options and are not
  // mirrored.
  EXPECT_EQ(Paragraph(d, "c", 0, true),
            " Justify='center' +RTL LeftMargin='1.00in' LeftMarginOffset='1.00in' LeftMarginFirst='1.00in'"
            " FirstLeftMarginOffset='1.00in' RightMarginPercent='100%'");
}

// Element a has a margin on its div, its cell and the div outside the table; b has none until that
// outer div. The pair shows what the depth and the stop flag do to otherwise equal climbs.
TEST(BlockStrings, InheritedMargins) {
  StyledDocument d("",
                   "<html><body><div style='margin-left: 1in'><table><tr>"
                   "<td style='margin-left: 10%'><div style='margin-left: 0.5in'><p id=a>x</p></div></td>"
                   "<td><div><p id=b style='padding-left: 1in'>y</p></div></td>"
                   "</tr></table></div></body></html>");
  blockstyle_info style;
  auto sum = [&](const char* id, const char* property, int depth, bool stop) {
    return SumInheritedMargins(style, d.Id(id), property, depth, stop);
  };
  // With depth 0 the nearest margin is enough: the p has none, so its div's 0.5in is the whole
  // answer and the cell's 10% is not added.
  EXPECT_FLOAT_EQ(sum("a", "margin-left", 0, false), 0.5f);
  // The 10% on the cell counts as 0.75in, so the sum is 0.5 + 0.75 + 1.0 = 2.25in.
  EXPECT_FLOAT_EQ(sum("a", "margin-left", 2, false), 0.5f + 0.75f + 1.0f);
  EXPECT_FLOAT_EQ(sum("a", "margin-left", 2, true), 0.5f + 0.75f + 1.0f);
  EXPECT_FLOAT_EQ(sum("b", "margin-left", 0, false), 0.0f);
  EXPECT_FLOAT_EQ(sum("b", "margin-left", 2, false), 1.0f);
  // With the stop flag the climb from b ends before it reaches the outer div, since neither its
  // div nor its cell has the margin. The climb from a gets through with the same flag because both
  // of its levels have one.
  EXPECT_FLOAT_EQ(sum("b", "margin-left", 2, true), 0.0f);
  EXPECT_FLOAT_EQ(sum("b", "padding-left", 0, false), 1.0f);
  // A null node is accepted and sums to zero.
  EXPECT_FLOAT_EQ(SumInheritedMargins(style, nullptr, "margin-left", 2, false), 0.0f);
}

void ClimbsAnswerAsEveryAncestor(const char* sheet);

// The climbs that pass over the nodes without style give what the climbs
// through every ancestor give: paragraph and border strings and inherited
// values of every node of a page that mixes rules, inline styles, cells
// (styled or not, with the property or without) and barriers of each kind;
// with rules that declare borders and with rules that declare none (the
// borders then come from style attributes alone, on the node or above it).
TEST(BlockStrings, ClimbsOverUnstyledNodesAnswerAsEveryAncestor) {
  for (const char* sheet :
       {"div.m { margin-left: 0.5in; border-top-width: 3px } td.c { padding-left: 10% } "
        "li { margin-top: 1em } table.t { border-color: green } .x p { margin-left: 2px }",
        "div.m { margin-left: 0.5in } td.c { padding-left: 10% } li { margin-top: 1em } .x p { margin-left: 2px }"})
    ClimbsAnswerAsEveryAncestor(sheet);
}

// Walks one page four times and asks two styles the same questions at every element. One has no
// climbs and serves as the reference, the other shares a single store over all the passes.
void ClimbsAnswerAsEveryAncestor(const char* sheet) {
  std::string page =
      "<html><body><div class=m><div><div style='padding-left: 6px; margin-bottom: 2em'><blockquote>"
      "<p>a</p><div class=x><p>b</p><table class=t><tr><td class=c><div><p>c</p></div></td>"
      "<td style='margin-left: 0.25in; line-height: 2em'><div style='margin-left: 1in'><p>d</p></div></td>"
      "<td><span>e</span><div><p style='border: 1px solid'>f</p></div></td></tr></table></div>"
      "<ul><li>g<ul style='margin-left: 10%'><li><p>h</p></li></ul></li></ul><center>i</center>"
      "<img src=a.gif style='margin-left: 5px'></blockquote></div></div></div>"
      "<div style='border-color: red; border-style: dotted'><p style='margin-left: 1px'>k</p><p>l</p></div>";
  // Every third div has a margin, 14 of the 40, so the climb from the innermost p has to pass over
  // pairs of unstyled divs without losing a styled one between them.
  for (int i = 0; i < 40; ++i) page += i % 3 ? "<div>" : "<div style='margin-left: 1px'>";
  page += "<p>deep</p><table><tr><td><div><p>j</p></div></td></tr></table>";
  for (int i = 0; i < 40; ++i) page += "</div>";
  page += "</body></html>";
  StyledDocument d(sheet, page);
  // Declared after the document, so it is destroyed before the tree whose nodes it was asked
  // about.
  std::unique_ptr<styleclimbs_info, decltype(&FreeStyleClimbs)> climbs(NewStyleClimbs(), FreeStyleClimbs);
  ASSERT_NE(climbs, nullptr);
  // Neither sheet nor the page sets text-indent, so it checks that both ways agree when a climb
  // finds nothing.
  const char* const properties[] = {"margin-left", "padding-left", "margin-bottom", "line-height", "border-color",
                                    "text-indent"};
  // Alike blocks share the strings the climbs keep: the passes change the
  // direction and table state between them, and the last asks again what
  // the first kept.
  const struct {
    // The third pass differs from the second only in the table level and from the first only in
    // the direction. A kept string that ignored either one would therefore be handed out wrongly
    // in some pass.
    uint16_t tableLevel;
    bool rightToLeft;
  } passes[] = {{0, false}, {1, true}, {0, true}, {0, false}};
  for (const auto& pass : passes) {
    blockstyle_info every, skipping;
    // Both styles get the same rules, level and direction, so a difference between the two strings
    // can come only from the climbs.
    every.rules1 = skipping.rules1 = d.rules;
    skipping.climbs = climbs.get();
    every.tableLevel = skipping.tableLevel = pass.tableLevel;
    every.rightToLeft = skipping.rightToLeft = pass.rightToLeft;
    int compared = 0;
    // A walk in document order without recursion: down to the first child, else on to the next
    // sibling, else up until an ancestor has one. Climbing past the root leaves n null and ends
    // the loop.
    for (htmlnode_info* n = d.doc.root; n;) {
      if (n->Element) {
        char a[1024], b[1024];
        BuildParagraphString(every, n, a, sizeof a);
        BuildParagraphString(skipping, n, b, sizeof b);
        EXPECT_STREQ(a, b) << n->Element;
        CalcBorderSetFromHTML(every, n, a, sizeof a, false);
        CalcBorderSetFromHTML(skipping, n, b, sizeof b, false);
        EXPECT_STREQ(a, b) << n->Element;
        for (const char* property : properties)
          EXPECT_EQ(testsupport::TakeValue(InheritedStyleValue(skipping, n, property)),
                    testsupport::TakeValue(StyleAttrElem(n, property, nullptr, nullptr, nullptr, nullptr, nullptr, true,
                                                         d.rules, nullptr)))
              << n->Element << " " << property;
        ++compared;
      }
      if (n->FirstChild) {
        n = n->FirstChild;
        continue;
      }
      while (n && !n->Next) n = n->Parent;
      if (n) n = n->Next;
    }
    // Guards against a walk that ends early and so finds no difference because it compared next to
    // nothing.
    EXPECT_GT(compared, 70);
  }
}

// Without a style sheet a table's style text stands for its own values:
// tables of one style text under other ancestors, at other depths, in a
// cell or with a border attribute still get the border sets each would get
// alone, whatever was kept for the tables before them.
TEST(BlockStrings, TablesOfOneStyleKeepTheirOwnBorderSets) {
  const std::string table =
      "<table style='border-collapse: collapse; width: 100%'><tr><td>\xE6\x9D\xB1\xE4\xBA\xAC</td></tr></table>";
  // The same table text comes first, in between and last, with variants around it: under a dotted
  // red div, with a border attribute, in a cell with a left border, and with a top width added to
  // its style. An answer kept from one place and reused in another shows up as a mismatch.
  std::string page = "<html><body>" + table + "<div style='border-color: red; border-style: dotted'>" + table +
                     "<div>" + table + "</div></div>" +
                     "<table border=2 style='border-collapse: collapse; width: 100%'><tr><td>\xE2\x82\xAC</td></tr></table>" +
                     "<div style='border-width: 3px'>" + table + "</div>" +
                     "<table style='border-width: 1px'><tr><td style='border-left-width: 5px'>" + table +
                     "</td></tr></table>" + table +
                     "<table style='border-collapse: collapse; width: 100%; border-top-width: 4px'><tr><td>"
                     "\xD0\x9C\xD0\xB8\xD1\x80</td></tr></table>" +
                     table;
  // Styled inline elements, whose climbs pass their parents.
  const std::string span = "<span style='color: blue'>\xF0\x9F\x93\x88</span>";
  // Identical spans are placed in a styled cell, a plain cell, a styled list item, a plain one and
  // directly in the body, so their own style text cannot tell their answers apart.
  page += "<table><tr><td style='border-color: red; border-width: 2px'>" + span + "</td><td>" + span +
          "</td></tr></table><ul><li style='border-style: dashed'>" + span + "</li><li>" + span + "</li></ul>" + span +
          "</body></html>";
  StyledDocument d("", page);
  // The precondition of the whole test: with rules present, a table's style text would no longer
  // stand for all of its own values.
  ASSERT_EQ(d.rules, nullptr);
  std::unique_ptr<styleclimbs_info, decltype(&FreeStyleClimbs)> climbs(NewStyleClimbs(), FreeStyleClimbs);
  std::unique_ptr<inlineanswers_info, decltype(&FreeInlineAnswers)> kept(NewInlineAnswers(), FreeInlineAnswers);
  ASSERT_NE(climbs, nullptr);
  ASSERT_NE(kept, nullptr);
  std::set<std::string> tableSets, spanSets;
  // The third round repeats the first with both stores already filled, so it reads back what was
  // kept before the direction changed.
  for (const bool rightToLeft : {false, true, false}) {
    blockstyle_info every, keeping;
    keeping.climbs = climbs.get();
    keeping.inlineAnswers = kept.get();
    every.rightToLeft = keeping.rightToLeft = rightToLeft;
    for (htmlnode_info* n = d.doc.root; n;) {
      if (n->Element) {
        // Each node is asked with both settings in a row, so a border set kept for one must not be
        // returned for the other.
        for (const bool omitZero : {false, true}) {
          char a[1024], b[1024];
          CalcBorderSetFromHTML(every, n, a, sizeof a, omitZero);
          CalcBorderSetFromHTML(keeping, n, b, sizeof b, omitZero);
          EXPECT_STREQ(a, b) << n->Element << (omitZero ? " omitting zero widths" : "");
          // The reference answer is collected, not the kept one, so the sets measure the variety
          // of the page itself.
          if (std::strcmp(n->Element, "table") == 0) tableSets.insert(a);
          if (std::strcmp(n->Element, "span") == 0) spanSets.insert(a);
        }
      }
      if (n->FirstChild) {
        n = n->FirstChild;
        continue;
      }
      while (n && !n->Next) n = n->Parent;
      if (n) n = n->Next;
    }
  }
  // The page's tables and spans differ in what their climbs meet.
  EXPECT_GE(tableSets.size(), 5u);
  // If the spans all gave one answer, a store that ignored their parents would pass the
  // comparisons above unnoticed.
  EXPECT_GE(spanSets.size(), 2u);
}

// The ids work in contrasts. The p "padded" takes its parent's padding, while "stopped" gets none,
// because a div with a margin stands between it and the padded one. "hsp" sets both hspace and a
// margin, to show which wins.
const char kBorderPage[] =
    "<html><body>"
    "<table id=t0 border=0><tr><td>a</td></tr></table>"
    "<table id=tnone><tr><td>a</td></tr></table>"
    "<table id=tbare border><tr><td>a</td></tr></table>"
    "<table id=t3 border=3 style='border-color: blue'><tr><td id=cell>a</td></tr></table>"
    "<div id=shadow style='border-bottom-width: 12px; border-right-width: 12px; border-style: solid'>b</div>"
    "<div id=full style='border: 2px solid #ff0000; padding-left: 6px'>c</div>"
    "<div id=hidden style='border: 1px hidden; padding-left: 6px'>d</div>"
    "<div style='padding-left: 0.25in'><p id=padded style='border: 1px solid'>e</p></div>"
    "<div style='padding-left: 1in'><div style='margin-left: 1px'><p id=stopped style='border: 1px solid'>f</p>"
    "</div></div>"
    "<img id=spaced src=a.gif hspace=10 vspace=4 border=1>"
    "<img id=margins src=a.gif style='margin-left: 5px; margin-right: 7px; margin-top: 0; margin-bottom: 10%'>"
    "<img id=hsp src=a.gif hspace=3 style='margin-right: 9px'>"
    "<div id=sides style='border-top: thin dotted; border-left-width: 0; border-bottom-color: red'>g</div>"
    "</body></html>";

// The facts of a large tree's nodes go with the tree; a small tree's room
// is kept for the next.
TEST(BlockStrings, ClimbsKeepNoRoomOfALargeTree) {
  // One question per node is enough to make the store record facts about the whole tree; no
  // strings are built here.
  const auto climbAll = [](const StyledDocument& d, styleclimbs_info* climbs) {
    blockstyle_info style;
    style.rules1 = d.rules;
    style.climbs = climbs;
    for (htmlnode_info* n = d.doc.root; n;) {
      NodeMayHaveStyleValues(style, n);
      if (n->FirstChild) {
        n = n->FirstChild;
        continue;
      }
      while (n && !n->Next) n = n->Parent;
      if (n) n = n->Next;
    }
  };
  std::string page = "<html><body>";
  // Each round adds at least one element, so the facts of this tree need room for 6000 nodes or
  // more.
  for (int i = 0; i < 6000; ++i) page += "<p>Привет 中文 " + std::to_string(i) + "</p>";
  page += "</body></html>";
  StyledDocument large("p { margin-left: 1em }", page);
  styleclimbs_info* climbs = NewStyleClimbs();
  ASSERT_NE(climbs, nullptr);
  climbAll(large, climbs);
  EXPECT_GE(StyleClimbsFactsRoom(climbs), 6000u);
  // Freeing and asking again is the step under test. The object given back is expected to return
  // from the next call, so no other climbs may be made or freed in between.
  FreeStyleClimbs(climbs);
  climbs = NewStyleClimbs();  // the thread's spare
  ASSERT_NE(climbs, nullptr);
  EXPECT_EQ(StyleClimbsFactsRoom(climbs), 0u);
  StyledDocument small("p { margin-left: 1em }", "<html><body><p>€ 😀</p><p>عربي</p></body></html>");
  climbAll(small, climbs);
  // Measured before the free, to be compared with the room of the object handed out next.
  const size_t room = StyleClimbsFactsRoom(climbs);
  EXPECT_GT(room, 0u);
  FreeStyleClimbs(climbs);
  climbs = NewStyleClimbs();
  EXPECT_EQ(StyleClimbsFactsRoom(climbs), room);
  FreeStyleClimbs(climbs);
}

// A walk over a large tree holds a bounded share of the facts, trimmed
// between nodes, and every answer stays what the whole set of facts gives.
TEST(BlockStrings, ClimbsOfALargeWalkStayBoundedWithTheSameAnswers) {
  std::string page = "<html><body><div class=outer>";
  // Each round adds five nodes, the p, its text, the ul, the li and its text, so 15,000 rounds
  // give 75,000. That is the lower bound expected of the untrimmed store.
  for (int i = 0; i < 15000; ++i)
    page += "<p class=note>Привет 中文 € 😀 " + std::to_string(i) + "</p><ul><li>عربي</li></ul>";
  page += "</div></body></html>";
  StyledDocument d(".outer { margin-left: 2em } .note { margin-left: 1em } li { padding-left: 3pt }", page);
  // Returns all answers of a walk as one string and records the largest room seen. The room is
  // read after a node's questions and before the next trim, so the peak between trims counts too.
  const auto walk = [&](styleclimbs_info* climbs, bool trim, size_t* mostRoom) {
    blockstyle_info style;
    style.rules1 = d.rules;
    style.climbs = climbs;
    std::string answers;
    char text[512];
    for (htmlnode_info* n = d.doc.root; n;) {
      // Trimming happens before a node's first question, never between its two questions.
      if (trim) TrimStyleClimbs(climbs);
      answers += NodeMayHaveStyleValues(style, n) ? '1' : '0';
      if (n->Type == NodeStart && n->Element) {
        BuildParagraphString(style, n, text, sizeof text);
        answers += text;
      }
      *mostRoom = std::max(*mostRoom, StyleClimbsFactsRoom(climbs));
      if (n->FirstChild) {
        n = n->FirstChild;
        continue;
      }
      while (n && !n->Next) n = n->Parent;
      if (n) n = n->Next;
    }
    return answers;
  };
  styleclimbs_info* whole = NewStyleClimbs();
  styleclimbs_info* trimmed = NewStyleClimbs();
  ASSERT_NE(whole, nullptr);
  ASSERT_NE(trimmed, nullptr);
  size_t wholeRoom = 0, trimmedRoom = 0;
  // The untrimmed walk comes first and supplies the answers the trimmed one must reproduce.
  const std::string expected = walk(whole, false, &wholeRoom);
  const std::string got = walk(trimmed, true, &trimmedRoom);
  EXPECT_GE(wholeRoom, 75000u);  // the tree's nodes
  EXPECT_LE(trimmedRoom, 9216u);
  EXPECT_EQ(got.size(), expected.size());
  // A failed EXPECT_TRUE does not print its operands, whereas EXPECT_EQ would write out both
  // strings, which cover the whole tree.
  EXPECT_TRUE(got == expected);
  FreeStyleClimbs(trimmed);
  FreeStyleClimbs(whole);
}

TEST(BlockStrings, BorderSetsOfElements) {
  // No element of the page has the class ruled, so a sheet is present but every expected value
  // comes from attributes and inline styles.
  StyledDocument d("div.ruled { border-top-style: dashed }", kBorderPage);
  // With zero widths omitted, a table with border=0 loses its style too and gives an empty string,
  // while a bare border attribute counts as 1. Bottom and right widths of 12px become a drop
  // shadow instead of a border. Padding is written in pixels, 0.25in becoming 24, and is dropped
  // for a hidden border. On images hspace wins over a margin, so "hsp" gets 3 and not 9.
  const struct {
    const char* id;
    bool omitZero;
    const char* expected;
  } cases[] = {
      {"t0", false,
       " BorderThicknessBottom='0' BorderThicknessTop='0' BorderThicknessLeft='0' BorderThicknessRight='0'"
       " BorderStyle='SOLID'"},
      {"t0", true, ""},
      {"tnone", false,
       " BorderThicknessBottom='0' BorderThicknessTop='0' BorderThicknessLeft='0' BorderThicknessRight='0'"
       " BorderStyle='SOLID'"},
      {"tbare", true,
       " BorderThicknessBottom='1' BorderThicknessTop='1' BorderThicknessLeft='1' BorderThicknessRight='1'"
       " BorderStyle='SOLID'"},
      {"t3", true,
       " BorderThicknessBottom='3' BorderThicknessTop='3' BorderThicknessLeft='3' BorderThicknessRight='3'"
       " BorderColor='blue' BorderStyle='SOLID'"},
      // A cell takes its table's colour; its own border attribute is absent.
      {"cell", true, " BorderColor='blue'"},
      {"shadow", true, " BorderEffects='DROP_SHADOW' BorderStyle='none'"},
      {"full", true,
       " BorderThicknessBottom='2px' BorderThicknessTop='2px' BorderThicknessLeft='2px' BorderThicknessRight='2px'"
       " BorderColor='#ff0000' BorderStyle='solid' PaddingLeft='6'"},
      {"hidden", true,
       " BorderThicknessBottom='1px' BorderThicknessTop='1px' BorderThicknessLeft='1px' BorderThicknessRight='1px'"
       " BorderStyle='none'"},
      {"padded", true,
       " BorderThicknessBottom='1px' BorderThicknessTop='1px' BorderThicknessLeft='1px' BorderThicknessRight='1px'"
       " BorderStyle='solid' PaddingLeft='24'"},
      {"stopped", true,
       " BorderThicknessBottom='1px' BorderThicknessTop='1px' BorderThicknessLeft='1px' BorderThicknessRight='1px'"
       " BorderStyle='solid'"},
      {"spaced", true,
       " OuterLeft='10' OuterRight='10' OuterTop='4' OuterBottom='4' BorderThicknessBottom='1'"
       " BorderThicknessTop='1' BorderThicknessLeft='1' BorderThicknessRight='1' BorderStyle='SOLID'"},
      {"margins", true, " OuterLeft='5' OuterRight='7' OuterBottom='960'"},
      {"hsp", true, " OuterLeft='3' OuterRight='3'"},
      // Sides named one by one; a side without a width of its own takes W.
      {"sides", false,
       " BorderThicknessBottom='0' BorderThicknessTop='thin' BorderThicknessLeft='0' BorderThicknessRight='0'"
       " BorderStyle='dotted'"},
  };
  for (const auto& c : cases) EXPECT_EQ(Border(d, c.id, c.omitZero), c.expected) << c.id;
}

TEST(BlockStrings, QuotesInValuesNeverBreakTheStrings) {
  // The marks around a value depend on its content: single quotes by default, double quotes if it
  // holds a single one, and bars if it holds both. The values here lead through each choice, and
  // to the cases where a value is given up.
  StyledDocument d("",
                   "<html><body>"
                   "<p id=apos align=\"it's\">a</p>"
                   "<p id=inject align=\"left' Below=DOUBLE x='\" style='text-align: right'>b</p>"
                   "<p id=all align='a&#39;b&quot;c|d~e'>c</p>"
                   "<div id=colour style=\"border: 1px solid; border-color: a'b&quot;c\">d</div>"
                   "<div id=styleq style=\"border-width: 2px; border-style: x BorderColor=red\">e</div>"
                   "</body></html>");
  char value[64];
  std::string apos = Paragraph(d, "apos");
  EXPECT_NE(apos.find(" Justify=\"it's\" -RTL"), std::string::npos) << apos;
  ASSERT_EQ(GetPropertyValue(apos.c_str(), "Justify=", value, sizeof value), 1);
  EXPECT_STREQ(value, "it's");

  // An '=' inside a value would let the reader find an option there: the
  // value counts as none and the next source serves.
  std::string inject = Paragraph(d, "inject");
  EXPECT_EQ(GetPropertyValue(inject.c_str(), "Below=", value, sizeof value), 0) << inject;
  ASSERT_EQ(GetPropertyValue(inject.c_str(), "Justify=", value, sizeof value), 1);
  EXPECT_STREQ(value, "right");

  // This value holds both quotes and the bar, so none of those marks can enclose it. It is dropped
  // for the default 'left', and the options behind it must still be readable.
  std::string all = Paragraph(d, "all");
  ASSERT_EQ(GetPropertyValue(all.c_str(), "Justify=", value, sizeof value), 1) << all;
  EXPECT_STREQ(value, "left");
  EXPECT_EQ(GetPropertyValue(all.c_str(), "LeftMargin=", value, sizeof value), 1);
  EXPECT_STREQ(value, "1.00in");

  std::string colour = Border(d, "colour", true);
  EXPECT_NE(colour.find(" BorderColor=|a'b\"c| "), std::string::npos) << colour;
  ASSERT_EQ(GetPropertyValue(colour.c_str(), "BorderStyle=", value, sizeof value), 1);
  EXPECT_STREQ(value, "solid");

  // The style value holds an '=', so it is dropped and the default SOLID is written; no
  // BorderColor may be found in the result.
  std::string styleq = Border(d, "styleq", true);
  EXPECT_EQ(GetPropertyValue(styleq.c_str(), "BorderColor=", value, sizeof value), 0) << styleq;
  ASSERT_EQ(GetPropertyValue(styleq.c_str(), "BorderStyle=", value, sizeof value), 1);
  EXPECT_STREQ(value, "SOLID");
}

// The first three fragments take 15 + 15 + 5 = 35 characters. The next, LeftMargin with its value,
// needs 20 more and does not fit in 40 bytes with the terminator, so the string ends at a whole
// option rather than in the middle of one.
TEST(BlockStrings, FragmentsThatDoNotFitAreLeftOut) {
  StyledDocument d("", "<p id=p>x</p>");
  blockstyle_info style;
  char out[40] = "stale";
  BuildParagraphString(style, d.Id("p"), out, sizeof out);
  EXPECT_STREQ(out, " Above='double' Justify='left' -RTL");
  // A buffer of one byte has room for the terminator alone, and it must be written even so.
  char none[1] = {'x'};
  BuildParagraphString(style, d.Id("p"), none, sizeof none);
  EXPECT_EQ(none[0], 0);
}

// The strings as their readers take them: the paragraph parser and the
// border builder.
class BlockStringReaders : public testsupport::HostFixture {
 protected:
  // The item is built on the session, so the host comes up first, then the session, then the item.
  void SetUp() override {
    HostFixture::SetUp();
    session_ = std::make_unique<LSXLsiSession>();
    item_ = std::make_unique<QuelmRTItem>(session_.get());
  }
  // Releases in the reverse order. Left to the destructors, the item and the session would go only
  // after the host had been taken down.
  void TearDown() override {
    item_.reset();
    session_.reset();
    HostFixture::TearDown();
  }
  std::unique_ptr<LSXLsiSession> session_;
  std::unique_ptr<QuelmRTItem> item_;
};

TEST_F(BlockStringReaders, ParagraphStringReadsBack) {
  StyledDocument d("p.c { text-align: center }",
                   "<html><body><div style='margin-left: 0.5in'>"
                   "<p id=p class=c style='margin-bottom: 1em; text-indent: 0.25in; margin-right: 3in'>x</p>"
                   "</div></body></html>");
  // Built right to left so that the flag in changes can be checked along with the values in defs.
  std::string text = Paragraph(d, "p", 0, true);
  _CDPABDEFEXT defs[2]{};
  parachange_info changes{};
  uint32_t include[2]{}, exclude[2]{};
  parashift_info shifts{};
  paramask_info masks[2]{};
  ASSERT_EQ(item_->ParseParagraphString(text.c_str(), nullptr, defs, &changes, include, exclude, &shifts, masks), 0)
      << text;
  EXPECT_EQ(defs[0].pab.justification, 3) << text;  // center
  // The 1em below and the p's default space above both reach the parser as double, which it stores
  // as 2.
  EXPECT_EQ(defs[0].pab.spacingBelow, 2);
  EXPECT_EQ(defs[0].pab.spacingAbove, 2);
  // Margins are stored at 1440 to the inch, so the base inch and the div's 0.5in give 2160. The
  // text-indent adds 360 for the first line, and the 3in right margin plus the base inch gives
  // 5760.
  EXPECT_EQ(defs[0].pab.leftMargin, 2160);           // 1.5in
  EXPECT_EQ(defs[0].leftMarginOffset, 2160);         // the div's 0.5in plus the 1in outside tables
  EXPECT_EQ(defs[0].pab.firstLineLeftMargin, 2520);  // 1.75in
  EXPECT_EQ(defs[0].rightMarginOffset, 5760);        // 4in
  EXPECT_TRUE(changes.flags2Add & PABFLAG2_RTL);
}

TEST_F(BlockStringReaders, BorderSetFillsTheBorderRecord) {
  // The colour has commas and brackets inside the border shorthand, so it must be taken as one
  // value for the width, the style and the red byte all to come out right.
  StyledDocument d("", "<div id=b style='border: 3px dotted rgb(255,0,0); padding-left: 12px'>x</div>");
  std::string text = Border(d, "b", true);
  uint8_t record[kBorderLength] = {};
  ASSERT_EQ(ApplyBorderProperties(session_.get(), SIG_CD_BORDERINFO, record, text.c_str(), 1), 0) << text;
  EXPECT_EQ(LoadWord(record + 8), 7) << text;  // DOTTED
  // The four widths are consecutive words at offsets 10, 12, 14 and 16, all set by the one
  // shorthand.
  for (int side = 0; side < 4; ++side) EXPECT_EQ(LoadWord(record + 10 + 2 * side), 3) << side;
  EXPECT_EQ(LoadWord(record + 28), 12);
  EXPECT_EQ(record[44], 255);  // red
}

TEST_F(BlockStringReaders, TracesFollowTheDebugLevel) {
  StyledDocument d("p { color: red }", "<p id=p style='border: 1px solid'>x</p>");
  // The level is global, so it is put back at the end. The checks in between are all EXPECTs,
  // which continue after a failure, so the restoring line is still reached.
  const uint16_t saved = EngineDebugLevel;
  EngineDebugLevel = 3;
  std::string border = Border(d, "p", true);
  EXPECT_EQ(testsupport::logLinesContaining("CalcBorderSetFromHTML: Step 1").size(), 1u);
  EXPECT_EQ(testsupport::logLinesContaining("CalcBorderSetFromHTML: Step 6").size(), 1u);
  EXPECT_EQ(testsupport::logLinesContaining("CalcBorderSetFromHTML: Step 7").size(), 1u);
  // Has to be asked before the level is raised, since the run at level 4 writes these very lines.
  EXPECT_TRUE(testsupport::logLinesContaining("FindStyleValue: propname=").empty());
  EngineDebugLevel = 4;
  // More tracing must not alter the result.
  EXPECT_EQ(Border(d, "p", true), border);
  EXPECT_FALSE(testsupport::logLinesContaining("FindStyleValue: propname=border-bottom-width").empty());
  EXPECT_FALSE(testsupport::logLinesContaining("FindStyleValueFromCSSRules propname=padding-left").empty());
  EXPECT_FALSE(testsupport::logLinesContaining("StyleAttrElem: node_->element=p").empty());
  EngineDebugLevel = saved;
}

}  // namespace
