// Node and attribute lookups over trees the text driver parsed.
#include "htmlimport/node_lookups.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "host/host_charset.h"
#include "htmlparse/html_lexer.h"
#include "htmlparse/parser_setup.h"
#include "import_fixture.h"
#include "support/host_fixture.h"

namespace importtest {
namespace {

class NodeLookupsTest : public ImportTest {
 protected:
  htmlnode_info* parse(const std::string& html) {
    im_ = context();
    EXPECT_EQ(ParseHTMLText(html.c_str(), 0, "indent", im_), NOERROR);
    return im_->ParseRoot;
  }
  htmlnode_info* element(const char* name, const htmlnode_info* after = nullptr) {
    int seen = 0;
    return FindElement(im_->ParseRoot, name, nullptr, after, &seen);
  }
  static std::string value(char* copy) {
    std::string out = copy ? copy : "<null>";
    FreeParserBlock(copy);
    return out;
  }
  std::string textOf(const htmlnode_info* node) { return std::string(LexerNodeText(im_->ParseLexer, node)); }

  htmlimport_info* im_ = nullptr;
};

TEST_F(NodeLookupsTest, AttributeValues) {
  parse("<table><tr><td NOWRAP title=\"a\" title=\"b\">x</td></tr></table>");
  htmlnode_info* td = element("td");
  ASSERT_NE(td, nullptr);
  EXPECT_EQ(value(GetAttributeValue(td, "nowrap")), "");
  EXPECT_EQ(value(GetAttributeValue(td, "NOWRAP")), "");
  EXPECT_EQ(value(GetAttributeValue(td, "width")), "<null>");
  // The start tag's list runs last-first: the value written last wins.
  EXPECT_EQ(value(GetAttributeValue(td, "title")), "b");
  EXPECT_EQ(FindAttribute(nullptr, "title"), nullptr);
}

TEST_F(NodeLookupsTest, InheritedValuesAndAncestors) {
  parse("<table valign=top><tr><td>a</td><td valign=bottom>b</td></tr></table>"
        "<ol><li><ul><li id=inner>x</li></ul></li></ol>");
  htmlnode_info* first = element("td");
  htmlnode_info* second = element("td", first);
  EXPECT_EQ(value(GetInheritedAttributeValue(first, "valign", "tr", "table")), "top");
  EXPECT_EQ(value(GetInheritedAttributeValue(second, "valign", "tr", "table")), "bottom");
  EXPECT_EQ(value(GetInheritedAttributeValue(first, "valign", "tr", nullptr)), "<null>");
  EXPECT_EQ(value(GetInheritedAttributeValue(first, "valign", "div", "table")), "<null>");

  htmlnode_info* inner = FindElementWithAttribute(im_->ParseRoot, "LI", "ID", "INNER");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(CountAncestors(inner, "ol", "ul"), 2);
  EXPECT_EQ(CountAncestors(inner, "li", nullptr), 1);  // never the node itself
  EXPECT_EQ(CountAncestors(inner, "", nullptr), 0);
  EXPECT_STREQ(FindAncestor(inner, "ol", "ul")->Element, "ul");
  EXPECT_EQ(FindAncestor(inner, "table", nullptr), nullptr);
  EXPECT_EQ(FindAncestor(inner, nullptr, "ol"), nullptr);
}

TEST_F(NodeLookupsTest, TextNodesInDocumentOrder) {
  parse("<p><b></b>x<i>y</i></p><p><span><b>deep</b></span>z</p>");
  htmlnode_info* p = element("p");
  htmlnode_info* x = FindTextNode(p, nullptr, 0);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(textOf(x), "x");
  htmlnode_info* y = FindTextNode(p, x, 0);
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(textOf(y), "y");
  // after skips that node only; the minimum keeps earlier texts out.
  EXPECT_EQ(FindTextNode(p, y, 0), x);
  EXPECT_EQ(FindTextNode(p, y, static_cast<uint16_t>(y->TextEnd)), nullptr);
  // A text node asked for itself is its own first text.
  EXPECT_EQ(FindTextNode(x, nullptr, 0), x);

  htmlnode_info* second = element("p", p);
  htmlnode_info* deep = FindTextNode(second, nullptr, 0);
  EXPECT_EQ(textOf(deep), "deep");
  EXPECT_EQ(textOf(FindTextNode(second, deep, 0)), "z");
  // A minimum past a text's end passes it over.
  EXPECT_EQ(textOf(FindTextNode(second, nullptr, static_cast<uint16_t>(deep->TextEnd))), "z");
}

// The chain is tried before any subtree, and after skips what comes up to
// and including it.
TEST_F(NodeLookupsTest, ElementsChainBeforeSubtrees) {
  parse("<div><span><a id=a1>1</a></span></div><a id=a2>2</a><p><a id=a3>3</a></p>");
  htmlnode_info* div = element("div");
  int seen = 0;
  htmlnode_info* a2 = FindElement(div, "a", nullptr, nullptr, &seen);
  EXPECT_EQ(value(GetAttributeValue(a2, "id")), "a2");
  EXPECT_EQ(seen, 0);
  htmlnode_info* next = FindElement(div, "A", nullptr, a2, &seen);
  EXPECT_EQ(value(GetAttributeValue(next, "id")), "a1");
  EXPECT_EQ(seen, 1);
  seen = 0;
  htmlnode_info* a1 = next;
  EXPECT_EQ(value(GetAttributeValue(FindElement(div, "a", nullptr, a1, &seen), "id")), "a3");
  seen = 0;
  EXPECT_EQ(FindElement(div, "a", nullptr, FindElementWithAttribute(div, "a", "id", "a3"), &seen), nullptr);
  EXPECT_EQ(value(GetAttributeValue(FindElement(div, "em", "p", nullptr, &seen), "id")), "<null>");
  EXPECT_STREQ(FindElement(div, "em", "p", nullptr, &seen)->Element, "p");
  EXPECT_EQ(FindElementWithAttribute(div, "img", "src", "cid:_a_collapse"), nullptr);
}

// The wanted pair wins wherever it stands; the other pair is the answer
// only when no element holds the wanted one, and then its first holder in
// the search's order. Nestings past the levels held in place search the same.
TEST_F(NodeLookupsTest, EitherAttributeTakesTheWantedPairFirst) {
  auto nested = [](int levels, const std::string& inner) {
    std::string html;
    for (int i = 0; i < levels; ++i) html += "<div>";
    html += inner;
    for (int i = 0; i < levels; ++i) html += "</div>";
    return html;
  };
  const struct {
    std::string html;
    const char* expected;  // the id found, or null
  } cases[] = {
      {"<em id=o1 title=other>x</em><p><em id=w1 name=WANTED>x</em></p>", "w1"},
      {"<p><em id=o1 title=other>x</em></p><em id=o2 title=OTHER>x</em><p>x</p>", "o2"},  // the chain first
      {"<em id=o1 title=other name=nothing>x</em><em id=w1 name=wanted title=other>x</em>", "w1"},
      {"<span id=s1 name=wanted>x</span><em id=o1 title=other>x</em>", "o1"},  // only the element named counts
      {"<em id=n1 name=x title=y>x</em><em id=n2>x</em>", nullptr},
      {"<em id=o1 title=other>x</em>" + nested(70, "<em id=w1 name=wanted>x</em>"), "w1"},
      {nested(70, "<em id=o1 title=other>x</em><em id=o2 title=other>x</em>"), "o1"},
  };
  // One document, each case in a block of its own, searched from its first child.
  std::string html;
  for (size_t i = 0; i < std::size(cases); ++i)
    html += "<div id=case" + std::to_string(i) + ">" + cases[i].html + "</div>";
  htmlnode_info* root = parse(html);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& k = cases[i];
    htmlnode_info* block = FindElementWithAttribute(root, "div", "id", ("case" + std::to_string(i)).c_str());
    ASSERT_NE(block, nullptr) << k.html;
    htmlnode_info* first = block->FirstChild;
    htmlnode_info* found = FindElementWithEitherAttribute(first, "em", {"name", "wanted"}, {"title", "other"});
    htmlnode_info* apart = FindElementWithAttribute(first, "em", "name", "wanted");
    if (!apart) apart = FindElementWithAttribute(first, "em", "title", "other");
    EXPECT_EQ(found, apart) << k.html;
    EXPECT_EQ(found ? value(GetAttributeValue(found, "id")) : "<none>", k.expected ? k.expected : "<none>") << k.html;
  }
  EXPECT_EQ(FindElementWithEitherAttribute(root, "em", {"name", nullptr}, {"title", "other"}), nullptr);
  // The index of the whole tree answers as the search from each element's
  // first child.
  const elementpairindex_info index(root, "em", {"name", "wanted"}, {"title", "other"});
  int searched = 0;
  for (htmlnode_info* n = root; n;) {
    EXPECT_EQ(index.Below(n), FindElementWithEitherAttribute(n->FirstChild, "em", {"name", "wanted"},
                                                             {"title", "other"}))
        << (n->Element ? n->Element : "(text)");
    ++searched;
    if (n->FirstChild) {
      n = n->FirstChild;
      continue;
    }
    while (n && !n->Next) n = n->Parent;
    if (n) n = n->Next;
  }
  EXPECT_GT(searched, 150);
}

// A nesting far deeper than any stack would hold is searched in bounded
// stack space.
TEST_F(NodeLookupsTest, DeepTreesSearchWithoutRecursion) {
  std::string html;
  for (int i = 0; i < 20000; ++i) html += "<div>";
  html += "<a id=deep>end</a>";
  htmlnode_info* root = parse(html);
  EXPECT_NE(FindElementWithAttribute(root, "a", "id", "deep"), nullptr);
  htmlnode_info* text = FindTextNode(root, nullptr, 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(textOf(text), "end");
}

TEST_F(NodeLookupsTest, TextInTheHostSet) {
  const std::string cjk = "中文 Кириллица € 😀";
  parse("<p>" + cjk + "</p><p>" + std::string(200, 'a') + "</p>");
  htmlnode_info* p = element("p");
  char buffer[256];
  const uint16_t n = CopyTextNodeText(im_, FindTextNode(p, nullptr, 0), buffer, sizeof buffer, nullptr);
  EXPECT_EQ(std::string(buffer, n), testsupport::HostTextFromUtf8(cjk));
  EXPECT_EQ(buffer[n], '\0');

  EXPECT_EQ(CopyTextNodeText(im_, FindTextNode(element("p", p), nullptr, 0), buffer, 64, nullptr), 63);
  EXPECT_EQ(std::string(buffer), std::string(63, 'a'));
  EXPECT_EQ(CopyTextNodeText(im_, p, buffer, 64, "Unknown"), 7);
  EXPECT_STREQ(buffer, "Unknown");
  EXPECT_EQ(CopyTextNodeText(im_, nullptr, buffer, 64, nullptr), 0);
  EXPECT_STREQ(buffer, "");
  // Latin-1 named as the document's set: the translation reads the bytes so.
  im_->DocCharset = CHARSET_LATIN1;
  EXPECT_EQ(CopyTextNodeText(im_, FindTextNode(element("p", p), nullptr, 0), buffer, 4, nullptr), 3);
}

}  // namespace
}  // namespace importtest
