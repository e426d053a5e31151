// Style declarations and the presentation-to-CSS clean-up: declaration
// texts in, sorted lists out; documents in, cleaned trees (compact dump)
// out, with the generated style sheet.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "htmlparse/style_cleanup.h"
#include "htmlparse/tree_links.h"
#include "tests/support/tree_parse.h"

using testsupport::ParsedDocument;

namespace {

// Takes over the list: both it and the formatted text are freed here, so a caller must not touch
// the list afterwards. A null text would show as "<null>", which keeps it apart from the empty
// text expected of an empty list.
std::string Formatted(styledecl_info* list) {
  char* text = FormatStyleDeclarations(list);
  std::string out = text ? text : "<null>";
  FreeParserBlock(text);
  FreeStyleDeclarations(list);
  return out;
}

// In the compact dump a star marks an element the source did not write, so this frame fits pages
// without html, head or body tags of their own. Empty content leaves out the parentheses, as the
// dump of a childless body does.
std::string InBody(const std::string& content) {
  return "*html(*head(*title)*body" + (content.empty() ? "" : "(" + content + ")") + ")";
}

// %1, %2 ... stand for the classes the run will generate next.
std::string WithClasses(std::string text, uint32_t first) {
  // With first at 3, "%2" becomes "c4". Marks have a single digit, so a case can name at most nine
  // classes, and expected text must not otherwise have a percent sign followed by a digit from 1
  // to 9.
  for (int k = 9; k >= 1; --k) {
    const std::string mark = std::string("%").append(std::to_string(k));
    for (size_t at; (at = text.find(mark)) != std::string::npos;)
      text.replace(at, mark.size(), std::string("c").append(std::to_string(first + k - 1)));
  }
  return text;
}

struct CleanCase {
  std::string html;
  std::string tree;  // "body:" prefix: the content of the usual frame
};

void RunCases(const std::vector<CleanCase>& cases, void (*options)(parseroptions_info&)) {
  for (const CleanCase& c : cases) {
    ParsedDocument doc(c.html, options);
    // Read before the conversion, which uses up numbers; asking for the next number does not take
    // it.
    const uint32_t first = NextClassNumber(doc.lexer);
    ConvertPresentationToCss(doc.lexer, doc.root);
    std::string tree = WithClasses(c.tree, first);
    if (tree.rfind("body:", 0) == 0) tree = InBody(tree.substr(5));
    EXPECT_EQ(doc.Tree(), tree) << c.html;
    EXPECT_TRUE(VerifyHtmlTreeLinks(doc.root)) << c.html;
  }
}

void NoOptions(parseroptions_info&) {}
void CleanOption(parseroptions_info& o) { o.Clean = 1; }
void DropFonts(parseroptions_info& o) { o.DropFontTags = 1; }
void LogicalEmphasisOption(parseroptions_info& o) { o.LogicalEmphasis = 1; }

}  // namespace

TEST(StyleDeclarations, ParsesSortsAndKeepsTheFirstValue) {
  struct Case {
    const char* text;
    const char* formatted;
  };
  // In the first row the name loses the blank before its colon, while the value keeps the one
  // before its semicolon, and the closing x is dropped because no colon follows it.
  const Case cases[] = {
      {"color: red; font-weight : bold ;x", "color: red; font-weight: bold "},
      {"a: 1; a: 2", "a: 1"},
      {"  b:2;\n\ta:1", "a: 1; b: 2"},
      {"Z: 1; a: 2", "Z: 1; a: 2"},  // byte order: capitals first
      {"x:", "x: "},
      {"no colon here", ""},
      {"", ""},
      {"x; color: red", "x; color: red"},  // the name runs to the next colon
      {"font-family: \"Times New Roman\"; color:\u20ac", "color: \u20ac; font-family: \"Times New Roman\""},
      {"b: 1; a: 2; b: 3; a: 4", "a: 2; b: 1"},
      {":x; a: 1", ": x; a: 1"},  // an empty name sorts first
  };
  for (const Case& c : cases) EXPECT_EQ(Formatted(ParseStyleDeclarations(nullptr, c.text)), c.formatted) << c.text;

  // The returned head must be kept after each call: inserting a puts a new node in front of b. The
  // later values 3 and 5 for b lose to the 2 already in the list.
  styledecl_info* list = ParseStyleDeclarations(nullptr, "b: 2");
  list = InsertStyleDeclaration(list, "a", "1");
  list = InsertStyleDeclaration(list, "b", "3");
  list = ParseStyleDeclarations(list, "c: 4; b: 5");
  EXPECT_EQ(Formatted(list), "a: 1; b: 2; c: 4");

  // names that begin one another meet the list's names in byte order
  list = ParseStyleDeclarations(nullptr, "ab: 9; a-b: 8");
  // A hyphen sorts before letters, so a-b comes ahead of ab, and a- falls between a and a-b. The
  // new values for ab and a-b are ignored, since the list already holds 9 and 8.
  list = ParseStyleDeclarations(list, "abc: 2; ab: 3; a: 1; a-b: 7; a-: 6");
  EXPECT_EQ(Formatted(list), "a: 1; a-: 6; a-b: 8; ab: 9; abc: 2");
}

TEST(StyleDeclarations, MergeKeepsTheOldValue) {
  // The first argument is the one whose values win; the result is a new text that the caller
  // frees.
  char* merged = MergeStyleText("color: red", "color: blue; margin: 0");
  EXPECT_STREQ(merged, "color: red; margin: 0");
  FreeParserBlock(merged);
}

TEST(StyleDeclarations, ManyDeclarationsStaySortedAndUnique) {
  std::string text;
  // Counting down from 20000 gives the 5000 names p0 to p4999 four times each. The name p1 comes
  // from 20000 - 4999 = 15001 first, then from 10001, 5001 and 1, so 15001 is the value that must
  // survive.
  for (int k = 20000; k > 0; --k) text += std::string("p").append(std::to_string(k % 5000)) + ": " + std::to_string(k) + ";";
  styledecl_info* list = ParseStyleDeclarations(nullptr, text.c_str());
  size_t count = 0;
  // Strictly rising neighbours prove both order and uniqueness. The order is by bytes, not by
  // number: p10 comes before p2.
  for (const styledecl_info* d = list; d != nullptr; d = d->Next, ++count)
    if (d->Next) { EXPECT_LT(std::string(d->Name), std::string(d->Next->Name)); }
  EXPECT_EQ(count, 5000u);
  const styledecl_info* p1 = list;
  while (p1 != nullptr && std::string(p1->Name) != "p1") p1 = p1->Next;
  ASSERT_NE(p1, nullptr);
  EXPECT_STREQ(p1->Value, "15001");  // the first value of the name
  FreeStyleDeclarations(list);
}

TEST(StyleDeclarations, StylePropertiesAndClassNames) {
  ParsedDocument doc("<p style=\"margin: 0\" class=\"a\">x</p><p>y</p>");
  htmlnode_info* body = FindBodyOfRoot(doc.root);
  ASSERT_NE(body, nullptr);
  htmlnode_info* first = body->FirstChild;
  htmlnode_info* second = first->Next;
  AddStyleProperty(first, "color: red; margin: 4px");
  AddStyleProperty(second, "color: blue");
  AppendClassName(first, "b");
  AppendClassName(second, "c");
  // The first argument receives the style of the second. The second paragraph keeps its own blue
  // and gains only the margin; the class names of the first are not carried over.
  MergeChildStyle(second, first);
  EXPECT_EQ(doc.Tree(), InBody("p[style=color: red; margin: 0 class=a b](\"x\")"
                               "p[class=c style=color: blue; margin: 0](\"y\")"));
}

TEST(StyleDeclarations, FontSizes) {
  struct Case {
    const char* size;
    const char* css;  // null: no value
  };
  // Unsigned sizes are looked up by their leading digit, so 6x counts as 6. The signed figures fit
  // repeated factors with the fraction cut off: 0.8 to the fourth is 0.4096, giving 40%, and 1.2
  // to the fifth is 2.48832, giving 248%. +1 and +2 yield 119% and 143%, not 120% and 144%, so
  // code that rounds would fail these rows. Steps outside the range fall back to smaller or
  // larger.
  const Case cases[] = {
      {"0", "60%"},     {"1", "70%"},     {"2", "80%"},      {"3", nullptr},   {"4", "120%"},
      {"5", "150%"},    {"6x", "200%"},   {"-0", "100%"},    {"-1", "80%"},    {"-2", "64%"},
      {"-3", "51%"},    {"-4", "40%"},    {"-5", "32%"},     {"-6", "26%"},    {"-7", "smaller"},
      {"-", "smaller"}, {"+0", "100%"},   {"+1", "119%"},    {"+2", "143%"},   {"+3", "172%"},
      {"+4", "207%"},   {"+5", "248%"},   {"+6", "298%"},    {"+9", "larger"}, {"7", "larger"},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    char out[32];
    const bool mapped = MapFontSize(c.size, out, sizeof out);
    EXPECT_EQ(mapped, c.css != nullptr) << c.size;
    if (mapped && c.css) { EXPECT_STREQ(out, c.css) << c.size; }
  }
}

// With Clean off, styles stay in style attributes and no class is generated. Position decides the
// outcome: a font or b that is all a paragraph holds gives its style to the paragraph, while a
// font amid other text becomes a span. A sole font of size 6 or 5 turns its paragraph into h1 or
// h2 instead. When nested divs merge, the inner style survives but the inner class does not.
TEST(PresentationToCss, Goldens) {
  RunCases(
      {
          {"<center>x</center>", "body:div[style=text-align: center](\"x\")"},
          {"<p><font size=\"6\">x</font></p>", "body:h1(\"x\")"},
          {"<p><font size=\"5\" color=\"red\">x</font></p>", "body:h2[style=color: red](\"x\")"},
          {"<p>a <font size=\"+1\">x</font> b</p>", "body:p(\"a \"span[style=font-size: 119%](\"x\")\" b\")"},
          // The blank the trim moved behind a span goes back into it.
          {"<p><span>x </span> <b>y</b></p>", "body:p(span(\"x \")b(\"y\"))"},
          {"<p><font face=\"Arial\" color=\"#f00\" size=\"2\">x</font></p>",
           "body:p[style=color: #f00; font-family: Arial; font-size: 80%](\"x\")"},
          {"<ul>x</ul>", "body:div[style=margin-left: 2em](\"x\")"},
          {"<div><div style=\"color: red\" class=\"k\">x</div></div>", "body:div[style=color: red](\"x\")"},
          {"<p align=\"CENTER\">a<b>b</b></p>", "body:p[style=text-align: center](\"a\"b(\"b\"))"},
          {"<p><b>x</b></p>", "body:p[style=font-weight: bold](\"x\")"},
          {"<h2><i style=\"color: red\">x</i></h2>", "body:h2[style=color: red; font-style: italic](\"x\")"},
          // Without logical-emphasis a b inside an inline element stays.
          {"<p>a<a href=\"u\"><b>x</b></a></p>", "body:p(\"a\"a[href=u](b(\"x\")))"},
          {"<p>a<span><font color=\"red\">x</font></span></p>", "body:p(\"a\"span[style=color: red](\"x\"))"},
          {"<table><tr><td align=\"right\"><b>x</b></td></tr></table>",
           "body:table(tr(td[style=font-weight: bold; text-align: right](\"x\")))"},
          // Values lose what would end the declaration or the rule.
          {"<p>a <font color='red;}</style>' face=\"x&quot;y\">x</font></p>",
           "body:p(\"a \"span[style=color: red/style; font-family: xy](\"x\"))"},
          // An indenting list wrapper gives way to the inner list.
          {"<ul><li><ul><li>x</li><li>y</li></ul></li></ul>", "body:ul(li(\"x\")li(\"y\"))"},
          // ... and after a list of its kind goes into that list's last item;
          // the walk goes on after it.
          {"<ul><li>a</li></ul><ul><li><ul><li>x</li></ul></li></ul><center>c</center>",
           "body:ul(li(\"a\"ul(li(\"x\"))))div[style=text-align: center](\"c\")"},
          {"<ol><li>a</li></ol><ol><li><ol><li>x</li></ol></li></ol>", "body:ol(li(\"a\"ol(li(\"x\"))))"},
          // An item's closing break goes, unless it is all the item holds.
          {"<ul><li>a<br>b<br></li><li>c</li></ul>", "body:ul(li(\"a\"br\"b\")li(\"c\"))"},
      },
      NoOptions);
}

// Equal styles on the same element name share a class, so both centers get %1, and the newer rule
// is written ahead of the older. An existing class is kept with the generated one after it. Page
// colours become rules for body and the link states, and a page without styles gets no style
// element.
TEST(PresentationToCss, CleanTurnsStylesIntoClasses) {
  RunCases(
      {
          {"<center>x</center>",
           "*html(*head(*title*style[type=text/css](\" div.%1 {text-align: center}\n\"))*body(div[class=%1](\"x\")))"},
          {"<center>a</center><center>b</center><p class=\"k\" style=\"color: red\">c</p>",
           "*html(*head(*title*style[type=text/css](\" p.%2 {color: red}\n div.%1 {text-align: center}\n\"))"
           "*body(div[class=%1](\"a\")div[class=%1](\"b\")p[class=k %2](\"c\")))"},
          {"<body bgcolor=\"#fff\" text=\"black\" link=\"blue\" alink=\"red}\">x",
           "*html(*head(*title*style[type=text/css](\" body {\n  background-color: #fff;\n  color: black;\n }\n"
           " :link { color: blue }\n :active { color: red }\n\"))body(\"x\"))"},
          {"<p style=\"color: red}</style>\">x</p>",
           "*html(*head(*title*style[type=text/css](\" p.%1 {color: red/style>}\n\"))*body(p[class=%1](\"x\")))"},
          {"<p style='font-family: \"Times New Roman\"; content: \"\\7d'>x</p>",
           "*html(*head(*title*style[type=text/css](\" p.%1 {font-family: Times New Roman; content: 7d}\n\"))"
           "*body(p[class=%1](\"x\")))"},
          {"<p>x</p>", "body:p(\"x\")"},
      },
      CleanOption);
}

// The flag is one bit of LayoutProblems, so it is masked out rather than comparing the whole
// value. Both pages run with Clean on; the background colour is what sets them apart.
TEST(PresentationToCss, PageColoursAloneAreAdvised) {
  ParsedDocument plain("<p>x", CleanOption);
  ConvertPresentationToCss(plain.lexer, plain.root);
  EXPECT_EQ(plain.lexer->LayoutProblems & LayoutPageColours, 0u);
  ParsedDocument coloured("<body bgcolor=red><p>x", CleanOption);
  ConvertPresentationToCss(coloured.lexer, coloured.root);
  EXPECT_NE(coloured.lexer->LayoutProblems & LayoutPageColours, 0u);
}

// Class numbers belong to the parse: a page gets the same names whatever
// was parsed before it, on this thread or another, and within the page
// each style has its own.
TEST(PresentationToCss, ClassNumbersBelongToTheParse) {
  // The center takes c1 and the coloured font c2, which leaves 3 as the next number.
  ParsedDocument first("<center>x</center><p><font color=red>y</font>", CleanOption);
  ConvertPresentationToCss(first.lexer, first.root);
  EXPECT_EQ(NextClassNumber(first.lexer), 3u);
  std::string other;
  // This parse runs while the first document is still alive with its count at 3, so c1 here shows
  // that the count is not shared. The join makes it safe to read the string the thread filled.
  std::thread([&] {
    ParsedDocument elsewhere("<center>z</center>", CleanOption);
    ConvertPresentationToCss(elsewhere.lexer, elsewhere.root);
    other = elsewhere.Tree();
  }).join();
  EXPECT_NE(other.find("div[class=c1]"), std::string::npos) << other;
  ParsedDocument second("<center>x</center>", CleanOption);
  EXPECT_EQ(NextClassNumber(second.lexer), 1u);
  ConvertPresentationToCss(second.lexer, second.root);
  EXPECT_NE(second.Tree().find("div[class=c1]"), std::string::npos) << second.Tree();
  EXPECT_EQ(second.Tree().find("class=c2"), std::string::npos) << second.Tree();
}

// The content of a dropped tag moves up into its parent as separate text nodes, which are not
// joined: a, x and b stay three strings. A dropped center leaves a br after its content, so the
// line still ends there.
TEST(PresentationToCss, DropFontTags) {
  RunCases(
      {
          {"<font color=\"red\">x</font>", "body:\"x\""},
          {"<p>a<font color=\"red\">x</font>b</p>", "body:p(\"a\"\"x\"\"b\")"},
          {"<center>x</center><p>y</p>", "body:\"x\"*brp(\"y\")"},
      },
      DropFonts);
}

// The same input as in the goldens, where the b stays inside the link; with this option its weight
// moves to the link as a style.
TEST(PresentationToCss, LogicalEmphasis) {
  RunCases({{"<p>a<a href=\"u\"><b>x</b></a></p>", "body:p(\"a\"a[href=u style=font-weight: bold](\"x\"))"}},
           LogicalEmphasisOption);
}

TEST(PresentationToCss, DeepNestingIsCleanedWithoutRecursion) {
  std::string html;
  // No end tags are written, so this opens 400 elements inside one another.
  for (int k = 0; k < 200; ++k) html += "<div><center>";
  html += "x";
  ParsedDocument doc(html, CleanOption);
  ConvertPresentationToCss(doc.lexer, doc.root);
  EXPECT_TRUE(VerifyHtmlTreeLinks(doc.root));
  size_t centers = 0;
  // Visits the tree in document order through its links, without recursion: down to the first
  // child, otherwise up until a node has a next sibling. Climbing past the root gives null, which
  // ends the walk.
  for (const htmlnode_info* n = doc.root; n != nullptr;) {
    // Nodes without an element name have to be ruled out first, because a std::string can't be
    // built from a null pointer.
    if (n->Element != nullptr && std::string(n->Element) == "center") ++centers;
    if (n->FirstChild) {
      n = n->FirstChild;
      continue;
    }
    while (n != nullptr && n->Next == nullptr) n = n->Parent;
    if (n != nullptr) n = n->Next;
  }
  EXPECT_EQ(centers, 0u);
}
