// The runs' answers kept per element against the climbs they stand for:
// for every element of documents that mix blocks, table parts, phrase and
// font elements, inline styles and style sheet rules, each answer must be
// what the climb from that element through every ancestor (each one's own
// step through the cascade) gives.
#include "htmlimport/run_styles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "htmlimport/css_cascade.h"
#include "htmlimport/node_lookups.h"
#include "htmlimport/parse_drivers.h"
#include "htmlimport/style_sheet_parser.h"
#include "import_fixture.h"

namespace importtest {
namespace {

// found tells a missing answer from an empty one, since value is an empty string in both cases.
struct Expected {
  std::string value;
  bool found = false;
  uint16_t kind = 0;
};

// Takes over a value the cascade allocated: the text is copied and the block freed here, so the
// caller must not touch v again. For null the passed kind is dropped and stays 0, whatever the
// caller's variable still held.
Expected fromHeap(char* v, uint16_t kind = 0) {
  Expected e;
  if (v) {
    e.value = v;
    e.found = true;
    e.kind = kind;
    FreeParserBlock(v);
  }
  return e;
}

// Counterpart for answers that run_styles keeps: the pointer is only borrowed, so it is copied and
// not freed.
Expected fromAnswer(const char* v, uint16_t kind = 0) {
  Expected e;
  if (v) {
    e.value = v;
    e.found = true;
    e.kind = kind;
  }
  return e;
}

void expectSame(const Expected& want, const Expected& got, const std::string& where) {
  EXPECT_EQ(want.found, got.found) << where;
  EXPECT_EQ(want.value, got.value) << where;
  EXPECT_EQ(want.kind, got.kind) << where;
}

// Strips trailing spaces only, so "red " compares equal to "red"; null becomes an empty string,
// which is why callers test for null separately.
std::string trimmed(const char* v) {
  std::string s = v ? v : "";
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

class RunStylesTest : public ImportTest {
 protected:
  // The rule lists are freed through contexts_, so this has to run before the base class tears the
  // fixture down.
  void TearDown() override {
    for (htmlimport_info* im : contexts_) FreeCSSRuleList(&im->CssRules);
    ImportTest::TearDown();
  }
  htmlimport_info* parse(const std::string& html, const std::string& css) {
    htmlimport_info* im = context();
    // EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(ParseHTMLText(html.c_str(), 0, "indent", im), NOERROR);
    if (!css.empty()) ParseCSSSheet(&im->CssRules, "", css.data(), css.size());
    return im;
  }
  // Walks siblings in the loop and children by recursion, so a parent lands in out ahead of its
  // descendants. checkAll relies on this order when it reverses the list.
  static void elements(htmlnode_info* n, std::vector<htmlnode_info*>* out) {
    for (; n; n = n->Next) {
      if (n->Type != NodeText) out->push_back(n);
      elements(n->FirstChild, out);
    }
  }

  // Every answer for node checked against the climbs through the cascade.
  void check(htmlimport_info* im, htmlnode_info* node) {
    cssrule_info* r1 = im->CssRules;
    cssrule_info* r2 = im->CssRules2;
    const runstyle_info* s = RunStyleOf(im, node);
    // Stops this check only; everything below reads through s.
    ASSERT_NE(s, nullptr);
    const std::string where = std::string("at <") + (node->Element ? node->Element : "(none)") + ">";
    // One row per query, holding the arguments StyleAttrElem needs for it: CSS property, HTML
    // attribute and up to two element names. Null marks a source the query does not have;
    // RunShift, for example, is decided by sub and sup alone.
    struct Question {
      RunStyleQuery query;
      const char* property;
      const char* attribute;
      const char* e1;
      const char* e2;
    } const questions[] = {
        {RunWeight, "font-weight", nullptr, "b", "strong"}, {RunItalic, "font-style", nullptr, "i", "em"},
        {RunShift, nullptr, nullptr, "sub", "sup"},         {RunColor, "color", "color", nullptr, nullptr},
        {RunDirection, "direction", "dir", nullptr, nullptr}, {RunFont, "font", nullptr, nullptr, nullptr},
    };
    for (const Question& q : questions) {
      uint16_t kind = 0;
      char* climbed = nullptr;
      // The nearest element with a value wins, node itself included, and the climb ends there.
      // This is what any must hold, while own covers the node's single step.
      for (htmlnode_info* n = node; n && !climbed; n = n->Parent)
        climbed = StyleAttrElem(n, q.property, q.attribute, q.e1, q.e2, nullptr, &kind, false, r1, r2);
      expectSame(fromHeap(climbed, kind), fromAnswer(s->any[q.query].value, s->any[q.query].kind),
                 where + " climb " + std::to_string(q.query));
      // kind may still hold the climb's result here; that does not matter when own is null,
      // because fromHeap then ignores it.
      char* own = StyleAttrElem(node, q.property, q.attribute, q.e1, q.e2, nullptr, &kind, false, r1, r2);
      expectSame(fromHeap(own, kind), fromAnswer(s->own[q.query].value, s->own[q.query].kind),
                 where + " own " + std::to_string(q.query));
    }

    // Decoration: phrase elements add, the nearest CSS value decides.
    uint8_t bits = 0;
    bool decorationFound = false;
    std::string decoration;
    for (htmlnode_info* n = node; n; n = n->Parent) {
      // Links and phrase elements are taken by these branches, so their own text-decoration is not
      // looked up. In an a element with href, the sheet's "none" therefore leaves the underline in
      // place.
      if (IsStartNamed(n, "u") || IsLinkStart(n)) {
        bits |= kRunUnderline;
      } else if (IsStartNamed(n, "s") || IsStartNamed(n, "strike")) {
        bits |= kRunStrike;
      } else if (!decorationFound) {
        HeapText v(FindStyleValue(n, "text-decoration", r1, r2));
        if (!v) continue;
        decorationFound = true;
        decoration = v.text;
        // Clears only what was gathered from node up to this element; phrase elements further up
        // still add their bits. In u > p (none) > s, the strike from s is wiped at p and the
        // underline from u is added afterwards.
        if (std::strstr(v.text, "none")) bits = 0;
        if (std::strstr(v.text, "underline")) bits |= kRunUnderline;
      }
    }
    // Rebuilds the bits from the stored parts in the climb's order: the phrase elements below the
    // CSS value, then that value, then those above it. decorationAbove must come last, or "none"
    // would wipe it too.
    uint8_t got = s->decorationBelow;
    if (s->decoration && std::strstr(s->decoration, "none")) got = 0;
    if (s->decoration && std::strstr(s->decoration, "underline")) got |= kRunUnderline;
    got |= s->decorationAbove;
    EXPECT_EQ(bits, got) << where;
    // The found flag has to choose here, because c_str() is not null even for an empty string and
    // would count as an answer.
    expectSame(decorationFound ? fromAnswer(decoration.c_str()) : Expected(), fromAnswer(s->decoration),
               where + " decoration");

    Expected size;
    for (htmlnode_info* n = node; n; n = n->Parent) {
      // A font element with a size attribute ends the climb before its own CSS is asked, leaving
      // size not found. With the sheet, tt inside font size=5 thus does not report the 9pt of the
      // td around them.
      if (IsStartNamed(n, "font") && FindAttribute(n, "size")) break;
      if (char* v = FindStyleValue(n, "font-size", r1, r2)) {
        size = fromHeap(v);
        break;
      }
    }
    expectSame(size, fromAnswer(s->size), where + " size");

    Expected family;
    bool monospace = false;
    for (htmlnode_info* n = node; n; n = n->Parent) {
      // face ends the search ahead of the tt test, so a tt outside such a font element does not
      // make the run monospace.
      if (IsStartNamed(n, "font") && FindAttribute(n, "face")) break;
      // The tt element's own font-family is still read below before the climb ends, so monospace
      // and a family can both be set.
      if (IsStartNamed(n, "tt")) monospace = true;
      family = fromHeap(FindStyleValue(n, "font-family", r1, r2));
      if (family.found || monospace) break;
    }
    expectSame(family, fromAnswer(s->family), where + " family");
    EXPECT_EQ(monospace, s->monospace) << where;

    Expected background;
    // Ends at the nearest cell without asking it, so a cell's own colour, such as the pink td in
    // the documents, is not reported for its content, nor is any colour from outside the table.
    for (htmlnode_info* n = node; n && !IsNamed(n, "td") && !IsNamed(n, "th"); n = n->Parent) {
      background = fromHeap(FindStyleValue(n, "background-color", r1, r2));
      if (background.found) break;
    }
    expectSame(background, fromAnswer(s->background), where + " background");

    uint8_t heading = 0;
    htmlnode_info* font = nullptr;
    // Runs to the root without a break, because the nearest heading and the nearest font element
    // can sit at different levels.
    for (htmlnode_info* n = node; n; n = n->Parent) {
      if (!heading) heading = HeadingRunSize(n);
      if (!font && IsStartNamed(n, "font")) font = n;
    }
    EXPECT_EQ(heading, s->heading) << where;
    EXPECT_EQ(font, s->font) << where;
    // Unlike the other answers, link concerns the node alone and is not inherited.
    EXPECT_EQ(IsLinkStart(node), s->link) << where;
  }

  void checkAll(const std::string& html, const std::string& css) {
    htmlimport_info* im = parse(html, css);
    std::vector<htmlnode_info*> nodes;
    elements(im->ParseRoot, &nodes);
    // Guards against a parse that yields next to nothing, which would let the loops below pass
    // without checking much.
    ASSERT_GT(nodes.size(), 3u);
    // Asked innermost first, so that answers are made from cached parents
    // and from fresh ones alike.
    for (auto n = nodes.rbegin(); n != nodes.rend(); ++n) check(im, *n);
    // Every node has been asked once by now, so this pass shows that answers made later did not
    // disturb earlier ones.
    for (htmlnode_info* n : nodes) check(im, n);
  }
};

// Between them the rules set every property that check asks about, through element, class,
// descendant and child selectors.
const char kSheet[] =
    "p { font-weight: bold; text-decoration: underline }\n"
    "span.quiet { color: #808080; font-style: italic }\n"
    "div.box { background-color: yellow; font-family: Courier, monospace }\n"
    "td { font-size: 9pt; direction: rtl }\n"
    "a { text-decoration: none }\n"
    "em span { font: bold 12pt Arial }\n"
    "table.grid > tr { color: red }\n";

TEST_F(RunStylesTest, AnswersMatchTheClimbs) {
  const char* const documents[] = {
      "<div class=box><p>a<span class=quiet>b<em>c<span>d</span></em></span></p>"
      "<blockquote dir=rtl><center><p style=\"color: blue\">e<u>f<s>g</s></u></p></center></blockquote></div>",
      "<table class=grid border=1><tr><td style=\"background-color: pink\">h<b>i<font size=5 face=Times "
      "color=green>j<tt>k<strike>l</strike></tt></font></b></td><th>m<sub>n</sub><sup>o</sup></th></tr></table>",
      "<h2>p<a href=\"x\">q<span style=\"text-decoration: line-through\">r<u>s</u></span></a></h2>"
      "<font face=Arial><div style=\"font-family: Georgia\">t<font size=2>u<i>v</i></font></div></font>",
      "<ul><li style=\"font-weight: lighter\">w<strong>x</strong><li>y<p>z<a name=n>aa</a></p></ul>"
      "<div><div style=\"font-size: 14px; direction: ltr\"><table><tr><td><div>bb<em>cc</em></div></td></tr>"
      "</table></div></div>",
      // Names and attributes in any case, repeated attributes (the first
      // counts) and names that only begin like the ones asked about.
      "<B>a<STRONG>b</STRONG><I COLOR=red Color=blue>c<EM DIR=rtl dir=ltr>d</EM></I><SUB>e</SUB><SuP>f</SuP>"
      "<U>g<A HREF=x>h</A><S>i<STRIKE>j</STRIKE></S></U><FONT SIZE=3 FACE=x>k<TT>l</TT></FONT><Font Face=y>m"
      "</Font><TABLE><TR><TD>n</TD><TH>o</TH></TR></TABLE><STRONGER>p</STRONGER><BX>q</BX><Ab Href=y>r</Ab></B>",
      // Blocks and table parts, which the climbs pass, in any case, beside
      // names that only begin like theirs, and a style attribute in capitals.
      "<DIV STYLE=\"color: red\"><BlockQuote><Center><P>s<SPAN Style=\"font-weight: bold\">t</SPAN></P></Center>"
      "</BlockQuote></DIV><DIVX dir=rtl>u<PX>v</PX><CENTERS>w</CENTERS></DIVX>"
      "<Table Style=\"font-size: 8pt\"><Tr><Td><Blockquotes>x</Blockquotes></Td></Tr></Table>"
      "<FONT COLOR=green><Center>y<Blockquote>z</Blockquote></Center><P>aa</P><Div>bb</Div></FONT>",
  };
  for (const char* html : documents) {
    SCOPED_TRACE(html);
    checkAll(html, kSheet);
    // Without the sheet, only inline styles, attributes and element names are left to answer.
    checkAll(html, "");
  }
}

// Rules a style element adds in the middle of the body count for the text
// after it, under the same element as before.
TEST_F(RunStylesTest, AddedRulesAreAnsweredAgain) {
  htmlimport_info* im = parse("<p><span>a</span><span>b</span></p>", "p { color: red }");
  std::vector<htmlnode_info*> nodes;
  elements(im->ParseRoot, &nodes);
  htmlnode_info* span = nullptr;
  // No break, so span ends up as the last one, the span around "b".
  for (htmlnode_info* n : nodes)
    if (IsStartNamed(n, "span")) span = n;
  ASSERT_NE(span, nullptr);
  const runstyle_info* before = RunStyleOf(im, span);
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before->any[RunWeight].value, nullptr);
  ASSERT_NE(before->any[RunColor].value, nullptr);
  EXPECT_EQ(trimmed(before->any[RunColor].value), "red");
  const std::string more = "span { font-weight: bold } p { color: blue }";
  // Nothing resets the kept answers explicitly; RunStyleOf has to notice the longer rule list
  // itself.
  ParseCSSSheet(&im->CssRules, "", more.data(), more.size());
  // Asked afresh instead of reading through before, which belongs to the answers made under the
  // old rules.
  const runstyle_info* after = RunStyleOf(im, span);
  ASSERT_NE(after, nullptr);
  ASSERT_NE(after->any[RunWeight].value, nullptr);
  EXPECT_EQ(trimmed(after->any[RunWeight].value), "bold");
  EXPECT_EQ(trimmed(after->any[RunColor].value), "red");  // the first rule in document order still wins
  check(im, span);
}

// The answers are dropped now and then on a long page; the answers made
// again after each drop are the climbs' as well.
TEST_F(RunStylesTest, AnswersMadeAgainAfterATrimMatchTheClimbs) {
  std::string html;
  for (int i = 0; i < 160; ++i)
    html += "<div class=box><p>a<span class=quiet>b<em>c<span>d</span></em></span></p></div>"
            "<table class=grid><tr><td>h<b>i<font size=5 face=Times color=green>j<tt>k</tt></font></b></td>"
            "<th>m<sub>n</sub></th></tr></table><h2>p<a href=\"x\">q<u>s</u></a></h2>";
  htmlimport_info* im = parse(html, kSheet);
  std::vector<htmlnode_info*> nodes;
  elements(im->ParseRoot, &nodes);
  // Each round writes 16 elements (5 in the div, 8 in the table, 3 in the heading), so 160 rounds
  // give at least 2560.
  ASSERT_GT(nodes.size(), 2048u);  // several drops
  for (htmlnode_info* n : nodes) {
    // Trimming comes before check, which fetches its own pointer, so no answer is held across a
    // drop.
    TrimRunStyles(im);
    check(im, n);
  }
}

}  // namespace
}  // namespace importtest
